#pragma once

#include <QPointer>
#include <functional>
#include <memory>

#include "controls/NonBlockingWindow.h"

class Certificate;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class TextLengthLimit;

// Shows one certificate's names and validity and lets the user write its
// description. Modeless, and at most one per keystore window and certificate
// (by thumbprint); it closes with that window. The view never touches a
// keystore: Save hands the certificate with its new description to the opener's
// callback, and only once that returned does the Certificate it was given take
// the description.
class EditCertificateView : public NonBlockingWindow {
    Q_OBJECT
  public:
    // Receives, on each Save, the certificate with the description to store:
    // another object over the same certificate. What it raises is shown to the
    // user; the view then stays open and the opener's Certificate is unchanged.
    using SaveCallback = std::function<void(const std::shared_ptr<Certificate>& cert)>;

    // What the user may type; a longer stored description is shown whole.
    static constexpr int kDescriptionLimit = 500;

    // Brings the open view of `owner`'s certificate with this thumbprint to the
    // front, unchanged, or opens a new view. `owner` is the keystore's window:
    // its views close with it. Returns at once.
    static void Present(QWidget* owner, const std::shared_ptr<Certificate>& cert, SaveCallback callback);

    // The open view of `owner`'s certificate with this thumbprint, or nullptr.
    static EditCertificateView* Find(const QWidget* owner, const QString& thumbprint);

    EditCertificateView(QWidget* owner, std::shared_ptr<Certificate> cert, SaveCallback callback);

  protected:
    // Escape answers as Cancel does.
    void reject() override;

  private:
    void SaveButton_Action();
    void CancelButton_Action();
    void DescriptionArea_TextChange();
    void Event_Open();

    QPointer<QWidget> mOwner;
    std::shared_ptr<Certificate> mCert;
    SaveCallback mCallback;

    QPushButton* SaveButton;
    QPushButton* CancelButton;
    QPlainTextEdit* DescriptionArea;
    TextLengthLimit* mDescriptionLimit;
    QLabel* CommonNameField;
    QLabel* IssuerCommonNameField;
    QLabel* ValidFromField;
    QLabel* ValidToField;
};
