#pragma once

// Properties shared by the public and private key classes; not part of the layer's interface.

#include <openssl/types.h>
#include <QString>

namespace key_details {

bool IsSupported(const EVP_PKEY* key);
QString KeyType(const EVP_PKEY* key);
int BitLength(const EVP_PKEY* key);
QString JwkThumbprint(const EVP_PKEY* key);

}  // namespace key_details
