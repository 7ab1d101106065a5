/*
 * Keeps two process-wide stores, each behind its own mutex: a least-recently-used pool of parsed
 * certificates keyed by the SHA-1 of their DER encoding, and the trusted roots that
 * TrustedRoots::FindBySubject searches. CertificatePool::Load hashes the bytes first and parses
 * only on a miss, then files the result through Add, which evicts from the least recently used end
 * once the pool passes kCapacity. The roots follow the mode last set: the system store is built
 * lazily on the first lookup after UseSystemStore, a location is read at once, and a disabled or
 * unreadable location yields no roots.
 */
#include "platform/crypto/CertificateChain.h"

#include "platform/crypto/CryptoLibrary.h"
#include "platform/crypto/OpenSslSupport.h"

#include <QFileInfo>
#include <list>
#include <map>
#include <mutex>

using namespace openssl_support;

namespace {

// SHA-1 of the certificate's encoding, the key the pool files it under; empty when hashing fails,
// and Add then leaves the certificate out of the pool.
QByteArray Digest(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha1(), digest, &length) != 1) {
        ClearErrors();
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

// Least recently used first: a certificate that is listed again and again stays,
// whatever else the run loads.
struct Pool {
    using Entries = std::list<std::pair<QByteArray, std::shared_ptr<X509>>>;
    std::mutex mutex;
    Entries entries;  // least recently used first
    std::map<QByteArray, Entries::iterator> byDigest;

    // The entry's certificate, now the most recently used; null when absent.
    std::shared_ptr<X509> Use(const QByteArray& digest) {
        const auto found = byDigest.find(digest);
        if (found == byDigest.end()) {
            return nullptr;
        }
        // splice moves the node to the back without copying it or invalidating the iterator held
        // in byDigest, so the map stays valid as entries reorder.
        entries.splice(entries.end(), entries, found->second);
        return found->second->second;
    }
};

// SHA-1 of DER bytes: the same value X509_digest gives for the certificate they encode.
QByteArray DigestOfBytes(const QByteArray& der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(der.constData(), static_cast<size_t>(der.size()), digest, &length, EVP_sha1(), nullptr) !=
        1) {
        ClearErrors();
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

Pool& ThePool() {
    static Pool pool;
    return pool;
}

enum class RootsMode { System, Location, Disabled };

struct Roots {
    std::mutex mutex;
    RootsMode mode = RootsMode::System;
    Owned<X509_STORE> store;  // made on first use
    bool loaded = false;
};

Roots& TheRoots() {
    static Roots roots;
    return roots;
}

// The store's certificates whose subject is the name. The stack from X509_STORE_CTX_get1_certs
// belongs to the caller, so it and its references are freed after the loop; whatever the lookup
// left on the error queue is cleared, found or not.
std::vector<std::shared_ptr<X509>> StoreCertificates(X509_STORE* store, const X509_NAME* name) {
    std::vector<std::shared_ptr<X509>> found;
    Owned<X509_STORE_CTX> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store, nullptr, nullptr) != 1) {
        ClearErrors();
        return found;
    }
    STACK_OF(X509)* certs = X509_STORE_CTX_get1_certs(context.get(), const_cast<X509_NAME*>(name));
    if (certs != nullptr) {
        for (int i = 0; i < sk_X509_num(certs); ++i) {
            found.push_back(ShareX509(sk_X509_value(certs, i)));
        }
        sk_X509_pop_free(certs, X509_free);
    }
    ClearErrors();
    return found;
}

}  // namespace

void CertificatePool::Add(X509* cert) {
    if (cert == nullptr) {
        return;
    }
    QByteArray digest = Digest(cert);
    auto shared = ShareX509(cert);
    if (digest.isEmpty() || !shared) {
        return;
    }
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    // A certificate already pooled is only marked most recently used, so adding the same one twice
    // keeps one entry.
    if (pool.Use(digest)) {
        return;
    }
    pool.entries.emplace_back(digest, std::move(shared));
    pool.byDigest.emplace(std::move(digest), std::prev(pool.entries.end()));
    // Evicts from the front, the least recently used end: with a capacity of 2, adding A and B,
    // using A, then adding C drops B.
    while (pool.entries.size() > kCapacity) {
        pool.byDigest.erase(pool.entries.front().first);
        pool.entries.pop_front();
    }
}

std::shared_ptr<X509> CertificatePool::Load(const QByteArray& der) {
    const QByteArray digest = DigestOfBytes(der);
    // An empty digest means hashing failed; the lookup is then skipped and the bytes are parsed
    // anyway.
    if (!digest.isEmpty()) {
        Pool& pool = ThePool();
        std::lock_guard lock(pool.mutex);
        if (auto pooled = pool.Use(digest)) {
            return pooled;
        }
    }
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    X509* cert = der.isEmpty() ? nullptr : d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    if (cert == nullptr) {
        ClearErrors();
        return nullptr;
    }
    auto owned = AdoptX509(cert);
    Add(owned.get());
    return owned;
}

std::vector<std::shared_ptr<X509>> CertificatePool::FindBySubject(const X509_NAME* name) {
    std::vector<std::shared_ptr<X509>> found;
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    for (const auto& entry : pool.entries) {
        if (X509_NAME_cmp(X509_get_subject_name(entry.second.get()), name) == 0) {
            found.push_back(entry.second);
        }
    }
    return found;
}

void CertificatePool::Clear() {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    pool.entries.clear();
    pool.byDigest.clear();
}

std::size_t CertificatePool::Size() {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    return pool.entries.size();
}

void TrustedRoots::UseSystemStore() {
    Roots& roots = TheRoots();
    std::lock_guard lock(roots.mutex);
    roots.mode = RootsMode::System;
    roots.store.reset();
    // Marking the roots unloaded leaves the system store to be rebuilt by the next FindBySubject
    // rather than here.
    roots.loaded = false;
}

bool TrustedRoots::UseLocation(const QString& path) {
    CryptoLibrary::Initialize();
    Roots& roots = TheRoots();
    std::lock_guard lock(roots.mutex);
    roots.mode = RootsMode::Location;
    roots.store.reset(X509_STORE_new());
    // Loaded is set before reading, so a location that fails to read never falls back to the
    // system store: the roots stay empty until the mode changes again.
    roots.loaded = true;
    const QByteArray native = QFileInfo(path).absoluteFilePath().toLocal8Bit();
    bool ok = false;
    if (roots.store && !path.isEmpty()) {
        // A folder is loaded as a directory of hashed certificate files; anything else is read as
        // a file of PEM certificates.
        ok = QFileInfo(path).isDir() ? X509_STORE_load_path(roots.store.get(), native.constData()) == 1
                                     : X509_STORE_load_file(roots.store.get(), native.constData()) == 1;
    }
    ClearErrors();
    if (!ok) {
        roots.store.reset();
    }
    return ok;
}

void TrustedRoots::Disable() {
    Roots& roots = TheRoots();
    std::lock_guard lock(roots.mutex);
    roots.mode = RootsMode::Disabled;
    roots.store.reset();
    roots.loaded = true;
}

std::vector<std::shared_ptr<X509>> TrustedRoots::FindBySubject(const X509_NAME* name) {
    CryptoLibrary::Initialize();
    Roots& roots = TheRoots();
    std::lock_guard lock(roots.mutex);
    if (roots.mode == RootsMode::Disabled) {
        return {};
    }
    if (!roots.loaded) {
        // The system store is read on first need: most runs never build a chain.
        roots.loaded = true;
        roots.store.reset(X509_STORE_new());
        // If the default paths cannot be loaded, the store is dropped, and because loaded stays
        // true the attempt is not repeated until UseSystemStore is called again.
        if (roots.store && X509_STORE_set_default_paths(roots.store.get()) != 1) {
            roots.store.reset();
        }
        ClearErrors();
    }
    if (!roots.store) {
        return {};
    }
    return StoreCertificates(roots.store.get(), name);
}
