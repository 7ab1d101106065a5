#pragma once

#include <QDialog>
#include <functional>
#include <memory>

class Certificate;
class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// Shows one certificate's names and validity and lets the user write its
// description. Modeless, and at most one per certificate (by thumbprint). The
// view never touches a keystore: Save writes the description into the very
// Certificate it was given and hands that object to the opener's callback.
class EditCertificateView : public QDialog {
    Q_OBJECT
  public:
    // Receives the edited certificate on each Save. What it raises is shown to
    // the user, and the view then stays open.
    using SaveCallback = std::function<void(const std::shared_ptr<Certificate>& cert)>;

    static constexpr int kDescriptionLimit = 500;

    // Brings the open view of a certificate with this thumbprint to the front,
    // unchanged, or opens a new view. Returns at once.
    static void Present(const std::shared_ptr<Certificate>& cert, SaveCallback callback);

    // The open view of a certificate with this thumbprint, or nullptr.
    static EditCertificateView* Find(const QString& thumbprint);

    EditCertificateView(std::shared_ptr<Certificate> cert, SaveCallback callback);

  protected:
    // Escape answers as Cancel does.
    void reject() override;
    // Closing needs no answer: it is Cancel.
    void closeEvent(QCloseEvent* event) override;

  private:
    void SaveButton_Action();
    void CancelButton_Action();
    void DescriptionArea_TextChange();
    void Event_Open();

    std::shared_ptr<Certificate> mCert;
    SaveCallback mCallback;

    QPushButton* SaveButton;
    QPushButton* CancelButton;
    QPlainTextEdit* DescriptionArea;
    QLabel* CommonNameField;
    QLabel* IssuerCommonNameField;
    QLabel* ValidFromField;
    QLabel* ValidToField;
};
