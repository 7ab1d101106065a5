#pragma once

// Helpers shared by the sources of the cryptography layer; not part of its interface.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace openssl_support {

struct Deleter {
    void operator()(BIO* p) const { BIO_free_all(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_REQ* p) const { X509_REQ_free(p); }
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
    void operator()(X509_SIG* p) const { X509_SIG_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(ASN1_TIME* p) const { ASN1_TIME_free(p); }
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
};

template <typename T>
using Owned = std::unique_ptr<T, Deleter>;

// Shared ownership of OpenSSL objects that are reference counted; the wrapper takes a reference
// of its own, so the caller keeps (and frees) the reference it had.
std::shared_ptr<X509> ShareX509(X509* cert);
std::shared_ptr<EVP_PKEY> ShareKey(EVP_PKEY* key);
// Takes over the caller's reference.
std::shared_ptr<X509> AdoptX509(X509* cert);
std::shared_ptr<EVP_PKEY> AdoptKey(EVP_PKEY* key);

// A read-only memory BIO over the bytes; the bytes must outlive it.
Owned<BIO> ReadBio(const QByteArray& bytes);
Owned<BIO> WriteBio();
QByteArray BioBytes(BIO* bio);
// What `write` puts into a new memory BIO (PEM text, a printed name); empty when it returns false.
QByteArray Written(const std::function<bool(BIO*)>& write);
// The DER bytes an i2d function allocated and gave the length of, taken over and freed (cleared
// first when they are `secret`); empty when it failed.
QByteArray TakeDer(unsigned char* der, int length, bool secret = false);

// One block of PEM text.
struct PemBlock {
    QByteArray name;    // the label after BEGIN, e.g. "CERTIFICATE"
    QByteArray header;  // the encryption headers of a traditional key, usually empty
    QByteArray data;    // the decoded bytes
};

// All PEM blocks of the text, in order. Text outside blocks is ignored; nullopt when a block is
// malformed (bad Base64, missing end line), so a truncated file never loads partly.
std::optional<std::vector<PemBlock>> ReadPemBlocks(const QByteArray& text);

// The PEM blocks of a text that may be damaged in places, for reading what can be read of it.
struct PemScan {
    std::vector<PemBlock> blocks;  // the blocks that read, in order
    std::size_t damaged = 0;       // blocks that did not: bad Base64, no end line, a mangled begin line
};
PemScan ScanPemBlocks(const QByteArray& text);

bool IsCertificateBlock(const PemBlock& block);
bool IsPrivateKeyBlock(const PemBlock& block);

// The private key of one key block, opened with the password when it is encrypted; null when it does
// not open. Any algorithm: the caller decides which it takes.
Owned<EVP_PKEY> ReadPrivateKeyBlock(const PemBlock& block, const QString& password);

// Key-derivation work is counted in what one iteration of PBKDF2 with HMAC-SHA-256 costs for one
// block of output (about half a microsecond): PBKDF2 counts its iterations times the blocks of the
// key it makes (a 32-byte key with SHA-1 takes two), the PKCS#12 derivation half as much per block
// (one hash per iteration rather than an HMAC), scrypt N * r * p, and hashes of 128-byte blocks
// (SHA-384, SHA-512) three times as much, as they take here.
//
// The work a file may ask for (its MAC and every encrypted part, summed, over every reading of it
// with a password tried) before any of it is derived. At the bound a file takes about five seconds
// to open; a hostile count would keep the window busy for hours. The files common tools write stay
// well below it: their MAC, their certificates and their key at 1,000,000 iterations each cost at
// most about 4,500,000.
constexpr std::uint64_t kMaxDerivationWork = 10'000'000;

// The work of a PKCS#12 MAC with the digest (of its DigestInfo) and count (absent: one); nullopt
// for a negative count.
std::optional<std::uint64_t> MacWork(const X509_ALGOR* digest, const ASN1_INTEGER* iterations);
// The work of a password-based encryption algorithm: the PKCS#12 and PKCS#5 v1 schemes and PBES2
// with PBKDF2 or scrypt (at most UINT64_MAX). 0 for an algorithm that derives no key from a
// password; nullopt for malformed parameters.
std::optional<std::uint64_t> DerivationWork(const X509_ALGOR* algorithm);

// The work of an encrypted PKCS#8 key (an X509_SIG, or its DER bytes); nullopt when it is malformed.
std::optional<std::uint64_t> EncryptedKeyWork(const X509_SIG* key);
std::optional<std::uint64_t> EncryptedKeyWork(const QByteArray& der);

// The derivation work of one file, added up part by part before any part is derived.
class DerivationBudget {
  public:
    // Starting from the work earlier readings of the same file derived.
    explicit DerivationBudget(std::uint64_t alreadySpent = 0) : mTotal(alreadySpent) {}
    // Adds one part's work; false, for good, once the sum is beyond kMaxDerivationWork.
    bool Add(std::uint64_t work);
    // Whether Add(work) would succeed.
    bool Fits(std::uint64_t work) const;
    bool TooMuchWork() const { return mTooMuch; }

  private:
    std::uint64_t mTotal;
    bool mTooMuch = false;
};

// Password callback for every PEM private-key load: it never prompts, and it refuses the empty
// password so that an encrypted key does not load without one.
int PemPasswordCallback(char* buffer, int size, int rwflag, void* userData);

// Unencrypted private key DER (PKCS#8, or the RSA or EC form), read with a decoder context kept
// for the process. OpenSSL 3.0 otherwise builds a new decoder chain for every key, which costs about ten
// times the decoding itself, and listing a keystore reads a hundred keys at a time. Null when the bytes are
// no such key.
Owned<EVP_PKEY> DecodePlainPrivateKey(const QByteArray& der);

// The UTF-8 bytes of a password, as OpenSSL takes it.
QByteArray PasswordBytes(const QString& password);

// Clears OpenSSL's error queue after an expected failure, so stale errors do not mislead later calls.
void ClearErrors();

QByteArray Base64Url(const QByteArray& bytes);

}  // namespace openssl_support
