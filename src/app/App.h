#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

class DocumentController;

// The application object. Its commands and events are static so that they run
// on whichever QApplication the process has (the test programs make their own);
// the object itself adds only what Qt delivers to it: the last-resort error
// guard and macOS's requests to open documents. They act on the document
// windows' controller that Main makes at start (a test program makes its own).
class App : public QApplication {
    Q_OBJECT
  public:
    App(int& argc, char** argv);

    // The process: start-up, the documents to open at launch, the event loop.
    static int Main(int argc, char** argv);

    // Start-up, once the application object exists (Main's, or a test
    // program's): the file types, the application's identity and version, the
    // menu bar and the application-level menu handlers. Runs once.
    static void StartUp();

    // The controller the commands and events act on. Throws NilObjectException
    // while there is none.
    static DocumentController& Documents();
    // Makes `documents` the one they act on (nullptr: none); its maker keeps
    // it, and sets nullptr before it goes.
    static void SetDocuments(DocumentController* documents);

    // The files named on the command line, each made absolute (for a running
    // instance, whose current folder is its own) and otherwise as given.
    static QStringList NamedFiles(const QStringList& arguments);

    // Opens the files named at launch; with none opened (none named, or every
    // one failed or was cancelled) a new untitled window. False when no window
    // could be opened at all.
    static bool Launch(const QStringList& files);

    static void Event_NewDocument();
    static void Event_OpenDocument(const QString& file);
    static bool FileNew_Action();
    static bool FileOpen_Action();
    static bool FilePurchaseCertificate_Action();
    // Quits through the controller's Quit; false when the application goes on.
    static bool FileQuit_Action();

    bool notify(QObject* receiver, QEvent* event) override;

  protected:
    bool event(QEvent* event) override;

  private:
    // The steps of StartUp, in its order.
    static void InitFileTypes();
    static void NewAppInstance();
    static void ApplicationAddMenuHandlers();
};
