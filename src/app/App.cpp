#include "app/App.h"

#include <QFileInfo>
#include <QFileOpenEvent>
#include <QPointer>
#include <QTimer>
#include <cstdio>

#include "app/MainMenuBar.h"
#include "app/SingleInstance.h"
#include "platform/core/Files.h"
#include "ui/AppFileTypes.h"
#include "ui/BusyCursor.h"
#include "ui/Guard.h"
#include "ui/Services.h"
#include "ui/VendorSite.h"
#include "windows/document/DocumentWindow.h"

namespace {

// How often handed-over files that wait (for an opening, for long work) look
// again.
constexpr int kHandOverRetryMs = 50;

// The files of later launches not opened yet, a launch's list each.
QList<QStringList>& HandedOver() {
    static QList<QStringList> waiting;
    return waiting;
}

}  // namespace

App::App(int& argc, char** argv) : QApplication(argc, argv) {}

int App::Main(int argc, char** argv) {
    try {
        App app(argc, argv);
        StartUp();
        const QStringList files = NamedFiles(QCoreApplication::arguments().mid(1));
        SingleInstance instance;
        if (instance.HandOverOrListen(files, [](const QStringList& handed) { Receive(handed); })) {
            return 0;  // the running instance opens them
        }
        if (!Launch(files)) {
            return 1;
        }
        return app.exec();
    } catch (...) {
        std::fprintf(stderr, "Dravon cannot start: %s\n",
                     qPrintable(ExceptionText(std::current_exception())));
        return 1;
    }
}

QStringList App::NamedFiles(const QStringList& arguments) {
    QStringList files;
    // Not cleaned: ".." after a linked folder is the system's to read.
    for (const QString& argument : arguments) {
        files.append(files::AbsoluteName(argument));
    }
    return files;
}

void App::InitFileTypes() {
    AppFileTypes::Initialize();
}

void App::NewAppInstance() {
    QCoreApplication::setApplicationName(QStringLiteral("Dravon"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ombrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DRAVON_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Dravon"));
    QGuiApplication::setDesktopFileName(QStringLiteral("dravon"));
    // Without a global menu bar, an application with no window could not be
    // reached any more.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    MainMenuBar::Instance();
}

void App::ApplicationAddMenuHandlers() {
    MenuCommands* commands = MainMenuBar::Instance();
    commands->AddApplicationHandler(menuitem::FileNew, &App::FileNew_Action);
    commands->AddApplicationHandler(menuitem::FileOpen, &App::FileOpen_Action);
    commands->AddApplicationHandler(menuitem::FilePurchaseCertificate, &App::FilePurchaseCertificate_Action);
    // Quitting is the platform's own command; it is bound here, beside the
    // others, because this application is that platform.
    commands->AddApplicationHandler(menuitem::FileQuit, [] {
        FileQuit_Action();
        return true;
    });
}

void App::StartUp() {
    static bool started = false;
    if (started) {
        return;
    }
    InitFileTypes();
    NewAppInstance();
    ApplicationAddMenuHandlers();
    started = true;
}

bool App::Launch(const QStringList& files) {
    for (const QString& file : files) {
        Guard(nullptr, [&] { Event_OpenDocument(file); });
    }
    // Linux has no menu without a window: never leave the application running
    // with none.
    if (DocumentWindow::Windows().isEmpty()) {
        Guard(nullptr, [] { Event_NewDocument(); });
    }
    return !DocumentWindow::Windows().isEmpty();
}

void App::Receive(const QStringList& files) {
    HandedOver().append(files);
    ScheduleHandOvers(0);
}

bool App::HandOversWaiting() {
    return !HandedOver().isEmpty();
}

void App::ScheduleHandOvers(int delayMs) {
    static bool scheduled = false;
    if (scheduled) {
        return;
    }
    scheduled = true;
    QTimer::singleShot(delayMs, qApp, [] {
        scheduled = false;
        OpenHandedOver();
    });
}

void App::OpenHandedOver() {
    static bool opening = false;
    if (HandedOver().isEmpty()) {
        return;
    }
    // One launch's files at a time, each once no keystore is being opened
    // (its prompt up) and no work holds a window: the busy cursor lets the
    // socket's events in, and a prompt in the middle of an import or a key
    // generation would run on top of that work.
    if (opening || DocumentWindow::IsOpening() || BusyCursor::Active()) {
        ScheduleHandOvers(kHandOverRetryMs);
        return;
    }
    opening = true;
    OpenNow(HandedOver().takeFirst());
    opening = false;
    ScheduleHandOvers(0);
}

void App::OpenNow(const QStringList& files) {
    for (const QString& file : files) {
        Guard(nullptr, [&] { Event_OpenDocument(file); });
    }
    if (files.isEmpty()) {
        // Launched again without a file: the user is looking for a window.
        if (DocumentWindow::Windows().isEmpty()) {
            Guard(nullptr, [] { Event_NewDocument(); });
        } else {
            DocumentWindow::Windows().last()->BringToFront();
        }
    }
}

void App::Event_NewDocument() {
    DocumentWindow::NewDocument();
}

void App::Event_OpenDocument(const QString& file) {
    DocumentWindow::OpenDocument(file);
}

bool App::FileNew_Action() {
    Event_NewDocument();
    return true;
}

bool App::FileOpen_Action() {
    const QString file = Services::Get().OpenFile(
        nullptr, AppFileTypes::OpenNameFilters(AppFileTypes::DravonDocument()->Filter()));
    if (!file.isEmpty()) {
        Event_OpenDocument(file);
    }
    return true;
}

bool App::FilePurchaseCertificate_Action() {
    Services::ShowWebPage(nullptr, VendorWebPage());
    return true;
}

bool App::FileQuit_Action() {
    // The windows are read anew at each step: while a window asks its
    // question, the user may close or open others.
    QList<QPointer<DocumentWindow>> asked;
    const auto nextWindow = [&asked]() -> DocumentWindow* {
        for (DocumentWindow* window : DocumentWindow::Windows()) {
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

bool App::notify(QObject* receiver, QEvent* event) {
    // Handlers guard themselves; this only keeps one that did not from ending
    // the program.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrentException(QApplication::activeWindow());
        return false;
    }
}

bool App::event(QEvent* event) {
    if (event->type() == QEvent::FileOpen) {
        // Opened as a later launch's files are: after this event, one at a time.
        const QString file = static_cast<QFileOpenEvent*>(event)->file();
        if (!file.isEmpty()) {
            Receive({file});
        }
        return true;
    }
    return QApplication::event(event);
}
