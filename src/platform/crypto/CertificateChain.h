#pragma once

#include <openssl/types.h>
#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

// How a certificate's chain is found (X509Certificate::Chain): the certificate itself, then its
// issuer, looked for first among the certificates loaded with it (the same PEM text or PKCS#12 file),
// then among the certificates the caller offers (those stored in the same keystore), then among the
// trusted roots. Nothing else: certificates that another keystore or an earlier import brought into
// this run are never issuers, so a chain is the same whatever was opened before. The chain ends at a
// self-signed certificate, when no issuer is found, or when a certificate would repeat (so issuers
// that name each other cannot make it loop).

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
