#pragma once

// Process-wide set-up of OpenSSL for the cryptography layer.
class CryptoLibrary {
  public:
    // Loads the "default" and "legacy" providers once, so that PKCS#12 files of older systems
    // (RC2-40, 3DES) still import. Every entry point of the layer calls it; calling it again is cheap.
    static void Initialize();

    // Whether the legacy provider could be loaded (it is a separate module on some systems).
    static bool LegacyAvailable();
};
