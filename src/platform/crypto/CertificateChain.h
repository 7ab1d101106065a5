#pragma once

#include <openssl/types.h>
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <memory>
#include <vector>

// How a certificate's chain is found (X509Certificate::Chain): the certificate itself, then its
// issuer, looked for first among the certificates loaded with it, then in the pool of certificates
// loaded in this run, then among the trusted roots. The chain ends at a self-signed certificate,
// when no issuer is found, or when a certificate would repeat (so issuers that name each other
// cannot make it loop).

// The certificates that the layer's loaders have met in this run, deduplicated. Bounded: the
// entries used least recently make room for new ones; loading or adding a pooled certificate
// counts as a use.
class CertificatePool {
  public:
    static constexpr std::size_t kCapacity = 4096;

    static void Add(X509* cert);
    // The certificate that DER bytes encode. Bytes met before give the pooled object
    // (certificates never change, and parsing is the costly part of listing them);
    // others are parsed and join the pool. Null when the bytes are no certificate.
    static std::shared_ptr<X509> Load(const QByteArray& der);
    // The pooled certificates whose subject is the given name.
    static std::vector<std::shared_ptr<X509>> FindBySubject(const X509_NAME* name);
    static void Clear();
    static std::size_t Size();
};

// The trusted root certificates that chains may end in: by default the system's store.
class TrustedRoots {
  public:
    // The system's default store (OpenSSL's default file and folder).
    static void UseSystemStore();
    // A PEM file of certificates, or a folder of hashed certificate files, in place of the system's.
    // False when it cannot be read; the roots are then empty.
    static bool UseLocation(const QString& path);
    // No trusted roots at all.
    static void Disable();

    static std::vector<std::shared_ptr<X509>> FindBySubject(const X509_NAME* name);
};
