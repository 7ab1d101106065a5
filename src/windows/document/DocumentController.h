#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class DocumentWindow;

// The one owner of the document windows as a whole: which windows are open,
// whether a keystore is being opened, the requests to open keystores that wait
// for their turn, and the order in which the windows are asked when the
// application quits. Every way a keystore is opened (the command line, File >
// Open, a later launch, the system) comes through here, so that one keystore
// has one window.
//
// One rule keeps it so: a keystore is opened only while no other is being
// opened and no work holds a window (`BusyCursor`). A request that comes
// meanwhile (from a password prompt's loop, or from the socket while the busy
// cursor lets events in) waits in the queue, and the queue goes on, one
// request at a time, once that opening or that work has ended. A waiting
// request then finds the window the opening made, or asks for itself.
class DocumentController {
  public:
    // The most files that may wait to be opened at once.
    static constexpr int kMaxWaitingFiles = 256;

    // The open document windows, oldest first.
    static QList<DocumentWindow*> Windows();
    // The window other than `except` whose keystore is the file `file`
    // (whatever name the file is given by, hard links too), or nullptr.
    static DocumentWindow* WindowOn(const QString& file, const DocumentWindow* except = nullptr);

    // Shows a new window over a new untitled keystore. Throws when the keystore
    // cannot be made.
    static void NewDocument();
    // Brings the window that shows `file` to the front, or opens `file` in a
    // new window, asking once for a password when it may be encrypted. Tells
    // the user when the file cannot be opened; "" does nothing. While another
    // keystore is being opened or work holds a window, the request waits its
    // turn and this returns at once.
    static void OpenDocument(const QString& file);
    // True while a keystore is being opened (its prompt or message up).
    static bool IsOpening();

    // A later launch's files, opened in their turn after those handed over
    // before (with none, a window is brought forward). Nothing is opened
    // inside this call. False when too many files wait already: the launch is
    // turned away and nothing of it is kept.
    static bool Receive(const QStringList& files);
    // True while requests wait to be opened.
    static bool RequestsWaiting();

    // Lets the waiting requests go on, from the event loop, once nothing stands
    // in the way; called by whatever stood in the way when it ends.
    static void ResumeRequests();

    // Asks each window in turn to close (the windows are read anew at each
    // step) and quits; stops, and returns false, at the first window that
    // stays open.
    static bool Quit();

  private:
    friend class DocumentWindow;
    // A window is listed once whole, and unlisted when it goes.
    static void Add(DocumentWindow* window);
    static void Remove(DocumentWindow* window);

    static void OpenNextRequest();
    // One request's files, or a window brought forward when it names none.
    static void OpenRequestFiles(const QStringList& files);
    // The window on `file` brought forward, or `file` read and shown in a
    // new window.
    static void OpenOrBringForward(const QString& file);
    static void ReadIntoNewWindow(const QString& file);
    static void ShowNewWindow(DocumentWindow* window);
    static bool BringForwardWindowOn(const QString& file);
    static bool MayOpenNow();
};
