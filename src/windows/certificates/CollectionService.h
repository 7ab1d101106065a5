#pragma once

#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <optional>

// Where certificate collection sends its requests, and which further
// certificate authorities it trusts for that server besides the system's.
// Validation of the server's certificate always stays on.
//
// The vendor's service is the default. It can be pointed elsewhere (a staging
// server, a local test server) without any menu: by the environment variables
// DRAVON_COLLECTION_SERVICE (an https origin, port allowed, e.g.
// "https://127.0.0.1:8443") and DRAVON_COLLECTION_CA_FILE (a PEM file of
// certificate authorities to trust for it), or by a test through Override.
struct CollectionService {
    QUrl baseAddress;
    QList<QSslCertificate> trustedAuthorities;

    // The service requests go to now.
    static CollectionService Current();
    // Replaces the service for this process; nullopt restores the default.
    static void Override(std::optional<CollectionService> service);
};
