/*
 * Turns an exception into the text an alert shows, and reports a handler's failure in the debug
 * log and in a message box.
 */
#include "ui/Guard.h"

#include <QWidget>

#include "platform/core/DebugLog.h"
#include "platform/core/Exceptions.h"
#include "ui/Services.h"

// Rethrows the exception to inspect its type. Text that is empty or only whitespace, including the
// text of an exception of unknown type, becomes the general text.
QString ExceptionText(std::exception_ptr error) {
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const RuntimeException& e) {
        text = e.Message();
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
    }
    if (text.trimmed().isEmpty()) {
        text = QStringLiteral("An unexpected error occurred.");
    }
    return text;
}

void ReportCurrentException(QWidget* context) noexcept {
    // Everything, including building the text, is inside the try, so the noexcept promise holds
    // even when the message box throws.
    try {
        const QString text = ExceptionText(std::current_exception());
        qCWarning(lcDravon) << "handler failed:" << text;
        Services::Get().MessageBox(context, text);
    } catch (...) {
        // Showing the alert failed as well; the log is all that is left.
        qCCritical(lcDravon) << "an error could not be shown";
    }
}
