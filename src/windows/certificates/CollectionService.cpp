/*
 * Picks where certificate collection sends its requests: a test's override if set, else an https
 * origin from the environment with an optional PEM file of extra authorities, else the default
 * address.
 */
#include "windows/certificates/CollectionService.h"

#include <QFile>

#include "ui/VendorSite.h"

namespace {

std::optional<CollectionService>& Overridden() {
    static std::optional<CollectionService> service;
    return service;
}

}  // namespace

CollectionService CollectionService::Current() {
    if (Overridden()) {
        return *Overridden();
    }
    CollectionService service{CollectionServiceAddress(), {}};
    const QString address = qEnvironmentVariable("DRAVON_COLLECTION_SERVICE");
    const QUrl url(address, QUrl::StrictMode);
    // Only an https origin replaces the vendor's service: the token must never
    // travel in the clear.
    if (!address.isEmpty() && url.isValid() && url.scheme() == QLatin1String("https") &&
        !url.host().isEmpty()) {
        // Only scheme, host and port are kept.
        service.baseAddress = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
        const QString caFile = qEnvironmentVariable("DRAVON_COLLECTION_CA_FILE");
        // The file is read only when named and openable; a file with no readable certificates
        // leaves the list empty, so only the system's authorities apply.
        if (QFile file(caFile); !caFile.isEmpty() && file.open(QIODevice::ReadOnly)) {
            service.trustedAuthorities = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        }
    }
    return service;
}

void CollectionService::Override(std::optional<CollectionService> service) {
    Overridden() = std::move(service);
}
