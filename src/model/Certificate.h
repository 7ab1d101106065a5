#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class PfxContents;
class X509Certificate;

// One X.509 certificate of a keystore, with the description the keystore keeps for it. Every other
// value is read from the wrapped certificate on each call, except that a certificate read from a
// keystore's row always gives the thumbprint, names and expiry the row stored with it (see
// FromStored). Made only by the factories and Chain. An object belongs to the thread that uses it.
class Certificate : public std::enable_shared_from_this<Certificate> {
  public:
    // The first certificate of PEM text (the text's other certificates are its siblings when its
    // chain is built). Null when the text holds no certificate.
    static std::shared_ptr<Certificate> FromPEM(const QString& pem);
    // The certificate of a PEM bundle or PKCS#12 file (the bytes are read as PEM first) that has the
    // longest chain among the file's own certificates and the trusted roots; the earlier one among
    // equally long chains. Null when the data does not open with the password or holds no
    // certificate.
    static std::shared_ptr<Certificate> FromPFX(const QByteArray& data, const QString& password);
    // The same choice among contents already opened, so that the file is not parsed again.
    static std::shared_ptr<Certificate> FromPFX(const PfxContents& contents);
    // What a keystore stores with a certificate's PEM, as the certificate gave it when it was saved.
    struct StoredFields {
        QString thumbprint;
        QString commonName;
        QString issuerCommonName;
        QDateTime expires;
    };
    // A certificate read from a keystore's row. Thumbprint, CommonName, IssuerCommonName and
    // Expires give the stored fields, so a list of them decodes nothing; the PEM is decoded at
    // the first call that needs more. That call throws RuntimeException when the stored PEM no
    // longer decodes.
    static std::shared_ptr<Certificate> FromStored(const QString& pem, StoredFields fields);
    // Another object over the same stored certificate as `loaded`, with its own (empty)
    // description: the row is not checked again, and the PEM is decoded at most once for both.
    static std::shared_ptr<Certificate> SharingWith(const Certificate& loaded);

    // Certificates a chain may also take issuers from: those whose subject is the given name (in the
    // form of DistinguishedName), for instance the ones stored in a keystore.
    using IssuerLookup = std::function<std::vector<std::shared_ptr<Certificate>>(const QString& subject)>;

    // This certificate, then its issuers, nearest first: found among the certificates it was loaded
    // with, then through `more`, then among the trusted roots; never among what else this run has
    // loaded. A root or self-signed certificate gives itself (this very object); any other gives new
    // objects with empty descriptions.
    std::vector<std::shared_ptr<Certificate>> Chain(const IssuerLookup& more = {});

    // Start and end of validity, in UTC; invalid when the certificate has no readable date.
    QDateTime Created() const;
    QDateTime Expires() const;
    QString PEM() const;
    QByteArray DER() const;

    QString AlternateNames() const;
    QString CommonName() const;
    QString DistinguishedName() const;
    bool IsRoot() const;
    // A certificate authority: a root or an intermediate.
    bool IsCertificateAuthority() const;
    bool IsSelfSigned() const;
    // Whether `issuer` issued this certificate: its name and key identifiers fit and its key
    // verifies this certificate's signature.
    bool IsIssuedBy(const Certificate& issuer) const;
    QString IssuerCommonName() const;
    QString IssuerDistinguishedName() const;
    // The JWK thumbprint of the certificate's public key: KeyPair::Thumbprint of its private key.
    QString KeyThumbprint() const;
    // The SHA-1 thumbprint, the certificate's identity in a keystore.
    QString Thumbprint() const;

    QString Description() const { return mDescription; }
    void SetDescription(const QString& description) { mDescription = description; }

    // The wrapped certificate of the cryptography layer (the object itself, not a copy).
    const std::shared_ptr<X509Certificate>& CryptoCertificate() const;

  private:
    struct Token {};

  public:
    Certificate(Token, std::shared_ptr<X509Certificate> cert) : mCert(std::move(cert)) {}

  private:
    // The wrapped certificate, decoded from the stored PEM first when need be.
    const X509Certificate& Decoded() const;

    QString mDescription;
    // Null until a stored certificate's PEM is decoded.
    mutable std::shared_ptr<X509Certificate> mCert;
    // A stored certificate's PEM and fields, and its decoded form once there is one; shared by
    // the objects made over the same row.
    struct Stored {
        QString pem;
        StoredFields fields;
        std::shared_ptr<X509Certificate> decoded;
    };
    std::shared_ptr<Stored> mStored;
};
