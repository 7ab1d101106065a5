#include "platform/crypto/SecureRandom.h"

#include "platform/crypto/CryptoLibrary.h"

#include <openssl/err.h>
#include <openssl/rand.h>

QByteArray SecureRandom::Bytes(int count) {
    CryptoLibrary::Initialize();
    if (count <= 0) {
        return {};
    }
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        ERR_clear_error();
        return {};
    }
    return bytes;
}

QString SecureRandom::Uuid() {
    QByteArray bytes = Bytes(16);
    if (bytes.size() != 16) {
        return {};
    }
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const QByteArray hex = bytes.toHex();
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' +
                               hex.mid(16, 4) + '-' + hex.mid(20));
}
