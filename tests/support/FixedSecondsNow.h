#pragma once

// Header only: it needs the document layer, which the lower test programs do
// not link.

#include "document/StoredTimes.h"

namespace testsupport {

// While one of these lives, the document takes `seconds` as the current moment:
// what it makes or changes meanwhile is stored as made or changed then. The
// clock is back when it goes.
class FixedSecondsNow {
  public:
    explicit FixedSecondsNow(double seconds) { SetSecondsNowForTests(seconds); }
    ~FixedSecondsNow() { SetSecondsNowForTests(std::nullopt); }
    FixedSecondsNow(const FixedSecondsNow&) = delete;
    FixedSecondsNow& operator=(const FixedSecondsNow&) = delete;
};

}  // namespace testsupport
