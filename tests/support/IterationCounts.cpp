/*
 * Makes password-protected key files whose iteration counts are edited directly in their ASN.1
 * structures, so no key is derived to produce them, and counts the key derivations OpenSSL runs.
 * RaiseCount is the shared editor: it unpacks an algorithm's parameters, sets the count, and packs
 * them back in place. Both WithIterationCount overloads route through it, and TakePem turns edited
 * PKCS#8 structures back into text. KeyDerivationProbe and the hook Count share three file-level
 * globals, because OpenSSL calls the hooks as plain function pointers with no user data.
 */
#include "support/IterationCounts.h"

#include "support/OpenSslCheck.h"
#include "support/TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <atomic>
#include <string>

namespace testsupport {

namespace {

constexpr OpenSslCheck Check{"iteration counts"};

void SetInteger(ASN1_INTEGER* number, std::int64_t value) {
    // The null test short-circuits, so a missing field reaches Check as a failure without being
    // passed to OpenSSL.
    Check(number != nullptr && ASN1_INTEGER_set_int64(number, value) == 1, "integer");
}

template <typename T>
T* Unpack(const ASN1_ITEM* item, const ASN1_TYPE* parameter) {
    // ASN1_TYPE_unpack_sequence returns a newly decoded structure; each caller frees it with the
    // matching _free after packing it back.
    auto* params = static_cast<T*>(ASN1_TYPE_unpack_sequence(item, parameter));
    Check(params != nullptr, "algorithm parameters");
    return params;
}

void Pack(const ASN1_ITEM* item, void* params, ASN1_TYPE** parameter) {
    Check(ASN1_TYPE_pack_sequence(item, params, parameter) != nullptr, "algorithm parameters");
}

// Raises the work of a password-based encryption algorithm to `count`, in place.
void RaiseCount(X509_ALGOR* algorithm, std::int64_t count) {
    // Any scheme other than PBES2 is taken as a PKCS#12-style PBE whose parameters are a salt and
    // a single iteration count.
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        auto* params = Unpack<PBEPARAM>(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter);
        SetInteger(params->iter, count);
        Pack(ASN1_ITEM_rptr(PBEPARAM), params, &algorithm->parameter);
        PBEPARAM_free(params);
        return;
    }
    auto* pbes2 = Unpack<PBE2PARAM>(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter);
    // PBES2 nests the key derivation's own algorithm identifier. Its parameters are edited first,
    // and then the outer PBES2 sequence is packed again so the change reaches
    // algorithm->parameter.
    X509_ALGOR* kdf = pbes2->keyfunc;
    if (OBJ_obj2nid(kdf->algorithm) == NID_id_scrypt) {
        auto* params = Unpack<SCRYPT_PARAMS>(ASN1_ITEM_rptr(SCRYPT_PARAMS), kdf->parameter);
        const std::int64_t perLane =
            ASN1_INTEGER_get(params->costParameter) * ASN1_INTEGER_get(params->blockSize);
        // N and r stay as they are, and p is raised so that N*r*p exceeds count. With N 1024 and r
        // 8, perLane is 8192; for 2147483647, p = 262143+1 = 262144, and 8192*262144 = 2147483648.
        SetInteger(params->parallelizationParameter, count / perLane + 1);
        Pack(ASN1_ITEM_rptr(SCRYPT_PARAMS), params, &kdf->parameter);
        SCRYPT_PARAMS_free(params);
    } else {
        auto* params = Unpack<PBKDF2PARAM>(ASN1_ITEM_rptr(PBKDF2PARAM), kdf->parameter);
        SetInteger(params->iter, count);
        Pack(ASN1_ITEM_rptr(PBKDF2PARAM), params, &kdf->parameter);
        PBKDF2PARAM_free(params);
    }
    Pack(ASN1_ITEM_rptr(PBE2PARAM), pbes2, &algorithm->parameter);
    PBE2PARAM_free(pbes2);
}

// The encrypted key as PEM text; frees it.
QString TakePem(X509_SIG* info) {
    BIO* out = BIO_new(BIO_s_mem());
    Check(out != nullptr && PEM_write_bio_PKCS8(out, info) == 1, "PEM");
    // The structure is freed once it is written, so callers hand over ownership.
    X509_SIG_free(info);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    // data points into the BIO's buffer, so it is copied before BIO_free.
    QString pem = QString::fromLatin1(data, static_cast<qsizetype>(length));
    BIO_free(out);
    return pem;
}

std::atomic<int> gDerivations{0};
std::atomic<bool> gRefuse{false};
std::function<void()> gWatch;

int Count(EVP_CIPHER_CTX* ctx, const char* pass, int passLength, ASN1_TYPE* param, const EVP_CIPHER* cipher,
          const EVP_MD* md, int encrypt, bool pkcs12) {
    // Counted before the watch and the refusal, so refused derivations count too.
    ++gDerivations;
    if (gWatch) {
        gWatch();
    }
    if (gRefuse) {
        // Returning 0 reports a failed key derivation to OpenSSL, so decryption stops without
        // running the count.
        return 0;
    }
    // PKCS#12 key generation serves the legacy 3DES and RC2 schemes; PBES2 uses PKCS#5 v2.
    return pkcs12 ? PKCS12_PBE_keyivgen(ctx, pass, passLength, param, cipher, md, encrypt)
                  : PKCS5_v2_PBE_keyivgen(ctx, pass, passLength, param, cipher, md, encrypt);
}

int CountPbes2(EVP_CIPHER_CTX* ctx, const char* pass, int passLength, ASN1_TYPE* param,
               const EVP_CIPHER* cipher, const EVP_MD* md, int encrypt) {
    return Count(ctx, pass, passLength, param, cipher, md, encrypt, false);
}

int CountPkcs12(EVP_CIPHER_CTX* ctx, const char* pass, int passLength, ASN1_TYPE* param,
                const EVP_CIPHER* cipher, const EVP_MD* md, int encrypt) {
    return Count(ctx, pass, passLength, param, cipher, md, encrypt, true);
}

}  // namespace

QByteArray WithIterationCount(const QByteArray& pfx, const QString& password, Pkcs12Count where,
                              std::int64_t count) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(pfx.constData());
    PKCS12* p12 = d2i_PKCS12(nullptr, &cursor, static_cast<long>(pfx.size()));
    Check(p12 != nullptr, "PKCS#12");
    if (where == Pkcs12Count::Mac) {
        const ASN1_INTEGER* iterations = nullptr;
        // The MAC's count is edited through a cast-away const. A file without a MAC leaves
        // iterations null, which SetInteger's check catches.
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12);
        SetInteger(const_cast<ASN1_INTEGER*>(iterations), count);
    } else {
        // The safes are decoded copies; edits reach p12 only when PKCS12_pack_authsafes encodes
        // them again.
        STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
        Check(safes != nullptr, "safes");
        bool raised = false;
        for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
            PKCS7* safe = sk_PKCS7_value(safes, i);
            const int type = OBJ_obj2nid(safe->type);
            if (where == Pkcs12Count::EncryptedSafe && type == NID_pkcs7_encrypted) {
                RaiseCount(safe->d.encrypted->enc_data->algorithm, count);
                raised = true;
            } else if (where == Pkcs12Count::ShroudedKey && type == NID_pkcs7_data) {
                // A plain safe holds its bags as encoded bytes. After editing, every bag, keys or
                // not, is packed into a new data safe that replaces the old one in the stack.
                STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(safe);
                Check(bags != nullptr, "bags");
                for (int b = 0; b < sk_PKCS12_SAFEBAG_num(bags); ++b) {
                    PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, b);
                    if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) {
                        X509_ALGOR* algorithm = nullptr;
                        X509_SIG_getm(const_cast<X509_SIG*>(PKCS12_SAFEBAG_get0_pkcs8(bag)), &algorithm,
                                      nullptr);
                        RaiseCount(algorithm, count);
                        raised = true;
                    }
                }
                PKCS7* repacked = PKCS12_pack_p7data(bags);
                sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
                Check(repacked != nullptr, "repacked safe");
                sk_PKCS7_set(safes, i, repacked);  // returns the new entry, not the old
                PKCS7_free(safe);
            }
        }
        // Fails when no safe of the chosen kind exists. For example, ShroudedKey only looks inside
        // plain data safes, not encrypted ones.
        Check(raised, "no count of that kind in the file");
        Check(PKCS12_pack_authsafes(p12, safes) == 1, "safes");
        sk_PKCS7_pop_free(safes, PKCS7_free);
        const QByteArray secret = password.toUtf8();
        // Length -1 takes the password as NUL-terminated, and a null salt of length 0 lets OpenSSL
        // generate one.
        Check(PKCS12_set_mac(p12, secret.constData(), -1, nullptr, 0, 2048, EVP_sha256()) == 1, "MAC");
    }
    return Pkcs12Der(p12);
}

QString WithIterationCount(const QString& encryptedPkcs8Pem, std::int64_t count) {
    const QByteArray text = encryptedPkcs8Pem.toLatin1();
    BIO* in = BIO_new_mem_buf(text.constData(), static_cast<int>(text.size()));
    // No password callback is given: the encrypted structure is read as it is, without decrypting
    // it.
    X509_SIG* info = PEM_read_bio_PKCS8(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    Check(info != nullptr, "encrypted PKCS#8");
    X509_ALGOR* algorithm = nullptr;
    X509_SIG_getm(info, &algorithm, nullptr);
    // The key stays encrypted under its original password; only the parameters change.
    RaiseCount(algorithm, count);
    return TakePem(info);
}

namespace {

// The key encrypted as PKCS#8 with the algorithm, which is taken over.
QString SealedPkcs8Pem(const QString& keyPem, const QString& password, X509_ALGOR* algorithm) {
    Check(algorithm != nullptr, "algorithm parameters");
    const QByteArray text = keyPem.toLatin1();
    BIO* in = BIO_new_mem_buf(text.constData(), static_cast<int>(text.size()));
    PKCS8_PRIV_KEY_INFO* plain = PEM_read_bio_PKCS8_PRIV_KEY_INFO(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    Check(plain != nullptr, "PKCS#8");
    const QByteArray secret = password.toUtf8();
    // The set0 call takes over algorithm, so it is not freed here; the plain key info is still
    // ours to free.
    X509_SIG* info = PKCS8_set0_pbe(secret.constData(), static_cast<int>(secret.size()), plain, algorithm);
    PKCS8_PRIV_KEY_INFO_free(plain);
    Check(info != nullptr, "encryption");
    return TakePem(info);
}

}  // namespace

QString KeyToScryptPkcs8Pem(const QString& keyPem, const QString& password) {
    return SealedPkcs8Pem(keyPem, password,
                          PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 1024, 8, 1));
}

QString KeyToPbkdf2Pkcs8Pem(const QString& keyPem, const QString& password, int prfNid) {
    return SealedPkcs8Pem(keyPem, password,
                          PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 2048, nullptr, 0, nullptr, prfNid));
}

KeyDerivationProbe::KeyDerivationProbe(bool refuse) {
    // Each probe starts counting from zero.
    gDerivations = 0;
    gRefuse = refuse;
    // Entries added here are found before OpenSSL's own table.
    Check(EVP_PBE_alg_add_type(EVP_PBE_TYPE_OUTER, NID_pbes2, -1, -1, CountPbes2) == 1, "probe");
    Check(EVP_PBE_alg_add_type(EVP_PBE_TYPE_OUTER, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_des_ede3_cbc,
                               NID_sha1, CountPkcs12) == 1,
          "probe");
    Check(EVP_PBE_alg_add_type(EVP_PBE_TYPE_OUTER, NID_pbe_WithSHA1And40BitRC2_CBC, NID_rc2_40_cbc, NID_sha1,
                               CountPkcs12) == 1,
          "probe");
}

KeyDerivationProbe::~KeyDerivationProbe() {
    // Frees the whole table of added entries, so OpenSSL's own table applies again.
    EVP_PBE_cleanup();
    gRefuse = false;
    // Cleared so that a later test without a probe neither refuses nor calls a stale watch.
    gWatch = nullptr;
}

void KeyDerivationProbe::Watch(std::function<void()> watch) {
    gWatch = std::move(watch);
}

int KeyDerivationProbe::Count() const {
    return gDerivations;
}

}  // namespace testsupport
