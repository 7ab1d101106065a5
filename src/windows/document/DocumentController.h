#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "ui/BusyCursor.h"

class DocumentWindow;
class QEventLoopLocker;

// The one owner of the document windows as a whole: which windows are open,
// whether a keystore is being opened, the requests to open keystores that wait
// for their turn, and the order in which the windows are asked when the
// application quits. The application makes one at start; every way a keystore
// is opened (the command line, File > Open, a later launch, the system) comes
// through it, so that one keystore has one window.
//
// One rule keeps it so: a keystore is opened only while no other is being
// opened and no work holds a window (a `BusyCursor`, which tells this
// controller as its `BusyWork`). A request that comes
// meanwhile (from a password prompt's loop, or from the socket while the busy
// cursor lets events in) waits in the queue, and the queue goes on, one
// request at a time, once that opening or that work has ended. A waiting
// request then finds the window the opening made, or asks for itself.
//
// A window that is closing (closed, its deletion still to come) is no window on
// its file: a request for that file waits until the window is gone, and then
// opens the file anew. While requests wait or a keystore is being opened, the
// application does not quit for want of a window.
class DocumentController : public QObject, public BusyWork {
  public:
    // The most files that may wait to be opened at once.
    static constexpr int kMaxWaitingFiles = 256;

    DocumentController();
    // Deletes the windows that are left.
    ~DocumentController() override;
    DocumentController(const DocumentController&) = delete;
    DocumentController& operator=(const DocumentController&) = delete;

    // The document windows, oldest first, closing ones too.
    QList<DocumentWindow*> Windows() const { return mWindows; }
    // The open window other than `except` whose keystore is the file `file`
    // (whatever name the file is given by, hard links too), or nullptr.
    DocumentWindow* WindowOn(const QString& file, const DocumentWindow* except = nullptr) const;
    // As WindowOn, closing windows included: they hold their keystore until
    // they are gone.
    DocumentWindow* WindowHolding(const QString& file, const DocumentWindow* except = nullptr) const;

    // Shows a new window over a new untitled keystore. Throws when the keystore
    // cannot be made.
    void NewDocument();
    // Brings the newest open window to the front; with none, shows a new
    // untitled one, since an application without a window cannot be reached.
    // Throws when that keystore cannot be made.
    void BringForwardOrNewDocument();
    // Brings the window that shows `file` to the front, or opens `file` in a
    // new window, asking once for a password when it may be encrypted. Tells
    // the user when the file cannot be opened; "" does nothing. While another
    // keystore is being opened, work holds a window or a window on `file` is
    // closing, the request waits its turn and this returns at once.
    void OpenDocument(const QString& file);

    // A later launch's files, opened in their turn after those handed over
    // before (with none, a window is brought forward). Nothing is opened
    // inside this call. False when too many files wait already: the launch is
    // turned away and nothing of it is kept.
    bool Receive(const QStringList& files);
    // True while requests wait to be opened.
    bool RequestsWaiting() const { return !mWaiting.isEmpty(); }

    // Lets the waiting requests go on, from the event loop, once nothing stands
    // in the way; called by whatever stood in the way when it ends.
    void ResumeRequests();

    // Asks each open window in turn to close (the windows are read anew at each
    // step) and quits. Returns false, not quitting, at the first window that
    // stays open, and when a later launch handed files over meanwhile: those
    // are opened instead.
    bool Quit();

    // Work that holds a window (BusyCursor): requests wait until it has ended.
    void WorkBegins() override;
    void WorkEnds() override;

    // Called by each window itself: listed once whole, unlisted as its
    // destruction begins.
    void AddWindow(DocumentWindow* window);
    void RemoveWindow(DocumentWindow* window);

  private:
    class Opening;
    // The windows on one requested file, found in one pass over them with the
    // name looked up once: the open one, else a closing one (closed, its
    // deletion still to come) that still holds the keystore.
    struct Holders {
        DocumentWindow* open = nullptr;
        DocumentWindow* closing = nullptr;
        // Only a closing window holds it: a request waits for that to go.
        bool OnlyClosing() const { return open == nullptr && closing != nullptr; }
    };
    Holders FindHolders(const QString& file, const DocumentWindow* except) const;

    // Puts a request last in line; it is opened in its turn, from the event
    // loop.
    void Enqueue(const QStringList& files);
    void OpenNextRequest();
    // One request's files, or a window brought forward when it names none.
    // `first`: the holders of its first file, found already.
    void OpenRequestFiles(const QStringList& files, const std::optional<Holders>& first);
    // Now: the window on `file` (`holders.open`) brought forward, or `file`
    // read and shown in a new window. False, doing nothing, while the only
    // window on `file` is closing: the request waits for it to go.
    bool OpenOrBringForward(const QString& file, const Holders& holders);
    void ReadIntoNewWindow(const QString& file);
    void ShowNewWindow(DocumentWindow* window);
    // Brings `window` to the front; while Quit asks another window whether to
    // save, that question stays in front of it.
    void BringForward(DocumentWindow* window);
    bool MayOpenNow() const;
    // Holds the application's automatic quit back while requests wait or a
    // keystore is being opened.
    void KeepRunningWhileBusy();

    QList<DocumentWindow*> mWindows;
    // The requests to open keystores that wait their turn, a launch's files
    // each, and how many files they name (a request without files counts one).
    QList<QStringList> mWaiting;
    int mWaitingFiles = 0;
    // Above zero while a keystore is being opened, or a waiting request's
    // files are, one after another: never two at once.
    int mOpening = 0;
    // Above zero while work holds a window.
    int mBusyWork = 0;
    // How many launches have handed files over: a quit that sees it change
    // stops, whether those files opened anew or came forward in a window that
    // the quit had not reached yet.
    int mReceived = 0;
    // The window a quit is asking, while it asks.
    QPointer<DocumentWindow> mQuitAsking;
    bool mResumeScheduled = false;
    std::unique_ptr<QEventLoopLocker> mKeepRunning;
};
