#pragma once

#include <openssl/types.h>
#include <QByteArray>
#include <QString>
#include <memory>
#include <mutex>

class PublicKey;

// An RSA or elliptic-curve private key. Keys of other algorithms are not loaded.
class PrivateKey {
  public:
    // The first private key of PEM text: PKCS#8 ("PRIVATE KEY"), encrypted PKCS#8 ("ENCRYPTED PRIVATE
    // KEY") or the traditional RSA and EC forms, encrypted or not. The password opens an encrypted
    // key; an encrypted key never opens with the empty password. Null on failure.
    static std::shared_ptr<PrivateKey> FromPEM(const QByteArray& pem, const QString& password);
    // Wraps a key held elsewhere (a reference of its own is taken). Null for a key without its
    // private half or of another algorithm than RSA and EC.
    static std::shared_ptr<PrivateKey> FromNative(EVP_PKEY* key);

    // A new RSA key of the given modulus size; null when OpenSSL refuses the size.
    static std::shared_ptr<PrivateKey> GenerateRSA(int bits);
    // A new key on the named curve ("secp256r1", "prime256v1", "P-256", "secp384r1", "secp224r1",
    // "secp521r1", ...); null for an unknown curve.
    static std::shared_ptr<PrivateKey> GenerateEC(const QString& curveName);

    EVP_PKEY* Native() const { return mKey.get(); }

    std::shared_ptr<PublicKey> GetPublicKey() const;

    // Unencrypted PKCS#8 in PEM ("-----BEGIN PRIVATE KEY-----").
    QString ToPkcs8PEM() const;
    // Encrypted PKCS#8 in PEM: PBES2 with AES-256-CBC. Empty when the password is empty or on failure.
    QString ToEncryptedPkcs8PEM(const QString& password) const;
    // RSA: PKCS#1 RSAPrivateKey; elliptic curve: SEC1 ECPrivateKey. Empty on failure.
    QByteArray ToDER() const;

    // See PublicKey: the same values as the key's public half. Worked out once per
    // object: a key never changes.
    QString JwkThumbprint() const;
    QString KeyType() const;
    int BitLength() const;

  private:
    struct Token {};

  public:
    PrivateKey(Token, std::shared_ptr<EVP_PKEY> key) : mKey(std::move(key)) {}

  private:
    struct Details {
        QString thumbprint;
        QString type;
        int bits = 0;
    };
    const Details& Described() const;

    std::shared_ptr<EVP_PKEY> mKey;
    mutable std::once_flag mDescribed;
    mutable Details mDetails;
};
