/*
 * Wraps one OpenSSL X509, held by shared pointer, together with the group of certificates it was
 * loaded with, and reads names, digests, validity and encodings from it. The factories run
 * CryptoLibrary::Initialize, then decode PEM or DER or take a native certificate, and build
 * instances through the private Token. Chain walks upward one issuer at a time. At each step it
 * searches sibling groups, then the caller's lookup, then TrustedRoots. A candidate is accepted
 * only if it is not already in the chain and really issued the current certificate. Failing
 * OpenSSL calls are followed by ClearErrors, so the thread's error queue is left empty.
 */
#include "platform/crypto/X509Certificate.h"

#include "platform/crypto/CryptoLibrary.h"
#include "platform/crypto/DecodedCertificates.h"
#include "platform/crypto/OpenSslSupport.h"
#include "platform/crypto/PublicKey.h"
#include "platform/crypto/TrustedRoots.h"

#include <openssl/pem.h>

using namespace openssl_support;

namespace {

// Long enough for any real chain; the repeat test ends loops long before.
constexpr std::size_t kMaxChainLength = 32;

QString NameText(const X509_NAME* name) {
    if (name == nullptr) {
        return {};
    }
    // RFC 2253, but UTF-8 is kept rather than escaped, so names read as they were written.
    return QString::fromUtf8(Written([name](BIO* bio) {
        // X509_NAME_print_ex returns the byte count, or -1 on error with these flags, so an empty
        // name printing 0 bytes still counts as success.
        return X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0;
    }));
}

QString CommonName(const X509_NAME* name) {
    if (name == nullptr) {
        return {};
    }
    // The search starts at -1, so only the first CN entry is read; any later ones are ignored.
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0) {
        return {};
    }
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    // This converts any ASN.1 string type into a newly allocated UTF-8 buffer, which must be
    // released with OPENSSL_free below.
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) {
        ClearErrors();
        return {};
    }
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
    OPENSSL_free(utf8);
    return text;
}

std::optional<qint64> UnixSeconds(const ASN1_TIME* time) {
    if (time == nullptr) {
        return std::nullopt;
    }
    // ASN1_TIME_set with 0 gives the Unix epoch, so the difference to it is the Unix time.
    Owned<ASN1_TIME> epoch(ASN1_TIME_set(nullptr, 0));
    int days = 0;
    int seconds = 0;
    if (!epoch || ASN1_TIME_diff(&days, &seconds, epoch.get(), time) != 1) {
        ClearErrors();
        return std::nullopt;
    }
    // For example, 2000-01-01 00:00:10 UTC gives days 10957 and seconds 10: 10957 * 86400 + 10 =
    // 946684810. Times before 1970 come out negative.
    return static_cast<qint64>(days) * 86400 + seconds;
}

bool SameCertificate(X509* a, X509* b) {
    // X509_cmp compares the certificates' content, so two separately decoded copies of one
    // certificate compare equal.
    return X509_cmp(a, b) == 0;
}

}  // namespace

std::shared_ptr<X509Certificate> X509Certificate::FromPEM(const QByteArray& pem) {
    CryptoLibrary::Initialize();
    const auto blocks = ReadPemBlocks(pem);
    if (!blocks) {
        return nullptr;
    }
    auto group = std::make_shared<CertificateGroup>();
    for (const PemBlock& block : *blocks) {
        // Blocks that IsCertificateBlock rejects are skipped rather than failing the whole text.
        if (!IsCertificateBlock(block)) {
            continue;
        }
        std::shared_ptr<X509> cert;
        if (block.name == "TRUSTED CERTIFICATE") {
            // A "TRUSTED CERTIFICATE" carries trust settings after the certificate.
            const auto* cursor = reinterpret_cast<const unsigned char*>(block.data.constData());
            // d2i_X509_AUX advances the cursor and yields null on malformed bytes, which is
            // handled below like any other decoding failure.
            cert = AdoptX509(d2i_X509_AUX(nullptr, &cursor, static_cast<long>(block.data.size())));
        } else {
            cert = DecodedCertificates::Load(block.data);
        }
        // A single undecodable certificate block makes the whole text fail.
        if (!cert) {
            ClearErrors();
            return nullptr;
        }
        group->push_back(std::move(cert));
    }
    if (group->empty()) {
        return nullptr;
    }
    // The first certificate also stays in the group, so its siblings include itself.
    return std::make_shared<X509Certificate>(Token{}, group->front(), group);
}

std::shared_ptr<X509Certificate> X509Certificate::FromDER(const QByteArray& der) {
    CryptoLibrary::Initialize();
    auto cert = DecodedCertificates::Load(der);
    if (!cert) {
        return nullptr;
    }
    // With no group, Chain finds this certificate's first issuer only through `more` or
    // TrustedRoots.
    return std::make_shared<X509Certificate>(Token{}, std::move(cert), nullptr);
}

std::shared_ptr<X509Certificate> X509Certificate::FromNative(
    X509* cert, std::shared_ptr<const CertificateGroup> siblings) {
    CryptoLibrary::Initialize();
    auto shared = ShareX509(cert);
    if (!shared) {
        return nullptr;
    }
    return std::make_shared<X509Certificate>(Token{}, std::move(shared), std::move(siblings));
}

QString X509Certificate::SubjectCommonName() const {
    return CommonName(X509_get_subject_name(mCert.get()));
}

QString X509Certificate::IssuerCommonName() const {
    return CommonName(X509_get_issuer_name(mCert.get()));
}

QString X509Certificate::SubjectDistinguishedName() const {
    return NameText(X509_get_subject_name(mCert.get()));
}

QString X509Certificate::IssuerDistinguishedName() const {
    return NameText(X509_get_issuer_name(mCert.get()));
}

QString X509Certificate::SubjectAlternativeNames() const {
    // Only the first subject-alternative-name extension is printed.
    const int index = X509_get_ext_by_NID(mCert.get(), NID_subject_alt_name, -1);
    if (index < 0) {
        return {};
    }
    return QString::fromUtf8(Written([this, index](BIO* bio) {
        return X509V3_EXT_print(bio, X509_get_ext(mCert.get(), index), 0, 0) == 1;
    }));
}

bool X509Certificate::IsSelfSigned() const {
    // With verification on, this also checks the signature against the certificate's own key. An
    // error result (-1) counts as not self-signed.
    const bool selfSigned = X509_self_signed(mCert.get(), 1) == 1;
    ClearErrors();
    return selfSigned;
}

bool X509Certificate::IsRoot() const {
    return IsSelfSigned() && IsCertificateAuthority();
}

bool X509Certificate::IsCertificateAuthority() const {
    // X509_check_ca returns several nonzero codes for the different kinds of CA, and 0 for none.
    return X509_check_ca(mCert.get()) != 0;
}

QByteArray X509Certificate::Sha1Digest(const QByteArray& der) {
    // EVP_MAX_MD_SIZE fits any digest; SHA-1 fills 20 bytes of it, and `length` reports how many.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(der.constData(), static_cast<size_t>(der.size()), digest, &length, EVP_sha1(), nullptr) !=
        1) {
        ClearErrors();
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

QByteArray X509Certificate::Sha1Digest() const {
    // OpenSSL keeps this digest from decoding; it is the digest of the DER bytes.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(mCert.get(), EVP_sha1(), digest, &length) != 1) {
        ClearErrors();
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

QString X509Certificate::ThumbprintText(const QByteArray& digest) {
    // toHex gives lower case, so the bytes 0x0a 0xff become "0AFF".
    return QString::fromLatin1(digest.toHex()).toUpper();
}

std::optional<qint64> X509Certificate::ValidFrom() const {
    return UnixSeconds(X509_get0_notBefore(mCert.get()));
}

std::optional<qint64> X509Certificate::ValidTo() const {
    return UnixSeconds(X509_get0_notAfter(mCert.get()));
}

QString X509Certificate::ToPEM() const {
    return QString::fromLatin1(
        Written([this](BIO* bio) { return PEM_write_bio_X509(bio, mCert.get()) == 1; }));
}

QByteArray X509Certificate::ToDER() const {
    unsigned char* der = nullptr;
    // Because `der` starts null, i2d_X509 allocates the buffer itself. TakeDer receives that
    // buffer and the length, which is negative on failure.
    const int length = i2d_X509(mCert.get(), &der);
    return TakeDer(der, length);
}

std::shared_ptr<PublicKey> X509Certificate::GetPublicKey() const {
    // The key is borrowed from the certificate, with no reference of its own, and is null when it
    // cannot be decoded.
    return PublicKey::FromNative(X509_get0_pubkey(mCert.get()));
}

bool X509Certificate::IsIssuedBy(const X509Certificate& issuer) const {
    return IsIssuedBy(issuer.Native());
}

bool X509Certificate::IsIssuedBy(X509* issuer) const {
    // X509_check_issued compares names, key identifiers and key usage without touching the
    // signature. The costlier signature check runs only after it passes.
    if (issuer == nullptr || X509_check_issued(issuer, mCert.get()) != X509_V_OK) {
        ClearErrors();
        return false;
    }
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    const bool verified = key != nullptr && X509_verify(mCert.get(), key) == 1;
    ClearErrors();
    return verified;
}

std::vector<std::shared_ptr<X509Certificate>> X509Certificate::Chain(const IssuerLookup& more) const {
    std::vector<std::shared_ptr<X509Certificate>> chain;
    // The chain starts with a new wrapper sharing the same X509 and group, so the returned vector
    // owns every entry.
    chain.push_back(std::make_shared<X509Certificate>(Token{}, mCert, mSiblings));

    // Rejecting certificates already in the chain stops loops. If A names B and B names A, then
    // after [A, B] the candidate A is refused and the walk ends.
    const auto inChain = [&chain](X509* cert) {
        for (const auto& member : chain) {
            if (SameCertificate(member->Native(), cert)) {
                return true;
            }
        }
        return false;
    };

    while (chain.size() < kMaxChainLength) {
        const X509Certificate& current = *chain.back();
        if (current.IsSelfSigned()) {
            break;
        }
        const X509_NAME* issuerName = X509_get_issuer_name(current.Native());
        std::shared_ptr<X509Certificate> issuer;
        // The first accepted candidate wins, and later calls return at once, so the order of the
        // searches below sets the preference.
        const auto consider = [&](const std::shared_ptr<X509>& candidate,
                                  const std::shared_ptr<const CertificateGroup>& group) {
            if (issuer || !candidate || inChain(candidate.get()) || !current.IsIssuedBy(candidate.get())) {
                return;
            }
            issuer = std::make_shared<X509Certificate>(Token{}, candidate, group);
        };
        const auto search = [&](const std::shared_ptr<const CertificateGroup>& group) {
            if (!group) {
                return;
            }
            for (const auto& sibling : *group) {
                // Matching the subject name is a quick filter before the full IsIssuedBy check.
                if (X509_NAME_cmp(X509_get_subject_name(sibling.get()), issuerName) == 0) {
                    consider(sibling, group);
                }
            }
        };
        // The file this certificate came with is asked at every step, also above an issuer that
        // came from elsewhere; then the certificates that issuer came with.
        search(mSiblings);
        // This search is skipped when the current certificate came from this certificate's own
        // group, including the first step.
        if (current.mSiblings != mSiblings) {
            search(current.mSiblings);
        }
        if (!issuer && more) {
            // `more` receives the issuer name in the same text form as SubjectDistinguishedName;
            // null entries it returns are skipped.
            for (const auto& offered : more(current.IssuerDistinguishedName())) {
                if (offered) {
                    consider(offered->mCert, offered->mSiblings);
                }
            }
        }
        if (!issuer) {
            for (const auto& root : TrustedRoots::FindBySubject(issuerName)) {
                // Roots come with no group, so an issuer taken from here adds no siblings to
                // search at later steps.
                consider(root, nullptr);
            }
        }
        if (!issuer) {
            break;
        }
        chain.push_back(std::move(issuer));
    }
    return chain;
}
