/*
 * Builds PKCS#12 files from CraftedBag and CraftedSafe descriptions, using OpenSSL for most
 * structures and writing DER by hand where OpenSSL has no builder. CraftPkcs12 turns each safe's
 * bags into a stack through MakeBags, which calls MakeBag for each bag and goes back through
 * MakeBags for nested ones. Each stack is packed into a PKCS#7 safe, encrypted or not, the safes
 * then go into one file, and a SHA-1 MAC is added when asked for. Each OpenSSL step goes through
 * Check with a short label naming that step.
 */
#include "support/CraftedPkcs12.h"

#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <string>

#include "support/OpenSslCheck.h"

namespace testsupport {

namespace {

constexpr OpenSslCheck Check{"crafted PKCS#12"};

// A DER length.
QByteArray Length(qsizetype length) {
    // The short form: a length below 128 fits in one byte.
    if (length < 0x80) {
        return QByteArray(1, static_cast<char>(length));
    }
    QByteArray bytes;
    for (qsizetype rest = length; rest > 0; rest >>= 8) {
        bytes.prepend(static_cast<char>(rest & 0xff));
    }
    return QByteArray(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

// Tag, then length, then content: tag 0x30 around 3 bytes gives 30 03 followed by those bytes.
QByteArray Tagged(char tag, const QByteArray& content) {
    return QByteArray(1, tag) + Length(content.size()) + content;
}

// Sets the count that an encrypted key's algorithm states, without encrypting it again.
void StateCount(PKCS12_SAFEBAG* bag, std::int64_t count) {
    X509_ALGOR* algorithm = nullptr;
    // The const_cast is needed because the key's algorithm, and with it the stated count, is
    // changed in place.
    X509_SIG_getm(const_cast<X509_SIG*>(PKCS12_SAFEBAG_get0_pkcs8(bag)), &algorithm, nullptr);
    auto* params =
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter));
    // Only the count inside the PBE parameters is overwritten; the salt and the encrypted bytes
    // stay as they were, so the key no longer decrypts under the count it states.
    Check(params != nullptr && ASN1_INTEGER_set_int64(params->iter, count) == 1, "count");
    Check(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBEPARAM), params, &algorithm->parameter) != nullptr,
          "count");
    // The repacked parameters now live in algorithm->parameter, so the unpacked copy is freed.
    PBEPARAM_free(params);
}

// Declared ahead because a nested bag builds its inner bags through MakeBags, which in turn calls
// MakeBag.
STACK_OF(PKCS12_SAFEBAG) * MakeBags(const QByteArray& password, const std::vector<CraftedBag>& bags);

PKCS12_SAFEBAG* MakeBag(const QByteArray& password, const CraftedBag& crafted) {
    PKCS12_SAFEBAG* bag = nullptr;
    switch (crafted.kind) {
        case CraftedBag::Kind::Certificate:
            bag = PKCS12_SAFEBAG_create_cert(crafted.cert.get());
            break;
        case CraftedBag::Kind::PlainKey:
        case CraftedBag::Kind::ShroudedKey: {
            PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(crafted.key.get());
            Check(info != nullptr, "key");
            if (crafted.kind == CraftedBag::Kind::PlainKey) {
                // The create0 call takes ownership of info, so this path does not free it.
                bag = PKCS12_SAFEBAG_create0_p8inf(info);
                break;
            }
            // A length of -1 means the password ends at its terminating zero; with a claimed count
            // the key is encrypted with 1 iteration, so claimed=1000000 encrypts cheaply but
            // states 1000000.
            bag = PKCS12_SAFEBAG_create_pkcs8_encrypt_ex(
                NID_pbe_WithSHA1And3_Key_TripleDES_CBC, password.constData(), -1, nullptr, 0,
                crafted.claimed != 0 ? 1 : static_cast<int>(crafted.iterations), info, nullptr, nullptr);
            PKCS8_PRIV_KEY_INFO_free(info);
            if (bag != nullptr && crafted.claimed != 0) {
                StateCount(bag, crafted.claimed);
            }
            break;
        }
        case CraftedBag::Kind::Nested: {
            // OpenSSL makes no safe-contents bag, so it is written out: SEQUENCE { bagId, [0] { the
            // nested bags } }.
            STACK_OF(PKCS12_SAFEBAG)* inner = MakeBags(password, crafted.nested);
            unsigned char* der = nullptr;
            const int length =
                ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(inner), &der, ASN1_ITEM_rptr(PKCS12_SAFEBAGS));
            sk_PKCS12_SAFEBAG_pop_free(inner, PKCS12_SAFEBAG_free);
            Check(length > 0, "nested bags");
            const QByteArray contents(reinterpret_cast<const char*>(der), length);
            OPENSSL_free(der);
            unsigned char* oid = nullptr;
            const int oidLength = i2d_ASN1_OBJECT(OBJ_nid2obj(NID_safeContentsBag), &oid);
            Check(oidLength > 0, "bag type");
            // The bag is laid out as SEQUENCE (0x30) { bag OID, explicit [0] (0xa0) { DER of the
            // inner bags } }.
            const QByteArray bagDer = Tagged(
                0x30, QByteArray(reinterpret_cast<const char*>(oid), oidLength) + Tagged('\xa0', contents));
            OPENSSL_free(oid);
            const auto* cursor = reinterpret_cast<const unsigned char*>(bagDer.constData());
            // The hand-written DER is parsed back into a bag, so that the local key ID below can
            // be added to it like to any other kind.
            bag = d2i_PKCS12_SAFEBAG(nullptr, &cursor, static_cast<long>(bagDer.size()));
            break;
        }
    }
    Check(bag != nullptr, "bag");
    // A local key ID is added only when one is given, to a bag of any kind.
    if (!crafted.localKeyId.isEmpty()) {
        Check(PKCS12_add_localkeyid(
                  bag, reinterpret_cast<unsigned char*>(const_cast<char*>(crafted.localKeyId.constData())),
                  static_cast<int>(crafted.localKeyId.size())) == 1,
              "local key ID");
    }
    return bag;
}

STACK_OF(PKCS12_SAFEBAG) * MakeBags(const QByteArray& password, const std::vector<CraftedBag>& bags) {
    STACK_OF(PKCS12_SAFEBAG)* stack = sk_PKCS12_SAFEBAG_new_null();
    Check(stack != nullptr, "bags");
    for (const CraftedBag& crafted : bags) {
        Check(sk_PKCS12_SAFEBAG_push(stack, MakeBag(password, crafted)) > 0, "bags");
    }
    return stack;
}

}  // namespace

CraftedBag CertificateBag(const TestIdentity& identity, const QByteArray& localKeyId) {
    CraftedBag bag;
    bag.kind = CraftedBag::Kind::Certificate;
    bag.cert = identity.cert;
    bag.localKeyId = localKeyId;
    return bag;
}

// When claimed is not 0, MakeBag ignores iterations and encrypts with a single iteration.
CraftedBag ShroudedKeyBag(const KeyHandle& key, const QByteArray& localKeyId, std::int64_t iterations,
                          std::int64_t claimed) {
    CraftedBag bag;
    bag.kind = CraftedBag::Kind::ShroudedKey;
    bag.key = key;
    bag.localKeyId = localKeyId;
    bag.iterations = iterations;
    bag.claimed = claimed;
    return bag;
}

CraftedBag PlainKeyBag(const KeyHandle& key, const QByteArray& localKeyId) {
    CraftedBag bag;
    bag.kind = CraftedBag::Kind::PlainKey;
    bag.key = key;
    bag.localKeyId = localKeyId;
    return bag;
}

CraftedBag NestedBag(std::vector<CraftedBag> bags) {
    CraftedBag bag;
    bag.kind = CraftedBag::Kind::Nested;
    bag.nested = std::move(bags);
    return bag;
}

QByteArray CraftPkcs12(const QString& password, const std::vector<CraftedSafe>& safes,
                       std::int64_t macIterations) {
    // The same UTF-8 bytes encrypt the bags and the safes and key the MAC.
    const QByteArray secret = password.toUtf8();
    STACK_OF(PKCS7)* packed = nullptr;
    for (const CraftedSafe& safe : safes) {
        STACK_OF(PKCS12_SAFEBAG)* bags = MakeBags(secret, safe.bags);
        // The NID -1 leaves the safe unencrypted, and then no password is passed.
        const int added =
            PKCS12_add_safe_ex(&packed, bags, safe.encrypted ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : -1,
                               static_cast<int>(safe.iterations),
                               safe.encrypted ? secret.constData() : nullptr, nullptr, nullptr);
        // The bags are freed once they are packed into the safe.
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        Check(added == 1, "safe");
    }
    PKCS12* p12 = PKCS12_add_safes(packed, 0);
    sk_PKCS7_pop_free(packed, PKCS7_free);
    Check(p12 != nullptr, "file");
    // A count of 0 skips the call, so the file has no MAC at all.
    Check(macIterations == 0 || PKCS12_set_mac(p12, secret.constData(), -1, nullptr, 0,
                                               static_cast<int>(macIterations), EVP_sha1()) == 1,
          "MAC");
    return Pkcs12Der(p12);
}

}  // namespace testsupport
