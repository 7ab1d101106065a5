#include "windows/document/DocumentWindow.h"

#include <QDir>
#include <QFileInfo>

#include "document/Document.h"
#include "platform/core/DebugLog.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "ui/NestedLoop.h"
#include "ui/Services.h"
#include "windows/prompts/PasswordPrompt.h"

namespace {

QList<DocumentWindow*>& OpenWindows() {
    static QList<DocumentWindow*> windows;
    return windows;
}

// The files OpenDocument is opening now, and the requests waiting for them.
QStringList& BeingOpened() {
    static QStringList files;
    return files;
}

QStringList& WaitingForOpening() {
    static QStringList files;
    return files;
}

QString CouldNotOpenMessage(const QString& file, const RuntimeException& error) {
    return QStringLiteral("The keystore \"%1\" could not be opened: %2")
        .arg(QDir::toNativeSeparators(files::AbsoluteName(file)), error.Message());
}

}  // namespace

DocumentWindow::DocumentWindow() : DocumentWindow(std::make_shared<Document>()) {}

DocumentWindow::DocumentWindow(std::shared_ptr<Document> doc) : mDoc(std::move(doc)) {
    setWindowTitle(QStringLiteral("Untitled"));
    CreateControls();
    AddMenuHandlers();
    // Listed only once whole: a window whose keystore cannot be read never was.
    OpenWindows().append(this);
}

DocumentWindow::~DocumentWindow() {
    OpenWindows().removeAll(this);
}

QList<DocumentWindow*> DocumentWindow::Windows() {
    return OpenWindows();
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
    show();
    raise();
    activateWindow();
}

void DocumentWindow::NewDocument() {
    auto window = std::make_unique<DocumentWindow>();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->BringToFront();
    window.release();  // from here on the window deletes itself when it closes
}

bool DocumentWindow::BringForwardWindowOf(const QString& file) {
    // One file is one window, whatever name it is opened by (hard links too).
    for (DocumentWindow* window : Windows()) {
        const QString shown = window->mDoc->File();
        if (!shown.isEmpty() && files::SameFile(shown, file)) {
            window->BringToFront();
            return true;
        }
    }
    return false;
}

bool DocumentWindow::IsOpening() {
    return !BeingOpened().isEmpty();
}

void DocumentWindow::OpenDocument(const QString& file) {
    if (file.isEmpty() || BringForwardWindowOf(file)) {
        return;
    }
    // The password prompt runs a loop of its own, during which the same
    // keystore may be asked for again (another launch, the system): that
    // request waits for this one.
    for (const QString& opening : BeingOpened()) {
        if (files::SameFile(opening, file)) {
            WaitingForOpening().append(file);
            return;
        }
    }
    BeingOpened().append(file);
    // The requests that waited for this opening, taken out of the list.
    const auto waiters = [&file] {
        BeingOpened().removeOne(file);
        QStringList same;
        QStringList& waiting = WaitingForOpening();
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (files::SameFile(*it, file)) {
                same.append(*it);
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
        return same;
    };
    try {
        Open(file);
    } catch (...) {
        waiters();
        throw;
    }
    // Each finds the window now, or, when this opening came to nothing, opens
    // the file itself.
    for (const QString& other : waiters()) {
        OpenDocument(other);
    }
}

void DocumentWindow::Open(const QString& file) {
    // A file that cannot be opened whatever the password is said so, naming it;
    // only a file that may be encrypted asks for a password.
    try {
        Document::CheckCanOpen(file);
    } catch (const RuntimeException& e) {
        Services::Get().MessageBox(nullptr, e.Message());
        return;
    }
    if (!Document::MayBeEncrypted(file)) {
        try {
            Show(std::make_shared<Document>(file, QString()), file);
        } catch (const IOException& e) {
            // Already a whole sentence that names the keystore.
            Services::Get().MessageBox(nullptr, e.Message());
        } catch (const RuntimeException& e) {
            Services::Get().MessageBox(nullptr, CouldNotOpenMessage(file, e));
        }
        return;
    }
    const QString password = PasswordPrompt::AskForPassword(nullptr);
    // Looked at again: a window may have opened the file while the prompt was up.
    if (password.isEmpty() || BringForwardWindowOf(file)) {
        return;
    }
    try {
        Show(std::make_shared<Document>(file, password), file);
    } catch (const UnsupportedFormatException& e) {
        // Read with the password, but a keystore of a newer version (or no
        // keystore at all): the reason, as for a file without a password.
        Services::Get().MessageBox(nullptr, CouldNotOpenMessage(file, e));
    } catch (const IOException& e) {
        // What the file system or the name refused once the password was
        // known (a name the engine cannot keep, a lock another process took
        // meanwhile): its own words, which a wrong password never gives.
        Services::Get().MessageBox(nullptr, e.Message());
    } catch (const std::exception& e) {
        // A wrong password and a file that is no database look alike, so the
        // reason is only logged. A window made by this attempt is gone by now.
        qCDebug(lcDravon) << "opening" << file << "failed:" << e.what();
        Services::Get().MessageBox(
            nullptr, QStringLiteral(
                         "Unable to open keystore. It may not be a keystore or the password is incorrect."));
    }
}

void DocumentWindow::Show(const std::shared_ptr<Document>& doc, const QString& file) {
    auto window = std::make_unique<DocumentWindow>(doc);
    window->SetTitleFromFile(file);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->BringToFront();
    window.release();  // from here on the window deletes itself when it closes
}

void DocumentWindow::SetTitleFromFile(const QString& file) {
    QString title = QFileInfo(file).fileName();
    if (title.endsWith(QLatin1String(".drvn"))) {
        title.chop(5);
    }
    setWindowTitle(title);
}
