#pragma once

// Header-only, so that only the test programs that use it link the cryptography layer.

#include "platform/crypto/TrustedRoots.h"

namespace testsupport {

// Chains end in the system's trusted roots, which differ from machine to machine. While one of these
// lives there are none, so chains are built only from what a test loads and stores; afterwards the
// system's roots are back.
class ChainIsolation {
  public:
    ChainIsolation() { TrustedRoots::Disable(); }
    ~ChainIsolation() { TrustedRoots::UseSystemStore(); }
    ChainIsolation(const ChainIsolation&) = delete;
    ChainIsolation& operator=(const ChainIsolation&) = delete;
};

}  // namespace testsupport
