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
    const QString& menu = menuitem::FileMenu;
    AddMenu(menu, QStringLiteral("&File"));
    AddItem(menu, menuitem::FileNew, QStringLiteral("New"), QKeySequence(Qt::CTRL | Qt::Key_N));
    AddItem(menu, menuitem::FileNewFolder, QStringLiteral("New Folder"),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    AddItem(menu, menuitem::FileOpen, QStringLiteral("Open…"), QKeySequence(Qt::CTRL | Qt::Key_O));
    AddItem(menu, menuitem::FileClose, QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W));
    AddSeparator(menu, menuitem::FileSeparator1);
    AddItem(menu, menuitem::FilePurchaseCertificate, QStringLiteral("Purchase Certificate"));
    AddItem(menu, menuitem::FileChangePassword, QStringLiteral("Change Password…"));
    AddSeparator(menu, menuitem::FileSeparator2);
    AddItem(menu, menuitem::FileSaveAs, QStringLiteral("Save As…"), QKeySequence(Qt::CTRL | Qt::Key_S));
    QAction* quit =
        AddItem(menu, menuitem::FileQuit, QStringLiteral("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
}

void MainMenuBar::EditMenu() {
    const QString& menu = menuitem::EditMenu;
    AddMenu(menu, QStringLiteral("&Edit"));
    AddItem(menu, menuitem::EditUndo, QStringLiteral("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z));
    AddSeparator(menu, menuitem::EditSeparator1);
    AddItem(menu, menuitem::EditCut, QStringLiteral("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X));
    AddItem(menu, menuitem::EditCopy, QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
    AddItem(menu, menuitem::EditPaste, QStringLiteral("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V));
    AddItem(menu, menuitem::EditClear, QStringLiteral("&Delete"));
    AddSeparator(menu, menuitem::EditSeparator2);
    AddItem(menu, menuitem::EditSelectAll, QStringLiteral("Select &All"), QKeySequence(Qt::CTRL | Qt::Key_A));
}
