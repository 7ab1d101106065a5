#pragma once

#include <QDateTime>
#include <optional>

// Times as the keystore stores them: seconds since 1970, UTC.

// The current moment.
double SecondsNow();
// A moment of an item (a certificate's validity, say), in whole seconds.
double StoredSeconds(const QDateTime& time);

// For tests, which need items made at known moments: while set, SecondsNow()
// gives `seconds` instead of the clock's time; std::nullopt gives the clock
// back. The application never sets it.
void SetSecondsNowForTests(std::optional<double> seconds);
