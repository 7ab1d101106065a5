#include "platform/crypto/Pkcs12Container.h"

#include "platform/crypto/CryptoLibrary.h"
#include "platform/crypto/OpenSslSupport.h"
#include "platform/crypto/PrivateKey.h"
#include "platform/crypto/X509Certificate.h"

#include <openssl/pem.h>

using namespace openssl_support;

namespace {

constexpr int kIterations = 2048;
constexpr int kPbe = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;

struct Contents {
    CertificateGroup certificates;
    std::vector<std::shared_ptr<PrivateKey>> keys;
};

bool ShroudedKeyWithinBound(const PKCS12_SAFEBAG* bag) {
    const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag);
    const X509_ALGOR* algorithm = nullptr;
    if (shrouded != nullptr) {
        X509_SIG_get0(shrouded, &algorithm, nullptr);
    }
    return DerivationWithinBound(algorithm);
}

// Whether every key derivation that reading the bags would run is within bound, as far as it shows
// before anything is decrypted.
bool BagsWithinBound(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
    if (depth > 8) {
        return false;
    }
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_pkcs8ShroudedKeyBag:
                if (!ShroudedKeyWithinBound(bag)) {
                    return false;
                }
                break;
            case NID_safeContentsBag:
                if (!BagsWithinBound(PKCS12_SAFEBAG_get0_safes(bag), depth + 1)) {
                    return false;
                }
                break;
            default:
                break;
        }
    }
    return true;
}

// One safe of the file: its bags when they are plain, or the encrypted safe that holds them.
struct Safe {
    PKCS7* encrypted = nullptr;  // owned by the file's list of safes
    STACK_OF(PKCS12_SAFEBAG) * bags = nullptr;
};

// Reads safe bags into `contents`; false when a bag that should open does not.
bool ReadBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* password, int passwordLength,
              Contents& contents, int depth) {
    if (depth > 8) {
        return false;
    }
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_keyBag:
            case NID_pkcs8ShroudedKeyBag: {
                Owned<PKCS8_PRIV_KEY_INFO> decrypted;
                const PKCS8_PRIV_KEY_INFO* info = nullptr;
                if (PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag) {
                    info = PKCS12_SAFEBAG_get0_p8inf(bag);
                } else {
                    if (!ShroudedKeyWithinBound(bag)) {
                        return false;
                    }
                    decrypted.reset(PKCS12_decrypt_skey_ex(bag, password, passwordLength, nullptr, nullptr));
                    info = decrypted.get();
                }
                EVP_PKEY* raw = info != nullptr ? EVP_PKCS82PKEY_ex(info, nullptr, nullptr) : nullptr;
                if (raw == nullptr) {
                    return false;
                }
                Owned<EVP_PKEY> key(raw);
                // Keys of other algorithms are passed over; the certificates remain usable.
                if (auto wrapped = PrivateKey::FromNative(key.get())) {
                    contents.keys.push_back(std::move(wrapped));
                }
                break;
            }
            case NID_certBag: {
                if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) {
                    break;
                }
                X509* cert = PKCS12_SAFEBAG_get1_cert(bag);
                if (cert == nullptr) {
                    return false;
                }
                contents.certificates.push_back(AdoptX509(cert));
                break;
            }
            case NID_safeContentsBag:
                if (!ReadBags(PKCS12_SAFEBAG_get0_safes(bag), password, passwordLength, contents,
                              depth + 1)) {
                    return false;
                }
                break;
            default:
                break;
        }
    }
    return true;
}

// Every certificate gets the others as its siblings.
void Assemble(Contents&& contents, std::vector<std::shared_ptr<X509Certificate>>& certificates,
              std::vector<std::shared_ptr<PrivateKey>>& keys) {
    auto group = std::make_shared<const CertificateGroup>(std::move(contents.certificates));
    for (const auto& cert : *group) {
        certificates.push_back(X509Certificate::FromNative(cert.get(), group));
    }
    keys = std::move(contents.keys);
}

}  // namespace

std::optional<Pkcs12Container> Pkcs12Container::FromPEM(const QByteArray& pem, const QString& password) {
    CryptoLibrary::Initialize();
    const auto blocks = ReadPemBlocks(pem);
    if (!blocks) {
        return std::nullopt;
    }
    Contents contents;
    for (const PemBlock& block : *blocks) {
        if (IsCertificateBlock(block)) {
            const auto* cursor = reinterpret_cast<const unsigned char*>(block.data.constData());
            X509* cert = block.name == "TRUSTED CERTIFICATE"
                             ? d2i_X509_AUX(nullptr, &cursor, static_cast<long>(block.data.size()))
                             : d2i_X509(nullptr, &cursor, static_cast<long>(block.data.size()));
            if (cert == nullptr) {
                ClearErrors();
                return std::nullopt;
            }
            contents.certificates.push_back(AdoptX509(cert));
        } else if (IsPrivateKeyBlock(block)) {
            const auto key = ReadPrivateKeyBlock(block, password);
            if (!key) {
                return std::nullopt;
            }
            // As in PKCS#12 files, keys of other algorithms are passed over.
            if (auto wrapped = PrivateKey::FromNative(key.get())) {
                contents.keys.push_back(std::move(wrapped));
            }
        }
    }
    if (contents.certificates.empty() && contents.keys.empty()) {
        return std::nullopt;
    }
    Pkcs12Container container;
    Assemble(std::move(contents), container.mCertificates, container.mPrivateKeys);
    return container;
}

std::optional<Pkcs12Container> Pkcs12Container::FromPFX(const QByteArray& der, const QString& password) {
    CryptoLibrary::Initialize();
    if (der.isEmpty()) {
        return std::nullopt;
    }
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    Owned<PKCS12> p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size())));
    if (!p12) {
        ClearErrors();
        return std::nullopt;
    }
    // Every iteration count that shows without the password is checked before any key is derived,
    // so a hostile file is refused at once rather than after hours of work.
    STACK_OF(PKCS7)* authSafes = PKCS12_unpack_authsafes(p12.get());
    std::vector<Safe> safes;
    const ASN1_INTEGER* macIterations = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIterations, p12.get());
    bool ok = authSafes != nullptr && IterationsWithinBound(macIterations);
    for (int i = 0; ok && i < sk_PKCS7_num(authSafes); ++i) {
        PKCS7* safe = sk_PKCS7_value(authSafes, i);
        switch (OBJ_obj2nid(safe->type)) {
            case NID_pkcs7_data: {
                STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(safe);
                ok = bags != nullptr;
                if (ok) {
                    safes.push_back(Safe{nullptr, bags});
                    ok = BagsWithinBound(bags, 0);
                }
                break;
            }
            case NID_pkcs7_encrypted:
                ok = safe->d.encrypted != nullptr && safe->d.encrypted->enc_data != nullptr &&
                     DerivationWithinBound(safe->d.encrypted->enc_data->algorithm);
                safes.push_back(Safe{safe, nullptr});
                break;
            default:
                break;
        }
    }

    QByteArray secret = PasswordBytes(password);
    const char* pass = secret.constData();
    int passLength = static_cast<int>(secret.size());
    if (ok && PKCS12_mac_present(p12.get())) {
        ok = PKCS12_verify_mac(p12.get(), pass, passLength) == 1;
        if (!ok && secret.isEmpty()) {
            // Some tools protect "no password" as the absent password rather than the empty one.
            ok = PKCS12_verify_mac(p12.get(), nullptr, 0) == 1;
            pass = nullptr;
        }
    }
    Contents contents;
    for (Safe& safe : safes) {
        if (ok && safe.encrypted != nullptr) {
            safe.bags = PKCS12_unpack_p7encdata(safe.encrypted, pass, passLength);
            ok = safe.bags != nullptr;
        }
        ok = ok && ReadBags(safe.bags, pass, passLength, contents, 0);
        sk_PKCS12_SAFEBAG_pop_free(safe.bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(authSafes, PKCS7_free);
    secret.fill('\0');
    ClearErrors();
    if (!ok) {
        return std::nullopt;
    }
    Pkcs12Container container;
    Assemble(std::move(contents), container.mCertificates, container.mPrivateKeys);
    return container;
}

std::optional<Pkcs12Container> Pkcs12Container::Load(const QByteArray& data, const QString& password) {
    if (auto container = FromPEM(data, password)) {
        return container;
    }
    return FromPFX(data, password);
}

QByteArray Pkcs12Container::ToPFX(const QString& password) const {
    CryptoLibrary::Initialize();
    if (mCertificates.empty() && mPrivateKeys.empty()) {
        return {};
    }
    QByteArray secret = PasswordBytes(password);
    const char* pass = secret.constData();

    STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
    STACK_OF(PKCS7)* safes = nullptr;
    Owned<PKCS12> p12;
    bool ok = true;

    // The local key ID of a key and its certificate: the certificate's SHA-1, as other writers use.
    std::vector<QByteArray> keyIds(mPrivateKeys.size());
    for (const auto& cert : mCertificates) {
        PKCS12_SAFEBAG* bag = PKCS12_add_cert(&certBags, cert->Native());
        if (bag == nullptr) {
            ok = false;
            break;
        }
        for (std::size_t k = 0; k < mPrivateKeys.size(); ++k) {
            if (keyIds[k].isEmpty() &&
                X509_check_private_key(cert->Native(), mPrivateKeys[k]->Native()) == 1) {
                unsigned char digest[EVP_MAX_MD_SIZE];
                unsigned int length = 0;
                if (X509_digest(cert->Native(), EVP_sha1(), digest, &length) != 1 ||
                    PKCS12_add_localkeyid(bag, digest, static_cast<int>(length)) != 1) {
                    ok = false;
                }
                keyIds[k] = QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
                break;
            }
        }
        ClearErrors();
    }
    for (std::size_t k = 0; ok && k < mPrivateKeys.size(); ++k) {
        PKCS12_SAFEBAG* bag = PKCS12_add_key_ex(&keyBags, mPrivateKeys[k]->Native(), 0, kIterations, kPbe,
                                                pass, nullptr, nullptr);
        if (bag == nullptr) {
            ok = false;
        } else if (!keyIds[k].isEmpty()) {
            ok = PKCS12_add_localkeyid(bag, reinterpret_cast<unsigned char*>(keyIds[k].data()),
                                       static_cast<int>(keyIds[k].size())) == 1;
        }
    }
    // Certificates go in an encrypted safe; the keys are shrouded one by one, so their safe is plain.
    if (ok && certBags != nullptr) {
        ok = PKCS12_add_safe_ex(&safes, certBags, kPbe, kIterations, pass, nullptr, nullptr) == 1;
    }
    if (ok && keyBags != nullptr) {
        ok = PKCS12_add_safe_ex(&safes, keyBags, -1, 0, nullptr, nullptr, nullptr) == 1;
    }
    if (ok) {
        p12.reset(PKCS12_add_safes_ex(safes, 0, nullptr, nullptr));
        // OpenSSL 3 would pick SHA-256 for the MAC, which older importers reject.
        ok = p12 && PKCS12_set_mac(p12.get(), pass, -1, nullptr, 0, kIterations, EVP_sha1()) == 1;
    }
    sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    secret.fill('\0');

    QByteArray bytes;
    if (ok) {
        unsigned char* der = nullptr;
        const int length = i2d_PKCS12(p12.get(), &der);
        if (length > 0) {
            bytes = QByteArray(reinterpret_cast<const char*>(der), length);
            OPENSSL_free(der);
        }
    }
    ClearErrors();
    return bytes;
}
