#pragma once

#include <openssl/types.h>
#include <QByteArray>
#include <QString>
#include <memory>

// The public half of an RSA or elliptic-curve key.
class PublicKey {
  public:
    // Wraps a key held elsewhere (a reference of its own is taken); only the public half is kept.
    // Null when the key is null or cannot be read.
    static std::shared_ptr<PublicKey> FromNative(EVP_PKEY* key);

    EVP_PKEY* Native() const { return mKey.get(); }

    // SubjectPublicKeyInfo in PEM ("-----BEGIN PUBLIC KEY-----"), for every key type.
    QString ToPEM() const;
    // RSA: PKCS#1 RSAPublicKey; elliptic curve: SubjectPublicKeyInfo. Empty on failure.
    QByteArray ToDER() const;
    // The RFC 7638 JWK thumbprint with SHA-256, 43 characters of unpadded base64url; empty for key
    // types other than RSA and the curves P-224, P-256, P-384 and P-521.
    QString JwkThumbprint() const;
    // "RSA", "ECC", or empty for another algorithm.
    QString KeyType() const;
    // RSA: the modulus bits; elliptic curve: the field size in whole bytes times 8 (P-521 gives 528).
    int BitLength() const;

  private:
    struct Token {};

  public:
    PublicKey(Token, std::shared_ptr<EVP_PKEY> key) : mKey(std::move(key)) {}

  private:
    std::shared_ptr<EVP_PKEY> mKey;
};
