// Certificate export: what can be offered for a certificate, and writing the file.
#include <QFileDevice>
#include <QSaveFile>
#include <QSet>

#include "document/Document.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "platform/core/Exceptions.h"
#include "platform/crypto/Pkcs12Container.h"

std::vector<CertificatePtr> Document::Issuers(const CertificatePtr& cert) {
    // Stored, valid issuers nearest first, ending at a root. A certificate met a
    // second time ends the walk: a self-signed certificate that is no CA finds
    // itself by its issuer's name, and certificates can name each other.
    std::vector<CertificatePtr> issuers;
    QSet<QString> seen{cert->Thumbprint().toUpper()};
    CertificatePtr current = cert;
    while (CertificatePtr issuer = GetCertificate(current->IssuerDistinguishedName())) {
        if (issuer->IsRoot()) {
            issuers.push_back(issuer);
            break;
        }
        if (seen.contains(issuer->Thumbprint().toUpper())) {
            break;
        }
        seen.insert(issuer->Thumbprint().toUpper());
        issuers.push_back(issuer);
        current = issuer;
    }
    return issuers;
}

CertificateExportOptions Document::ExportOptionsForCertificate(const CertificatePtr& cert) {
    if (!cert) {
        throw NilObjectException(QStringLiteral("No certificate was given."));
    }
    CertificateExportOptions options;
    if (!cert->IsRoot()) {
        for (const CertificatePtr& issuer : Issuers(cert)) {
            (issuer->IsRoot() ? options.RootAvailable : options.IntermediatesAvailable) = true;
        }
    }
    options.PrivateKeyAvailable = GetKey(cert->KeyThumbprint()) != nullptr;
    return options;
}

bool Document::ExportCertificate(const CertificatePtr& cert, const QString& file,
                                 const CertificateExportOptions& options) {
    using Formats = CertificateExportOptions::ExportFormats;
    if (!cert) {
        throw NilObjectException(QStringLiteral("No certificate was given."));
    }
    if (file.isEmpty()) {
        throw NilObjectException(QStringLiteral("No file was given for the export."));
    }

    QByteArray content;
    const auto appendText = [&content](const QString& pem) {
        content += pem.toUtf8();
        // Blocks must not run together.
        if (!content.isEmpty() && !content.endsWith('\n')) {
            content += '\n';
        }
    };

    const KeyPairPtr key = options.IncludePrivateKey ? GetKey(cert->KeyThumbprint()) : nullptr;
    if (options.Format == Formats::DER) {
        content = cert->DER();
    } else {
        if (key) {
            // In a PKCS#12 file the container's password protects the key.
            appendText(
                key->ExportPrivateKeyPEM(options.Format == Formats::PFX ? QString() : options.Password));
        }
        appendText(cert->PEM());
        for (const CertificatePtr& issuer : Issuers(cert)) {
            if (issuer->IsRoot() ? options.IncludeRoot : options.IncludeIntermediates) {
                appendText(issuer->PEM());
            }
        }
        if (options.Format == Formats::PFX) {
            const auto container = Pkcs12Container::FromPEM(content, QString());
            if (!container) {
                return false;
            }
            content = container->ToPFX(options.Password);
            if (content.isEmpty()) {
                return false;
            }
        }
    }

    // Written beside the target and put in its place when complete; a file that
    // holds a private key is readable by its owner only.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        throw IOException(QStringLiteral("\"%1\" cannot be written: %2").arg(file, out.errorString()),
                          out.error());
    }
    if (key) {
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (out.write(content) != content.size() || !out.commit()) {
        throw IOException(QStringLiteral("\"%1\" cannot be written: %2").arg(file, out.errorString()),
                          out.error());
    }
    return true;
}
