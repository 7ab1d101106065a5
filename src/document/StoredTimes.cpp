/*
 * Gives the keystore's times in seconds since the epoch, with a test override held in an atomic.
 */
#include "document/StoredTimes.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace {

// NaN while the clock gives the moment.
std::atomic<double> gSecondsNowForTests{std::numeric_limits<double>::quiet_NaN()};

}  // namespace

double SecondsNow() {
    // NaN marks the override unset, tested by isnan because NaN never equals itself.
    if (const double set = gSecondsNowForTests.load(std::memory_order_relaxed); !std::isnan(set)) {
        return set;
    }
    // Milliseconds over 1000 keep the fraction: 1500 ms gives 1.5.
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

double StoredSeconds(const QDateTime& time) {
    // Whole seconds only, unlike SecondsNow.
    return static_cast<double>(time.toSecsSinceEpoch());
}

void SetSecondsNowForTests(std::optional<double> seconds) {
    gSecondsNowForTests.store(seconds.value_or(std::numeric_limits<double>::quiet_NaN()),
                              std::memory_order_relaxed);
}
