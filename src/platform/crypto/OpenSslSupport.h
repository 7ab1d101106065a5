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
// The block written back as PEM text.
QByteArray WritePemBlock(const PemBlock& block);

bool IsCertificateBlock(const PemBlock& block);
bool IsPrivateKeyBlock(const PemBlock& block);

// The private key of one key block, opened with the password when it is encrypted; null when it does
// not open. Any algorithm: the caller decides which it takes.
Owned<EVP_PKEY> ReadPrivateKeyBlock(const PemBlock& block, const QString& password);

// Iteration counts above this make password-protected data unloadable. Files from every current
// system use at most a few hundred thousand; a hostile count would keep the derivation busy for
// hours on the caller's thread.
constexpr std::int64_t kMaxIterations = 10'000'000;
// The key-derivation work of a whole file (the sum over its MAC and every encrypted part) above this
// makes it unloadable too: one count within bound is no help when a file holds fifty of them.
// Real files stay far below it: three counts of 600,000 for a key, its certificates and the MAC, or
// a dozen keys at 2,048. At the bound a file takes a few seconds to open.
constexpr std::uint64_t kMaxFileWork = 10'000'000;

// The key-derivation work of an iteration count (absent: one); nullopt for a negative count.
std::optional<std::uint64_t> IterationWork(const ASN1_INTEGER* iterations);
// The key-derivation work of a password-based encryption algorithm: the PKCS#12 and PKCS#5 v1
// schemes by their count, PBES2 by its PBKDF2 count or its scrypt work (N * r * p, at most
// UINT64_MAX). 0 for an algorithm that derives no key from a password; nullopt for malformed
// parameters.
std::optional<std::uint64_t> DerivationWork(const X509_ALGOR* algorithm);

// Whether a MAC or key-derivation iteration count (absent: one) is within kMaxIterations.
bool IterationsWithinBound(const ASN1_INTEGER* iterations);
// Whether a password-based encryption algorithm derives its key within kMaxIterations (see
// DerivationWork). Malformed parameters fail; an algorithm that derives no key from a password passes.
bool DerivationWithinBound(const X509_ALGOR* algorithm);

// The work of an encrypted PKCS#8 key (an X509_SIG, or its DER bytes); nullopt when it is malformed.
std::optional<std::uint64_t> EncryptedKeyWork(const X509_SIG* key);
std::optional<std::uint64_t> EncryptedKeyWork(const QByteArray& der);

// The derivation work of one file, added up part by part before any part is derived.
class DerivationBudget {
  public:
    // Adds one part's work; false, for good, once a part (kMaxIterations) or the whole
    // (kMaxFileWork) is beyond its bound.
    bool Add(std::uint64_t work);
    // Whether Add(work) would succeed.
    bool Fits(std::uint64_t work) const;
    bool TooMuchWork() const { return mTooMuch; }

  private:
    std::uint64_t mTotal = 0;
    bool mTooMuch = false;
};

// Password callback for every PEM private-key load: it never prompts, and it refuses the empty
// password so that an encrypted key does not load without one.
int PemPasswordCallback(char* buffer, int size, int rwflag, void* userData);

// Unencrypted private key DER (PKCS#8, or the RSA or EC form) and SubjectPublicKeyInfo DER,
// read with decoder contexts kept for the process. OpenSSL 3.0 otherwise builds a new decoder
// chain for every key, which costs about ten times the decoding itself, and listing a keystore
// reads a hundred keys at a time. Null when the bytes are no such key.
Owned<EVP_PKEY> DecodePlainPrivateKey(const QByteArray& der);
Owned<EVP_PKEY> DecodePublicKey(const QByteArray& der);

// The UTF-8 bytes of a password, as OpenSSL takes it.
QByteArray PasswordBytes(const QString& password);

// Clears OpenSSL's error queue after an expected failure, so stale errors do not mislead later calls.
void ClearErrors();

QByteArray Base64Url(const QByteArray& bytes);

}  // namespace openssl_support
