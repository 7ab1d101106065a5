#pragma once

// Header only, for the test programs that link the cryptography layer.

#include <QStringList>
#include <memory>
#include <vector>

#include "platform/crypto/X509Certificate.h"

namespace testsupport {

// The subjects' common names of the certificates, in their order.
inline QStringList CommonNames(const std::vector<std::shared_ptr<X509Certificate>>& certs) {
    QStringList names;
    for (const auto& cert : certs) {
        names.append(cert->SubjectCommonName());
    }
    return names;
}

}  // namespace testsupport
