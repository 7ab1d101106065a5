#pragma once

#include <QByteArray>
#include <QString>

// Random values from OpenSSL's generator, which seeds itself from the operating system.
class SecureRandom {
  public:
    // `count` random bytes; empty when the generator fails or `count` is not positive.
    static QByteArray Bytes(int count);
    // A random (version 4) UUID in lower-case RFC 4122 text, e.g. "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b";
    // empty when the generator fails.
    static QString Uuid();
};
