#include "platform/crypto/TrustedRoots.h"

#include "platform/crypto/CryptoLibrary.h"
#include "platform/crypto/OpenSslSupport.h"

#include <QFileInfo>
#include <mutex>

using namespace openssl_support;

namespace {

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

void TrustedRoots::UseSystemStore() {
    Roots& roots = TheRoots();
    std::lock_guard lock(roots.mutex);
    roots.mode = RootsMode::System;
    roots.store.reset();
    roots.loaded = false;
}

bool TrustedRoots::UseLocation(const QString& path) {
    CryptoLibrary::Initialize();
    Roots& roots = TheRoots();
    std::lock_guard lock(roots.mutex);
    roots.mode = RootsMode::Location;
    roots.store.reset(X509_STORE_new());
    roots.loaded = true;
    const QByteArray native = QFileInfo(path).absoluteFilePath().toLocal8Bit();
    bool ok = false;
    if (roots.store && !path.isEmpty()) {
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
