#include "app/MainMenuBar.h"

#include <QAction>
#include <QCoreApplication>
#include <QPointer>

MainMenuBar* MainMenuBar::Instance() {
    static QPointer<MainMenuBar> instance;
    if (instance.isNull()) {
        // Owned by the application object, so that its actions go before it.
        instance = new MainMenuBar(QCoreApplication::instance());
        MenuCommands::Install(instance);
    }
    return instance;
}

MainMenuBar::MainMenuBar(QObject* parent) : MenuCommands(parent) {
    FileMenu();
    EditMenu();
}

void MainMenuBar::FileMenu() {
    const QString menu = QStringLiteral("FileMenu");
    AddMenu(menu, QStringLiteral("&File"));
    AddItem(menu, QStringLiteral("FileNew"), QStringLiteral("New"), QKeySequence(Qt::CTRL | Qt::Key_N));
    AddItem(menu, QStringLiteral("FileNewFolder"), QStringLiteral("New Folder"),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    AddItem(menu, QStringLiteral("FileOpen"), QStringLiteral("Open…"), QKeySequence(Qt::CTRL | Qt::Key_O));
    AddItem(menu, QStringLiteral("FileClose"), QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W));
    AddSeparator(menu, QStringLiteral("UntitledSeparator"));
    AddItem(menu, QStringLiteral("FilePurchaseCertificate"), QStringLiteral("Purchase Certificate"));
    AddItem(menu, QStringLiteral("FileChangePassword"), QStringLiteral("Change Password…"));
    AddSeparator(menu, QStringLiteral("UntitledSeparator0"));
    AddItem(menu, QStringLiteral("FileSaveAs"), QStringLiteral("Save As…"),
            QKeySequence(Qt::CTRL | Qt::Key_S));
    QAction* quit = AddItem(menu, QStringLiteral("FileQuit"), QStringLiteral("&Quit"),
                            QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
}

void MainMenuBar::EditMenu() {
    const QString menu = QStringLiteral("EditMenu");
    AddMenu(menu, QStringLiteral("&Edit"));
    AddItem(menu, QStringLiteral("EditUndo"), QStringLiteral("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z));
    AddSeparator(menu, QStringLiteral("EditSeparator1"));
    AddItem(menu, QStringLiteral("EditCut"), QStringLiteral("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X));
    AddItem(menu, QStringLiteral("EditCopy"), QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
    AddItem(menu, QStringLiteral("EditPaste"), QStringLiteral("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V));
    AddItem(menu, QStringLiteral("EditClear"), QStringLiteral("&Delete"));
    AddSeparator(menu, QStringLiteral("EditSeparator2"));
    AddItem(menu, QStringLiteral("EditSelectAll"), QStringLiteral("Select &All"),
            QKeySequence(Qt::CTRL | Qt::Key_A));
}
