#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

#include "controls/Sheet.h"

class Certificate;
class CollectionRequest;
class QLabel;
class QPlainTextEdit;
class QProgressBar;

// Collects the certificate chain that the vendor issued for a token: the user
// pastes the token, the sheet sends one HTTPS request for it and turns the JSON
// reply into certificates. It never touches a keystore.
class CertificateCollectionWindow : public Sheet {
    Q_OBJECT
  public:
    // The collected chain, issued certificate first, intermediates as received,
    // root last, entries that did not parse left out; empty when cancelled or
    // when `parent` is null.
    static std::vector<std::shared_ptr<Certificate>> Present(QWidget* parent);

    explicit CertificateCollectionWindow(QWidget* parent);
    ~CertificateCollectionWindow() override;

    // The certificates of a reply with status 200, in chain order. Throws
    // RuntimeException with the reason when the reply cannot be read.
    static std::vector<std::shared_ptr<Certificate>> ReadReply(const QByteArray& body);
    // What a refusal's body says: its "message", else the body itself; cut
    // short, since the server may say anything at any length.
    static QString RefusalText(const QByteArray& body);
    // The token in a pasted text (plain or Base64), or "" when it is none.
    static QString TokenOf(const QString& text);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // OK only sends the request; a readable reply answers the sheet.
    void ActionButton_Action() override;
    // Also stops the request under way.
    void CancelButton_Action() override;

  private:
    void TokenArea_TextChange();
    void Downloader_ContentReceived(int status, const QByteArray& body);
    void Downloader_Error(const QString& reason);
    void Downloader_ReceivingProgressed();
    void Downloader_SendingProgressed();
    void MessageLabel2_MouseDown();

    void HideStatus();

    bool mCancelled = false;
    std::vector<std::shared_ptr<Certificate>> mCertificates;
    // The host the last request went to.
    QString mServiceHost;

    QPlainTextEdit* TokenArea;
    QProgressBar* StatusSpinner;
    QLabel* StatusLabel;
    QLabel* MessageLabel2;
    CollectionRequest* Downloader;
};
