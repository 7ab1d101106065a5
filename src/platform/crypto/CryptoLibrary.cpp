#include "platform/crypto/CryptoLibrary.h"

#include <openssl/err.h>
#include <openssl/provider.h>
#include <mutex>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::once_flag gOnce;
bool gLegacy = false;

}  // namespace

void CryptoLibrary::Initialize() {
    std::call_once(gOnce, [] {
#if defined(__SANITIZE_ADDRESS__)
        // OpenSSL 3.0 frees no provider at exit that was never unloaded (the legacy provider and the
        // child library context it makes point only at each other), so the leak checker of the
        // sanitizer build takes what is allocated here, and what it holds later, as kept on purpose.
        const __lsan::ScopedDisabler providersStay;
#endif
        // Loading any provider explicitly stops OpenSSL from loading "default" on its own, so both
        // are loaded here. The providers stay loaded for the life of the process.
        OSSL_PROVIDER_load(nullptr, "default");
        gLegacy = OSSL_PROVIDER_load(nullptr, "legacy") != nullptr;
        ERR_clear_error();
    });
}

bool CryptoLibrary::LegacyAvailable() {
    Initialize();
    return gLegacy;
}
