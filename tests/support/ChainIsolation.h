#pragma once

// Header-only, so that only the test programs that use it link the cryptography layer.

#include "platform/crypto/CertificateChain.h"

namespace testsupport {

// Chains depend on what the process has loaded before and on the system's trusted roots.
// While one of these lives, chains are built only from what a test loads; afterwards the
// pool is empty and the system's roots are back.
class ChainIsolation {
  public:
    ChainIsolation() {
        CertificatePool::Clear();
        TrustedRoots::Disable();
    }
    ~ChainIsolation() {
        CertificatePool::Clear();
        TrustedRoots::UseSystemStore();
    }
    ChainIsolation(const ChainIsolation&) = delete;
    ChainIsolation& operator=(const ChainIsolation&) = delete;
};

}  // namespace testsupport
