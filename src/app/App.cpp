#include "app/App.h"

#include <QFileInfo>
#include <QFileOpenEvent>
#include <QPointer>
#include <cstdio>

#include "app/MainMenuBar.h"
#include "app/SingleInstance.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "ui/AppFileTypes.h"
#include "ui/Guard.h"
#include "ui/Services.h"
#include "ui/VendorSite.h"
#include "windows/document/DocumentController.h"
#include "windows/document/DocumentWindow.h"

App::App(int& argc, char** argv) : QApplication(argc, argv) {}

int App::Main(int argc, char** argv) {
    try {
        App app(argc, argv);
        StartUp();
        DocumentController& documents = app.Documents();
        AddDocumentHandlers(documents);
        const QStringList files = NamedFiles(QCoreApplication::arguments().mid(1));
        SingleInstance instance;
        switch (instance.HandOverOrListen(files, [&documents](const QStringList& handed) {
            return documents.Receive(handed) ? SingleInstance::Answer::Taken : SingleInstance::Answer::Busy;
        })) {
            case SingleInstance::Outcome::HandedOver:
                return 0;  // the running instance opens them
            case SingleInstance::Outcome::TurnedAway:
                return 1;
            case SingleInstance::Outcome::Running:
                break;
        }
        if (!Launch(documents, files)) {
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
    MainMenuBar::Instance()->AddApplicationHandler(menuitem::FilePurchaseCertificate,
                                                   &App::FilePurchaseCertificate_Action);
}

void App::AddDocumentHandlers(DocumentController& documents) {
    MenuCommands* commands = MainMenuBar::Instance();
    // Bound once for the process, while a test program makes a controller for
    // each test: a controller that is gone takes nothing.
    const QPointer<DocumentController> bound(&documents);
    commands->AddApplicationHandler(menuitem::FileNew, [bound] {
        if (bound.isNull()) {
            return false;
        }
        bound->NewDocument();
        return true;
    });
    commands->AddApplicationHandler(menuitem::FileOpen,
                                    [bound] { return !bound.isNull() && FileOpen_Action(*bound); });
    // Quitting is the platform's own command; it is bound here, beside the
    // others, because this application is that platform.
    commands->AddApplicationHandler(menuitem::FileQuit, [bound] {
        if (bound.isNull()) {
            return false;
        }
        FileQuit_Action(*bound);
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

bool App::Launch(DocumentController& documents, const QStringList& files) {
    for (const QString& file : files) {
        Guard(nullptr, [&] { documents.OpenDocument(file); });
    }
    // Linux has no menu without a window: never leave the application running
    // with none.
    Guard(nullptr, [&] { documents.BringForwardOrNewDocument(); });
    return !documents.Windows().isEmpty();
}

bool App::FileOpen_Action(DocumentController& documents) {
    const QString file = Services::Get().OpenFile(
        nullptr, AppFileTypes::OpenNameFilters(AppFileTypes::DravonDocument()->Filter()));
    if (!file.isEmpty()) {
        documents.OpenDocument(file);
    }
    return true;
}

bool App::FilePurchaseCertificate_Action() {
    Services::ShowWebPage(nullptr, VendorWebPage());
    return true;
}

bool App::FileQuit_Action(DocumentController& documents) {
    return documents.Quit();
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
        // Opened as a later launch's files are: after this event, in turn.
        const QString file = static_cast<QFileOpenEvent*>(event)->file();
        if (!file.isEmpty()) {
            mDocuments.Receive({file});
        }
        return true;
    }
    return QApplication::event(event);
}
