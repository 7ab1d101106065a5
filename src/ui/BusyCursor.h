#pragma once

#include <QApplication>
#include <QEventLoop>

// The busy cursor for as long as a window cannot answer: work that holds the main thread
// (generating a key, deriving a file's keys from its password).
class BusyCursor {
  public:
    BusyCursor() {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Show it now: the work that follows does not return to the event loop.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
