#include "platform/crypto/PrivateKey.h"

#include "platform/crypto/CryptoLibrary.h"
#include "platform/crypto/KeyDetails.h"
#include "platform/crypto/KeyKinds.h"
#include "platform/crypto/OpenSslSupport.h"
#include "platform/crypto/PublicKey.h"

#include <openssl/core_names.h>
#include <openssl/pem.h>

using namespace openssl_support;

namespace {

bool HasPrivateHalf(const EVP_PKEY* key) {
    const char* name = EVP_PKEY_is_a(key, "RSA") ? OSSL_PKEY_PARAM_RSA_D : OSSL_PKEY_PARAM_PRIV_KEY;
    BIGNUM* value = nullptr;
    const bool present = EVP_PKEY_get_bn_param(key, name, &value) == 1 && value != nullptr;
    BN_clear_free(value);
    ClearErrors();
    return present;
}

}  // namespace

std::shared_ptr<PrivateKey> PrivateKey::FromPEM(const QByteArray& pem, const QString& password, Kinds kinds) {
    CryptoLibrary::Initialize();
    const auto blocks = ReadPemBlocks(pem);
    if (!blocks) {
        return nullptr;
    }
    for (const PemBlock& block : *blocks) {
        if (!IsPrivateKeyBlock(block)) {
            continue;
        }
        // Only the first key block counts: a later one is never tried in its place.
        const auto key = ReadPrivateKeyBlock(block, password);
        if (!key) {
            return nullptr;
        }
        return FromNative(key.get(), kinds);
    }
    return nullptr;
}

std::shared_ptr<PrivateKey> PrivateKey::FromNative(EVP_PKEY* key, Kinds kinds) {
    CryptoLibrary::Initialize();
    if (!key_details::IsSupported(key) || !HasPrivateHalf(key)) {
        return nullptr;
    }
    auto shared = ShareKey(key);
    if (!shared) {
        return nullptr;
    }
    auto made = std::make_shared<PrivateKey>(Token{}, std::move(shared));
    // Two keys without a thumbprint would be one key to a keystore.
    if (kinds == Kinds::Identified && made->JwkThumbprint().isEmpty()) {
        return nullptr;
    }
    return made;
}

std::shared_ptr<PrivateKey> PrivateKey::GenerateRSA(int bits) {
    CryptoLibrary::Initialize();
    if (bits <= 0) {
        return nullptr;
    }
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
    if (key == nullptr) {
        ClearErrors();
        return nullptr;
    }
    return std::make_shared<PrivateKey>(Token{}, AdoptKey(key));
}

std::shared_ptr<PrivateKey> PrivateKey::GenerateEC(const QString& curveName) {
    CryptoLibrary::Initialize();
    // A curve of the table, by the name OpenSSL knows it by: keys on others have no thumbprint.
    const keykinds::Curve* known = keykinds::FindCurve(curveName);
    if (known == nullptr) {
        return nullptr;
    }
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", known->openSslName);
    if (key == nullptr) {
        ClearErrors();
        return nullptr;
    }
    return std::make_shared<PrivateKey>(Token{}, AdoptKey(key));
}

std::shared_ptr<PublicKey> PrivateKey::GetPublicKey() const {
    return PublicKey::FromNative(mKey.get());
}

QString PrivateKey::ToPkcs8PEM() const {
    return QString::fromLatin1(Written([this](BIO* bio) {
        return PEM_write_bio_PKCS8PrivateKey(bio, mKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    }));
}

QString PrivateKey::ToEncryptedPkcs8PEM(const QString& password) const {
    if (password.isEmpty()) {
        return {};
    }
    QByteArray secret = PasswordBytes(password);
    // With a cipher given, OpenSSL writes PBES2 (PBKDF2 with HMAC-SHA-256) around it.
    const QByteArray written = Written([this, &secret](BIO* bio) {
        return PEM_write_bio_PKCS8PrivateKey(bio, mKey.get(), EVP_aes_256_cbc(), secret.constData(),
                                             static_cast<int>(secret.size()), nullptr, nullptr) == 1;
    });
    secret.fill('\0');
    return QString::fromLatin1(written);
}

QByteArray PrivateKey::ToDER() const {
    // The type-specific structure: PKCS#1 for RSA, SEC1 ECPrivateKey for elliptic curves.
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(mKey.get(), &der);
    return TakeDer(der, length, true);
}

const PrivateKey::Details& PrivateKey::Described() const {
    std::call_once(mDescribed, [this] {
        mDetails.thumbprint = key_details::JwkThumbprint(mKey.get());
        mDetails.type = key_details::KeyType(mKey.get());
        mDetails.bits = key_details::BitLength(mKey.get());
    });
    return mDetails;
}

QString PrivateKey::JwkThumbprint() const {
    return Described().thumbprint;
}

QString PrivateKey::KeyType() const {
    return Described().type;
}

int PrivateKey::BitLength() const {
    return Described().bits;
}
