#pragma once

// Header only: it needs the widget layers, which only the window and
// application test programs link.

#include <QAction>
#include <QKeySequence>
#include <memory>

#include "ui/MenuCommands.h"

namespace testsupport {

// Installs, for the life of the object, menu commands holding the File and Edit
// items that windows and lists bind, as the application's menu bar has them.
class ScopedTestMenus {
  public:
    ScopedTestMenus() : mCommands(std::make_unique<MenuCommands>()) {
        const QString& file = menuitem::FileMenu;
        mCommands->AddMenu(file, QStringLiteral("&File"));
        mCommands->AddItem(file, menuitem::FileNewFolder, QStringLiteral("New Folder"),
                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
        mCommands->AddItem(file, menuitem::FileClose, QStringLiteral("Close"),
                           QKeySequence(Qt::CTRL | Qt::Key_W));
        const QString& edit = menuitem::EditMenu;
        mCommands->AddMenu(edit, QStringLiteral("&Edit"));
        mCommands->AddItem(edit, menuitem::EditCut, QStringLiteral("Cu&t"),
                           QKeySequence(Qt::CTRL | Qt::Key_X));
        mCommands->AddItem(edit, menuitem::EditCopy, QStringLiteral("&Copy"),
                           QKeySequence(Qt::CTRL | Qt::Key_C));
        mCommands->AddItem(edit, menuitem::EditPaste, QStringLiteral("&Paste"),
                           QKeySequence(Qt::CTRL | Qt::Key_V));
        mCommands->AddItem(edit, menuitem::EditClear, QStringLiteral("&Delete"));
        mCommands->AddItem(edit, menuitem::EditSelectAll, QStringLiteral("Select &All"),
                           QKeySequence(Qt::CTRL | Qt::Key_A));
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
