// Writing a certificate, or a key's private or public key, to a file the user
// chooses. Exports change nothing in the keystore, so the lists stay as they are.
#include <QFileInfo>

#include "document/Document.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "ui/AppFileTypes.h"
#include "ui/ExportFormats.h"
#include "ui/Services.h"
#include "windows/certificates/CertificateExportWindow.h"
#include "windows/document/DocumentWindow.h"
#include "windows/prompts/PasswordPrompt.h"

namespace {

// Asked before anything else (a password for the key, say): the writer would
// refuse an open keystore's file anyway, here or in another copy of the application.
bool RefusedAsOpenKeystore(QWidget* window, const QString& file) {
    if (!Document::IsOpenKeystore(file)) {
        return false;
    }
    Services::Get().MessageBox(
        window, QStringLiteral("\"%1\" is an open keystore. Choose another file for the export.")
                    .arg(QFileInfo(file).fileName()));
    return true;
}

}  // namespace

void DocumentWindow::ShowExport(const CertificatePtr& cert) {
    if (!cert) {
        return;
    }
    const auto offered =
        std::make_shared<const CertificateExportOptions>(mDoc->ExportOptionsForCertificate(cert));
    const auto chosen = CertificateExportWindow::Present(this, offered);
    if (!chosen) {
        return;
    }
    QStringList nameFilters;
    if (const CertificateExportFormat* format = CertificateExportFormatOf(chosen->Format)) {
        nameFilters = AppFileTypes::NameFilters(FilterOf(format->fileTypes));
    }
    const QString file = Services::Get().SaveFile(this, nameFilters, QString());
    if (file.isEmpty() || RefusedAsOpenKeystore(this, file)) {
        return;
    }
    if (!mDoc->ExportCertificate(cert, file, *chosen)) {
        Services::Get().MessageBox(this, QStringLiteral("The was an error exporting the certificate"));
    }
}

void DocumentWindow::ShowExport(const KeyPairPtr& key, bool publicOnly) {
    if (!key) {
        return;
    }
    const QString file =
        Services::Get().SaveFile(this, AppFileTypes::NameFilters(FilterOf(KeyExportFileTypes())), QString());
    if (file.isEmpty() || RefusedAsOpenKeystore(this, file)) {
        return;
    }
    mDoc->ExportKey(key, file, publicOnly, [this]() -> std::optional<QString> {
        bool cancelled = false;
        const QString password = PasswordPrompt::CreatePassword(this, cancelled);
        if (cancelled) {
            return std::nullopt;
        }
        return password;
    });
}
