#include "platform/crypto/PublicKey.h"

#include "platform/crypto/CryptoLibrary.h"
#include "platform/crypto/KeyDetails.h"
#include "platform/crypto/OpenSslSupport.h"

#include <openssl/params.h>
#include <openssl/pem.h>

using namespace openssl_support;

std::shared_ptr<PublicKey> PublicKey::FromNative(EVP_PKEY* key) {
    CryptoLibrary::Initialize();
    if (key == nullptr) {
        return nullptr;
    }
    // Only the public parameters are copied into the new key, so this object can never give
    // away a private key. (A round trip through SubjectPublicKeyInfo would do the same, but
    // OpenSSL 3.0 builds an encoder and a decoder for it, at ten times the cost.)
    OSSL_PARAM* parameters = nullptr;
    if (EVP_PKEY_todata(key, EVP_PKEY_PUBLIC_KEY, &parameters) != 1) {
        ClearErrors();
        return nullptr;
    }
    Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    EVP_PKEY* made = nullptr;
    const bool ok = context && EVP_PKEY_fromdata_init(context.get()) == 1 &&
                    EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, parameters) == 1;
    OSSL_PARAM_free(parameters);
    Owned<EVP_PKEY> publicOnly(made);
    if (!ok || !publicOnly) {
        ClearErrors();
        return nullptr;
    }
    return std::make_shared<PublicKey>(Token{}, AdoptKey(publicOnly.release()));
}

QString PublicKey::ToPEM() const {
    return QString::fromLatin1(
        Written([this](BIO* bio) { return PEM_write_bio_PUBKEY(bio, mKey.get()) == 1; }));
}

QByteArray PublicKey::ToDER() const {
    unsigned char* der = nullptr;
    const int length =
        EVP_PKEY_is_a(mKey.get(), "RSA") ? i2d_PublicKey(mKey.get(), &der) : i2d_PUBKEY(mKey.get(), &der);
    return TakeDer(der, length);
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
