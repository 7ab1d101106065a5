#pragma once

#include <QApplication>
#include <QEventLoop>
#include <functional>

// The busy cursor for as long as a window cannot answer: work that holds the main thread
// (generating a key, deriving a file's keys from its password).
//
// Events other than the user's still arrive while it shows (so that it shows at all): what
// they would start (a keystore handed over by a later launch, say) waits until Active() is
// false, and goes on from WhenDone.
class BusyCursor {
  public:
    BusyCursor() {
        ++Count();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Show it now: the work that follows does not return to the event loop.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ~BusyCursor() {
        QApplication::restoreOverrideCursor();
        if (--Count() == 0 && WhenDone()) {
            WhenDone()();
        }
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

    // True while work holds the main thread.
    static bool Active() { return Count() > 0; }
    // Called when the last busy cursor goes: what waited for the work goes on.
    static std::function<void()>& WhenDone() {
        static std::function<void()> done;
        return done;
    }

  private:
    static int& Count() {
        static int count = 0;
        return count;
    }
};
