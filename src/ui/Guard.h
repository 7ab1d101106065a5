#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>

// An exception must never unwind through Qt's event loop: that ends the
// program. Every handler that can raise runs inside Guard, which shows the
// error's text in an alert over `context`'s window and leaves the window usable.
// Returns false when the handler raised.
template <typename Handler>
bool Guard(QWidget* context, Handler&& handler) noexcept;

// Shows the exception being handled (inside a catch block) as an alert and
// writes it to the debug log. Never throws.
void ReportCurrentException(QWidget* context) noexcept;

// The text shown for an exception: a RuntimeException's message, a standard
// exception's description, or a general text.
QString ExceptionText(std::exception_ptr error);

template <typename Handler>
bool Guard(QWidget* context, Handler&& handler) noexcept {
    // The handler may run dialogs, during which `context` can go away.
    const QPointer<QWidget> window(context);
    try {
        handler();
        return true;
    } catch (...) {
        ReportCurrentException(window.data());
        return false;
    }
}
