/*
 * Wraps an X509Certificate in the model's Certificate, loaded from PEM or PFX data or from a
 * stored keystore row. A stored certificate keeps its PEM and row fields in a shared Stored
 * record. It decodes only when a method needs more than the thumbprint, common name, issuer common
 * name or expiry. The decoded form is cached in that record, so copies made by SharingWith parse
 * it once. Chain builds the issuer chain through X509Certificate, with candidates from an optional
 * lookup.
 */
#include "model/Certificate.h"

#include "model/PfxContents.h"
#include "platform/core/Exceptions.h"
#include "platform/crypto/CertificateBundle.h"
#include "platform/crypto/PublicKey.h"
#include "platform/crypto/X509Certificate.h"

namespace {

QDateTime FromSeconds(const std::optional<qint64>& seconds) {
    // Absent seconds give a null QDateTime.
    return seconds ? QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC) : QDateTime();
}

// Whether the PEM is one certificate block whose bytes have the SHA-1 thumbprint. A
// keystore stores each certificate as it was encoded when it loaded, under that
// thumbprint; a row whose PEM still matches it holds the very bytes that loaded.
bool IsThumbprintOfPem(const QString& pem, const QString& thumbprint) {
    static const QString kBegin = QStringLiteral("-----BEGIN CERTIFICATE-----");
    static const QString kEnd = QStringLiteral("-----END CERTIFICATE-----");
    const qsizetype begin = pem.indexOf(kBegin);
    const qsizetype end = pem.indexOf(kEnd);
    // Rejects text with no certificate block, an end marker before the begin marker, or any
    // further BEGIN marker after the first, such as a key or a second certificate.
    if (begin < 0 || end < begin || pem.indexOf(QStringLiteral("-----BEGIN"), begin + 1) >= 0) {
        return false;
    }
    QByteArray base64 = pem.mid(begin + kBegin.size(), end - begin - kBegin.size()).toLatin1();
    // Line breaks are stripped because decoding aborts on characters outside base64.
    base64.replace('\n', QByteArray()).replace('\r', QByteArray());
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    // Empty content between the markers counts as no certificate.
    if (!decoded || decoded.decoded.isEmpty()) {
        return false;
    }
    const QString digest = X509Certificate::ThumbprintText(X509Certificate::Sha1Digest(decoded.decoded));
    // Compared ignoring case, so an upper- or lower-case stored thumbprint both match.
    return thumbprint.compare(digest, Qt::CaseInsensitive) == 0;
}

}  // namespace

std::shared_ptr<Certificate> Certificate::FromPEM(const QString& pem) {
    auto cert = X509Certificate::FromPEM(pem.toUtf8());
    if (!cert) {
        return nullptr;
    }
    return std::make_shared<Certificate>(Token{}, std::move(cert));
}

std::shared_ptr<Certificate> Certificate::FromStored(const QString& pem, StoredFields fields) {
    // Only a row whose PEM hashes to its stored thumbprint stays undecoded. Any other row is
    // parsed now and may give null.
    if (!IsThumbprintOfPem(pem, fields.thumbprint)) {
        // Not one certificate in the form this application stores: read the way
        // any PEM is, and left out when it does not load.
        return FromPEM(pem);
    }
    // mCert stays null until Decoded fills it from the Stored record.
    auto cert = std::make_shared<Certificate>(Token{}, nullptr);
    cert->mStored = std::make_shared<Stored>(Stored{pem, std::move(fields), nullptr});
    return cert;
}

std::shared_ptr<Certificate> Certificate::SharingWith(const Certificate& loaded) {
    auto cert = std::make_shared<Certificate>(Token{}, loaded.mCert);
    // Both pointers are shared. If loaded was already decoded, this copy is too; if not, whichever
    // decodes first fills mStored->decoded for both.
    cert->mStored = loaded.mStored;
    return cert;
}

const X509Certificate& Certificate::Decoded() const {
    // A null mCert here comes from FromStored, which sets mStored.
    if (!mCert) {
        if (!mStored->decoded) {
            // Decoded certificates are cached: the same PEM is parsed once.
            mStored->decoded = X509Certificate::FromPEM(mStored->pem.toUtf8());
            if (!mStored->decoded) {
                // A row that passed the thumbprint check but no longer parses throws, rather than
                // handing back an empty reference.
                throw RuntimeException(
                    QStringLiteral("A certificate stored in this keystore can no longer be "
                                   "read. The keystore may be damaged."));
            }
        }
        mCert = mStored->decoded;
    }
    return *mCert;
}

const std::shared_ptr<X509Certificate>& Certificate::CryptoCertificate() const {
    // Called for its effect: afterwards mCert is set, or it has thrown.
    Decoded();
    return mCert;
}

std::shared_ptr<Certificate> Certificate::FromPFX(const QByteArray& data, const QString& password) {
    const auto contents = PfxContents::Load(data, password);
    // Any load failure gives null; the failure kind and derivation work are not reported.
    return contents ? FromPFX(*contents) : nullptr;
}

std::shared_ptr<Certificate> Certificate::FromPFX(const PfxContents& contents) {
    // The bundle picks its main certificate; a file with none gives null.
    auto chosen = contents.Bundle().MainCertificate();
    if (!chosen) {
        return nullptr;
    }
    return std::make_shared<Certificate>(Token{}, std::move(chosen));
}

std::vector<std::shared_ptr<Certificate>> Certificate::Chain(const IssuerLookup& more) {
    if (IsRoot() || IsSelfSigned()) {
        // This object itself is the whole chain, not a copy.
        return {shared_from_this()};
    }
    X509Certificate::IssuerLookup lookup;
    if (more) {
        // Adapts the caller's lookup to X509Certificate form, skipping null entries. Each
        // candidate is decoded, which throws for an unreadable stored one.
        lookup = [&more](const QString& subject) {
            std::vector<std::shared_ptr<X509Certificate>> found;
            for (const auto& cert : more(subject)) {
                if (cert) {
                    found.push_back(cert->CryptoCertificate());
                }
            }
            return found;
        };
    }
    std::vector<std::shared_ptr<Certificate>> chain;
    for (auto& member : Decoded().Chain(lookup)) {
        // Each member is a new Certificate without Stored fields, so its thumbprint and names come
        // from decoding.
        chain.push_back(std::make_shared<Certificate>(Token{}, std::move(member)));
    }
    return chain;
}

QDateTime Certificate::Created() const {
    return FromSeconds(Decoded().ValidFrom());
}

QDateTime Certificate::Expires() const {
    // Stored rows answer from their fields without decoding; other certificates give the decoded
    // validity end, or null when it is absent.
    if (mStored) {
        return mStored->fields.expires;
    }
    return FromSeconds(Decoded().ValidTo());
}

QString Certificate::PEM() const {
    return Decoded().ToPEM();
}

QByteArray Certificate::DER() const {
    return Decoded().ToDER();
}

QString Certificate::AlternateNames() const {
    return Decoded().SubjectAlternativeNames();
}

QString Certificate::CommonName() const {
    if (mStored) {
        return mStored->fields.commonName;
    }
    return Decoded().SubjectCommonName();
}

QString Certificate::DistinguishedName() const {
    return Decoded().SubjectDistinguishedName();
}

bool Certificate::IsRoot() const {
    return Decoded().IsRoot();
}

bool Certificate::IsCertificateAuthority() const {
    return Decoded().IsCertificateAuthority();
}

bool Certificate::IsSelfSigned() const {
    return Decoded().IsSelfSigned();
}

bool Certificate::IsIssuedBy(const Certificate& issuer) const {
    return Decoded().IsIssuedBy(issuer.Decoded());
}

QString Certificate::IssuerCommonName() const {
    if (mStored) {
        return mStored->fields.issuerCommonName;
    }
    return Decoded().IssuerCommonName();
}

QString Certificate::IssuerDistinguishedName() const {
    return Decoded().IssuerDistinguishedName();
}

QString Certificate::KeyThumbprint() const {
    const auto key = Decoded().GetPublicKey();
    // A certificate without a readable public key gives an empty thumbprint.
    return key ? key->JwkThumbprint() : QString();
}

QString Certificate::Thumbprint() const {
    // For a stored row this is the column value, which FromStored checked against the PEM's SHA-1
    // digest ignoring case.
    if (mStored) {
        return mStored->fields.thumbprint;
    }
    return Decoded().Sha1Thumbprint();
}
