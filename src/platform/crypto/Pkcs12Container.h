#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class PrivateKey;
class X509Certificate;

// The certificates and private keys of a PKCS#12 file or a PEM bundle, in the order they come in.
class Pkcs12Container {
  public:
    // A PEM bundle of certificates and private keys. Every key block must open with the password
    // (an encrypted key never opens with the empty password): a key that does not load fails the
    // whole bundle, so no key is silently left behind. Nullopt when the text holds neither
    // certificate nor key, or a block is malformed.
    static std::optional<Pkcs12Container> FromPEM(const QByteArray& pem, const QString& password);
    // PKCS#12 bytes opened with the password (the empty password also tries the absent one, as
    // other tools write either). Nullopt when the bytes are no PKCS#12 or the password is wrong.
    static std::optional<Pkcs12Container> FromPFX(const QByteArray& der, const QString& password);
    // Data read as a PEM bundle first, then as PKCS#12 bytes.
    static std::optional<Pkcs12Container> Load(const QByteArray& data, const QString& password);

    // The certificates, each with the others as its siblings.
    const std::vector<std::shared_ptr<X509Certificate>>& Certificates() const { return mCertificates; }
    const std::vector<std::shared_ptr<PrivateKey>>& PrivateKeys() const { return mPrivateKeys; }

    // The container as a PKCS#12 file protected by the password (the empty password included):
    // keys and certificates encrypted with PBE-SHA1-3DES, 2048 iterations, and a SHA-1 MAC, which
    // every importer in use reads. Each key is tied to its certificate by a local key ID. Empty when
    // the container is empty or on failure.
    QByteArray ToPFX(const QString& password) const;

  private:
    std::vector<std::shared_ptr<X509Certificate>> mCertificates;
    std::vector<std::shared_ptr<PrivateKey>> mPrivateKeys;
};
