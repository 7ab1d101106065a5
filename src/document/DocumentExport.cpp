// Certificate export: what can be offered for a certificate, and writing the
// file; and writing a key's private or public half to a file.
#include <QFileInfo>
#include <QSet>

#include "document/Document.h"
#include "document/StoredTimes.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileWriting.h"
#include "platform/crypto/CertificateBundle.h"

std::vector<CertificatePtr> Document::Issuers(const CertificatePtr& cert) {
    // Stored, valid issuers nearest first, ending at a root. A CA that renews its
    // certificate keeps its name under a new key, so the issuer's name alone is not
    // enough: of the certificates with that name, the walk takes one whose key
    // verifies the signature, the one that expires last among those. A self-signed
    // certificate has no issuer but itself, and a certificate already met is never
    // taken again, so certificates that name each other cannot make it loop.
    using Op = QueryMatch::Operators;
    std::vector<CertificatePtr> issuers;
    QSet<QString> seen{cert->Thumbprint().toUpper()};
    CertificatePtr current = cert;
    while (!current->IsSelfSigned()) {
        auto condition = std::make_shared<QueryGroup>(
            true, std::initializer_list<QueryClausePtr>{
                      std::make_shared<QueryMatch>(QStringLiteral("expires"), Op::GreaterThan, SecondsNow()),
                      std::make_shared<QueryMatch>(QStringLiteral("subject_dn"), Op::Equals,
                                                   current->IssuerDistinguishedName())});
        CertificatePtr issuer;
        for (const CertificatePtr& candidate :
             GetCertificates(QString(), condition, QStringLiteral("expires"), false, -1, 0)) {
            if (!seen.contains(candidate->Thumbprint().toUpper()) && current->IsIssuedBy(*candidate)) {
                issuer = candidate;
                break;
            }
        }
        if (!issuer) {
            break;
        }
        issuers.push_back(issuer);
        if (issuer->IsRoot()) {
            break;
        }
        seen.insert(issuer->Thumbprint().toUpper());
        current = issuer;
    }
    return issuers;
}

CertificateExportOptions Document::ExportOptionsForCertificate(const CertificatePtr& cert) {
    if (!cert) {
        throw NilObjectException(QStringLiteral("No certificate was given."));
    }
    CertificateExportOptions options;
    // The same walk as the export, so what is offered is what the file gets.
    for (const CertificatePtr& issuer : Issuers(cert)) {
        (issuer->IsRoot() ? options.RootAvailable : options.IntermediatesAvailable) = true;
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
            // In a PKCS#12 file the file's own password protects the key.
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
            const auto bundle = CertificateBundle::FromPEM(content, QString());
            if (!bundle) {
                return false;
            }
            content = bundle->ToPFX(options.Password);
            if (content.isEmpty()) {
                return false;
            }
        }
    }

    // A file that holds a private key is readable by its owner only.
    WriteWholeFile(file, content, key ? FileAccess::OwnerOnly : FileAccess::Default);
    return true;
}

namespace {

// A key is written as DER when the file's name says so, else as PEM; the save
// dialog's filter plays no part.
bool NamesDerFile(const QString& file) {
    const QString name = QFileInfo(file).fileName();
    return name.endsWith(QLatin1String(".der"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".cer"), Qt::CaseInsensitive);
}

}  // namespace

bool Document::ExportKey(const KeyPairPtr& key, const QString& file, bool publicOnly,
                         const KeyPasswordQuestion& askPassword) {
    if (!key) {
        throw NilObjectException(QStringLiteral("No key was given."));
    }
    if (file.isEmpty()) {
        throw NilObjectException(QStringLiteral("No file was given for the export."));
    }
    QByteArray content;
    if (NamesDerFile(file)) {
        content = publicOnly ? key->ExportPublicKeyDER() : key->ExportPrivateKeyDER();
    } else if (publicOnly) {
        content = key->ExportPublicKeyPEM().toUtf8();
    } else {
        // Asked before the file is made, so a cancel leaves nothing behind; a
        // name that cannot be written is refused before it.
        CheckCanWriteWholeFile(file);
        const std::optional<QString> password = askPassword ? askPassword() : std::nullopt;
        if (!password) {
            return false;
        }
        content = key->ExportPrivateKeyPEM(*password).toUtf8();
    }
    // An empty file would pass for a key that was written.
    if (content.isEmpty()) {
        throw RuntimeException(QStringLiteral("The key could not be exported."));
    }
    WriteWholeFile(file, content, publicOnly ? FileAccess::Default : FileAccess::OwnerOnly);
    return true;
}
