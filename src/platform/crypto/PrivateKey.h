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
    // Which keys a factory takes.
    enum class Kinds {
        // RSA keys, and elliptic-curve keys on the curves of the key kinds' table (P-224, P-256,
        // P-384, P-521): the keys whose JWK thumbprint can be made, which is what names a key in a
        // keystore and ties it to its certificates.
        Identified,
        // Elliptic-curve keys on any curve as well: a keystore may hold such a key from an earlier
        // version, stored without a thumbprint, and still lists, exports and deletes it.
        AnyCurve,
    };

    // The first private key of PEM text: PKCS#8 ("PRIVATE KEY"), encrypted PKCS#8 ("ENCRYPTED PRIVATE
    // KEY") or the traditional RSA and EC forms, encrypted or not. The password opens an encrypted
    // key; an encrypted key never opens with the empty password. Null on failure, or for a key of
    // another kind than `kinds`.
    static std::shared_ptr<PrivateKey> FromPEM(const QByteArray& pem, const QString& password,
                                               Kinds kinds = Kinds::Identified);
    // Wraps a key held elsewhere (a reference of its own is taken). Null for a key without its
    // private half, or of another kind than `kinds`.
    static std::shared_ptr<PrivateKey> FromNative(EVP_PKEY* key, Kinds kinds = Kinds::Identified);

    // A new RSA key of the given modulus size; null when OpenSSL refuses the size.
    static std::shared_ptr<PrivateKey> GenerateRSA(int bits);
    // A new key on a curve of the key kinds' table, by any of its names ("secp256r1", "prime256v1",
    // "P-256", "secp384r1", ...); null for another curve.
    static std::shared_ptr<PrivateKey> GenerateEC(const QString& curveName);

    EVP_PKEY* Native() const { return mKey.get(); }

    std::shared_ptr<PublicKey> GetPublicKey() const;

    // Unencrypted PKCS#8 in PEM ("-----BEGIN PRIVATE KEY-----").
    QString ToPkcs8PEM() const;
    // Encrypted PKCS#8 in PEM: PBES2 with AES-256-CBC. Empty when the password is empty or on failure.
    QString ToEncryptedPkcs8PEM(const QString& password) const;
    // RSA: PKCS#1 RSAPrivateKey; elliptic curve: SEC1 ECPrivateKey. Empty on failure.
    QByteArray ToDER() const;

    // See PublicKey: the same values as the key's public half (the thumbprint is empty only for a
    // key taken with Kinds::AnyCurve). Worked out once per object: a key never changes.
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
