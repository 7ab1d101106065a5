#include "windows/document/DocumentController.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "document/Document.h"
#include "platform/core/DebugLog.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "ui/BusyCursor.h"
#include "ui/Guard.h"
#include "ui/Services.h"
#include "windows/document/DocumentWindow.h"
#include "windows/prompts/PasswordPrompt.h"

namespace {

struct State {
    State() {
        // Work under the busy cursor holds the requests back; its end lets
        // them go on.
        BusyCursor::WhenDone() = [] { DocumentController::ResumeRequests(); };
    }

    QList<DocumentWindow*> windows;
    // The requests to open keystores that wait their turn, a launch's files
    // each, and how many files they name (a request without files counts one).
    QList<QStringList> waiting;
    int waitingFiles = 0;
    // Above zero while a keystore is being opened, or a waiting request's
    // files are, one after another: never two at once.
    int opening = 0;
    bool resumeScheduled = false;
};

State& The() {
    static State state;
    return state;
}

QString CouldNotOpenMessage(const QString& file, const RuntimeException& error) {
    return QStringLiteral("The keystore \"%1\" could not be opened: %2")
        .arg(QDir::toNativeSeparators(files::AbsoluteName(file)), error.Message());
}

// Counts an opening for as long as it lasts, however it ends.
class Opening {
  public:
    Opening() { ++The().opening; }
    ~Opening() { --The().opening; }
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;
};

// Lets the waiting requests go on when the scope is left, however it is left.
struct ResumeAtEnd {
    ResumeAtEnd() = default;
    ~ResumeAtEnd() { DocumentController::ResumeRequests(); }
    ResumeAtEnd(const ResumeAtEnd&) = delete;
    ResumeAtEnd& operator=(const ResumeAtEnd&) = delete;
};

}  // namespace

QList<DocumentWindow*> DocumentController::Windows() {
    return The().windows;
}

void DocumentController::Add(DocumentWindow* window) {
    The().windows.append(window);
}

void DocumentController::Remove(DocumentWindow* window) {
    The().windows.removeAll(window);
}

DocumentWindow* DocumentController::WindowOn(const QString& file, const DocumentWindow* except) {
    for (DocumentWindow* window : The().windows) {
        const QString shown = window->Doc()->File();
        if (window != except && !shown.isEmpty() && files::SameFile(shown, file)) {
            return window;
        }
    }
    return nullptr;
}

bool DocumentController::BringForwardWindowOn(const QString& file) {
    DocumentWindow* window = WindowOn(file);
    if (window == nullptr) {
        return false;
    }
    window->BringToFront();
    return true;
}

void DocumentController::ShowNewWindow(DocumentWindow* window) {
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->BringToFront();  // from here on the window deletes itself when it closes
}

void DocumentController::NewDocument() {
    ShowNewWindow(std::make_unique<DocumentWindow>().release());
}

bool DocumentController::IsOpening() {
    return The().opening > 0;
}

bool DocumentController::MayOpenNow() {
    return The().opening == 0 && !BusyCursor::Active();
}

void DocumentController::OpenDocument(const QString& file) {
    if (file.isEmpty() || BringForwardWindowOn(file)) {
        return;
    }
    if (!MayOpenNow()) {
        // Asked for from inside another opening's prompt, or while work holds
        // a window: its turn comes when that has ended.
        The().waiting.append(QStringList{file});
        ++The().waitingFiles;
        return;
    }
    OpenOrBringForward(file);
}

void DocumentController::OpenOrBringForward(const QString& file) {
    if (BringForwardWindowOn(file)) {
        return;
    }
    const ResumeAtEnd resume;
    const Opening opening;
    ReadIntoNewWindow(file);
}

void DocumentController::ReadIntoNewWindow(const QString& file) {
    // A file that cannot be opened whatever the password is said so, naming it;
    // only a file that may be encrypted asks for a password.
    try {
        Document::CheckCanOpen(file);
    } catch (const RuntimeException& e) {
        Services::Get().MessageBox(nullptr, e.Message());
        return;
    }
    const auto show = [&file](const QString& password) {
        auto window = std::make_unique<DocumentWindow>(std::make_shared<Document>(file, password));
        window->SetTitleFromFile(file);
        ShowNewWindow(window.release());
    };
    if (!Document::MayBeEncrypted(file)) {
        try {
            show(QString());
        } catch (const IOException& e) {
            // Already a whole sentence that names the keystore.
            Services::Get().MessageBox(nullptr, e.Message());
        } catch (const RuntimeException& e) {
            Services::Get().MessageBox(nullptr, CouldNotOpenMessage(file, e));
        }
        return;
    }
    const QString password = PasswordPrompt::AskForPassword(nullptr);
    // Looked at again: a window that was busy saving may have put its keystore
    // under this name while the prompt was up.
    if (password.isEmpty() || BringForwardWindowOn(file)) {
        return;
    }
    try {
        show(password);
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

bool DocumentController::Receive(const QStringList& files) {
    State& state = The();
    const int count = std::max<int>(1, static_cast<int>(files.size()));
    if (state.waitingFiles + count > kMaxWaitingFiles) {
        qCWarning(lcDravon) << "a launch's" << files.size() << "files were turned away:" << state.waitingFiles
                            << "wait already";
        return false;
    }
    state.waiting.append(files);
    state.waitingFiles += count;
    ResumeRequests();
    return true;
}

bool DocumentController::RequestsWaiting() {
    return !The().waiting.isEmpty();
}

void DocumentController::ResumeRequests() {
    State& state = The();
    if (state.resumeScheduled || state.waiting.isEmpty()) {
        return;
    }
    // From the event loop: never inside the socket's handler, nor inside the
    // code that let the requests go on.
    state.resumeScheduled = true;
    QTimer::singleShot(0, qApp, [] {
        The().resumeScheduled = false;
        OpenNextRequest();
    });
}

void DocumentController::OpenNextRequest() {
    State& state = The();
    // Whatever stands in the way resumes the requests when it ends.
    if (state.waiting.isEmpty() || !MayOpenNow()) {
        return;
    }
    const QStringList files = state.waiting.takeFirst();
    state.waitingFiles -= std::max<int>(1, static_cast<int>(files.size()));
    const ResumeAtEnd resume;
    const Opening opening;
    OpenRequestFiles(files);
}

void DocumentController::OpenRequestFiles(const QStringList& files) {
    for (const QString& file : files) {
        Guard(nullptr, [&] { OpenOrBringForward(file); });
    }
    if (files.isEmpty()) {
        // Launched again without a file: the user is looking for a window.
        if (The().windows.isEmpty()) {
            Guard(nullptr, [] { NewDocument(); });
        } else {
            The().windows.last()->BringToFront();
        }
    }
}

bool DocumentController::Quit() {
    // The windows are read anew at each step: while a window asks its
    // question, the user may close or open others.
    QList<QPointer<DocumentWindow>> asked;
    const auto nextWindow = [&asked]() -> DocumentWindow* {
        for (DocumentWindow* window : The().windows) {
            if (!window->IsClosed() && !asked.contains(window)) {
                return window;
            }
        }
        return nullptr;
    };
    while (DocumentWindow* window = nextWindow()) {
        asked.append(window);
        if (!window->Close(true)) {
            return false;
        }
    }
    QCoreApplication::quit();
    return true;
}
