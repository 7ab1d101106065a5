#pragma once

// Header only: it needs QtWidgets, which only the widget test programs link.

#include <QLatin1String>
#include <QPushButton>
#include <QWidget>

namespace testsupport {

// The push button of that object name inside `window`; null when it has none.
inline QPushButton* Button(QWidget* window, const char* name) {
    return window->findChild<QPushButton*>(QLatin1String(name));
}

// Clicks the push button of that object name inside `window`.
inline void Press(QWidget* window, const char* name) {
    Button(window, name)->click();
}

}  // namespace testsupport
