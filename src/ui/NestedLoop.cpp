/*
 * Keeps a process-wide stack of the NestedLoop objects alive now; each records at construction the
 * chain of windows it holds up, and the static queries walk that stack. A loop counts from its
 * construction to its destruction, so it must outlive the event loop it guards.
 */
#include "ui/NestedLoop.h"

#include <QCloseEvent>
#include <QVariant>
#include <algorithm>

namespace {

constexpr char kOwnerProperty[] = "dravonOwner";

// The loops running now, innermost last.
QList<NestedLoop*>& Running() {
    static QList<NestedLoop*> loops;
    return loops;
}

QWidget* OwnerOf(const QWidget* window) {
    if (QWidget* parent = window->parentWidget()) {
        return parent->window();
    }
    // A window with a Qt parent follows that parent's window; a top-level one follows the SetOwner
    // property, whose QPointer turns null once the owner is deleted, which ends the chain.
    return window->property(kOwnerProperty).value<QPointer<QWidget>>().data();
}

}  // namespace

NestedLoop::NestedLoop(QWidget* owner, QWidget* dialog) : mDialog(dialog) {
    // Climbs owner windows until none is left; the contains check stops a cycle, so A owned by B
    // owned by A holds A and B once each.
    for (QWidget* window = owner != nullptr ? owner->window() : nullptr;
         window != nullptr && !mHeld.contains(window); window = OwnerOf(window)) {
        mHeld.append(window);
    }
    Running().append(this);
}

NestedLoop::~NestedLoop() {
    Running().removeOne(this);
}

bool NestedLoop::HoldsUp(const QWidget* window) {
    return std::any_of(Running().cbegin(), Running().cend(),
                       [window](const NestedLoop* loop) { return loop->Holds(window); });
}

void NestedLoop::BringForward(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    // Newest loop first, and only the first holding loop with a live dialog counts, so the
    // innermost dialog ends in front.
    for (auto loop = Running().crbegin(); loop != Running().crend(); ++loop) {
        if ((*loop)->Holds(window) && !(*loop)->mDialog.isNull()) {
            QWidget* dialog = (*loop)->mDialog->window();
            dialog->raise();
            dialog->activateWindow();
            return;
        }
    }
}

bool NestedLoop::RefuseClose(QWidget* window, QCloseEvent* event) {
    if (!HoldsUp(window)) {
        return false;
    }
    if (event != nullptr) {
        event->ignore();
    }
    BringForward(window);
    return true;
}

void NestedLoop::SetDialog(QWidget* dialog) {
    if (!Running().isEmpty()) {
        Running().constLast()->mDialog = dialog;
    }
}

bool NestedLoop::Holds(const QWidget* window) const {
    return std::any_of(mHeld.cbegin(), mHeld.cend(),
                       [window](const QPointer<QWidget>& held) { return held.data() == window; });
}

void NestedLoop::SetOwner(QWidget* window, QWidget* owner) {
    window->setProperty(kOwnerProperty, QVariant::fromValue(QPointer<QWidget>(owner)));
}
