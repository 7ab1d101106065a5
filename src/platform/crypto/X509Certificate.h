#pragma once

#include <openssl/types.h>
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PublicKey;

// The certificates loaded together from one PEM text or PKCS#12 file. A certificate's chain looks
// for its issuers among them first.
using CertificateGroup = std::vector<std::shared_ptr<X509>>;

// One X.509 certificate. Immutable; shared by the objects that were made from it.
class X509Certificate {
  public:
    // The first certificate of PEM text; the text's other certificates become its siblings. Null when
    // the text holds no certificate or a block is malformed. Bytes decoded before give the same
    // underlying certificate (see DecodedCertificates).
    static std::shared_ptr<X509Certificate> FromPEM(const QByteArray& pem);
    // One DER-encoded certificate. Null on failure.
    static std::shared_ptr<X509Certificate> FromDER(const QByteArray& der);
    // Wraps a certificate held elsewhere (a reference of its own is taken), with the certificates
    // that were loaded with it.
    static std::shared_ptr<X509Certificate> FromNative(X509* cert,
                                                       std::shared_ptr<const CertificateGroup> siblings = {});

    X509* Native() const { return mCert.get(); }
    const std::shared_ptr<const CertificateGroup>& Siblings() const { return mSiblings; }

    // The first common name of the subject (issuer), in UTF-8; empty when there is none.
    QString SubjectCommonName() const;
    QString IssuerCommonName() const;
    // RFC 2253 with UTF-8 kept; the same form for subject and issuer, so they can be compared.
    QString SubjectDistinguishedName() const;
    QString IssuerDistinguishedName() const;
    // The subject alternative names as OpenSSL prints them ("DNS:a.example, DNS:b.example"); empty
    // when the certificate has none.
    QString SubjectAlternativeNames() const;

    // Issued by itself: the names match and its own key verifies its signature.
    bool IsSelfSigned() const;
    // A self-signed certificate authority (basic constraints CA, or an old version 1 self-signed one).
    bool IsRoot() const;
    // May issue certificates (basic constraints CA, or an old version 1 self-signed one).
    bool IsCertificateAuthority() const;

    // The SHA-1 of a certificate's DER encoding: its identity in a keystore. The
    // digest of encoded bytes (empty on failure), of this certificate, and as
    // the thumbprint text, 40 upper-case hexadecimal digits.
    static QByteArray Sha1Digest(const QByteArray& der);
    QByteArray Sha1Digest() const;
    static QString ThumbprintText(const QByteArray& digest);
    QString Sha1Thumbprint() const { return ThumbprintText(Sha1Digest()); }

    // Start and end of validity as seconds since 1970 (UTC).
    std::optional<qint64> ValidFrom() const;
    std::optional<qint64> ValidTo() const;

    // PEM text ending with a line break; DER bytes.
    QString ToPEM() const;
    QByteArray ToDER() const;

    std::shared_ptr<PublicKey> GetPublicKey() const;

    // Whether `issuer` issued this certificate: names, key identifiers and key usage fit and the
    // issuer's key verifies this certificate's signature.
    bool IsIssuedBy(const X509Certificate& issuer) const;
    bool IsIssuedBy(X509* issuer) const;

    // More certificates a chain may take issuers from: those whose subject is the given name (in the
    // form of SubjectDistinguishedName), for instance the ones stored in a keystore.
    using IssuerLookup = std::function<std::vector<std::shared_ptr<X509Certificate>>(const QString& subject)>;

    // This certificate, then its issuers, nearest first. Each issuer is looked for first among the
    // certificates loaded with it (the same PEM text or PKCS#12 file), then among those `more`
    // offers (the ones stored in the same keystore), then among the TrustedRoots. Nothing else:
    // certificates that another keystore or an earlier import brought into this run are never
    // issuers, so a chain is the same whatever was opened before. The chain ends at a self-signed
    // certificate, when no issuer is found, or when a certificate would repeat (so issuers that name
    // each other cannot make it loop).
    std::vector<std::shared_ptr<X509Certificate>> Chain(const IssuerLookup& more = {}) const;

  private:
    struct Token {};

  public:
    X509Certificate(Token, std::shared_ptr<X509> cert, std::shared_ptr<const CertificateGroup> siblings)
        : mCert(std::move(cert)), mSiblings(std::move(siblings)) {}

  private:
    std::shared_ptr<X509> mCert;
    std::shared_ptr<const CertificateGroup> mSiblings;
};
