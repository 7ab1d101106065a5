/*
 * Defines the logging category lcDravon; by default it enables only warnings and more severe
 * messages.
 */
#include "controls/DebugLog.h"

Q_LOGGING_CATEGORY(lcDravon, "dravon", QtWarningMsg)
