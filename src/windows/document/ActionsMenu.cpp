/*
 * Empties an Actions menu and refills it from a table, keeping each item whose selection count and
 * folder condition hold, its tag stored as the action's data.
 */
#include "windows/document/ActionsMenu.h"

#include <QAction>
#include <QMenu>

void FillActionsMenu(QMenu* menu, std::span<const ActionsMenuItem> items, int selected, bool folderSelected) {
    for (QAction* item : menu->actions()) {
        menu->removeAction(item);
        item->deleteLater();
    }
    for (const ActionsMenuItem& item : items) {
        // With selected at 2, a single item is skipped, and with selected at 0 every item is
        // skipped.
        if ((item.single ? selected == 1 : selected > 0) && (folderSelected || !item.needsFolder)) {
            menu->addAction(QString::fromUtf8(item.caption))->setData(QString::fromLatin1(item.tag));
        }
    }
}
