#pragma once

#include <QApplication>
#include <QEventLoop>

// Whoever must hold back what arrives while work holds the main thread (the
// document windows' controller): told when such work begins and when it ends.
// Work may nest; each beginning is followed by one end.
class BusyWork {
  public:
    virtual void WorkBegins() = 0;
    virtual void WorkEnds() = 0;

  protected:
    ~BusyWork() = default;
};

// The busy cursor for as long as a window cannot answer: work that holds the main thread
// (generating a key, deriving a file's keys from its password).
//
// Events other than the user's still arrive while it shows (so that it shows at all): what
// they would start (a keystore handed over by a later launch, say) is held back by the
// `BusyWork` this cursor tells, until the work has ended.
class BusyCursor {
  public:
    // `work` is told of the work's beginning and end; nullptr where nothing
    // waits for it. It outlives the cursor.
    explicit BusyCursor(BusyWork* work) : mWork(work) {
        // Told first: the events let in below must find the work under way.
        if (mWork != nullptr) {
            mWork->WorkBegins();
        }
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Show it now: the work that follows does not return to the event loop.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ~BusyCursor() {
        QApplication::restoreOverrideCursor();
        if (mWork != nullptr) {
            mWork->WorkEnds();
        }
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

  private:
    BusyWork* mWork;
};
