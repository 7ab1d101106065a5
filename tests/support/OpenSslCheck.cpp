/*
 * Builds the message from the helper, the step and the oldest queued OpenSSL reason, if any; only
 * that one code is read before the whole queue is dropped.
 */
#include "support/OpenSslCheck.h"

#include <openssl/err.h>
#include <stdexcept>

namespace testsupport {

void OpenSslCheck::operator()(bool ok, const std::string& what) const {
    if (ok) {
        return;
    }
    std::string message = std::string(mHelper) + ": " + what;
    if (const unsigned long code = ERR_get_error(); code != 0) {
        char reason[256] = {};
        ERR_error_string_n(code, reason, sizeof reason);
        message += std::string(": ") + reason;
    }
    ERR_clear_error();
    throw std::runtime_error(message);
}

}  // namespace testsupport
