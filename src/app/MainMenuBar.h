#pragma once

#include "ui/MenuCommands.h"

// The application's menus, File and Edit as menuitem::Menus() lists them,
// built once and shared by every document window.
class MainMenuBar : public MenuCommands {
    Q_OBJECT
  public:
    // The shared instance, built and installed as the application's menu
    // commands on the first call.
    static MainMenuBar* Instance();

  private:
    explicit MainMenuBar(QObject* parent);
    void FileMenu();
    void EditMenu();
};
