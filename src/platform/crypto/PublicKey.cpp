#include "platform/crypto/PublicKey.h"

#include "platform/crypto/CryptoLibrary.h"
#include "platform/crypto/KeyDetails.h"
#include "platform/crypto/OpenSslSupport.h"

#include <openssl/pem.h>

using namespace openssl_support;

std::shared_ptr<PublicKey> PublicKey::FromNative(EVP_PKEY* key) {
    CryptoLibrary::Initialize();
    if (key == nullptr) {
        return nullptr;
    }
    // A round trip through SubjectPublicKeyInfo leaves the public half only, so this object can
    // never give away a private key.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) {
        ClearErrors();
        return nullptr;
    }
    const unsigned char* cursor = der;
    EVP_PKEY* publicOnly = d2i_PUBKEY(nullptr, &cursor, length);
    OPENSSL_free(der);
    if (publicOnly == nullptr) {
        ClearErrors();
        return nullptr;
    }
    return std::make_shared<PublicKey>(Token{}, AdoptKey(publicOnly));
}

QString PublicKey::ToPEM() const {
    auto bio = WriteBio();
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), mKey.get()) != 1) {
        ClearErrors();
        return {};
    }
    return QString::fromLatin1(BioBytes(bio.get()));
}

QByteArray PublicKey::ToDER() const {
    unsigned char* der = nullptr;
    const int length =
        EVP_PKEY_is_a(mKey.get(), "RSA") ? i2d_PublicKey(mKey.get(), &der) : i2d_PUBKEY(mKey.get(), &der);
    if (length <= 0) {
        ClearErrors();
        return {};
    }
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

QString PublicKey::JwkThumbprint() const {
    return key_details::JwkThumbprint(mKey.get());
}

QString PublicKey::KeyType() const {
    return key_details::KeyType(mKey.get());
}

int PublicKey::BitLength() const {
    return key_details::BitLength(mKey.get());
}
