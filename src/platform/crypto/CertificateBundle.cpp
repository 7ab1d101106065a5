#include "platform/crypto/CertificateBundle.h"

#include "platform/crypto/CryptoLibrary.h"
#include "platform/crypto/OpenSslSupport.h"
#include "platform/crypto/PrivateKey.h"
#include "platform/crypto/X509Certificate.h"

#include <openssl/pem.h>
#include <functional>

using namespace openssl_support;

// What a load found: the certificates, and the keys still closed, each with the attributes that tie
// a key to its certificate in a PKCS#12 file.
struct CertificateBundle::Parts {
    struct Certificate {
        std::shared_ptr<X509> cert;
        const ASN1_TYPE* localKeyId = nullptr;
        const ASN1_TYPE* friendlyName = nullptr;
    };
    struct Key {
        // The key, decrypted when it is encrypted; null when it does not open with the password.
        std::function<Owned<EVP_PKEY>()> open;
        // The derivation work opening it costs.
        std::uint64_t work = 0;
        const ASN1_TYPE* localKeyId = nullptr;
        const ASN1_TYPE* friendlyName = nullptr;
    };
    std::vector<Certificate> certificates;
    std::vector<Key> keys;
    std::size_t unreadable = 0;
};

namespace {

constexpr int kIterations = 2048;
constexpr int kPbe = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
// Safe contents nest; real files nest once at most.
constexpr int kMaxDepth = 8;

using Parts = CertificateBundle::Parts;
using Failure = CertificateBundle::Failure;

// The lists of bags read from a file, freed with it; the parts found point into them.
struct BagLists {
    std::vector<STACK_OF(PKCS12_SAFEBAG)*> lists;  // one per safe, in the file's order; null: none
    BagLists() = default;
    BagLists(const BagLists&) = delete;
    BagLists& operator=(const BagLists&) = delete;
    ~BagLists() {
        for (auto* bags : lists) {
            sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        }
    }
};

// Adds the work of every shrouded key among the bags, nested ones included, to the budget. False
// when the work is beyond bound (the budget says so) or a bag is malformed.
bool AddWorkOfBags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth, DerivationBudget& budget) {
    if (depth > kMaxDepth) {
        return false;
    }
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_pkcs8ShroudedKeyBag: {
                const auto work = EncryptedKeyWork(PKCS12_SAFEBAG_get0_pkcs8(bag));
                if (!work || !budget.Add(*work)) {
                    return false;
                }
                break;
            }
            case NID_safeContentsBag:
                if (!AddWorkOfBags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1, budget)) {
                    return false;
                }
                break;
            default:
                break;
        }
    }
    return true;
}

// Takes the certificates of the bags and notes their keys, to be opened with the password when
// they are needed. False when a certificate bag does not decode.
bool CollectBags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth, const char* password, int passwordLength,
                 Parts& parts) {
    if (depth > kMaxDepth) {
        return false;
    }
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        const ASN1_TYPE* localKeyId = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
        const ASN1_TYPE* friendlyName = PKCS12_SAFEBAG_get0_attr(bag, NID_friendlyName);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_keyBag:
                parts.keys.push_back({[bag] {
                                          const PKCS8_PRIV_KEY_INFO* info = PKCS12_SAFEBAG_get0_p8inf(bag);
                                          return Owned<EVP_PKEY>(
                                              info != nullptr ? EVP_PKCS82PKEY_ex(info, nullptr, nullptr)
                                                              : nullptr);
                                      },
                                      0, localKeyId, friendlyName});
                break;
            case NID_pkcs8ShroudedKeyBag:
                parts.keys.push_back(
                    {[bag, password, passwordLength] {
                         Owned<PKCS8_PRIV_KEY_INFO> info(
                             PKCS12_decrypt_skey_ex(bag, password, passwordLength, nullptr, nullptr));
                         return Owned<EVP_PKEY>(info ? EVP_PKCS82PKEY_ex(info.get(), nullptr, nullptr)
                                                     : nullptr);
                     },
                     EncryptedKeyWork(PKCS12_SAFEBAG_get0_pkcs8(bag)).value_or(0), localKeyId, friendlyName});
                break;
            case NID_certBag: {
                if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) {
                    break;
                }
                auto cert = AdoptX509(PKCS12_SAFEBAG_get1_cert(bag));
                if (!cert) {
                    return false;
                }
                parts.certificates.push_back({std::move(cert), localKeyId, friendlyName});
                break;
            }
            case NID_safeContentsBag:
                if (!CollectBags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1, password, passwordLength,
                                 parts)) {
                    return false;
                }
                break;
            default:
                break;
        }
    }
    return true;
}

bool SameAttribute(const ASN1_TYPE* a, const ASN1_TYPE* b) {
    return a != nullptr && b != nullptr && ASN1_TYPE_cmp(a, b) == 0;
}

// The order in which keys are tried for a certificate: those the file ties to it by local key ID,
// then by friendly name, then the others as they come.
std::vector<std::size_t> KeyOrder(const Parts& parts, const Parts::Certificate& cert) {
    std::vector<std::size_t> order;
    std::vector<bool> taken(parts.keys.size(), false);
    const auto take = [&](const std::function<bool(const Parts::Key&)>& fits) {
        for (std::size_t i = 0; i < parts.keys.size(); ++i) {
            if (!taken[i] && fits(parts.keys[i])) {
                taken[i] = true;
                order.push_back(i);
            }
        }
    };
    take([&](const Parts::Key& key) { return SameAttribute(key.localKeyId, cert.localKeyId); });
    take([&](const Parts::Key& key) { return SameAttribute(key.friendlyName, cert.friendlyName); });
    take([](const Parts::Key&) { return true; });
    return order;
}

}  // namespace

std::optional<CertificateBundle> CertificateBundle::Assemble(Parts& parts, Keys keys, Failure* failure,
                                                             DerivationSpent* spent) {
    CertificateBundle bundle;
    bundle.mUnreadableBlocks = parts.unreadable;
    auto group = std::make_shared<CertificateGroup>();
    for (const auto& entry : parts.certificates) {
        group->push_back(entry.cert);
    }
    std::shared_ptr<const CertificateGroup> siblings = group;
    for (const auto& entry : parts.certificates) {
        bundle.mCertificates.push_back(X509Certificate::FromNative(entry.cert.get(), siblings));
    }
    std::size_t main = 0;
    if (bundle.mCertificates.size() > 1) {
        std::size_t longest = 0;
        for (std::size_t i = 0; i < bundle.mCertificates.size(); ++i) {
            const std::size_t length = bundle.mCertificates[i]->Chain().size();
            if (length > longest) {
                longest = length;
                main = i;
            }
        }
    }
    if (!bundle.mCertificates.empty()) {
        bundle.mMainCertificate = bundle.mCertificates[main];
    }

    // Each key is opened at most once, and taken at most once; what opened and what was taken are
    // kept by position.
    std::vector<std::shared_ptr<EVP_PKEY>> opened(parts.keys.size());
    std::vector<std::optional<std::shared_ptr<PrivateKey>>> taken(parts.keys.size());
    const auto open = [&](std::size_t i) {
        if (!opened[i]) {
            if (spent != nullptr) {
                spent->work += parts.keys[i].work;
            }
            opened[i] = AdoptKey(parts.keys[i].open().release());
        }
        return opened[i] != nullptr;
    };
    const auto take = [&](std::size_t i) {
        if (!taken[i]) {
            taken[i] = opened[i] ? PrivateKey::FromNative(opened[i].get()) : nullptr;
        }
        return *taken[i];
    };
    const auto fail = [failure] {
        ClearErrors();
        if (failure != nullptr) {
            *failure = Failure::NotOpened;
        }
        return std::nullopt;
    };

    std::shared_ptr<PrivateKey> kept;
    if (keys == Keys::All) {
        for (std::size_t i = 0; i < parts.keys.size(); ++i) {
            if (!open(i)) {
                return fail();
            }
            if (auto key = take(i)) {
                bundle.mPrivateKeys.push_back(std::move(key));
            }
        }
    } else if (bundle.mMainCertificate) {
        X509* cert = bundle.mMainCertificate->Native();
        for (std::size_t i : KeyOrder(parts, parts.certificates[main])) {
            if (!open(i)) {
                return fail();
            }
            if (X509_check_private_key(cert, opened[i].get()) == 1) {
                kept = take(i);
                break;
            }
        }
        ClearErrors();
        // None belongs to the certificate: every key was tried, and the first is kept.
        for (std::size_t i = 0; !kept && i < opened.size(); ++i) {
            kept = take(i);
        }
    } else {
        for (std::size_t i = 0; !kept && i < parts.keys.size(); ++i) {
            if (!open(i)) {
                return fail();
            }
            kept = take(i);
        }
    }
    if (kept) {
        bundle.mPrivateKeys.push_back(std::move(kept));
    }
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (opened[i] && taken[i] && !*taken[i]) {
            ++bundle.mPassedOverKeys;
        }
    }
    ClearErrors();
    if (failure != nullptr) {
        *failure = Failure::None;
    }
    return bundle;
}

std::optional<CertificateBundle> CertificateBundle::FromPEM(const QByteArray& pem, const QString& password,
                                                            Keys keys, Failure* failure,
                                                            DerivationSpent* spent) {
    CryptoLibrary::Initialize();
    if (failure != nullptr) {
        *failure = Failure::NotOpened;
    }
    PemScan scan = ScanPemBlocks(pem);
    Parts parts;
    parts.unreadable = scan.damaged;
    DerivationBudget budget(spent != nullptr ? spent->work : 0);
    for (PemBlock& block : scan.blocks) {
        if (IsCertificateBlock(block)) {
            const auto* cursor = reinterpret_cast<const unsigned char*>(block.data.constData());
            X509* cert = block.name == "TRUSTED CERTIFICATE"
                             ? d2i_X509_AUX(nullptr, &cursor, static_cast<long>(block.data.size()))
                             : d2i_X509(nullptr, &cursor, static_cast<long>(block.data.size()));
            if (cert == nullptr) {
                ClearErrors();
                ++parts.unreadable;
                continue;
            }
            parts.certificates.push_back({AdoptX509(cert)});
        } else if (IsPrivateKeyBlock(block)) {
            if (block.name == "ENCRYPTED PRIVATE KEY" || !block.header.isEmpty()) {
                // The traditional encrypted form derives its key in one step.
                const auto work = block.header.isEmpty() ? EncryptedKeyWork(block.data) : 1;
                if (!work) {
                    ++parts.unreadable;
                    continue;
                }
                budget.Add(*work);
                // The empty password opens no encrypted key, so nothing is derived for it.
                parts.keys.push_back(
                    {[block = std::move(block), password] { return ReadPrivateKeyBlock(block, password); },
                     password.isEmpty() ? 0 : *work});
                continue;
            }
            // A key without encryption costs nothing to read, so a damaged one is known at once.
            std::shared_ptr<EVP_PKEY> key = AdoptKey(DecodePlainPrivateKey(block.data).release());
            if (!key) {
                ++parts.unreadable;
                continue;
            }
            parts.keys.push_back(
                {[key] { return Owned<EVP_PKEY>(EVP_PKEY_up_ref(key.get()) == 1 ? key.get() : nullptr); }});
        }
    }
    if (budget.TooMuchWork()) {
        if (failure != nullptr) {
            *failure = Failure::TooMuchWork;
        }
        return std::nullopt;
    }
    auto bundle = Assemble(parts, keys, failure, spent);
    if (bundle && bundle->mCertificates.empty() && bundle->mPrivateKeys.empty() &&
        bundle->mPassedOverKeys == 0) {
        if (failure != nullptr) {
            *failure = Failure::NotOpened;
        }
        return std::nullopt;
    }
    return bundle;
}

std::optional<CertificateBundle> CertificateBundle::FromPFX(const QByteArray& der, const QString& password,
                                                            Keys keys, Failure* failure,
                                                            DerivationSpent* spent) {
    CryptoLibrary::Initialize();
    if (failure != nullptr) {
        *failure = Failure::NotOpened;
    }
    if (der.isEmpty()) {
        return std::nullopt;
    }
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    Owned<PKCS12> p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size())));
    if (!p12) {
        ClearErrors();
        return std::nullopt;
    }
    std::unique_ptr<STACK_OF(PKCS7), void (*)(STACK_OF(PKCS7)*)> authSafes(
        PKCS12_unpack_authsafes(p12.get()),
        [](STACK_OF(PKCS7) * safes) { sk_PKCS7_pop_free(safes, PKCS7_free); });
    if (!authSafes) {
        ClearErrors();
        return std::nullopt;
    }

    // All the work that shows without the password is added up before any key is derived, so a
    // hostile file is refused at once rather than after minutes of work. What is derived is noted in
    // `spent` as it runs.
    DerivationBudget budget(spent != nullptr ? spent->work : 0);
    const auto derive = [spent](std::uint64_t work) {
        if (spent != nullptr) {
            spent->work += work;
        }
    };
    const bool macPresent = PKCS12_mac_present(p12.get()) == 1;
    const X509_ALGOR* macDigest = nullptr;
    const ASN1_INTEGER* macIterations = nullptr;
    PKCS12_get0_mac(nullptr, &macDigest, nullptr, &macIterations, p12.get());
    const auto macWork = MacWork(macDigest, macIterations);
    bool ok = !macPresent || (macWork && budget.Add(*macWork));
    BagLists bags;
    bags.lists.assign(static_cast<std::size_t>(sk_PKCS7_num(authSafes.get())), nullptr);
    std::vector<std::uint64_t> safeWork(bags.lists.size(), 0);
    for (std::size_t i = 0; ok && i < bags.lists.size(); ++i) {
        PKCS7* safe = sk_PKCS7_value(authSafes.get(), static_cast<int>(i));
        switch (OBJ_obj2nid(safe->type)) {
            case NID_pkcs7_data:
                bags.lists[i] = PKCS12_unpack_p7data(safe);
                ok = bags.lists[i] != nullptr && AddWorkOfBags(bags.lists[i], 0, budget);
                break;
            case NID_pkcs7_encrypted: {
                const auto work = safe->d.encrypted != nullptr && safe->d.encrypted->enc_data != nullptr
                                      ? DerivationWork(safe->d.encrypted->enc_data->algorithm)
                                      : std::nullopt;
                ok = work && budget.Add(*work);
                safeWork[i] = work.value_or(0);
                break;
            }
            default:
                break;
        }
    }

    QByteArray secret = PasswordBytes(password);
    const char* pass = secret.constData();
    int passLength = static_cast<int>(secret.size());
    if (ok && macPresent) {
        derive(*macWork);
        ok = PKCS12_verify_mac(p12.get(), pass, passLength) == 1;
        // Some tools protect "no password" as the absent password rather than the empty one. Trying
        // both derives the MAC's key twice, so the second try must fit the bound too.
        if (!ok && secret.isEmpty() && budget.Fits(*macWork)) {
            budget.Add(*macWork);
            derive(*macWork);
            ok = PKCS12_verify_mac(p12.get(), nullptr, 0) == 1;
            pass = nullptr;
        }
    }
    // The encrypted safes, opened in order; what they hold counts towards the bound before it is
    // derived.
    for (std::size_t i = 0; ok && i < bags.lists.size(); ++i) {
        PKCS7* safe = sk_PKCS7_value(authSafes.get(), static_cast<int>(i));
        if (OBJ_obj2nid(safe->type) == NID_pkcs7_encrypted) {
            derive(safeWork[i]);
            bags.lists[i] = PKCS12_unpack_p7encdata(safe, pass, passLength);
            ok = bags.lists[i] != nullptr && AddWorkOfBags(bags.lists[i], 0, budget);
        }
    }
    Parts parts;
    for (std::size_t i = 0; ok && i < bags.lists.size(); ++i) {
        ok = bags.lists[i] == nullptr || CollectBags(bags.lists[i], 0, pass, passLength, parts);
    }
    std::optional<CertificateBundle> bundle;
    if (ok) {
        bundle = Assemble(parts, keys, failure, spent);
    } else if (budget.TooMuchWork() && failure != nullptr) {
        *failure = Failure::TooMuchWork;
    }
    secret.fill('\0');
    ClearErrors();
    return bundle;
}

std::optional<CertificateBundle> CertificateBundle::Load(const QByteArray& data, const QString& password,
                                                         Keys keys, Failure* failure,
                                                         DerivationSpent* spent) {
    Failure why = Failure::NotOpened;
    if (auto bundle = FromPEM(data, password, keys, &why, spent); bundle || why == Failure::TooMuchWork) {
        if (failure != nullptr) {
            *failure = why;
        }
        return bundle;
    }
    return FromPFX(data, password, keys, failure, spent);
}

QByteArray CertificateBundle::ToPFX(const QString& password) const {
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
                keyIds[k] = cert->Sha1Digest();
                if (keyIds[k].isEmpty() ||
                    PKCS12_add_localkeyid(bag, reinterpret_cast<unsigned char*>(keyIds[k].data()),
                                          static_cast<int>(keyIds[k].size())) != 1) {
                    ok = false;
                }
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
        bytes = TakeDer(der, length);
    }
    ClearErrors();
    return bytes;
}
