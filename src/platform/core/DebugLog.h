#pragma once

#include <QLoggingCategory>

// The application's debug log. Off by default; switch it on with
// QT_LOGGING_RULES="dravon.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcDravon)
