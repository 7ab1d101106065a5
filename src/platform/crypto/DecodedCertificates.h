#pragma once

#include <openssl/types.h>
#include <QByteArray>
#include <cstddef>
#include <memory>

// Certificates decoded in this run, by their DER bytes: listing a keystore decodes the same stored
// certificates again and again, and parsing is the costly part of it. Certificates never change, so
// the same bytes may share one object. A cache only: chains never take their issuers from here
// (see X509Certificate::Chain), so what it holds changes no answer. Bounded: the entries used least
// recently make room for new ones.
class DecodedCertificates {
  public:
    static constexpr std::size_t kCapacity = 4096;

    // The certificate that DER bytes encode; bytes met before give the cached object. Null when the
    // bytes are no certificate.
    static std::shared_ptr<X509> Load(const QByteArray& der);
    static void Clear();
    static std::size_t Size();

    // The capacity is kCapacity unless set otherwise. Tests set a small one, so that filling the
    // cache stays cheap; a smaller capacity drops the entries used least recently at once.
    static void SetCapacity(std::size_t capacity);
};
