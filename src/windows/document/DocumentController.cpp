#include "windows/document/DocumentController.h"

#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QEventLoopLocker>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <optional>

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

QString CouldNotOpenMessage(const QString& file, const RuntimeException& error) {
    return QStringLiteral("The keystore \"%1\" could not be opened: %2")
        .arg(QDir::toNativeSeparators(files::AbsoluteName(file)), error.Message());
}

// How many files a request counts for its bound: one without files.
int FileCount(const QStringList& files) {
    return std::max<int>(1, static_cast<int>(files.size()));
}

}  // namespace

// Counts an opening for as long as it lasts, however it ends, and lets the
// waiting requests go on when it has ended.
class DocumentController::Opening {
  public:
    explicit Opening(DocumentController& controller) : mController(controller) {
        ++mController.mOpening;
        mController.KeepRunningWhileBusy();
    }
    ~Opening() {
        --mController.mOpening;
        mController.KeepRunningWhileBusy();
        mController.ResumeRequests();
    }
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;

  private:
    DocumentController& mController;
};

DocumentController::DocumentController(std::function<void()>& workDone) : mWorkDone(workDone) {
    // Work under the busy cursor holds the requests back; its end lets them go
    // on.
    mWorkDone = [this] { ResumeRequests(); };
}

DocumentController::~DocumentController() {
    mWorkDone = nullptr;
    // Each window unlists itself as it goes.
    const QList<DocumentWindow*> windows = mWindows;
    qDeleteAll(windows);
}

void DocumentController::Add(DocumentWindow* window) {
    mWindows.append(window);
}

void DocumentController::Remove(DocumentWindow* window) {
    mWindows.removeAll(window);
    // A request may have waited for this window to be gone.
    ResumeRequests();
}

DocumentWindow* DocumentController::FindWindow(const QString& file, const DocumentWindow* except,
                                               bool closing) const {
    // The name is looked up once, not once for each window.
    struct stat wanted {};
    std::optional<bool> wantedExists;
    for (DocumentWindow* window : mWindows) {
        const QString shown =
            window == except || window->IsClosed() != closing ? QString() : window->Doc()->File();
        if (shown.isEmpty()) {
            continue;
        }
        if (!wantedExists) {
            wantedExists = ::stat(QFile::encodeName(file).constData(), &wanted) == 0;
        }
        struct stat held {};
        const bool same = *wantedExists && ::stat(QFile::encodeName(shown).constData(), &held) == 0
                              ? held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino
                              : files::SameFile(shown, file);
        if (same) {
            return window;
        }
    }
    return nullptr;
}

DocumentWindow* DocumentController::WindowOn(const QString& file, const DocumentWindow* except) const {
    return FindWindow(file, except, false);
}

DocumentWindow* DocumentController::WindowHolding(const QString& file, const DocumentWindow* except) const {
    if (DocumentWindow* window = FindWindow(file, except, false)) {
        return window;
    }
    return FindWindow(file, except, true);
}

bool DocumentController::WaitsForClosingWindow(const QString& file) const {
    return FindWindow(file, nullptr, true) != nullptr;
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
    ShowNewWindow(std::make_unique<DocumentWindow>(*this).release());
}

void DocumentController::BringForwardOrNewDocument() {
    for (auto window = mWindows.crbegin(); window != mWindows.crend(); ++window) {
        if (!(*window)->IsClosed()) {
            (*window)->BringToFront();
            return;
        }
    }
    NewDocument();
}

bool DocumentController::MayOpenNow() const {
    return mOpening == 0 && !BusyCursor::Active();
}

void DocumentController::KeepRunningWhileBusy() {
    if (mWaiting.isEmpty() && mOpening == 0) {
        mKeepRunning.reset();
    } else if (!mKeepRunning) {
        mKeepRunning = std::make_unique<QEventLoopLocker>();
    }
}

void DocumentController::Wait(const QStringList& files) {
    mWaiting.append(files);
    mWaitingFiles += FileCount(files);
    KeepRunningWhileBusy();
}

void DocumentController::OpenDocument(const QString& file) {
    if (file.isEmpty()) {
        return;
    }
    if (!MayOpenNow()) {
        // Asked for from inside another opening's prompt, or while work holds
        // a window: its turn comes when that has ended.
        if (!BringForwardWindowOn(file)) {
            Wait({file});
        }
        return;
    }
    if (!OpenOrBringForward(file)) {
        Wait({file});
    }
}

bool DocumentController::OpenOrBringForward(const QString& file) {
    if (BringForwardWindowOn(file)) {
        return true;
    }
    if (WaitsForClosingWindow(file)) {
        return false;
    }
    const Opening opening(*this);
    ReadIntoNewWindow(file);
    return true;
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
    const auto show = [this, &file](const QString& password) {
        auto window = std::make_unique<DocumentWindow>(*this, std::make_shared<Document>(file, password));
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
    if (mWaitingFiles + FileCount(files) > kMaxWaitingFiles) {
        qCWarning(lcDravon) << "a launch's" << files.size() << "files were turned away:" << mWaitingFiles
                            << "wait already";
        return false;
    }
    Wait(files);
    ++mReceived;
    ResumeRequests();
    return true;
}

void DocumentController::ResumeRequests() {
    if (mResumeScheduled || mWaiting.isEmpty()) {
        return;
    }
    // From the event loop: never inside the socket's handler, nor inside the
    // code that let the requests go on.
    mResumeScheduled = true;
    QTimer::singleShot(0, qApp, [this, alive = std::weak_ptr<bool>(mAlive)] {
        if (alive.expired()) {
            return;
        }
        mResumeScheduled = false;
        OpenNextRequest();
    });
}

void DocumentController::OpenNextRequest() {
    // Whatever stands in the way resumes the requests when it ends: the
    // opening, the work, the window that is closing.
    if (mWaiting.isEmpty() || !MayOpenNow() ||
        (!mWaiting.constFirst().isEmpty() && WaitsForClosingWindow(mWaiting.constFirst().constFirst()))) {
        return;
    }
    const QStringList files = mWaiting.takeFirst();
    mWaitingFiles -= FileCount(files);
    const Opening opening(*this);
    OpenRequestFiles(files);
}

void DocumentController::OpenRequestFiles(const QStringList& files) {
    for (qsizetype i = 0; i < files.size(); ++i) {
        bool done = true;
        Guard(nullptr, [&] { done = OpenOrBringForward(files.at(i)); });
        if (!done) {
            // Its window is closing: this file and those after it wait first
            // in line until that window is gone.
            const QStringList rest = files.mid(i);
            mWaiting.prepend(rest);
            mWaitingFiles += FileCount(rest);
            return;
        }
    }
    if (files.isEmpty()) {
        // Launched again without a file: the user is looking for a window.
        Guard(nullptr, [this] { BringForwardOrNewDocument(); });
    }
}

bool DocumentController::Quit() {
    // The windows are read anew at each step: while a window asks its
    // question, the user may close or open others.
    QList<QPointer<DocumentWindow>> asked;
    const auto nextWindow = [this, &asked]() -> DocumentWindow* {
        for (DocumentWindow* window : std::as_const(mWindows)) {
            if (!window->IsClosed() && !asked.contains(window)) {
                return window;
            }
        }
        return nullptr;
    };
    // A later launch that hands files over while the windows are asked was
    // told they were taken: they stay open (or are opened) rather than closed
    // by this quit, which stops there.
    const int received = mReceived;
    while (DocumentWindow* window = nextWindow()) {
        if (mReceived != received) {
            ResumeRequests();
            return false;
        }
        asked.append(window);
        if (!window->Close(true)) {
            return false;
        }
    }
    if (mReceived != received || RequestsWaiting()) {
        ResumeRequests();
        return false;
    }
    QCoreApplication::quit();
    return true;
}
