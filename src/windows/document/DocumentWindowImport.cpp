// Importing certificates and private keys from PEM and PKCS#12 files.

#include <QDir>
#include <QFile>

#include "document/Document.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "model/PfxContents.h"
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

QString NotImportedMessage(std::size_t count) {
    return count == 1 ? QStringLiteral(
                            "Sorry, 1 certificate in this file was not imported. Only one "
                            "certificate and its chain are imported from a file.")
                      : QStringLiteral(
                            "Sorry, %1 certificates in this file were not imported. Only one "
                            "certificate and its chain are imported from a file.")
                            .arg(count);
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

    // A lone certificate or key joins the shown folder, so only the lists change.
    const auto refresh = [this] { UpdateLists(); };
    // A certificate with its key (and chain) from PKCS#12 data or a PEM bundle,
    // both taken from one opening of the file. The key goes first: saving the
    // certificate names a key still called "Imported private key" after it.
    const auto importBundle = [&](const std::shared_ptr<const PfxContents>& contents) {
        const auto cert = contents ? Certificate::FromPFX(*contents) : nullptr;
        if (!cert) {
            return false;
        }
        if (const auto key = KeyPair::FromPFX(*contents)) {
            ImportKey(key);
        }
        ImportCertificate(cert);
        // "Roots" and "Intermediates" may be new; the rebuild's selection
        // refreshes the lists once.
        UpdateFolders();
        // One certificate is imported with its chain; the user hears of the rest.
        if (const std::size_t left = contents->CountOutside(cert->Chain()); left > 0) {
            Services::Get().MessageBox(this, NotImportedMessage(left));
        }
        return true;
    };

    // A PEM certificate alone. A file that holds a private key or several
    // certificates is read as a bundle instead, so that neither the key nor
    // any part of the chain is left behind.
    const bool holdsKey = HoldsPemPrivateKey(data);
    const auto single = holdsKey ? nullptr : Certificate::FromPEM(text);
    // The common case, a file of one PEM block that is a certificate, needs no
    // reading as a bundle.
    if (single && data.count("-----BEGIN ") == 1) {
        ImportCertificate(single);
        refresh();
        return;
    }
    const auto withoutPassword = PfxContents::Load(data, QString());
    const bool bundle = holdsKey || (withoutPassword && withoutPassword->CertificateCount() > 1);
    if (!bundle && single) {
        ImportCertificate(single);
        refresh();
        return;
    }
    if (importBundle(withoutPassword)) {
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
    if (importBundle(PfxContents::Load(data, password))) {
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
