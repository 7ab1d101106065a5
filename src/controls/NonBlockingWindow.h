#pragma once

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QString>

class EdgeLockLayout;
class QCloseEvent;

// The base of the windows that do not hold up their caller: the certificate
// view and the list of a key's signing requests. Their entry point, Present,
// opens one and returns at once. Such a window
//   - has a title bar only: its own buttons end it;
//   - lays its controls out at the rectangles drawn for its design size, each
//     following the edges it is locked to when the user resizes it;
//   - deletes itself when it closes, and is never the application's last
//     window: it goes with the windows it serves;
//   - ignores Escape unless it says otherwise (override reject()); closing it
//     needs no answer.
class NonBlockingWindow : public QDialog {
    Q_OBJECT
  public:
    enum class Placement {
        // A window of its own beside the others.
        Beside,
        // Over its parent's window, which takes no input while it is up.
        OverParent,
    };

    // Shows the window and brings it to the front.
    void BringToFront();

  protected:
    // Opens at `designSize`; the user may shrink it down to `minimumSize`.
    // With Placement::OverParent, `parent`'s window becomes its parent.
    NonBlockingWindow(Placement placement, QWidget* parent, const QString& title, QSize designSize,
                      QSize minimumSize);

    // Puts `control` at `design`, a rectangle of the design size, locked to
    // `locks` (see edges::).
    void Place(QWidget* control, const QRect& design, Qt::Edges locks);

    // Escape: nothing.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

  private:
    EdgeLockLayout* mLayout;
};
