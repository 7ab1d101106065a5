#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <memory>
#include <vector>

class Certificate;
class CertificateBundle;
struct DerivationSpent;

// What one PKCS#12 file or PEM bundle holds for an import, opened with one password: its
// certificates, and the one private key kept from it. Certificate::FromPFX and KeyPair::FromPFX take
// their objects from it, so a file is parsed (and its keys derived) once per password tried, not once
// per object taken from it.
class PfxContents {
  public:
    // Why data did not load.
    enum class Failure {
        None,
        NotOpened,    // neither a PEM bundle nor PKCS#12 bytes that open with the password
        TooMuchWork,  // its password protection asks for more key derivation than any real file
        KeyNotHeld,   // it opens, but holds nothing but private keys of kinds a keystore does not hold
    };

    // The key kept is the one that belongs to the certificate Certificate::FromPFX chooses, else the
    // first key; only the keys tried for it are decrypted. Null when nothing loads; `failure`, when
    // given, says why. Readings of one file that share `spent` stay within the derivation bound
    // together (see DerivationSpent).
    static std::shared_ptr<const PfxContents> Load(const QByteArray& data, const QString& password,
                                                   Failure* failure = nullptr,
                                                   DerivationSpent* spent = nullptr);

    std::size_t CertificateCount() const;
    // The keys kept: at most one.
    std::size_t PrivateKeyCount() const;
    // PEM blocks of the data that could not be read and were passed over.
    std::size_t UnreadableBlocks() const;
    // Whether the data's key was passed over for its kind (another algorithm than RSA and EC, or a
    // curve without a JWK thumbprint) and no other key kept in its place.
    bool KeyNotHeld() const;
    // How many of the certificates are none of `chain` (by thumbprint): what storing one
    // certificate with its chain leaves behind.
    std::size_t CountOutside(const std::vector<std::shared_ptr<Certificate>>& chain) const;

    const CertificateBundle& Bundle() const { return *mBundle; }

  private:
    struct Token {};

  public:
    PfxContents(Token, std::shared_ptr<const CertificateBundle> bundle) : mBundle(std::move(bundle)) {}

  private:
    std::shared_ptr<const CertificateBundle> mBundle;
};
