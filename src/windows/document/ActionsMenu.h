#pragma once

#include <span>

class QMenu;

// One item of a pane's Actions menu: its caption, its tag, and when it is
// offered: with exactly one selected row (else with one or more), and only
// while a folder is selected.
struct ActionsMenuItem {
    const char* caption;
    const char* tag;
    bool single;
    bool needsFolder;
};

// Refills `menu` with the items offered for `selected` rows, in table order.
// The old items go once the event loop is back: the item being chosen may be
// what causes the refill.
void FillActionsMenu(QMenu* menu, std::span<const ActionsMenuItem> items, int selected, bool folderSelected);
