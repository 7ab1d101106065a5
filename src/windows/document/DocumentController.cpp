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
#include "ui/Guard.h"
#include "ui/NestedLoop.h"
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

DocumentController::DocumentController() = default;

DocumentController::~DocumentController() {
    // Each window unlists itself as it goes.
    const QList<DocumentWindow*> windows = mWindows;
    qDeleteAll(windows);
}

void DocumentController::AddWindow(DocumentWindow* window) {
    mWindows.append(window);
}

void DocumentController::RemoveWindow(DocumentWindow* window) {
    mWindows.removeAll(window);
    // A request may have waited for this window to be gone.
    ResumeRequests();
}

void DocumentController::WorkBegins() {
    ++mBusyWork;
}

void DocumentController::WorkEnds() {
    if (--mBusyWork == 0) {
        ResumeRequests();
    }
}

DocumentController::Holders DocumentController::FindHolders(const QString& file,
                                                            const DocumentWindow* except) const {
    // The name is looked up once, not once for each window, and only when a
    // window has a keystore file to compare it with.
    struct stat wanted {};
    std::optional<bool> wantedExists;
    // Where the name leads, for a file that does not exist (yet); "" when the
    // system cannot follow it, which matches nothing. Found once as well.
    std::optional<QString> wantedPlace;
    const auto same = [&](const QString& shown) {
        if (!wantedExists) {
            wantedExists = ::stat(QFile::encodeName(file).constData(), &wanted) == 0;
        }
        struct stat held {};
        if (*wantedExists && ::stat(QFile::encodeName(shown).constData(), &held) == 0) {
            return held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino;
        }
        // As files::SameFile compares names of a file that does not exist.
        if (!wantedPlace) {
            wantedPlace = files::UnreachableReason(file).isEmpty() ? files::LinkedPath(file) : QString();
        }
        return !wantedPlace->isEmpty() && files::UnreachableReason(shown).isEmpty() &&
               files::LinkedPath(shown) == *wantedPlace;
    };
    Holders holders;
    for (DocumentWindow* window : mWindows) {
        const bool closing = window->IsClosed();
        if (window == except || (closing && holders.closing != nullptr)) {
            continue;
        }
        const QString shown = window->Doc()->File();
        if (shown.isEmpty() || !same(shown)) {
            continue;
        }
        if (!closing) {
            holders.open = window;
            return holders;
        }
        holders.closing = window;
    }
    return holders;
}

DocumentWindow* DocumentController::WindowOn(const QString& file, const DocumentWindow* except) const {
    return FindHolders(file, except).open;
}

DocumentWindow* DocumentController::WindowHolding(const QString& file, const DocumentWindow* except) const {
    const Holders holders = FindHolders(file, except);
    return holders.open != nullptr ? holders.open : holders.closing;
}

void DocumentController::BringForward(DocumentWindow* window) {
    window->BringToFront();
    // A quit's question is what the user is answering: a window that comes
    // forward meanwhile (a later launch's) stays behind it.
    if (!mQuitAsking.isNull() && mQuitAsking.data() != window) {
        NestedLoop::BringForward(mQuitAsking);
    }
}

void DocumentController::ShowNewWindow(DocumentWindow* window) {
    window->setAttribute(Qt::WA_DeleteOnClose);
    BringForward(window);  // from here on the window deletes itself when it closes
}

void DocumentController::NewDocument() {
    ShowNewWindow(std::make_unique<DocumentWindow>(*this).release());
}

void DocumentController::BringForwardOrNewDocument() {
    for (auto window = mWindows.crbegin(); window != mWindows.crend(); ++window) {
        if (!(*window)->IsClosed()) {
            BringForward(*window);
            return;
        }
    }
    NewDocument();
}

bool DocumentController::MayOpenNow() const {
    return mOpening == 0 && mBusyWork == 0;
}

void DocumentController::KeepRunningWhileBusy() {
    if (mWaiting.isEmpty() && mOpening == 0) {
        mKeepRunning.reset();
    } else if (!mKeepRunning) {
        mKeepRunning = std::make_unique<QEventLoopLocker>();
    }
}

void DocumentController::Enqueue(const QStringList& files) {
    mWaiting.append(files);
    mWaitingFiles += FileCount(files);
    KeepRunningWhileBusy();
}

void DocumentController::OpenDocument(const QString& file) {
    if (file.isEmpty()) {
        return;
    }
    const Holders holders = FindHolders(file, nullptr);
    if (!MayOpenNow()) {
        // Asked for from inside another opening's prompt, or while work holds
        // a window: its turn comes when that has ended.
        if (holders.open != nullptr) {
            BringForward(holders.open);
        } else {
            Enqueue({file});
        }
        return;
    }
    if (!OpenOrBringForward(file, holders)) {
        Enqueue({file});
    }
}

bool DocumentController::OpenOrBringForward(const QString& file, const Holders& holders) {
    if (holders.open != nullptr) {
        BringForward(holders.open);
        return true;
    }
    if (holders.closing != nullptr) {
        return false;
    }
    const Opening opening(*this);
    ReadIntoNewWindow(file);
    return true;
}

void DocumentController::ReadIntoNewWindow(const QString& file) {
    // A file that cannot be opened whatever the password is said so, naming it;
    // only a file that may be encrypted asks for a password.
    std::optional<Document::CheckedFile> checked;
    try {
        checked.emplace(Document::CheckCanOpen(file));
    } catch (const RuntimeException& e) {
        Services::Get().MessageBox(nullptr, e.Message());
        return;
    }
    const auto show = [this, &file](std::shared_ptr<Document> doc) {
        auto window = std::make_unique<DocumentWindow>(*this, std::move(doc));
        window->SetTitleFromFile(file);
        ShowNewWindow(window.release());
    };
    if (!Document::MayBeEncrypted(file)) {
        try {
            // Opened at once: the checks just made still hold.
            show(std::make_shared<Document>(*checked, QString()));
        } catch (const IOException& e) {
            // Already a whole sentence that names the keystore.
            Services::Get().MessageBox(nullptr, e.Message());
        } catch (const RuntimeException& e) {
            Services::Get().MessageBox(nullptr, CouldNotOpenMessage(file, e));
        }
        return;
    }
    const QString password = PasswordPrompt::AskForPassword(nullptr);
    if (password.isEmpty()) {
        return;
    }
    // Looked at again: a window that was busy saving may have put its keystore
    // under this name while the prompt was up.
    if (DocumentWindow* window = FindHolders(file, nullptr).open) {
        BringForward(window);
        return;
    }
    try {
        // Checked anew: the file may have changed while the prompt was up.
        show(std::make_shared<Document>(file, password));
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
    Enqueue(files);
    ++mReceived;
    ResumeRequests();
    return true;
}

void DocumentController::ResumeRequests() {
    if (mResumeScheduled || mWaiting.isEmpty()) {
        return;
    }
    // From the event loop: never inside the socket's handler, nor inside the
    // code that let the requests go on. Dropped with the controller.
    mResumeScheduled = true;
    QTimer::singleShot(0, this, [this] {
        mResumeScheduled = false;
        OpenNextRequest();
    });
}

void DocumentController::OpenNextRequest() {
    // Whatever stands in the way resumes the requests when it ends: the
    // opening, the work, the window that is closing.
    if (mWaiting.isEmpty() || !MayOpenNow()) {
        return;
    }
    std::optional<Holders> first;
    if (!mWaiting.constFirst().isEmpty()) {
        first = FindHolders(mWaiting.constFirst().constFirst(), nullptr);
        if (first->OnlyClosing()) {
            return;
        }
    }
    const QStringList files = mWaiting.takeFirst();
    mWaitingFiles -= FileCount(files);
    const Opening opening(*this);
    OpenRequestFiles(files, first);
}

void DocumentController::OpenRequestFiles(const QStringList& files, const std::optional<Holders>& first) {
    for (qsizetype i = 0; i < files.size(); ++i) {
        bool done = true;
        Guard(nullptr, [&] {
            // The first file's windows were found a moment ago; the others'
            // may have changed while an earlier file's prompt was up.
            const Holders holders = i == 0 && first ? *first : FindHolders(files.at(i), nullptr);
            done = OpenOrBringForward(files.at(i), holders);
        });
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
    // The window asked before, put back however this quit ends: a quit made
    // from inside another one's question leaves that question in front.
    const QPointer<DocumentWindow> outerAsking = mQuitAsking;
    const struct Asked {
        DocumentController& controller;
        QPointer<DocumentWindow> outer;
        ~Asked() { controller.mQuitAsking = outer; }
    } restore{*this, outerAsking};
    while (DocumentWindow* window = nextWindow()) {
        if (mReceived != received) {
            ResumeRequests();
            return false;
        }
        asked.append(window);
        mQuitAsking = window;
        if (!window->Close(true)) {
            return false;
        }
        mQuitAsking = outerAsking;
    }
    if (mReceived != received || RequestsWaiting()) {
        ResumeRequests();
        return false;
    }
    QCoreApplication::quit();
    return true;
}
