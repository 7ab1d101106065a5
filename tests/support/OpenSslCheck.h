#pragma once

#include <string>

namespace testsupport {

// Stops a helper whose OpenSSL step failed: throws std::runtime_error with the
// helper's name, the step and OpenSSL's reason where it gave one, and leaves
// OpenSSL's error queue empty for the code under test.
class OpenSslCheck {
  public:
    explicit constexpr OpenSslCheck(const char* helper) : mHelper(helper) {}

    void operator()(bool ok, const std::string& what) const;

  private:
    const char* mHelper;
};

}  // namespace testsupport
