#pragma once

#include "ui/MenuCommands.h"

// The application's menus: File and Edit, built once and shared by every
// document window. Shortcuts are written with Ctrl, which is Cmd on macOS.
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
