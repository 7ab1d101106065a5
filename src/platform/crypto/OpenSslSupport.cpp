#include "platform/crypto/OpenSslSupport.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <QList>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace openssl_support {

std::shared_ptr<X509> ShareX509(X509* cert) {
    if (cert == nullptr || X509_up_ref(cert) != 1) {
        return nullptr;
    }
    return AdoptX509(cert);
}

std::shared_ptr<EVP_PKEY> ShareKey(EVP_PKEY* key) {
    if (key == nullptr || EVP_PKEY_up_ref(key) != 1) {
        return nullptr;
    }
    return AdoptKey(key);
}

std::shared_ptr<X509> AdoptX509(X509* cert) {
    if (cert == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<X509>(cert, X509_free);
}

std::shared_ptr<EVP_PKEY> AdoptKey(EVP_PKEY* key) {
    if (key == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

Owned<BIO> ReadBio(const QByteArray& bytes) {
    return Owned<BIO>(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
}

Owned<BIO> WriteBio() {
    return Owned<BIO>(BIO_new(BIO_s_mem()));
}

QByteArray BioBytes(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length <= 0 || data == nullptr) {
        return {};
    }
    return QByteArray(data, static_cast<qsizetype>(length));
}

QByteArray Written(const std::function<bool(BIO*)>& write) {
    auto bio = WriteBio();
    if (!bio || !write(bio.get())) {
        ClearErrors();
        return {};
    }
    return BioBytes(bio.get());
}

QByteArray TakeDer(unsigned char* der, int length, bool secret) {
    if (der == nullptr || length <= 0) {
        ClearErrors();
        return {};
    }
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    if (secret) {
        OPENSSL_clear_free(der, static_cast<size_t>(length));
    } else {
        OPENSSL_free(der);
    }
    return bytes;
}

namespace {

// The next PEM block of the BIO; nullopt when none reads, with the reason left
// in OpenSSL's error queue.
std::optional<PemBlock> NextBlock(BIO* bio) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
        return std::nullopt;
    }
    PemBlock block;
    block.name = QByteArray(name);
    block.header = QByteArray(header);
    block.data = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return block;
}

}  // namespace

std::optional<std::vector<PemBlock>> ReadPemBlocks(const QByteArray& text) {
    std::vector<PemBlock> blocks;
    auto bio = ReadBio(text);
    if (!bio) {
        return std::nullopt;
    }
    ERR_clear_error();
    for (;;) {
        std::optional<PemBlock> block = NextBlock(bio.get());
        if (!block) {
            // Running out of blocks leaves "no start line"; anything else is a broken block.
            const unsigned long error = ERR_peek_last_error();
            const bool clean =
                ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
            ERR_clear_error();
            if (!clean) {
                return std::nullopt;
            }
            break;
        }
        blocks.push_back(std::move(*block));
    }
    return blocks;
}

namespace {

// A line as OpenSSL's PEM reader compares it: without the bytes it strips from a line's end, every
// `char` up to the blank (on most systems `char` is signed, so bytes from 0x80 go too).
QByteArray WithoutLineEnd(QByteArray line) {
    while (!line.isEmpty() && line.back() <= ' ') {
        line.chop(1);
    }
    return line;
}

// The label of a begin or end line ("-----BEGIN CERTIFICATE-----" gives "CERTIFICATE"); nullopt
// when the line is mangled.
std::optional<QByteArray> Label(const QByteArray& line, const QByteArray& opening) {
    if (!line.startsWith(opening) || !line.endsWith("-----") ||
        line.size() < opening.size() + qsizetype(sizeof("-----")) - 1) {
        return std::nullopt;
    }
    return line.mid(opening.size(), line.size() - opening.size() - 5);
}

}  // namespace

PemScan ScanPemBlocks(const QByteArray& text) {
    static const QByteArray kBegin = QByteArrayLiteral("-----BEGIN ");
    static const QByteArray kEnd = QByteArrayLiteral("-----END ");
    PemScan scan;
    // Each block is cut out by its begin and end lines and read on its own, so a damaged block
    // costs only itself: a later begin line ends a block that has no end line.
    std::optional<QByteArray> label;  // of the block being cut out; nullopt for a mangled begin line
    QByteArray lines;
    bool inBlock = false;
    const auto damaged = [&] {
        ++scan.damaged;
        inBlock = false;
    };
    // OpenSSL drops a UTF-8 byte-order mark from the first line it reads for a block: the file's first
    // line, and the line after a block's end (two files saved so and joined).
    static const QByteArray kByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");
    bool firstLine = true;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = WithoutLineEnd(
            firstLine && raw.startsWith(kByteOrderMark) ? raw.mid(kByteOrderMark.size()) : raw);
        firstLine = false;
        if (line.startsWith(kBegin)) {
            if (inBlock) {
                damaged();
            }
            inBlock = true;
            label = Label(line, kBegin);
            lines = line + '\n';
            continue;
        }
        if (!inBlock) {
            continue;
        }
        lines += line + '\n';
        if (!line.startsWith(kEnd)) {
            continue;
        }
        firstLine = true;
        if (!label || Label(line, kEnd) != label) {
            damaged();
            continue;
        }
        inBlock = false;
        auto bio = ReadBio(lines);
        std::optional<PemBlock> block = bio ? NextBlock(bio.get()) : std::nullopt;
        if (!block) {
            ClearErrors();
            ++scan.damaged;
            continue;
        }
        scan.blocks.push_back(std::move(*block));
    }
    if (inBlock) {
        ++scan.damaged;  // cut off before its end line
    }
    return scan;
}

bool IsCertificateBlock(const PemBlock& block) {
    return block.name == "CERTIFICATE" || block.name == "X509 CERTIFICATE" ||
           block.name == "TRUSTED CERTIFICATE";
}

bool IsPrivateKeyBlock(const PemBlock& block) {
    return block.name == "PRIVATE KEY" || block.name == "ENCRYPTED PRIVATE KEY" ||
           block.name == "RSA PRIVATE KEY" || block.name == "EC PRIVATE KEY";
}

namespace {

// The counts of a PKCS#8 key are read before the password is: a key whose work is out of bound is
// refused at once. The traditional encrypted form derives its key in one step and has no count.
bool EncryptedKeyWithinBound(const PemBlock& block) {
    if (block.name != "ENCRYPTED PRIVATE KEY") {
        return true;
    }
    const auto work = EncryptedKeyWork(block.data);
    return work && *work <= kMaxDerivationWork;
}

std::optional<std::uint64_t> Value(const ASN1_INTEGER* number) {
    std::uint64_t value = 0;
    if (number == nullptr || ASN1_INTEGER_get_uint64(&value, number) != 1) {
        ClearErrors();
        return std::nullopt;  // negative, or wider than 64 bits
    }
    return value;
}

// An iteration count; absent, the default of one.
std::optional<std::uint64_t> Iterations(const ASN1_INTEGER* iterations) {
    return iterations == nullptr ? std::optional<std::uint64_t>(1) : Value(iterations);
}

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// One hash per iteration, where an HMAC takes two.
std::uint64_t HalfRoundedUp(std::uint64_t work) {
    return work / 2 + work % 2;
}

// What a hash's iteration costs against SHA-256's: those of 128-byte blocks take three times as long
// here. An unknown hash counts as the dearest.
std::uint64_t HashWeight(const EVP_MD* digest) {
    return digest != nullptr && EVP_MD_get_block_size(digest) <= 64 ? 1 : 3;
}

std::uint64_t BlocksOf(std::uint64_t bytes, std::uint64_t blockBytes) {
    return blockBytes == 0 ? bytes : (bytes + blockBytes - 1) / blockBytes;
}

// PBKDF2 makes the key of the encryption scheme, one block of the PRF's output at a time, each block
// costing the whole count.
std::optional<std::uint64_t> Pbkdf2Work(const ASN1_TYPE* parameter, const X509_ALGOR* encryption) {
    auto* params =
        static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), parameter));
    if (params == nullptr) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> work = Iterations(params->iter);
    // The key the cipher takes; a stated length that differs is refused before any derivation, so the
    // larger of the two only errs on the safe side. A cipher not known here counts as the widest.
    const EVP_CIPHER* cipher = encryption != nullptr ? EVP_get_cipherbyobj(encryption->algorithm) : nullptr;
    std::uint64_t keyBytes = cipher != nullptr ? static_cast<std::uint64_t>(EVP_CIPHER_get_key_length(cipher))
                                               : EVP_MAX_KEY_LENGTH;
    if (params->keylength != nullptr) {
        const auto stated = Value(params->keylength);
        work = stated ? work : std::nullopt;
        keyBytes = std::max(keyBytes, stated.value_or(0));
    }
    // HMAC-SHA-1 unless the parameters name another PRF.
    int digestNid = NID_sha1;
    if (params->prf != nullptr && EVP_PBE_find(EVP_PBE_TYPE_PRF, OBJ_obj2nid(params->prf->algorithm), nullptr,
                                               &digestNid, nullptr) != 1) {
        digestNid = NID_undef;
    }
    const EVP_MD* digest = EVP_get_digestbynid(digestNid);
    const auto outputBytes = static_cast<std::uint64_t>(digest != nullptr ? EVP_MD_get_size(digest) : 1);
    PBKDF2PARAM_free(params);
    if (!work) {
        return std::nullopt;
    }
    return SaturatingProduct(SaturatingProduct(*work, BlocksOf(keyBytes, outputBytes)), HashWeight(digest));
}

std::optional<std::uint64_t> ScryptWork(const ASN1_TYPE* parameter) {
    auto* params =
        static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), parameter));
    std::optional<std::uint64_t> work;
    if (params != nullptr) {
        const auto n = Value(params->costParameter);
        const auto r = Value(params->blockSize);
        const auto p = Value(params->parallelizationParameter);
        if (n && r && p) {
            work = SaturatingProduct(SaturatingProduct(*n, *r), *p);
        }
    }
    SCRYPT_PARAMS_free(params);
    return work;
}

// The PKCS#12 schemes (RFC 7292, appendix C), all with SHA-1: how many blocks of its 20-byte output
// each derives per iteration, for its key and its IV.
std::optional<std::uint64_t> Pkcs12SchemeBlocks(int nid) {
    switch (nid) {
        case NID_pbe_WithSHA1And128BitRC4:
        case NID_pbe_WithSHA1And40BitRC4:
            return 1;  // a key of 16 or 5 bytes, no IV
        case NID_pbe_WithSHA1And3_Key_TripleDES_CBC:
            return 3;  // 24 bytes of key, 8 of IV
        case NID_pbe_WithSHA1And2_Key_TripleDES_CBC:
        case NID_pbe_WithSHA1And128BitRC2_CBC:
        case NID_pbe_WithSHA1And40BitRC2_CBC:
            return 2;  // a key of at most 16 bytes, 8 of IV
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<std::uint64_t> MacWork(const X509_ALGOR* digest, const ASN1_INTEGER* iterations) {
    const auto count = Iterations(iterations);
    if (!count) {
        return std::nullopt;
    }
    // Its key is as long as the digest: one block.
    const EVP_MD* md = digest != nullptr ? EVP_get_digestbyobj(digest->algorithm) : nullptr;
    ClearErrors();
    return HalfRoundedUp(SaturatingProduct(*count, HashWeight(md)));
}

std::optional<std::uint64_t> DerivationWork(const X509_ALGOR* algorithm) {
    if (algorithm == nullptr) {
        return std::nullopt;
    }
    const int nid = OBJ_obj2nid(algorithm->algorithm);
    int digestNid = NID_undef;
    std::optional<std::uint64_t> work = 0;
    if (nid == NID_pbes2) {
        auto* params = static_cast<PBE2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
        work = std::nullopt;
        if (params != nullptr && params->keyfunc != nullptr) {
            switch (OBJ_obj2nid(params->keyfunc->algorithm)) {
                case NID_id_pbkdf2:
                    work = Pbkdf2Work(params->keyfunc->parameter, params->encryption);
                    break;
                case NID_id_scrypt:
                    work = ScryptWork(params->keyfunc->parameter);
                    break;
                default:
                    work = 0;  // no other derivation is known, so none runs
                    break;
            }
        }
        PBE2PARAM_free(params);
    } else if (EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, nullptr, &digestNid, nullptr) == 1) {
        auto* params =
            static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter));
        const auto count = params != nullptr ? Iterations(params->iter) : std::nullopt;
        PBEPARAM_free(params);
        work = std::nullopt;
        if (count) {
            // The PKCS#5 v1 schemes hash once per iteration for key and IV together.
            const std::uint64_t blocks = Pkcs12SchemeBlocks(nid).value_or(1);
            work = HalfRoundedUp(SaturatingProduct(SaturatingProduct(*count, blocks),
                                                   HashWeight(EVP_get_digestbynid(digestNid))));
        }
    }
    ClearErrors();
    return work;
}

std::optional<std::uint64_t> EncryptedKeyWork(const X509_SIG* key) {
    const X509_ALGOR* algorithm = nullptr;
    if (key != nullptr) {
        X509_SIG_get0(key, &algorithm, nullptr);
    }
    return algorithm != nullptr ? DerivationWork(algorithm) : std::nullopt;
}

std::optional<std::uint64_t> EncryptedKeyWork(const QByteArray& der) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    X509_SIG* key = der.isEmpty() ? nullptr : d2i_X509_SIG(nullptr, &cursor, static_cast<long>(der.size()));
    const auto work = EncryptedKeyWork(key);
    X509_SIG_free(key);
    ClearErrors();
    return work;
}

bool DerivationBudget::Fits(std::uint64_t work) const {
    return !mTooMuch && mTotal <= kMaxDerivationWork && work <= kMaxDerivationWork - mTotal;
}

bool DerivationBudget::Add(std::uint64_t work) {
    if (!Fits(work)) {
        mTooMuch = true;
        return false;
    }
    mTotal += work;
    return true;
}

Owned<EVP_PKEY> ReadPrivateKeyBlock(const PemBlock& block, const QString& password) {
    // A key without encryption needs no password, and the empty password opens no encrypted key.
    const bool encrypted = block.name == "ENCRYPTED PRIVATE KEY" || !block.header.isEmpty();
    if (!encrypted) {
        return DecodePlainPrivateKey(block.data);
    }
    if (password.isEmpty() || !EncryptedKeyWithinBound(block)) {
        return nullptr;
    }
    // Decrypted here rather than by OpenSSL's PEM key reader: that one tries a password that does not
    // open the key a second time through its older code, and so derives the key twice.
    QByteArray secret = PasswordBytes(password);
    Owned<EVP_PKEY> key;
    if (block.name == "ENCRYPTED PRIVATE KEY") {
        const auto* cursor = reinterpret_cast<const unsigned char*>(block.data.constData());
        Owned<X509_SIG> sealed(d2i_X509_SIG(nullptr, &cursor, static_cast<long>(block.data.size())));
        Owned<PKCS8_PRIV_KEY_INFO> info(sealed ? PKCS8_decrypt_ex(sealed.get(), secret.constData(),
                                                                  static_cast<int>(secret.size()), nullptr,
                                                                  nullptr)
                                               : nullptr);
        if (info) {
            key.reset(EVP_PKCS82PKEY_ex(info.get(), nullptr, nullptr));
        }
    } else {
        // The traditional form: its key comes from the password in one step (DEK-Info).
        QByteArray header = block.header;
        QByteArray data = block.data;  // decrypted in place
        long length = static_cast<long>(data.size());
        EVP_CIPHER_INFO cipher;
        if (PEM_get_EVP_CIPHER_INFO(header.data(), &cipher) == 1 &&
            PEM_do_header(&cipher, reinterpret_cast<unsigned char*>(data.data()), &length,
                          PemPasswordCallback, &secret) == 1) {
            data.truncate(static_cast<qsizetype>(length));
            key = DecodePlainPrivateKey(data);
        }
        data.fill('\0');
    }
    secret.fill('\0');
    ClearErrors();
    return key;
}

int PemPasswordCallback(char* buffer, int size, int /*rwflag*/, void* userData) {
    const auto* password = static_cast<const QByteArray*>(userData);
    if (password == nullptr || password->isEmpty() || password->size() > size) {
        return -1;
    }
    std::memcpy(buffer, password->constData(), static_cast<size_t>(password->size()));
    return static_cast<int>(password->size());
}

namespace {

// A decoder context and the place it writes its result; used under its mutex only.
struct ReusableDecoder {
    ReusableDecoder(const char* structure, int selection) {
        context =
            OSSL_DECODER_CTX_new_for_pkey(&result, "DER", structure, nullptr, selection, nullptr, nullptr);
        if (context != nullptr) {
            // Never ask for a password: these decoders read unencrypted keys only.
            OSSL_DECODER_CTX_set_passphrase_cb(
                context, [](char*, size_t, size_t*, const OSSL_PARAM[], void*) { return 0; }, nullptr);
        }
        ERR_clear_error();
    }
    ~ReusableDecoder() { OSSL_DECODER_CTX_free(context); }

    Owned<EVP_PKEY> Decode(const QByteArray& der) {
        std::lock_guard lock(mutex);
        if (context == nullptr || der.isEmpty()) {
            return nullptr;
        }
        result = nullptr;
        const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
        size_t length = static_cast<size_t>(der.size());
        const bool decoded = OSSL_DECODER_from_data(context, &data, &length) == 1;
        EVP_PKEY* key = result;
        result = nullptr;
        ERR_clear_error();
        if (!decoded || length != 0) {  // trailing bytes are no part of a key
            EVP_PKEY_free(key);
            return nullptr;
        }
        return Owned<EVP_PKEY>(key);
    }

    std::mutex mutex;
    OSSL_DECODER_CTX* context = nullptr;
    EVP_PKEY* result = nullptr;
};

}  // namespace

Owned<EVP_PKEY> DecodePlainPrivateKey(const QByteArray& der) {
    static ReusableDecoder decoder(nullptr, OSSL_KEYMGMT_SELECT_KEYPAIR);
    return decoder.Decode(der);
}

QByteArray PasswordBytes(const QString& password) {
    return password.toUtf8();
}

void ClearErrors() {
    ERR_clear_error();
}

QByteArray Base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

}  // namespace openssl_support
