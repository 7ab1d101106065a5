#include "controls/EdgeLockLayout.h"

#include <QWidget>

namespace {

// One axis: the position and length of a widget for a container that is `delta`
// larger than drawn.
std::pair<int, int> Follow(int position, int length, int delta, bool lockedBefore, bool lockedAfter) {
    if (lockedAfter && lockedBefore) {
        return {position, qMax(0, length + delta)};
    }
    if (lockedAfter) {
        return {position + delta, length};
    }
    return {position, length};
}

}  // namespace

EdgeLockLayout::EdgeLockLayout(QWidget* container, QSize designSize)
    : QLayout(container), mDesignSize(designSize) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

EdgeLockLayout::~EdgeLockLayout() {
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void EdgeLockLayout::AddWidget(QWidget* widget, const QRect& design, Qt::Edges locks) {
    addChildWidget(widget);
    mEntries.append(Entry{new QWidgetItem(widget), design, locks});
    invalidate();
}

void EdgeLockLayout::addItem(QLayoutItem* item) {
    // An item added without a design place stays where it is drawn now.
    const QRect design = item->widget() != nullptr ? item->widget()->geometry() : item->geometry();
    mEntries.append(Entry{item, design, Qt::Edges(Qt::LeftEdge | Qt::TopEdge)});
}

QLayoutItem* EdgeLockLayout::itemAt(int index) const {
    return index >= 0 && index < mEntries.size() ? mEntries.at(index).item : nullptr;
}

QLayoutItem* EdgeLockLayout::takeAt(int index) {
    if (index < 0 || index >= mEntries.size()) {
        return nullptr;
    }
    return mEntries.takeAt(index).item;
}

int EdgeLockLayout::count() const {
    return static_cast<int>(mEntries.size());
}

QSize EdgeLockLayout::sizeHint() const {
    return mDesignSize;
}

QSize EdgeLockLayout::minimumSize() const {
    // The container decides how small it may become.
    return {0, 0};
}

void EdgeLockLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const int dx = rect.width() - mDesignSize.width();
    const int dy = rect.height() - mDesignSize.height();
    for (const Entry& entry : std::as_const(mEntries)) {
        const auto [x, width] =
            Follow(entry.design.x(), entry.design.width(), dx, entry.locks.testFlag(Qt::LeftEdge),
                   entry.locks.testFlag(Qt::RightEdge));
        const auto [y, height] =
            Follow(entry.design.y(), entry.design.height(), dy, entry.locks.testFlag(Qt::TopEdge),
                   entry.locks.testFlag(Qt::BottomEdge));
        const QRect place(rect.x() + x, rect.y() + y, width, height);
        // Exactly the computed place: a widget item would bend it to size hints.
        if (QWidget* widget = entry.item->widget()) {
            widget->setGeometry(place);
        } else {
            entry.item->setGeometry(place);
        }
    }
}
