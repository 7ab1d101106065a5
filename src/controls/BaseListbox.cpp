/*
 * A QTreeWidget-based list that numbers the rows the user sees (top-level rows, and the children
 * of expanded rows) in display order, and routes the Edit menu, the contextual menu, keys and
 * double-clicks to hooks its owner supplies. Row numbers come from a depth-first index that Rows()
 * rebuilds lazily after the model's row signals and expansion changes mark it stale; selection,
 * row tags, cell types and editing all go through it. Each CanX/DoX asks the owner's hook first
 * and answers "no", or falls back to inline editing, when there is none. Key presses become
 * one-character strings in KeyText and are offered to Event_KeyDown; keys it leaves go to the tree
 * unless IsSuppressedKey holds them back. Column widths come from a comma-separated list of fixed
 * widths and starred shares, applied again on each resize.
 */
#include "controls/BaseListbox.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <algorithm>

#include "platform/core/Exceptions.h"
#include "ui/Guard.h"
#include "ui/MenuCommands.h"
#include "ui/NestedLoop.h"
#include "ui/Services.h"

namespace {

// Stored per column, under the role right after the row tag's; the row tag itself lives only in
// column 0.
constexpr int kCellTypeRole = BaseListbox::kRowTagRole + 1;
// Pen width of the frame paintEvent draws inside the viewport while the list has the focus.
constexpr int kFocusMarkWidth = 2;

// KeyText turns keys into these one-character strings, and Event_KeyDown compares against the same
// constants.
const QChar kBackspace(8);
const QChar kTab(9);
const QChar kLineFeed(10);
const QChar kReturn(13);
const QChar kUpArrow(30);
const QChar kDownArrow(31);
const QChar kDelete(127);

// The tag set here is what Event_ContextualMenuAction matches to pick the standard action.
QAction* AddMenuItem(QMenu* menu, const QString& text, const QString& tag, const QKeySequence& shortcut,
                     bool enabled) {
    QAction* item = menu->addAction(text);
    item->setData(tag);
    item->setShortcut(shortcut);
    // The shortcut is only shown: the Edit menu's items carry the real ones.
    item->setShortcutContext(Qt::WidgetShortcut);
    item->setEnabled(enabled);
    return item;
}

// Event_EnableMenuItems goes through this, so a menu bar that lacks one of the four Edit items
// throws NilObjectException instead of being skipped.
QAction* RequiredEditItem(QAction* item, const char* name) {
    if (item == nullptr) {
        throw NilObjectException(QStringLiteral("The menu bar has no item %1.").arg(QLatin1String(name)));
    }
    return item;
}

}  // namespace

// The delegate keeps the list so that each sizeHint reads the list's current default row height.
BaseListbox::ItemDelegate::ItemDelegate(BaseListbox* list) : QStyledItemDelegate(list), mList(list) {}

QSize BaseListbox::ItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // A height of zero or less keeps the style's own height.
    if (mList->DefaultRowHeight() > 0) {
        size.setHeight(mList->DefaultRowHeight());
    }
    return size;
}

BaseListbox::BaseListbox(QWidget* parent) : QTreeWidget(parent) {
    // Editing starts only through DoEdit; double-click edits instead of expanding.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Single selection until SetRowSelectionType changes it; RowSelectionType reads the mode back.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    setUniformRowHeights(true);
    // The scroll position counts rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setItemDelegate(new ItemDelegate(this));
    // The row index follows every change of the rows and of their expansion. Its
    // handlers are connected first, so the owner's handlers see the new rows.
    mRegistrations.Connect(
        model(), &QAbstractItemModel::rowsInserted,
        [this](const QModelIndex& parent, int first, int last) { RowsInserted(parent, first, last); });
    mRegistrations.Connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, [this] { RowsChanged(); });
    mRegistrations.Connect(model(), &QAbstractItemModel::rowsRemoved, [this] { RowsChanged(); });
    mRegistrations.Connect(model(), &QAbstractItemModel::rowsMoved, [this] { RowsChanged(); });
    mRegistrations.Connect(model(), &QAbstractItemModel::modelReset, [this] { RowsChanged(); });
    mRegistrations.Connect(model(), &QAbstractItemModel::layoutChanged, [this] { RowsChanged(); });
    mRegistrations.Connect(this, &QTreeWidget::itemExpanded, [this] { RowsChanged(); });
    mRegistrations.Connect(this, &QTreeWidget::itemCollapsed, [this] { RowsChanged(); });
    // What the Edit menu offers depends on the selection.
    mRegistrations.Connect(this, &QTreeWidget::itemSelectionChanged, [] {
        // MenuCommands::Current may be null, in which case selection changes reach no menu.
        if (MenuCommands* commands = MenuCommands::Current()) {
            commands->UpdateEnabled();
        }
    });
}

// The list answers CanEdit and CanDelete from its own selection count, whatever calls holds; only
// PerformEdit, PerformClear and Change are taken from calls, and the other hooks in mOwner keep
// what they had. Change runs through Guard with the owner.
void BaseListbox::SetRowOwner(QWidget* owner, Registrations& registrations, RowOwner calls) {
    mOwner.CanEdit = registrations.Hook([this] { return SelectedRowCount() == 1; });
    mOwner.CanDelete = registrations.Hook([this] { return SelectedRowCount() > 0; });
    mOwner.PerformEdit = registrations.Hook(std::move(calls.PerformEdit));
    mOwner.PerformClear = registrations.Hook(std::move(calls.PerformClear));
    registrations.Connect(this, &QTreeWidget::itemSelectionChanged,
                          [owner, change = std::move(calls.Change)] { Guard(owner, change); });
}

// With no current MenuCommands, nothing is registered, and the Edit menu never reaches this list.
void BaseListbox::AddEditMenuHandlers() {
    MenuCommands* commands = MenuCommands::Current();
    if (commands == nullptr) {
        return;
    }
    commands->AddControlHandler(this, menuitem::EditClear, [this] { return EditClear_Action(); });
    commands->AddControlHandler(this, menuitem::EditCopy, [this] { return EditCopy_Action(); });
    commands->AddControlHandler(this, menuitem::EditCut, [this] { return EditCut_Action(); });
    commands->AddControlHandler(this, menuitem::EditPaste, [this] { return EditPaste_Action(); });
    commands->SetControlEnabler(this, [this] { Event_EnableMenuItems(); });
}

// The caption of the contextual menu's first item, the edit item.
void BaseListbox::SetEditCaption(const QString& caption) {
    if (caption.compare(mEditCaption, Qt::CaseSensitive) != 0) {
        mEditCaption = caption;
    }
}

bool BaseListbox::CanCopy() {
    return mOwner.CanCopy ? mOwner.CanCopy() : false;
}

bool BaseListbox::CanDelete() {
    return mOwner.CanDelete ? mOwner.CanDelete() : false;
}

// Without an owner hook, editing is allowed only when EditableCell finds exactly one text-field
// cell in the one selected row.
bool BaseListbox::CanEdit() {
    if (mOwner.CanEdit) {
        return mOwner.CanEdit();
    }
    return EditableCell().has_value();
}

bool BaseListbox::CanPaste() {
    return mOwner.CanPaste ? mOwner.CanPaste(QGuiApplication::clipboard()) : false;
}

// DoClear passes true as the first argument to PerformClear, while DoCut passes false after
// copying; that argument is what lets the owner tell Delete from Cut.
void BaseListbox::DoClear(const QVariant& actionTag) {
    if (mOwner.PerformClear) {
        mOwner.PerformClear(true, actionTag);
    }
}

void BaseListbox::DoCopy(const QVariant& actionTag) {
    if (mOwner.PerformCopy) {
        mOwner.PerformCopy(QGuiApplication::clipboard(), actionTag);
    }
}

void BaseListbox::DoCut(const QVariant& actionTag) {
    if (mOwner.PerformCopy) {
        mOwner.PerformCopy(QGuiApplication::clipboard(), actionTag);
    }
    if (mOwner.PerformClear) {
        mOwner.PerformClear(false, actionTag);
    }
}

// The owner's edit hook replaces inline editing entirely. EditableCell returns QPoint(column,
// row), so y is the row.
void BaseListbox::DoEdit(const QVariant& actionTag) {
    if (mOwner.PerformEdit) {
        mOwner.PerformEdit(actionTag);
        return;
    }
    if (const std::optional<QPoint> cell = EditableCell()) {
        EditCellAt(cell->y(), cell->x());
    }
}

void BaseListbox::DoPaste(const QVariant& actionTag) {
    if (mOwner.PerformPaste) {
        mOwner.PerformPaste(QGuiApplication::clipboard(), actionTag);
    }
}

// Example: a single selected row 4 with TextField only in column 2 gives (2, 4); with TextField in
// columns 1 and 3, column ends at -2 and there is no cell.
std::optional<QPoint> BaseListbox::EditableCell() const {
    if (SelectedRowCount() != 1) {
        return std::nullopt;
    }
    const int row = SelectedRowIndex();
    int column = -1;
    for (int i = 0; i <= LastColumnIndex(); ++i) {
        if (CellTypeAt(row, i) == CellType::TextField) {
            // -1 means none found so far, -2 means more than one.
            column = column == -1 ? i : -2;
        }
    }
    if (column < 0) {
        return std::nullopt;
    }
    return QPoint(column, row);
}

int BaseListbox::MinSelectedRow() const {
    // The first selected row in display order, whatever the selection type.
    return SelectedRowIndex();
}

int BaseListbox::MaxSelectedRow() const {
    // In multiple mode, SelectedRows is sorted, so back() is the last selected row in display
    // order; -1 when nothing is selected.
    if (RowSelectionType() == SelectionType::Single) {
        return SelectedRowIndex();
    }
    const std::vector<int> rows = SelectedRows();
    return rows.empty() ? -1 : rows.back();
}

bool BaseListbox::Event_ConstructContextualMenu(QMenu* base, int x, int y) {
    // The owner's answers, asked in this order; a question without a hook is "no".
    // CanEdit is the owner's own answer here, without the inline-editing fallback.
    const bool canEdit = mOwner.CanEdit ? mOwner.CanEdit() : false;
    const bool canCopy = CanCopy();
    const bool canDelete = CanDelete();
    const bool canPaste = CanPaste();

    // The edit item shows no shortcut, unlike Cut, Copy and Paste.
    AddMenuItem(base, mEditCaption, QStringLiteral("edit"), {}, canEdit);
    base->addSeparator();
    // Cut is offered only when the owner both copies and deletes, since DoCut does both.
    AddMenuItem(base, QStringLiteral("Cut"), QStringLiteral("cut"), QKeySequence(QKeySequence::Cut),
                canCopy && canDelete);
    AddMenuItem(base, QStringLiteral("Copy"), QStringLiteral("copy"), QKeySequence(QKeySequence::Copy),
                canCopy);
    AddMenuItem(base, QStringLiteral("Paste"), QStringLiteral("paste"), QKeySequence(QKeySequence::Paste),
                canPaste);
    QAction* deleteItem = AddMenuItem(base, QStringLiteral("Delete"), QStringLiteral("clear"), {}, canDelete);

    if (mOwner.ConstructContextualMenu) {
        mOwner.ConstructContextualMenu(base, x, y);
    }

    // One separator parts the standard items from the owner's; none ends the menu.
    const QList<QAction*> items = base->actions();
    const qsizetype count = items.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (items.at(i) == deleteItem && i != count - 1) {
            base->insertSeparator(items.at(i + 1));
        }
    }
    return true;
}

// A null hit gives an invalid tag and skips the standard tags. Owner items whose data is not one
// of these five strings go to the owner's hook, and the result is false when there is none.
bool BaseListbox::Event_ContextualMenuAction(QAction* hitItem) {
    const QVariant tag = hitItem != nullptr ? hitItem->data() : QVariant();
    if (tag.typeId() == QMetaType::QString) {
        const QString text = tag.toString();
        if (text == QLatin1String("edit")) {
            DoEdit({});
            return true;
        }
        if (text == QLatin1String("cut")) {
            DoCut({});
            return true;
        }
        if (text == QLatin1String("copy")) {
            DoCopy({});
            return true;
        }
        if (text == QLatin1String("paste")) {
            DoPaste({});
            return true;
        }
        if (text == QLatin1String("clear")) {
            DoClear({});
            return true;
        }
    }
    return mOwner.ContextualMenuAction ? mOwner.ContextualMenuAction(hitItem) : false;
}

// The owner's double-click hook, when set, replaces editing.
void BaseListbox::Event_DoubleClick() {
    if (mOwner.DoubleClick) {
        mOwner.DoubleClick();
        return;
    }
    if (CanEdit()) {
        DoEdit({});
    }
}

void BaseListbox::Event_EnableMenuItems() {
    // Only the list with the focus speaks for the Edit menu, also while the
    // menu bar has the focus for a menu opened from the keyboard.
    MenuCommands* commands = MenuCommands::Current();
    // With MenuCommands, the focused control it reports is used instead of the window's focus
    // widget.
    if ((commands != nullptr ? commands->FocusedControl(window()) : window()->focusWidget()) != this) {
        return;
    }
    const bool canCopy = CanCopy();
    const bool canDelete = CanDelete();
    const bool canPaste = CanPaste();
    // Cut needs both copy and delete, matching the contextual menu.
    RequiredEditItem(MenuCommands::EditCopy(), "EditCopy")->setEnabled(canCopy);
    RequiredEditItem(MenuCommands::EditCut(), "EditCut")->setEnabled(canCopy && canDelete);
    RequiredEditItem(MenuCommands::EditClear(), "EditClear")->setEnabled(canDelete);
    RequiredEditItem(MenuCommands::EditPaste(), "EditPaste")->setEnabled(canPaste);
    if (mOwner.EnableMenuItems) {
        mOwner.EnableMenuItems();
    }
}

// Backspace or Delete clears only when CanDelete holds; otherwise the key falls through the checks
// below to the owner's KeyDown. Return and LineFeed work the same way with CanEdit.
bool BaseListbox::Event_KeyDown(const QString& key) {
    // Reset on every key down, so KeyUp is forwarded only for a key the owner's KeyDown took.
    mForwardKeyUp = false;
    const QChar c = key.size() == 1 ? key.at(0) : QChar();
    if ((c == kBackspace || c == kDelete) && CanDelete()) {
        DoClear({});
        return true;
    }
    if ((c == kLineFeed || c == kReturn) && CanEdit()) {
        DoEdit({});
        return true;
    }
    // Shift extends the selection only in multiple mode; in single mode Shift+arrow still moves
    // it.
    const bool extend = RowSelectionType() == SelectionType::Multiple &&
                        QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
    if (c == kUpArrow || c == kDownArrow) {
        // The next row that can be selected: rows that cannot (a heading) are
        // stepped over.
        const int step = c == kUpArrow ? -1 : 1;
        // Example: with nothing selected, Min/Max give -1. Down tries row 0; Up gives -2, clamped
        // to -1, and beeps. With row 2 selected and row 3 a heading, Down steps past 3 to 4, and
        // it beeps if 3 is the last row.
        int row = (c == kUpArrow ? MinSelectedRow() : MaxSelectedRow()) + step;
        if (c == kUpArrow && row < -1) {
            row = -1;
        }
        while (row >= 0 && row <= LastRowIndex() && !IsSelectable(RowAt(row))) {
            row += step;
        }
        if (row < 0 || row > LastRowIndex()) {
            Services::Get().Beep();
        } else if (extend) {
            // Adds the row to the selection, keeping the rows already selected, and scrolls it
            // into view.
            SetSelected(row, true);
            scrollToItem(RowAt(row));
        } else {
            SetSelectedRowIndex(row);
        }
        return true;
    }
    // Tab is not offered to the owner. keyPressEvent then hands it to the tree, because a tab
    // character is not printable and IsSuppressedKey lets it through.
    if (c == kTab) {
        return false;
    }
    if (mOwner.KeyDown && mOwner.KeyDown(key)) {
        mForwardKeyUp = true;
        return true;
    }
    return false;
}

// Forwarded only after the owner's KeyDown returned true for the matching key down.
void BaseListbox::Event_KeyUp(const QString& key) {
    if (mForwardKeyUp && mOwner.KeyUp) {
        mOwner.KeyUp(key);
    }
}

// Each Edit menu handler reports the command as handled, whether or not the owner has a hook for
// it.
bool BaseListbox::EditClear_Action() {
    DoClear({});
    return true;
}

bool BaseListbox::EditCopy_Action() {
    DoCopy({});
    return true;
}

bool BaseListbox::EditCut_Action() {
    DoCut({});
    return true;
}

bool BaseListbox::EditPaste_Action() {
    DoPaste({});
    return true;
}

// mRows and mRowIndex are filled inside a const method and kept until RowsChanged marks them
// stale. Children are pushed in reverse so they pop in order. Example: A (expanded, with A1 and
// A2), then B gives A=0, A1=1, A2=2, B=3.
const std::vector<QTreeWidgetItem*>& BaseListbox::Rows() const {
    if (!mRowsKnown) {
        mRows.clear();
        mRowIndex.clear();
        // Depth first through the rows the user sees: children only of expanded
        // rows. The lists hide no rows.
        std::vector<QTreeWidgetItem*> pending;
        for (int i = topLevelItemCount() - 1; i >= 0; --i) {
            pending.push_back(topLevelItem(i));
        }
        while (!pending.empty()) {
            QTreeWidgetItem* item = pending.back();
            pending.pop_back();
            // The item-to-index map lets RowOf and SelectedRows look rows up without searching
            // mRows.
            mRowIndex.insert(item, static_cast<int>(mRows.size()));
            mRows.push_back(item);
            // Asking a row without children whether it is expanded costs a search.
            if (item->childCount() > 0 && item->isExpanded()) {
                for (int i = item->childCount() - 1; i >= 0; --i) {
                    pending.push_back(item->child(i));
                }
            }
        }
        mRowsKnown = true;
    }
    return mRows;
}

// Only marks the index stale, also before rows are removed; the next Rows() call rebuilds it.
void BaseListbox::RowsChanged() {
    mRowsKnown = false;
}

// Example: with 3 top-level rows indexed, appending 2 gives first=3 and last=4 with 5 top-level
// rows, so they take indices 3 and 4 after every row seen, children included. Inserting at row 1
// fails last == count-1, and the index is rebuilt.
void BaseListbox::RowsInserted(const QModelIndex& parent, int first, int last) {
    // Rows appended at the top level follow every row the user sees: the index
    // grows by them, as long as none brings rows of its own.
    if (!mRowsKnown || parent.isValid() || last != topLevelItemCount() - 1) {
        RowsChanged();
        return;
    }
    for (int i = first; i <= last; ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        if (item->childCount() > 0) {
            RowsChanged();
            return;
        }
    }
    for (int i = first; i <= last; ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        mRowIndex.insert(item, static_cast<int>(mRows.size()));
        mRows.push_back(item);
    }
}

// Sorted, so the result is in display order whatever order selectedItems gives.
std::vector<int> BaseListbox::SelectedRows() const {
    Rows();  // brings the index up to date
    std::vector<int> selected;
    for (QTreeWidgetItem* item : selectedItems()) {
        // Selected rows below a collapsed row are not seen, so they do not count.
        const auto found = mRowIndex.constFind(item);
        if (found != mRowIndex.constEnd()) {
            selected.push_back(found.value());
        }
    }
    std::sort(selected.begin(), selected.end());
    return selected;
}

int BaseListbox::RowCount() const {
    return static_cast<int>(Rows().size());
}

// Any row outside 0..RowCount()-1, -1 included, gives nullptr, so SetSelected, EditCellAt and the
// tag setters then do nothing.
QTreeWidgetItem* BaseListbox::RowAt(int row) const {
    const std::vector<QTreeWidgetItem*>& rows = Rows();
    return row >= 0 && static_cast<std::size_t>(row) < rows.size() ? rows[static_cast<std::size_t>(row)]
                                                                   : nullptr;
}

// -1 for an item that is not among the rows seen, such as a child of a collapsed row.
int BaseListbox::RowOf(const QTreeWidgetItem* item) const {
    Rows();
    return mRowIndex.value(item, -1);
}

int BaseListbox::SelectedRowCount() const {
    return static_cast<int>(SelectedRows().size());
}

// The first selected row in display order, or -1 when none is selected.
int BaseListbox::SelectedRowIndex() const {
    const std::vector<int> rows = SelectedRows();
    return rows.empty() ? -1 : rows.front();
}

// A row outside the list clears the selection.
void BaseListbox::SetSelectedRowIndex(int row) {
    QTreeWidgetItem* item = RowAt(row);
    if (item == nullptr) {
        clearSelection();
        return;
    }
    // One change of the selection, so that its owner hears of it once.
    const QModelIndex index = indexFromItem(item);
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the current row without touching the selection a second time.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

bool BaseListbox::Selected(int row) const {
    const QTreeWidgetItem* item = RowAt(row);
    return item != nullptr && item->isSelected();
}

void BaseListbox::SetSelected(int row, bool selected) {
    if (QTreeWidgetItem* item = RowAt(row)) {
        item->setSelected(selected);
    }
}

// Every mode other than SingleSelection reads as Multiple; SetRowSelectionType sets
// ExtendedSelection for Multiple.
BaseListbox::SelectionType BaseListbox::RowSelectionType() const {
    return selectionMode() == QAbstractItemView::SingleSelection ? SelectionType::Single
                                                                 : SelectionType::Multiple;
}

void BaseListbox::SetRowSelectionType(SelectionType type) {
    setSelectionMode(type == SelectionType::Single ? QAbstractItemView::SingleSelection
                                                   : QAbstractItemView::ExtendedSelection);
}

// Tags are kept in column 0 only; a null item reads as an invalid QVariant.
QVariant BaseListbox::RowTag(const QTreeWidgetItem* item) {
    return item != nullptr ? item->data(0, kRowTagRole) : QVariant();
}

void BaseListbox::SetRowTag(QTreeWidgetItem* item, const QVariant& tag) {
    if (item != nullptr) {
        item->setData(0, kRowTagRole, tag);
    }
}

QVariant BaseListbox::RowTagAt(int row) const {
    return RowTag(RowAt(row));
}

void BaseListbox::SetRowTagAt(int row, const QVariant& tag) {
    SetRowTag(RowAt(row), tag);
}

// A cell whose type was never set reads its role as 0.
BaseListbox::CellType BaseListbox::CellTypeAt(int row, int column) const {
    const QTreeWidgetItem* item = RowAt(row);
    if (item == nullptr) {
        return CellType::Default;
    }
    return static_cast<CellType>(item->data(column, kCellTypeRole).toInt());
}

// The row becomes editable when any of its columns is a text field, so that editItem can open an
// editor on it; otherwise the flag is taken off.
void BaseListbox::SetCellTypeAt(int row, int column, CellType type) {
    QTreeWidgetItem* item = RowAt(row);
    if (item == nullptr) {
        return;
    }
    item->setData(column, kCellTypeRole, static_cast<int>(type));
    bool editable = false;
    for (int i = 0; i < columnCount(); ++i) {
        editable = editable || item->data(i, kCellTypeRole).toInt() == static_cast<int>(CellType::TextField);
    }
    item->setFlags(editable ? item->flags() | Qt::ItemIsEditable : item->flags() & ~Qt::ItemIsEditable);
}

void BaseListbox::EditCellAt(int row, int column) {
    if (QTreeWidgetItem* item = RowAt(row)) {
        editItem(item, column);
    }
}

// The row is returned unattached. ShowIndicator gives it an expand triangle even before it has
// children.
QTreeWidgetItem* BaseListbox::NewRow(const QStringList& texts, bool expandable) const {
    auto* item = new QTreeWidgetItem(texts);
    for (int column = 0; column < columnCount(); ++column) {
        item->setTextAlignment(column, ColumnAlignment(column) | Qt::AlignVCenter);
    }
    if (expandable) {
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    return item;
}

// An empty list leaves mLastAddedRow as it was.
void BaseListbox::AddRowsTo(QTreeWidgetItem* parent, const QList<QTreeWidgetItem*>& rows) {
    if (rows.isEmpty()) {
        return;
    }
    if (parent != nullptr) {
        parent->addChildren(rows);
    } else {
        addTopLevelItems(rows);
    }
    mLastAddedRow = rows.constLast();
}

// A top-level row is always among the rows seen, so this is its display index.
int BaseListbox::AddRow(const QStringList& texts) {
    AddRowTo(nullptr, texts, false);
    return LastAddedRowIndex();
}

QTreeWidgetItem* BaseListbox::AddRowTo(QTreeWidgetItem* parent, const QStringList& texts, bool expandable) {
    QTreeWidgetItem* item = NewRow(texts, expandable);
    AddRowsTo(parent, {item});
    return item;
}

int BaseListbox::LastAddedRowIndex() const {
    return mLastAddedRow != nullptr ? RowOf(mLastAddedRow) : -1;
}

// Reset before clear() deletes the items, so LastAddedRowIndex returns -1 instead of looking up a
// deleted item.
void BaseListbox::RemoveAllRows() {
    mLastAddedRow = nullptr;
    clear();
}

// The items are deleted on replacement, so the selection is remembered by the identity of each row
// tag; rows whose identity is empty are not carried over. The scroll position, counted in rows, is
// restored after the new rows are laid out.
void BaseListbox::ReplaceRows(const QList<QTreeWidgetItem*>& rows, const RowIdentity& identity) {
    const int scrollPosition = ScrollPosition();
    QSet<QString> selected;
    for (const QTreeWidgetItem* item : selectedItems()) {
        const QString id = identity(RowTag(item));
        if (!id.isEmpty()) {
            selected.insert(id);
        }
    }
    // Counted before the rows are replaced, for the single signal at the end.
    const bool hadSelection = SelectedRowCount() > 0;
    {
        // Only this widget's own signals are blocked; the model's row signals still keep the row
        // index current.
        const QSignalBlocker quiet(this);
        RemoveAllRows();
        AddRowsTo(nullptr, rows);
        // The rows are the list's whole top level, in order: a row's index is
        // its place.
        if (!selected.isEmpty()) {
            for (qsizetype row = 0; row < rows.size(); ++row) {
                if (selected.contains(identity(RowTag(rows.at(row))))) {
                    SetSelected(static_cast<int>(row), true);
                }
            }
        }
        SetScrollPosition(scrollPosition);
    }
    // One itemSelectionChanged at the end, sent only when a selection existed before or exists
    // after, so replacing with nothing selected on either side sends nothing.
    if (hadSelection || SelectedRowCount() > 0) {
        Q_EMIT itemSelectionChanged();
    }
}

// Example: "100,2*,*" fixes column 0 at 100 and splits the rest 2:1 between columns 1 and 2. Fixed
// sections with no stretch keep the header from overriding the computed widths.
void BaseListbox::SetColumnWidths(const QString& widths) {
    mColumnWidths = widths;
    header()->setSectionResizeMode(QHeaderView::Fixed);
    header()->setStretchLastSection(false);
    ApplyColumnWidths();
}

void BaseListbox::ApplyColumnWidths() {
    if (mColumnWidths.isEmpty()) {
        return;
    }
    const QStringList parts = mColumnWidths.split(QLatin1Char(','));
    QList<double> shares(columnCount(), 0.0);
    QList<int> widths(columnCount(), 0);
    int fixed = 0;
    double totalShares = 0.0;
    for (int column = 0; column < columnCount() && column < parts.size(); ++column) {
        const QString part = parts.at(column).trimmed();
        if (part.endsWith(QLatin1Char('*'))) {
            const QString number = part.chopped(1);
            // A bare "*" counts as one share. A part that is not a number reads as 0, giving no
            // share or a width of 0.
            shares[column] = number.isEmpty() ? 1.0 : number.toDouble();
            totalShares += shares[column];
        } else {
            widths[column] = part.toInt();
            fixed += widths[column];
        }
    }
    // Never below zero, so when the fixed columns already fill the viewport, the shared columns
    // get 0.
    const int free = qMax(0, viewport()->width() - fixed);
    int given = 0;
    int lastShared = -1;
    for (int column = 0; column < columnCount(); ++column) {
        if (shares[column] > 0.0 && totalShares > 0.0) {
            // Example: with a viewport of 401 and "100,2*,*", free is 301, which gives
            // int(200.66)=200 and int(100.33)=100, so given is 300.
            widths[column] = static_cast<int>(free * shares[column] / totalShares);
            given += widths[column];
            lastShared = column;
        }
    }
    // Rounding leaves a few points; the last shared column takes them.
    if (lastShared >= 0) {
        // Continuing the example: the 1 point left over goes to column 2, which ends up 101 wide.
        widths[lastShared] += free - given;
    }
    for (int column = 0; column < columnCount(); ++column) {
        setColumnWidth(column, widths[column]);
    }
}

// A column with no alignment set is left-aligned.
Qt::Alignment BaseListbox::ColumnAlignment(int column) const {
    return column >= 0 && column < mColumnAlignments.size() ? mColumnAlignments.at(column) : Qt::AlignLeft;
}

void BaseListbox::SetColumnAlignment(int column, Qt::Alignment alignment) {
    if (column < 0) {
        return;
    }
    // Columns below this one that were never set are padded with left alignment.
    while (mColumnAlignments.size() <= column) {
        mColumnAlignments.append(Qt::AlignLeft);
    }
    mColumnAlignments[column] = alignment;
    if (QTreeWidgetItem* heading = headerItem()) {
        heading->setTextAlignment(column, alignment | Qt::AlignVCenter);
    }
    // Applies to the heading and to each row in Rows(); NewRow aligns rows created later.
    for (QTreeWidgetItem* item : Rows()) {
        item->setTextAlignment(column, alignment | Qt::AlignVCenter);
    }
}

// A negative column hides the indicator; the order shown is always ascending.
void BaseListbox::SetHeadingIndex(int column) {
    header()->setSortIndicatorShown(column >= 0);
    header()->setSortIndicator(column, Qt::AscendingOrder);
}

// With ScrollPerItem, the value counts rows.
int BaseListbox::ScrollPosition() const {
    return verticalScrollBar()->value();
}

void BaseListbox::SetScrollPosition(int row) {
    // Rows added a moment ago count only once the view has laid them out.
    executeDelayedItemsLayout();
    updateGeometries();
    verticalScrollBar()->setValue(row);
}

// The relayout makes the view ask the delegate's sizeHint again with the new height.
void BaseListbox::SetDefaultRowHeight(int height) {
    mDefaultRowHeight = height;
    doItemsLayout();
}

// Keys Event_KeyDown or the owner may act on become one control character each. Any other key
// gives its own text, which is empty for keys such as Shift alone.
QString BaseListbox::KeyText(const QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Backspace:
            return QString(kBackspace);
        case Qt::Key_Delete:
            return QString(kDelete);
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return QString(kReturn);
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return QString(kTab);
        case Qt::Key_Up:
            return QString(kUpArrow);
        case Qt::Key_Down:
            return QString(kDownArrow);
        case Qt::Key_Left:
            return QString(QChar(28));
        case Qt::Key_Right:
            return QString(QChar(29));
        case Qt::Key_Home:
            return QString(QChar(1));
        case Qt::Key_End:
            return QString(QChar(4));
        case Qt::Key_PageUp:
            return QString(QChar(11));
        case Qt::Key_PageDown:
            return QString(QChar(12));
        case Qt::Key_Escape:
            return QString(QChar(27));
        default:
            return event->text();
    }
}

// Copy, Select All and F2 never reach the tree.
bool BaseListbox::IsSuppressedKey(const QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll) ||
        event->key() == Qt::Key_F2) {
        return true;
    }
    // Typed text would search the rows (and *, + and - would expand them).
    const Qt::KeyboardModifiers commandKeys = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const QString text = event->text();
    return (event->modifiers() & commandKeys) == 0 && !text.isEmpty() && text.at(0).isPrint();
}

// The menu is built and run inside Guard; a chosen item is dispatched through
// Event_ContextualMenuAction.
void BaseListbox::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    const bool fromKeyboard = event->reason() == QContextMenuEvent::Keyboard;
    // A keyboard request carries no useful position, so the menu opens under the selected row,
    // mapped from viewport coordinates.
    const QPoint at = fromKeyboard ? KeyboardMenuPlace() : event->pos();
    const QPoint globalAt = fromKeyboard ? viewport()->mapToGlobal(at) : event->globalPos();
    Guard(this, [&] {
        QMenu menu(this);
        Event_ConstructContextualMenu(&menu, at.x(), at.y());
        // The menu lives on this frame: the window stays while it is up.
        const NestedLoop loop(this, &menu);
        if (QAction* hit = menu.exec(globalAt)) {
            Event_ContextualMenuAction(hit);
        }
    });
}

// Prefers the first selected row and falls back to the current item. Returns the viewport's
// top-left when there is no row or the row is scrolled out of sight.
QPoint BaseListbox::KeyboardMenuPlace() const {
    const QTreeWidgetItem* row = RowAt(SelectedRowIndex());
    if (row == nullptr) {
        row = currentItem();
    }
    const QRect place = row != nullptr ? visualItemRect(row) : QRect();
    if (!place.isValid() || !viewport()->rect().intersects(place)) {
        return {0, 0};
    }
    return {place.left(), place.bottom()};
}

void BaseListbox::paintEvent(QPaintEvent* event) {
    // The base paints first, so the frame lies over the rows.
    QTreeWidget::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    QPainter painter(viewport());
    painter.setPen(QPen(palette().color(QPalette::Highlight), kFocusMarkWidth));
    painter.setBrush(Qt::NoBrush);
    // Half the pen width, so the 2-wide stroke, centred on the rect, stays inside the viewport: an
    // inset of 1 on each side.
    const int inset = kFocusMarkWidth / 2;
    painter.drawRect(viewport()->rect().adjusted(inset, inset, -inset, -inset));
}

void BaseListbox::focusInEvent(QFocusEvent* event) {
    // The viewport is repainted to show or erase the focus frame.
    QTreeWidget::focusInEvent(event);
    viewport()->update();
}

void BaseListbox::focusOutEvent(QFocusEvent* event) {
    QTreeWidget::focusOutEvent(event);
    viewport()->update();
}

void BaseListbox::keyPressEvent(QKeyEvent* event) {
    // Shift+F10 asks for the contextual menu, as the Menu key does.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        event->accept();
        // The points are empty because contextMenuEvent takes a keyboard request's position from
        // the selection.
        QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), QPoint(), event->modifiers());
        contextMenuEvent(&request);
        return;
    }
    // Shift and its kind alone, and keys without a character, are no key presses
    // of the list's.
    const QString key = KeyText(event);
    // Keys with no text still reach the tree, for navigation, unless they are suppressed.
    if (key.isEmpty()) {
        if (!IsSuppressedKey(event)) {
            QTreeWidget::keyPressEvent(event);
        }
        return;
    }
    bool handled = false;
    // When Guard returns false, the key counts as handled, so the tree does not act on it as well.
    if (!Guard(this, [&] { handled = Event_KeyDown(key); })) {
        handled = true;
    }
    if (handled) {
        event->accept();
        return;
    }
    // Ignored rather than given to the tree, so the event goes on to the parent widget.
    if (IsSuppressedKey(event)) {
        event->ignore();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void BaseListbox::keyReleaseEvent(QKeyEvent* event) {
    // KeyUp goes to the owner first, then the tree always sees the release.
    const QString key = KeyText(event);
    if (!key.isEmpty()) {
        Guard(this, [&] { Event_KeyUp(key); });
    }
    QTreeWidget::keyReleaseEvent(event);
}

void BaseListbox::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    // Starred shares depend on the viewport width, so they are split again on each resize.
    ApplyColumnWidths();
}

void BaseListbox::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base runs first, so the click's selection is in place before the owner hears of it.
    QTreeWidget::mouseDoubleClickEvent(event);
    // Only a double-click on a row that can be selected counts: not one on empty
    // space, on a heading or on a row's expand triangle (left of its cell).
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    if (!index.isValid() || !IsSelectable(itemFromIndex(index)) || !visualRect(index).contains(position)) {
        return;
    }
    Guard(this, [&] { Event_DoubleClick(); });
}

// A row counts as selectable only when it is both selectable and enabled; a null item does not
// count.
bool BaseListbox::IsSelectable(const QTreeWidgetItem* item) {
    return item != nullptr && item->flags().testFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}
