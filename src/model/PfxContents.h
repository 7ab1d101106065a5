#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <memory>
#include <vector>

class Certificate;
class Pkcs12Container;

// The certificates and private keys of one PKCS#12 file or PEM bundle, opened with one password.
// Certificate::FromPFX and KeyPair::FromPFX take their objects from it, so a file is parsed (and its
// keys derived) once per password tried, not once per object taken from it.
class PfxContents {
  public:
    // Null when the data opens neither as a PEM bundle nor as PKCS#12 bytes with the password.
    static std::shared_ptr<const PfxContents> Load(const QByteArray& data, const QString& password);

    std::size_t CertificateCount() const;
    std::size_t PrivateKeyCount() const;
    // How many of the certificates are none of `chain` (by thumbprint): what storing one
    // certificate with its chain leaves behind.
    std::size_t CountOutside(const std::vector<std::shared_ptr<Certificate>>& chain) const;

    const Pkcs12Container& Container() const { return *mContainer; }

  private:
    struct Token {};

  public:
    PfxContents(Token, std::shared_ptr<const Pkcs12Container> container) : mContainer(std::move(container)) {}

  private:
    std::shared_ptr<const Pkcs12Container> mContainer;
};
