#include "windows/DocumentWindow.h"

#include <QDir>
#include <QFileInfo>

#include "controls/DebugLog.h"
#include "controls/Services.h"
#include "document/Document.h"
#include "platform/database/SQLiteDatabase.h"
#include "windows/PasswordPrompt.h"

namespace {

QList<DocumentWindow*>& OpenWindows() {
    static QList<DocumentWindow*> windows;
    return windows;
}

// Two names of one file compare equal: links and "." or ".." are resolved.
QString CanonicalPath(const QString& file) {
    const QFileInfo info(file);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

DocumentWindow::DocumentWindow() : DocumentWindow(std::make_shared<Document>()) {}

DocumentWindow::DocumentWindow(std::shared_ptr<Document> doc) : mDoc(std::move(doc)) {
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
    const QString path = CanonicalPath(file);
    for (DocumentWindow* window : Windows()) {
        const QString shown = window->mDoc->File();
        if (!shown.isEmpty() && CanonicalPath(shown) == path) {
            window->BringToFront();
            return;
        }
    }

    auto database = std::make_shared<SQLiteDatabase>();
    database->SetDatabaseFile(file);
    if (TryOpen(database, file)) {
        return;
    }
    const QString password = PasswordPrompt::AskForPassword(nullptr);
    if (password.isEmpty()) {
        return;
    }
    database->SetEncryptionKey(QStringLiteral("aes256:") + password);
    if (TryOpen(database, file)) {
        return;
    }
    Services::Get().MessageBox(
        nullptr,
        QStringLiteral("Unable to open keystore. It may not be a keystore or the password is incorrect."));
}

bool DocumentWindow::TryOpen(const std::shared_ptr<SQLiteDatabase>& database, const QString& file) {
    try {
        database->Connect();
        auto window = std::make_unique<DocumentWindow>(std::make_shared<Document>(database));
        window->SetTitleFromFile(file);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->BringToFront();
        window.release();  // from here on the window deletes itself when it closes
        return true;
    } catch (const std::exception& e) {
        // Every failure leads to the same question, so the reason is only logged.
        // A window made by this attempt is gone with `window` by now.
        qCDebug(lcDravon) << "opening" << file << "failed:" << e.what();
        return false;
    }
}

void DocumentWindow::SetTitleFromFile(const QString& file) {
    QString title = QFileInfo(file).fileName();
    if (title.endsWith(QLatin1String(".drvn"))) {
        title.chop(5);
    }
    setWindowTitle(title);
}
