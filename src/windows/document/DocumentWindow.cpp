#include "windows/document/DocumentWindow.h"

#include <QFileInfo>

#include "document/Document.h"
#include "ui/NestedLoop.h"
#include "windows/document/DocumentController.h"

DocumentWindow::DocumentWindow(DocumentController& controller)
    : DocumentWindow(controller, std::make_shared<Document>()) {}

DocumentWindow::DocumentWindow(DocumentController& controller, std::shared_ptr<Document> doc)
    : mController(controller), mDoc(std::move(doc)) {
    setWindowTitle(QStringLiteral("Untitled"));
    CreateControls();
    AddMenuHandlers();
    // Listed only once whole: a window whose keystore cannot be read never was.
    mController.AddWindow(this);
}

DocumentWindow::~DocumentWindow() {
    // mRegistrations, the last member, cuts right after this: QWidget's
    // destructor moves the focus, says `destroyed` and deletes the controls,
    // whose signals and hooks would otherwise still reach this half-destroyed
    // window.
    mController.RemoveWindow(this);
}

bool DocumentWindow::Close(bool quitting) {
    // Asked here as well as in closeEvent: a close() made while the window is
    // already in one (its own question up) reports success without asking.
    if (NestedLoop::RefuseClose(this)) {
        return false;
    }
    mQuitting = quitting;
    const bool closed = close();
    mQuitting = false;
    return closed;
}

void DocumentWindow::BringToFront() {
    // With the dialog that holds it up, if any, in front.
    NestedLoop::BringForward(this);
}

void DocumentWindow::SetTitleFromFile(const QString& file) {
    QString title = QFileInfo(file).fileName();
    if (title.endsWith(QLatin1String(".drvn"))) {
        title.chop(5);
    }
    setWindowTitle(title);
}
