#pragma once

#include <QList>
#include <QMainWindow>
#include <QString>
#include <memory>

class Document;
class SQLiteDatabase;

// The window that shows one keystore. The window and its Document belong
// together for the window's whole life.
//
// Building a window: the constructor sets mDoc first, then CreateControls makes
// the window's controls (the menu bar from the application's shared menu
// commands and the content), then AddMenuHandlers binds the window's own menu
// commands, which it handles while it is the active window.
class DocumentWindow : public QMainWindow {
    Q_OBJECT
  public:
    // A new, untitled keystore held in memory. Throws when it cannot be made.
    DocumentWindow();
    // The keystore of `doc`, whose connection is connected.
    explicit DocumentWindow(std::shared_ptr<Document> doc);
    ~DocumentWindow() override;

    // Shows a new window over a new untitled keystore. Throws when the keystore
    // cannot be made.
    static void NewDocument();
    // Brings the window that shows `file` to the front, or opens `file` in a new
    // window, asking once for a password when that fails. Tells the user when
    // the file cannot be opened; "" does nothing.
    static void OpenDocument(const QString& file);

    // The open document windows, oldest first.
    static QList<DocumentWindow*> Windows();

    std::shared_ptr<Document> Doc() const { return mDoc; }

    // Closes the window as close() does; `quitting` tells the close request that
    // the application is quitting. False when the window stayed open.
    bool Close(bool quitting);
    bool IsQuitting() const { return mQuitting; }

    // Shows the window and brings it to the front.
    void BringToFront();

  private:
    static bool TryOpen(const std::shared_ptr<SQLiteDatabase>& database, const QString& file);

    void CreateControls();
    void AddMenuHandlers();
    bool FileClose_Action();
    void SetTitleFromFile(const QString& file);

    std::shared_ptr<Document> mDoc;
    bool mQuitting = false;
};
