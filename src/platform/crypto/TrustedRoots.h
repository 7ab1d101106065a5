#pragma once

#include <openssl/types.h>
#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

// The trusted root certificates that chains may end in (X509Certificate::Chain): by default the
// system's store.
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
