#include "controls/NonBlockingWindow.h"

#include <QCloseEvent>

#include "controls/EdgeLockLayout.h"
#include "ui/NestedLoop.h"

namespace {

QWidget* ParentFor(NonBlockingWindow::Placement placement, QWidget* parent) {
    return placement == NonBlockingWindow::Placement::OverParent && parent != nullptr ? parent->window()
                                                                                      : nullptr;
}

}  // namespace

NonBlockingWindow::NonBlockingWindow(Placement placement, QWidget* parent, const QString& title,
                                     QSize designSize, QSize minimumSize)
    // No minimise, maximise or close box: the window's own buttons end it.
    : QDialog(ParentFor(placement, parent), (placement == Placement::Beside ? Qt::Window : Qt::Dialog) |
                                                Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowModality(placement == Placement::OverParent ? Qt::WindowModal : Qt::NonModal);
    setMinimumSize(minimumSize);
    setMaximumSize(32000, 32000);
    mLayout = new EdgeLockLayout(this, designSize);
    resize(designSize);
}

void NonBlockingWindow::BringToFront() {
    show();
    raise();
    activateWindow();
}

void NonBlockingWindow::Place(QWidget* control, const QRect& design, Qt::Edges locks) {
    mLayout->AddWidget(control, design, locks);
}

void NonBlockingWindow::reject() {}

void NonBlockingWindow::closeEvent(QCloseEvent* event) {
    // Never closed under a dialog of its own: it comes forward instead.
    if (NestedLoop::RefuseClose(this, event)) {
        return;
    }
    // QDialog would ask reject() first, which may not close.
    event->accept();
}
