#pragma once

#include <QDateTime>

// Times as the keystore stores them: seconds since 1970, UTC.

// The current moment.
double SecondsNow();
// A moment of an item (a certificate's validity, say), in whole seconds.
double StoredSeconds(const QDateTime& time);
