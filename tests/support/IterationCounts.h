#pragma once

// Password-protected files with hostile iteration counts, and a probe that sees every password-based
// key derivation OpenSSL runs to decrypt. The files are made by editing the counts in the structure
// of a normal file, so making them never runs a derivation of the count they carry.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

namespace testsupport {

// The largest count the encoding of most writers allows: a derivation of it runs for hours.
constexpr std::int64_t kHostileIterations = 2147483647;

enum class Pkcs12Count {
    Mac,            // the MAC's count (the MAC value is left as it was, so it no longer verifies)
    EncryptedSafe,  // the count of each encrypted safe (the certificates, in files of every writer)
    ShroudedKey,    // the count of each shrouded key bag in a plain safe
};

// `pfx` with the chosen counts set to `count`. Except for Mac, the MAC is computed again over the
// edited file with `password` (SHA-256, 2048 iterations), so the file passes its MAC check.
QByteArray WithIterationCount(const QByteArray& pfx, const QString& password, Pkcs12Count where,
                              std::int64_t count);
// An encrypted PKCS#8 PEM key with its work raised to `count`: the PBKDF2 iteration count, or for
// scrypt the parallelization, so that N * r * p reaches at least `count`.
QString WithIterationCount(const QString& encryptedPkcs8Pem, std::int64_t count);
// `key` as encrypted PKCS#8 PEM with PBES2, scrypt (N 1024, r 8, p 1) and AES-256-CBC.
QString KeyToScryptPkcs8Pem(const QString& keyPem, const QString& password);
// `key` as encrypted PKCS#8 PEM with PBES2, PBKDF2 with the PRF (NID_hmacWithSHA1, ...) at 2,048
// iterations, and AES-256-CBC.
QString KeyToPbkdf2Pkcs8Pem(const QString& keyPem, const QString& password, int prfNid);

// While one lives, every key derivation of PBES2 and of the PKCS#12 PBE schemes (3DES, RC2-40) that
// OpenSSL runs for a cipher is counted. With `refuse`, each fails at once instead of running, so a
// hostile count can never keep a test busy. One at a time; create it after the files a test uses.
class KeyDerivationProbe {
  public:
    explicit KeyDerivationProbe(bool refuse = false);
    ~KeyDerivationProbe();
    KeyDerivationProbe(const KeyDerivationProbe&) = delete;
    KeyDerivationProbe& operator=(const KeyDerivationProbe&) = delete;

    int Count() const;
    // Calls `watch` at each derivation, before it runs (or is refused).
    void Watch(std::function<void()> watch);
};

}  // namespace testsupport
