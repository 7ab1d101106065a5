#pragma once

// Header only: it needs Qt Widgets, which the lower test programs do not link.

#include <gtest/gtest.h>
#include <QApplication>
#include <QRect>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <vector>

namespace testsupport {

// Where a control of a window stands, by its object name, in the window's
// coordinates.
struct Place {
    const char* name;
    QRect rect;
};

// Checks that each control stands where its place says.
inline void ExpectPlaces(const QWidget* window, const std::vector<Place>& places) {
    for (const Place& place : places) {
        const QWidget* control = window->findChild<QWidget*>(QLatin1String(place.name));
        ASSERT_NE(control, nullptr) << place.name;
        const QRect at(control->mapTo(window, QPoint(0, 0)), control->size());
        EXPECT_EQ(at, place.rect) << place.name;
    }
}

// Focuses the control named first in `order`, then presses Tab once for each
// further name, and gives the names of the controls the focus went through.
inline QStringList WalkTabs(const QWidget* window, const QStringList& order) {
    window->findChild<QWidget*>(order.constFirst())->setFocus();
    QStringList walked{QApplication::focusWidget()->objectName()};
    for (qsizetype step = 1; step < order.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked.append(QApplication::focusWidget()->objectName());
    }
    return walked;
}

}  // namespace testsupport
