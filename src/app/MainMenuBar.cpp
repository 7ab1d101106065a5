#include "app/MainMenuBar.h"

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
    BuildMenu(menuitem::FileMenu);
}

void MainMenuBar::EditMenu() {
    BuildMenu(menuitem::EditMenu);
}
