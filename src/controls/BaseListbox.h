#pragma once

#include <QHash>
#include <QString>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

#include "ui/Registrations.h"

class QAction;
class QClipboard;
class QMenu;

// The list control of every list: one protocol for editing, deleting, cutting,
// copying and pasting rows. The list never touches the data behind its rows; it
// asks its owner what is allowed and hands every action to the owner.
//
// The owner answers through the hooks of Owner(). A hook left empty is an event
// the owner does not handle: a question without a hook counts as "no", and the
// presence of a hook (never its answer) decides the list's fallbacks for
// CanEdit, DoEdit and double-click.
//
// Rows are counted as the user sees them: top-level rows and the rows of
// expanded parents, in display order.
class BaseListbox : public QTreeWidget {
    Q_OBJECT
  public:
    struct OwnerEvents {
        std::function<bool()> CanCopy;
        std::function<bool()> CanDelete;
        std::function<bool()> CanEdit;
        std::function<bool(QClipboard* clipboard)> CanPaste;
        // Appends the owner's own items to `base`; the answer is not used.
        std::function<bool(QMenu* base, int x, int y)> ConstructContextualMenu;
        // A chosen contextual item without a standard tag; true when handled.
        std::function<bool(QAction* hitItem)> ContextualMenuAction;
        std::function<void()> DoubleClick;
        std::function<void()> EnableMenuItems;
        // True when the owner handled the key.
        std::function<bool(const QString& key)> KeyDown;
        std::function<void(const QString& key)> KeyUp;
        std::function<void(bool confirm, const QVariant& actionTag)> PerformClear;
        std::function<void(QClipboard* clipboard, const QVariant& actionTag)> PerformCopy;
        std::function<void(const QVariant& actionTag)> PerformEdit;
        std::function<void(QClipboard* clipboard, const QVariant& actionTag)> PerformPaste;
    };

    // The item data role of a row's tag (column 0).
    static constexpr int kRowTagRole = Qt::UserRole;

    enum class SelectionType { Single = 0, Multiple = 1 };
    // A cell that starts inline editing; other cells are plain text.
    enum class CellType { Default = 0, TextField = 3 };

    // Draws the rows at the list's DefaultRowHeight. Lists that paint their own
    // cells derive from it.
    class ItemDelegate : public QStyledItemDelegate {
      public:
        explicit ItemDelegate(BaseListbox* list);
        QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

      protected:
        BaseListbox* List() const { return mList; }

      private:
        BaseListbox* mList;
    };

    explicit BaseListbox(QWidget* parent = nullptr);

    OwnerEvents& Owner() { return mOwner; }

    // What an owner that edits one selected row and deletes one or more (the
    // keys pane, the signing requests window) handles itself.
    struct RowOwner {
        std::function<void(const QVariant& actionTag)> PerformEdit;
        std::function<void(bool confirm, const QVariant& actionTag)> PerformClear;
        // The selection changed; runs inside Guard over the owner.
        std::function<void()> Change;
    };
    // Makes `owner` such an owner of this list: CanEdit answers one selected
    // row, CanDelete one or more. The hooks and the selection's handler are
    // registered with the owner's `registrations`: once it cuts them, the
    // questions answer "no" and nothing reaches the owner.
    void SetRowOwner(QWidget* owner, Registrations& registrations, RowOwner calls);

    // Binds the Edit menu's Delete, Copy, Cut and Paste to this list while it has
    // the keyboard focus, with their enabling. Owners call it once when they set
    // the list up.
    void AddEditMenuHandlers();

    QString EditCaption() const { return mEditCaption; }
    void SetEditCaption(const QString& caption);

    bool CanCopy();
    bool CanDelete();
    // The owner's answer; without a hook, whether EditableCell finds a cell.
    bool CanEdit();
    bool CanPaste();

    // The Do operations do not consult the Can answers: their callers decide.
    void DoClear(const QVariant& actionTag);
    void DoCopy(const QVariant& actionTag);
    void DoCut(const QVariant& actionTag);
    // The owner's PerformEdit; without a hook, inline editing of EditableCell.
    void DoEdit(const QVariant& actionTag);
    void DoPaste(const QVariant& actionTag);

    // First and last selected row; -1 when none is selected.
    int MinSelectedRow() const;
    int MaxSelectedRow() const;

    // The handlers behind the list's contextual menu, the Edit menu and the
    // keyboard; the Qt events of the list call them.
    bool Event_ConstructContextualMenu(QMenu* base, int x, int y);
    bool Event_ContextualMenuAction(QAction* hitItem);
    void Event_DoubleClick();
    void Event_EnableMenuItems();
    bool Event_KeyDown(const QString& key);
    void Event_KeyUp(const QString& key);
    bool EditClear_Action();
    bool EditCopy_Action();
    bool EditCut_Action();
    bool EditPaste_Action();

    // Rows as the user sees them.
    int RowCount() const;
    int LastRowIndex() const { return RowCount() - 1; }
    int LastColumnIndex() const { return columnCount() - 1; }
    QTreeWidgetItem* RowAt(int row) const;
    int RowOf(const QTreeWidgetItem* item) const;
    int SelectedRowCount() const;
    // The first selected row, -1 when none. Setting it makes that row the only
    // selected row (-1 clears the selection).
    int SelectedRowIndex() const;
    void SetSelectedRowIndex(int row);
    bool Selected(int row) const;
    // True adds the row to the selection, false takes it out.
    void SetSelected(int row, bool selected);
    SelectionType RowSelectionType() const;
    void SetRowSelectionType(SelectionType type);

    QVariant RowTagAt(int row) const;
    void SetRowTagAt(int row, const QVariant& tag);
    static QVariant RowTag(const QTreeWidgetItem* item);
    static void SetRowTag(QTreeWidgetItem* item, const QVariant& tag);

    CellType CellTypeAt(int row, int column) const;
    void SetCellTypeAt(int row, int column, CellType type);
    void EditCellAt(int row, int column);

    // Appends a top-level row with one text per column (the column alignments
    // applied) and returns its row index.
    int AddRow(const QStringList& texts);
    // Appends a row below `parent` (nullptr: at the top level). An expandable
    // row shows its disclosure triangle before it has children.
    QTreeWidgetItem* AddRowTo(QTreeWidgetItem* parent, const QStringList& texts, bool expandable);
    // A row made for AddRowsTo, not yet in the list; the list's column
    // alignments applied.
    QTreeWidgetItem* NewRow(const QStringList& texts, bool expandable) const;
    // Appends rows (with any rows already below them) below `parent` (nullptr: at
    // the top level) in one insertion, however many they are.
    void AddRowsTo(QTreeWidgetItem* parent, const QList<QTreeWidgetItem*>& rows);
    int LastAddedRowIndex() const;
    void RemoveAllRows();

    // What a row stands for across a refill (a thumbprint, a UUID), from its
    // tag; "" for none.
    using RowIdentity = std::function<QString(const QVariant& tag)>;
    // Refills the list with `rows` (made with NewRow and tagged) at the top
    // level: rows standing for what was selected are selected again, and the
    // top row shown stays. The owner hears of the new selection once, when it is
    // complete, and only when there was or is one.
    void ReplaceRows(const QList<QTreeWidgetItem*>& rows, const RowIdentity& identity);

    // Column widths as a list of points and shares of what remains, for example
    // "3*,2*,60,60,60"; worked out again whenever the list changes width.
    void SetColumnWidths(const QString& widths);
    Qt::Alignment ColumnAlignment(int column) const;
    void SetColumnAlignment(int column, Qt::Alignment alignment);
    // The heading marked as the one the rows are sorted by; -1 for none. The list
    // does not sort: its owner adds the rows in order.
    void SetHeadingIndex(int column);

    // The top row shown.
    int ScrollPosition() const;
    void SetScrollPosition(int row);

    // Row heights follow this; 0 leaves them to the style.
    int DefaultRowHeight() const { return mDefaultRowHeight; }
    void SetDefaultRowHeight(int height);

  protected:
    // The cell to edit inline: column and row of the one text-field cell of the
    // one selected row; none when that is not exactly one cell.
    std::optional<QPoint> EditableCell() const;

    // The contextual menu: at the pointer for a click, at the selected row when
    // asked for from the keyboard (the Menu key, Shift+F10).
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The list has no frame of its own: a line around it shows that it has the
    // keyboard focus.
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The key as a one-character text, the way the list compares keys.
    static QString KeyText(const QKeyEvent* event);
    // Whether the user can select the row: the arrow keys step over rows that
    // cannot be selected, and a double-click on one does nothing.
    static bool IsSelectable(const QTreeWidgetItem* item);
    // The keys of Qt's own list that this list must not have.
    static bool IsSuppressedKey(const QKeyEvent* event);
    // Where a contextual menu asked for from the keyboard opens, in the
    // viewport: on the first selected row, else the current one, else the top.
    QPoint KeyboardMenuPlace() const;
    // The rows the user sees, in order, with each row's index: rebuilt on first use
    // after the rows or their expansion changed, so that reaching a row by index,
    // or an index by row, walks nothing. Expansion is learnt from the list's own
    // signals: rows are expanded and collapsed only while they are not blocked.
    const std::vector<QTreeWidgetItem*>& Rows() const;
    void RowsChanged();
    void RowsInserted(const QModelIndex& parent, int first, int last);
    // The indexes of the selected rows the user sees, ascending.
    std::vector<int> SelectedRows() const;
    void ApplyColumnWidths();

    OwnerEvents mOwner;
    QString mEditCaption = QStringLiteral("Edit");
    bool mForwardKeyUp = false;
    int mDefaultRowHeight = 0;
    QString mColumnWidths;
    QList<Qt::Alignment> mColumnAlignments;
    QTreeWidgetItem* mLastAddedRow = nullptr;
    mutable std::vector<QTreeWidgetItem*> mRows;
    mutable QHash<const QTreeWidgetItem*, int> mRowIndex;
    mutable bool mRowsKnown = false;
    // The list's handlers of its model's and its own signals, and its Edit
    // menu bindings. QWidget deletes the model (a child) after this class's
    // destructor has run, and the model then reports its rows gone. The last
    // member: it goes, and cuts these, first.
    Registrations mRegistrations{this};
};
