/*
 * Defines the "dravon" category, which shows only warnings and worse by default.
 */
#include "platform/core/DebugLog.h"

Q_LOGGING_CATEGORY(lcDravon, "dravon", QtWarningMsg)
