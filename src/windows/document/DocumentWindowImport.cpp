// Importing certificates and private keys from PEM and PKCS#12 files.

#include <QDir>
#include <QFile>

#include "document/Document.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "model/QueryClause.h"
#include "platform/core/Exceptions.h"
#include "ui/AppFileTypes.h"
#include "ui/Services.h"
#include "windows/document/DocumentWindow.h"
#include "windows/prompts/PasswordPrompt.h"

namespace {

const QString kNothingToImport =
    QStringLiteral("Sorry, this file doesn't appear to be a certificate or a private key.");

// The whole file as bytes: PKCS#12 data is binary and must reach its reader
// unchanged.
QByteArray ReadWholeFile(const QString& file) {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        throw IOException(QStringLiteral("\"%1\" cannot be read: %2")
                              .arg(QDir::toNativeSeparators(file), input.errorString()),
                          input.error());
    }
    QByteArray data = input.readAll();
    if (input.error() != QFileDevice::NoError) {
        throw IOException(QStringLiteral("\"%1\" cannot be read: %2")
                              .arg(QDir::toNativeSeparators(file), input.errorString()),
                          input.error());
    }
    return data;
}

// Every PEM label of a private key ends so: "PRIVATE KEY", "ENCRYPTED PRIVATE
// KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY".
bool HoldsPemPrivateKey(const QByteArray& data) {
    return data.contains("PRIVATE KEY-----");
}

}  // namespace

void DocumentWindow::ImportCertButton_Action() {
    ShowImportAnything();
}

void DocumentWindow::KeyControls1_ImportKeyButtonAction() {
    ShowImportAnything();
}

void DocumentWindow::ShowImportAnything() {
    const QString file = Services::Get().OpenFile(this, AppFileTypes::OpenNameFilters(AppFileTypes::All()));
    if (file.isEmpty()) {
        return;
    }
    const QByteArray data = ReadWholeFile(file);
    // The PEM readers take text; PEM is ASCII, so nothing is lost for them.
    const QString text = QString::fromUtf8(data);

    const auto refresh = [this] {
        UpdateFolders();  // "Roots" and "Intermediates" may be new
        UpdateLists();
    };
    // A certificate with its key (and chain) from PKCS#12 data or a PEM bundle.
    // The key goes first: saving the certificate names a key still called
    // "Imported private key" after it.
    const auto importBundle = [&](const QString& password) {
        const auto cert = Certificate::FromPFX(data, password);
        if (!cert) {
            return false;
        }
        if (const auto key = KeyPair::FromPFX(data, password)) {
            ImportKey(key);
        }
        ImportCertificate(cert);
        refresh();
        return true;
    };

    // A PEM certificate alone. With a private key beside it the file is read
    // as a bundle instead, so that the key is not left behind.
    if (!HoldsPemPrivateKey(data)) {
        if (const auto cert = Certificate::FromPEM(text)) {
            ImportCertificate(cert);
            refresh();
            return;
        }
    }
    if (importBundle(QString())) {
        return;
    }
    if (const auto key = KeyPair::FromPEM(text, QString())) {
        ImportKey(key);
        refresh();
        return;
    }

    // Nothing opened without a password: ask once.
    const QString password = PasswordPrompt::AskForPassword(this);
    if (password.isEmpty()) {
        return;
    }
    if (importBundle(password)) {
        return;
    }
    if (const auto key = KeyPair::FromPEM(text, password)) {
        ImportKey(key);
        refresh();
        return;
    }
    Services::Get().MessageBox(this, kNothingToImport);
}

void DocumentWindow::ImportKey(const std::shared_ptr<KeyPair>& key) {
    // Importing a key again must not cost the name and description the user
    // gave it: the stored row is found by the key's thumbprint.
    if (const auto stored = mDoc->GetKey(key->Thumbprint())) {
        key->SetLabel(stored->Label());
        key->SetDescription(stored->Description());
    }
    mDoc->SaveKey(key);
    mDoc->AddToFolder(key, CurrentPath());
}

void DocumentWindow::ImportCertificate(const std::shared_ptr<Certificate>& cert) {
    // Likewise a certificate imported again keeps its stored description.
    const auto stored =
        mDoc->GetCertificates(QString(),
                              std::make_shared<QueryMatch>(QStringLiteral("thumbprint"),
                                                           QueryMatch::Operators::Equals, cert->Thumbprint()),
                              QStringLiteral("expires"), true, 1, 0);
    if (!stored.empty()) {
        cert->SetDescription(stored.front()->Description());
    }
    mDoc->SaveCertificate(cert);
    mDoc->AddToFolder(cert, CurrentPath());
}
