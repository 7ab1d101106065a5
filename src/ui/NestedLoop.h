#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QCloseEvent;

// A window is never closed or destroyed while a sheet, message, prompt or file
// dialog of its own runs its event loop: the code around that loop still uses
// the window (and the dialog, which is often on that code's stack). Whatever
// runs such a loop on behalf of a window holds a NestedLoop for as long as it
// runs, and every way a window closes asks NestedLoop::RefuseClose first: a
// window that is held up stays open and is brought forward with the dialog in
// front.
//
// A loop holds up the window of its owner and every window that window belongs
// to: its Qt parent's window, and the window named by SetOwner for windows that
// stand on their own but go with another (a certificate view goes with its
// keystore's window).
class NestedLoop {
  public:
    // `dialog` runs its loop on behalf of `owner` (nullptr: the application's
    // own, holding up no window). `dialog` may be nullptr where the loop has
    // no window of its own to bring forward.
    explicit NestedLoop(QWidget* owner, QWidget* dialog = nullptr);
    ~NestedLoop();
    NestedLoop(const NestedLoop&) = delete;
    NestedLoop& operator=(const NestedLoop&) = delete;

    // True while a loop runs on behalf of `window` or of a window that
    // belongs to it.
    static bool HoldsUp(const QWidget* window);
    // Brings `window` forward, and in front of it the newest dialog that holds
    // it up.
    static void BringForward(QWidget* window);
    // Every way a window closes asks this first. While `window` is held up,
    // ignores `event` (when there is one), brings the window forward with its
    // dialog in front and answers true: the window stays open. False when
    // nothing holds it up.
    static bool RefuseClose(QWidget* window, QCloseEvent* event = nullptr);
    // The newest loop runs `dialog`: for what makes its dialog only once the
    // loop holds the window up (the standard dialogs of Services).
    static void SetDialog(QWidget* dialog);
    // `window` goes with `owner`: a loop of `window` holds `owner` up too.
    static void SetOwner(QWidget* window, QWidget* owner);

  private:
    bool Holds(const QWidget* window) const;

    QList<QPointer<QWidget>> mHeld;
    QPointer<QWidget> mDialog;
};
