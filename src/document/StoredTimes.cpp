#include "document/StoredTimes.h"

double SecondsNow() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

double StoredSeconds(const QDateTime& time) {
    return static_cast<double>(time.toSecsSinceEpoch());
}
