#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

#include "windows/document/DocumentController.h"

// The application object. Its start-up and commands are static so that they
// run on whichever QApplication the process has (the test programs make their
// own), and act on the document windows' controller they are given; the object
// itself owns the controller that Main's commands act on, and adds what Qt
// delivers to it: the last-resort error guard and macOS's requests to open
// documents.
class App : public QApplication {
    Q_OBJECT
  public:
    App(int& argc, char** argv);

    // The process: start-up, the documents to open at launch, the event loop.
    static int Main(int argc, char** argv);

    // Start-up, once the application object exists (Main's, or a test
    // program's): the file types, the application's identity and version, the
    // menu bar and the menu handlers that need no document windows. Runs once.
    static void StartUp();
    // Binds the application's File > New, Open and Quit to `documents`: they
    // act on it while it lives, and take nothing once it is gone. A later
    // call binds them to another controller instead.
    static void AddDocumentHandlers(DocumentController& documents);

    // The controller of this application's document windows.
    DocumentController& Documents() { return mDocuments; }

    // The files named on the command line, each made absolute (for a running
    // instance, whose current folder is its own) and otherwise as given.
    static QStringList NamedFiles(const QStringList& arguments);

    // Opens the files named at launch; with none opened (none named, or every
    // one failed or was cancelled) a new untitled window. False when no window
    // could be opened at all.
    static bool Launch(DocumentController& documents, const QStringList& files);

    static bool FileOpen_Action(DocumentController& documents);
    static bool FilePurchaseCertificate_Action();
    // Quits through the controller's Quit; false when the application goes on.
    static bool FileQuit_Action(DocumentController& documents);

    bool notify(QObject* receiver, QEvent* event) override;

  protected:
    bool event(QEvent* event) override;

  private:
    // The steps of StartUp, in its order.
    static void InitFileTypes();
    static void NewAppInstance();
    static void ApplicationAddMenuHandlers();

    // Goes before the QApplication part does, with the windows that are left.
    DocumentController mDocuments;
};
