#pragma once

#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <chrono>
#include <optional>

// Where certificate collection sends its requests, which further certificate
// authorities it trusts for that server besides the system's, and the limits a
// reply must keep. Validation of the server's certificate always stays on.
//
// The vendor's service is the default. It can be pointed elsewhere (a staging
// server, a local test server) without any menu: by the environment variables
// DRAVON_COLLECTION_SERVICE (an https origin, port allowed, e.g.
// "https://127.0.0.1:8443") and DRAVON_COLLECTION_CA_FILE (a PEM file of
// certificate authorities to trust for it), or by a test through Override,
// which may also set short limits.
struct CollectionService {
    QUrl baseAddress;
    QList<QSslCertificate> trustedAuthorities;
    // A reply is outside input. A chain is a few kilobytes: a reply larger than
    // this is refused while it arrives.
    qint64 replySizeLimit = 4 * 1024 * 1024;
    // The whole exchange, from connecting to the reply's last byte.
    std::chrono::milliseconds timeLimit = std::chrono::seconds(60);

    // The service requests go to now.
    static CollectionService Current();
    // Replaces the service for this process; nullopt restores the default.
    static void Override(std::optional<CollectionService> service);
};
