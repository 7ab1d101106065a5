#include "windows/document/DocumentWindow.h"

#include <QDir>
#include <QFileInfo>

#include "document/Document.h"
#include "platform/core/DebugLog.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "ui/Services.h"
#include "windows/prompts/PasswordPrompt.h"

namespace {

QList<DocumentWindow*>& OpenWindows() {
    static QList<DocumentWindow*> windows;
    return windows;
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

void DocumentWindow::OpenDocument(const QString& file) {
    if (file.isEmpty()) {
        return;
    }
    // One file is one window, whatever name it is opened by (hard links too).
    for (DocumentWindow* window : Windows()) {
        const QString shown = window->mDoc->File();
        if (!shown.isEmpty() && files::SameFile(shown, file)) {
            window->BringToFront();
            return;
        }
    }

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
        } catch (const RuntimeException& e) {
            Services::Get().MessageBox(nullptr, CouldNotOpenMessage(file, e));
        }
        return;
    }
    const QString password = PasswordPrompt::AskForPassword(nullptr);
    if (password.isEmpty()) {
        return;
    }
    try {
        Show(std::make_shared<Document>(file, password), file);
    } catch (const UnsupportedFormatException& e) {
        // Read with the password, but a keystore of a newer version (or no
        // keystore at all): the reason, as for a file without a password.
        Services::Get().MessageBox(nullptr, CouldNotOpenMessage(file, e));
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
