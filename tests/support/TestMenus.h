#pragma once

// Header only: it needs the widget layers, which only the window and
// application test programs link.

#include <QAction>
#include <memory>

#include "ui/MenuCommands.h"

namespace testsupport {

// Installs, for the life of the object, menu commands holding the
// application's menus as its menu bar has them.
class ScopedTestMenus {
  public:
    ScopedTestMenus() : mCommands(std::make_unique<MenuCommands>()) {
        for (const menuitem::Menu& menu : menuitem::Menus()) {
            mCommands->BuildMenu(menu.name);
        }
        MenuCommands::Install(mCommands.get());
    }
    ~ScopedTestMenus() { MenuCommands::Install(nullptr); }
    ScopedTestMenus(const ScopedTestMenus&) = delete;
    ScopedTestMenus& operator=(const ScopedTestMenus&) = delete;

    MenuCommands* operator->() const { return mCommands.get(); }
    QAction* Item(const QString& name) const { return mCommands->Child(name); }

  private:
    std::unique_ptr<MenuCommands> mCommands;
};

}  // namespace testsupport
