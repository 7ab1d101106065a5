#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class PrivateKey;
class X509Certificate;

// What the readings of one file have cost so far in key derivation (see kMaxDerivationWork). A caller
// that reads a file more than once, without a password and then with the one typed, passes the same
// record to each reading, so that together they stay within the bound: each reading may plan no more
// than the bound less what the earlier ones derived.
struct DerivationSpent {
    std::uint64_t work = 0;
};

// The certificates and private keys of a PKCS#12 file or a PEM bundle, in the order they come in.
//
// Such data is outside input. Before the first key is derived from the password, the derivation work
// the data asks for (its MAC and each encrypted part, nested ones included) is added up and refused
// beyond kMaxDerivationWork, less what earlier readings of the same file derived (`spent`); parts that
// only show once an encrypted safe is open are added before they are derived. Keys are decrypted only
// when taken (see Keys).
class CertificateBundle {
  public:
    // Why data did not load.
    enum class Failure {
        None,
        NotOpened,    // not this format, or it does not open with the password
        TooMuchWork,  // opening it would derive keys beyond the bound, however right the password
    };
    // Which private keys a load opens.
    enum class Keys {
        // Every key, each of which must open with the password.
        All,
        // One key: the one that belongs to MainCertificate (its public key is the certificate's),
        // else the first key, and with no certificate the first key. Keys that the file ties to the
        // certificate (the same local key ID or friendly name) are tried first, then the others in
        // order; a key is decrypted only when tried, and each one tried must open.
        OfMainCertificate,
    };

    // A PEM bundle of certificates and private keys. Blocks that are damaged (bad Base64, no end
    // line, a certificate or unencrypted key that does not decode) are passed over and counted in
    // UnreadableBlocks. Nullopt when nothing of it reads (a key passed over for its kind was read),
    // or a key that is opened does not open with the password (an encrypted key never opens with
    // the empty password).
    static std::optional<CertificateBundle> FromPEM(const QByteArray& pem, const QString& password,
                                                    Keys keys = Keys::All, Failure* failure = nullptr,
                                                    DerivationSpent* spent = nullptr);
    // PKCS#12 bytes opened with the password (the empty password also tries the absent one, as
    // other tools write either). Nullopt when the bytes are no PKCS#12 or the password is wrong.
    static std::optional<CertificateBundle> FromPFX(const QByteArray& der, const QString& password,
                                                    Keys keys = Keys::All, Failure* failure = nullptr,
                                                    DerivationSpent* spent = nullptr);
    // Data read as a PEM bundle first, then as PKCS#12 bytes.
    static std::optional<CertificateBundle> Load(const QByteArray& data, const QString& password,
                                                 Keys keys = Keys::All, Failure* failure = nullptr,
                                                 DerivationSpent* spent = nullptr);

    // The certificates, each with the others as its siblings.
    const std::vector<std::shared_ptr<X509Certificate>>& Certificates() const { return mCertificates; }
    // The certificate the data is for: of its certificates, the one with the longest chain (the
    // earlier among equally long ones). Null when it holds none.
    const std::shared_ptr<X509Certificate>& MainCertificate() const { return mMainCertificate; }
    // The keys the load opened (see Keys), of the kinds PrivateKey::FromNative takes by default: keys
    // of other algorithms than RSA and EC, and on curves without a JWK thumbprint, are passed over.
    const std::vector<std::shared_ptr<PrivateKey>>& PrivateKeys() const { return mPrivateKeys; }
    // Keys that opened but were passed over for their kind. With Keys::OfMainCertificate only those
    // the load came to take count: the certificate's own key, or the keys tried in its place.
    std::size_t PassedOverKeys() const { return mPassedOverKeys; }
    // PEM blocks that could not be read; none for PKCS#12 data.
    std::size_t UnreadableBlocks() const { return mUnreadableBlocks; }

    // The bundle as a PKCS#12 file protected by the password (the empty password included):
    // keys and certificates encrypted with PBE-SHA1-3DES, 2048 iterations, and a SHA-1 MAC, which
    // every importer in use reads. Each key is tied to its certificate by a local key ID. Empty when
    // the bundle is empty or on failure.
    QByteArray ToPFX(const QString& password) const;

    // What a load found, before its keys are opened; known only where the loads are.
    struct Parts;

  private:
    static std::optional<CertificateBundle> Assemble(Parts& parts, Keys keys, Failure* failure,
                                                     DerivationSpent* spent);

    std::vector<std::shared_ptr<X509Certificate>> mCertificates;
    std::shared_ptr<X509Certificate> mMainCertificate;
    std::vector<std::shared_ptr<PrivateKey>> mPrivateKeys;
    std::size_t mUnreadableBlocks = 0;
    std::size_t mPassedOverKeys = 0;
};
