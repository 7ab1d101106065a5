/*
 * A line edit with a clear button and a leading magnifier action that opens a menu of recent
 * searches. Finished edits and chosen menu entries both go through AddRecentItem, which moves the
 * text to the front and trims the list to the maximum. The menu is built anew from mRecentItems
 * each time it opens.
 */
#include "controls/SearchField.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include "controls/TextLengthLimit.h"
#include "ui/NestedLoop.h"

namespace {

// Used when SetMaximumRecentItems is given a value below 1.
constexpr int kDefaultMaximumRecentItems = 10;

QIcon MagnifierIcon(const QColor& color) {
    // A 32 by 32 drawing: a ring from 6 to 20, a handle from 18.5 to 26, and the arrow in the top
    // right corner.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 3.0);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawEllipse(QRectF(6, 6, 14, 14));
    painter.drawLine(QPointF(18.5, 18.5), QPointF(26, 26));
    // The small arrow tells that the magnifier opens a menu.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const QPointF arrow[] = {{22, 8}, {30, 8}, {26, 13}};
    painter.drawPolygon(arrow, 3);
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

SearchField::SearchField(QWidget* parent) : QLineEdit(parent) {
    setClearButtonEnabled(true);
    // A search is matched whole: a plain field cuts a pasted text at 32767
    // characters, and what is left may match what the whole text rules out.
    TextLengthLimit::Unlimited(this);
    mRecentItemsAction =
        addAction(MagnifierIcon(palette().color(QPalette::PlaceholderText)), QLineEdit::LeadingPosition);
    mRecentItemsAction->setObjectName(QStringLiteral("RecentItemsAction"));
    connect(mRecentItemsAction, &QAction::triggered, this, &SearchField::ShowRecentItemsMenu);
    // editingFinished also fires when the focus leaves; an empty text is dropped in AddRecentItem.
    connect(this, &QLineEdit::editingFinished, this, [this] { AddRecentItem(text()); });
}

void SearchField::AddRecentItem(const QString& text) {
    if (!mAllowRecentItems || text.isEmpty()) {
        return;
    }
    // Removing before prepending keeps each text once: with ["b", "a"], adding "a" gives ["a",
    // "b"].
    mRecentItems.removeAll(text);
    mRecentItems.prepend(text);
    // Trims from the oldest end.
    while (mRecentItems.size() > mMaximumRecentItems) {
        mRecentItems.removeLast();
    }
}

void SearchField::SetAllowRecentItems(bool allow) {
    mAllowRecentItems = allow;
    // Disallowing hides the magnifier and forgets the history as well.
    mRecentItemsAction->setVisible(allow);
    if (!allow) {
        mRecentItems.clear();
    }
}

void SearchField::SetMaximumRecentItems(int maximum) {
    // 0 or -3 both give 10; a list longer than the new maximum loses its oldest entries.
    mMaximumRecentItems = maximum > 0 ? maximum : kDefaultMaximumRecentItems;
    while (mRecentItems.size() > mMaximumRecentItems) {
        mRecentItems.removeLast();
    }
}

void SearchField::BuildRecentItemsMenu(QMenu* menu) {
    QAction* title = menu->addAction(mRecentItemsValue);
    title->setEnabled(false);
    for (const QString& item : std::as_const(mRecentItems)) {
        QAction* recent = menu->addAction(item);
        // Each entry captures its own text by value. setText does not emit editingFinished, so the
        // entry moves itself to the front here.
        connect(recent, &QAction::triggered, this, [this, item] {
            setText(item);
            AddRecentItem(item);
        });
    }
    menu->addSeparator();
    QAction* clear = menu->addAction(mClearMenuItemValue);
    // Clear is shown but disabled while there is nothing to forget.
    clear->setEnabled(!mRecentItems.isEmpty());
    connect(clear, &QAction::triggered, this, &SearchField::ClearRecentItems);
}

void SearchField::ShowRecentItemsMenu() {
    QMenu menu(this);
    BuildRecentItemsMenu(&menu);
    // The menu lives on this frame: the window stays while it is up.
    const NestedLoop loop(this, &menu);
    // Opens under the field's bottom left corner and blocks until the menu closes.
    menu.exec(mapToGlobal(rect().bottomLeft()));
}
