/*
 * Decodes DER certificates through a process-wide least-recently-used cache keyed by the SHA-1
 * digest of the bytes, so equal bytes share one X509 object. Load looks up under the mutex,
 * decodes outside it, then files the result; SetCapacity changes the bound and trims at once.
 */
#include "platform/crypto/DecodedCertificates.h"

#include "platform/crypto/OpenSslSupport.h"
#include "platform/crypto/X509Certificate.h"

#include <list>
#include <map>
#include <mutex>

using namespace openssl_support;

namespace {

// Least recently used first: a certificate that is listed again and again stays,
// whatever else the run decodes.
struct Cache {
    using Entries = std::list<std::pair<QByteArray, std::shared_ptr<X509>>>;
    std::mutex mutex;
    Entries entries;  // least recently used first
    std::map<QByteArray, Entries::iterator> byDigest;
    // Starts at kCapacity; SetCapacity can change it, and a capacity of 0 keeps nothing.
    std::size_t capacity = DecodedCertificates::kCapacity;

    // The entry's certificate, now the most recently used; null when absent.
    std::shared_ptr<X509> Use(const QByteArray& digest) {
        const auto found = byDigest.find(digest);
        if (found == byDigest.end()) {
            return nullptr;
        }
        entries.splice(entries.end(), entries, found->second);
        return found->second->second;
    }

    void Add(QByteArray digest, std::shared_ptr<X509> cert) {
        // Two threads may decode the same bytes between lookup and insertion; the entry filed
        // first is then kept, and the later caller returns its own object.
        if (Use(digest)) {
            return;
        }
        entries.emplace_back(digest, std::move(cert));
        byDigest.emplace(std::move(digest), std::prev(entries.end()));
        Trim();
    }

    void Trim() {
        while (entries.size() > capacity) {
            byDigest.erase(entries.front().first);
            entries.pop_front();
        }
    }
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

}  // namespace

std::shared_ptr<X509> DecodedCertificates::Load(const QByteArray& der) {
    if (der.isEmpty()) {
        return nullptr;
    }
    const QByteArray digest = X509Certificate::Sha1Digest(der);
    Cache& cache = TheCache();
    // Without a digest, the bytes are still decoded but neither looked up nor cached.
    if (!digest.isEmpty()) {
        std::lock_guard lock(cache.mutex);
        if (auto cached = cache.Use(digest)) {
            return cached;
        }
    }
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    auto cert = AdoptX509(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!cert) {
        ClearErrors();
        return nullptr;
    }
    if (!digest.isEmpty()) {
        std::lock_guard lock(cache.mutex);
        cache.Add(digest, cert);
    }
    return cert;
}

void DecodedCertificates::Clear() {
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
    cache.byDigest.clear();
}

std::size_t DecodedCertificates::Size() {
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    return cache.entries.size();
}

void DecodedCertificates::SetCapacity(std::size_t capacity) {
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    cache.capacity = capacity;
    // Trimming here drops the least recently used entries at once when the new capacity is below
    // the current size: with 10 entries and a capacity of 4, the 6 oldest go.
    cache.Trim();
}
