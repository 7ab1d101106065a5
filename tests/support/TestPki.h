#pragma once

// A small public-key infrastructure made in-process with OpenSSL for tests: a root CA, an
// intermediate CA, RSA and elliptic-curve server certificates, a self-signed certificate that is no
// CA, their keys, and PKCS#12 files in the forms met in practice. Everything is made once per test
// program (TestPki::Get) and never touches the code under test.

#include <openssl/pkcs12.h>
#include <openssl/types.h>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

namespace testsupport {

using X509Handle = std::shared_ptr<X509>;
using KeyHandle = std::shared_ptr<EVP_PKEY>;

// Validity of the test certificates unless a test asks otherwise: 2024-01-01 to 2049-01-01 (UTC).
constexpr qint64 kDefaultNotBefore = 1704067200;
constexpr qint64 kDefaultNotAfter = 2493072000;

// A certificate with its key.
struct TestIdentity {
    QString commonName;
    X509Handle cert;
    KeyHandle key;
    QString certPem;  // PEM text, ending with a line break
    QByteArray certDer;
    QString keyPem;  // unencrypted PKCS#8 PEM
    qint64 notBefore = 0;
    qint64 notAfter = 0;
};

// Every member has an initializer, so that a test names only the members it sets
// (GCC warns of members left out that have none).
struct IssueOptions {
    QString commonName{};
    // The identity that signs the certificate. When null, the certificate names `issuerCommonName`
    // (or, when that is empty, its own subject) as issuer and is signed with `signingKey` (or, when
    // that is null, its own key: self-signed).
    const TestIdentity* issuer = nullptr;
    QString issuerCommonName{};
    KeyHandle signingKey{};
    KeyHandle key{};  // the subject's key; a new P-256 key when null
    bool ca = false;
    QStringList dnsNames{};
    QStringList ipAddresses{};  // e.g. "127.0.0.1", for a local TLS server
    // Further subject attributes placed before the common name, e.g. {"C", "DE"}, {"O", "Ünïcode"}.
    std::vector<std::pair<QString, QString>> subjectPrefix{};
    qint64 notBefore = kDefaultNotBefore;
    qint64 notAfter = kDefaultNotAfter;
};

enum class Pkcs12Form {
    Modern,     // OpenSSL 3 defaults: PBES2 AES-256-CBC, SHA-256 MAC
    LegacyRc2,  // certificates RC2-40, key 3DES, SHA-1 MAC, as older systems export
};

KeyHandle NewEcKey(const char* curve = "P-256");
KeyHandle NewRsaKey(int bits = 2048);
// A key of an algorithm without a JWK thumbprint here: "ED25519", "RSA-PSS" or "DSA".
KeyHandle NewKeyOf(const char* algorithm);
// An elliptic-curve key on a curve given by parameters that name no known curve: P-256's with twice
// its generator.
KeyHandle NewEcKeyOnUnnamedCurve();
TestIdentity Issue(const IssueOptions& options);

// Two CA certificates whose issuers run in a circle: "Cycle A" names "Cycle B" as its issuer and is
// signed with B's key, and B names A and is signed with A's.
struct IssuerCycle {
    TestIdentity a;
    TestIdentity b;
};
IssuerCycle MakeIssuerCycle();

QString KeyToPkcs8Pem(EVP_PKEY* key);
// Encrypted PKCS#8 (PBES2, AES-256-CBC).
QString KeyToEncryptedPkcs8Pem(EVP_PKEY* key, const QString& password);
// The traditional form ("RSA PRIVATE KEY" / "EC PRIVATE KEY") with DEK-Info AES-256-CBC encryption.
QString KeyToEncryptedTraditionalPem(EVP_PKEY* key, const QString& password);

// PKCS#12 bytes holding `keyOwner`'s key and certificate (first) when given, then `certificates` in
// order. `absentPassword` writes it protected by no password at all rather than the empty one.
QByteArray MakePkcs12(const QString& password, const TestIdentity* keyOwner,
                      const std::vector<const TestIdentity*>& certificates,
                      Pkcs12Form form = Pkcs12Form::Modern, bool absentPassword = false);

// The DER bytes of the PKCS#12 structure, which it frees.
QByteArray Pkcs12Der(PKCS12* p12);
// The concatenated PEM of the certificates, in order.
QString JoinPem(const std::vector<const TestIdentity*>& certificates);

class TestPki {
  public:
    static const TestPki& Get();

    TestIdentity root;          // "Dravon Test Root CA": self-signed CA, P-256
    TestIdentity intermediate;  // "Dravon Test Intermediate CA": CA issued by root, P-256
    TestIdentity rsaLeaf;       // "rsa.dravon.example": RSA 2048 by intermediate, DNS rsa.dravon.example,
                                // www.rsa.dravon.example
    TestIdentity
        ecLeaf;  // "ec.dravon.example": P-256 by intermediate, DNS ec.dravon.example, api.ec.dravon.example
    TestIdentity selfSigned;  // "self-signed.dravon.example": self-signed, no CA, P-256

    QString password;              // the password of the protected files below
    QByteArray pfxWithPassword;    // rsaLeaf key; rsaLeaf, intermediate, root; Modern form
    QByteArray pfxEmptyPassword;   // ecLeaf key; ecLeaf, intermediate, root; empty password, Modern form
    QByteArray pfxLegacyRc2;       // rsaLeaf key; rsaLeaf, intermediate, root; LegacyRc2 form
    QString encryptedPkcs8KeyPem;  // ecLeaf's key, encrypted PKCS#8 with `password`
    QString encryptedTraditionalKeyPem;  // rsaLeaf's key, "RSA PRIVATE KEY" encrypted with `password`

  private:
    TestPki();
};

}  // namespace testsupport
