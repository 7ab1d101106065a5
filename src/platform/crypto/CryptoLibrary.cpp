#include "platform/crypto/CryptoLibrary.h"

#include <openssl/err.h>
#include <openssl/provider.h>
#include <mutex>

namespace {

std::once_flag gOnce;
bool gLegacy = false;

}  // namespace

void CryptoLibrary::Initialize() {
    std::call_once(gOnce, [] {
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
