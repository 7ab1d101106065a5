// The folder tree of the document window: reading it from the keystore (the
// rows of collapsed folders only when they are expanded), drawing it, and
// adding, renaming and deleting folders.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHash>
#include <QMenu>
#include <QPainter>
#include <QScopedValueRollback>
#include <QSet>
#include <QSignalBlocker>
#include <QStackedWidget>

#include "controls/BaseListbox.h"
#include "document/Document.h"
#include "document/FolderPaths.h"
#include "platform/core/DebugLog.h"
#include "platform/core/Resources.h"
#include "ui/Services.h"
#include "windows/document/DocumentWindow.h"
#include "windows/prompts/FolderPathPrompt.h"

namespace {

// The tag of the row that heads the user's own folders.
const QString kTitleTag = QStringLiteral("#internal-title-folders");

// The keystore's letter-case rule for folder paths is the window's too.
using folderpaths::SamePath;

// The path the user gives in the folder path sheet, which starts from `typed`;
// `typed` then holds the text as typed. The path is that text with empty names
// left out: no "/" at either end and none doubled (an empty name would make a
// row that stands for all items). Empty when cancelled or when nothing is left.
QString AskFolderPath(QWidget* parent, QString& typed, bool caretAtEnd = false) {
    typed = FolderPathPrompt::Present(parent, typed, caretAtEnd);
    return typed.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// The folder icons of the application's resources, loaded once and shared by
// every window. One that cannot be loaded is looked for again next time.
QPixmap FolderIcon(const QString& name) {
    static QHash<QString, QPixmap> loaded;
    const auto found = loaded.constFind(name);
    if (found != loaded.constEnd()) {
        return found.value();
    }
    QPixmap pixmap;
    try {
        pixmap.load(QDir(resources::ResourcesFolder()).filePath(QStringLiteral("Icons/%1.png").arg(name)));
    } catch (const std::exception&) {
        // No resources folder: the row is drawn without its icon.
    }
    if (!pixmap.isNull()) {
        // Drawn at twice their size, for sharp icons on dense screens.
        pixmap.setDevicePixelRatio(2.0);
        loaded.insert(name, pixmap);
    }
    return pixmap;
}

// Draws the folder rows from their tags: the rows' own texts are empty.
class FolderListDelegate : public BaseListbox::ItemDelegate {
  public:
    using BaseListbox::ItemDelegate::ItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem cell(option);
        initStyleOption(&cell, index);
        const bool selected = cell.state.testFlag(QStyle::State_Selected);
        const QString tag = index.data(BaseListbox::kRowTagRole).toString();

        painter->save();
        painter->setClipRect(cell.rect);
        CellBackgroundPaint(painter, cell.rect, selected);
        // The list's own background and selection highlight, without text.
        cell.text.clear();
        cell.state &= ~QStyle::State_HasFocus;
        const QWidget* widget = cell.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        CellTextPaint(painter, cell, tag, index.row() == 0 && !index.parent().isValid(), selected);
        painter->restore();
    }

  private:
    static void CellBackgroundPaint(QPainter* painter, const QRect& rect, bool selected) {
        if (selected) {
            painter->fillRect(rect, QColor(0xF3, 0xF6, 0xFA));
        }
    }

    static void CellTextPaint(QPainter* painter, const QStyleOptionViewItem& cell, const QString& tag,
                              bool allRow, bool selected) {
        const QRect& rect = cell.rect;
        painter->setFont(cell.font);
        if (tag == kTitleTag) {
            painter->setPen(QColor(0x55, 0x55, 0x55));
            painter->drawText(QPointF(rect.x(), rect.y() + 25), QStringLiteral("Folders"));
            return;
        }
        const bool dark = cell.palette.color(QPalette::Base).lightness() < 128;
        painter->setPen(dark || selected ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x00, 0x00, 0x00));
        const QString name = allRow ? QStringLiteral("All") : tag.section(QLatin1Char('/'), -1);
        const int room = qMax(0, rect.width() - 34);
        painter->drawText(QPointF(rect.x() + 30, rect.y() + 20),
                          cell.fontMetrics.elidedText(name, Qt::ElideRight, room));
        const QString icon =
            allRow ? (selected ? QStringLiteral("icon_vault_open") : QStringLiteral("icon_vault"))
                   : (selected ? QStringLiteral("icon_folder_open") : QStringLiteral("icon_folder"));
        const QPixmap picture = FolderIcon(icon);
        if (!picture.isNull()) {
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawPixmap(QPointF(rect.x() + 5, rect.y() + 10), picture);
        }
    }
};

}  // namespace

QString DocumentWindow::CurrentPath() const {
    const int row = FolderList->SelectedRowIndex();
    return row == -1 ? QString() : FolderList->RowTagAt(row).toString();
}

void DocumentWindow::FolderList_Open() {
    FolderList->setItemDelegate(new FolderListDelegate(FolderList));
    UpdateFolders();
}

QList<QTreeWidgetItem*> DocumentWindow::FolderRows(const FolderTree& tree, FolderTree::NodeId parent,
                                                   const QString& parentPath, const QSet<QString>& expanded,
                                                   QList<QTreeWidgetItem*>& toExpand) {
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(tree.Children(parent).size()) + 1);
    for (const FolderTree::NodeId node : tree.Children(parent)) {
        const QString path = FolderTree::ChildPath(parentPath, tree.Name(node));
        qCDebug(lcDravon).noquote() << path;
        if (!mListFolderTitleAdded && !folderpaths::StartsWith(path, folderpaths::kRoots) &&
            !folderpaths::StartsWith(path, folderpaths::kIntermediates)) {
            QTreeWidgetItem* title = FolderList->NewRow({QString()}, false);
            BaseListbox::SetRowTag(title, kTitleTag);
            // The title is no folder: it is never selected nor current, and the
            // arrow keys step over it.
            title->setFlags(Qt::NoItemFlags);
            rows.append(title);
            mListFolderTitleAdded = true;
        }
        QTreeWidgetItem* row = FolderList->NewRow({QString()}, tree.HasChildren(node));
        BaseListbox::SetRowTag(row, path);
        rows.append(row);
        // The rows of an expanded folder come with it; the list expands it once
        // it holds them.
        if (tree.HasChildren(node) && expanded.contains(folderpaths::Folded(path))) {
            row->addChildren(FolderRows(tree, node, path, expanded, toExpand));
            toExpand.append(row);
        }
    }
    return rows;
}

void DocumentWindow::UpdateFolders() {
    // What the rebuild keeps: the expanded rows and the selected row.
    QSet<QString> expanded;
    QString selected;
    for (int row = 0; row <= FolderList->LastRowIndex(); ++row) {
        const QTreeWidgetItem* item = FolderList->RowAt(row);
        // Only a row that holds rows can be open; asking the view costs more.
        if (item->childCount() > 0 && item->isExpanded()) {
            expanded.insert(folderpaths::Folded(BaseListbox::RowTag(item).toString()));
        }
    }
    const bool hadSelection = FolderList->SelectedRowCount() == 1;
    if (hadSelection) {
        selected = folderpaths::Folded(FolderList->RowTagAt(FolderList->SelectedRowIndex()).toString());
    }

    {
        // Emptying the list is no choice of the user's: the lists stay as they are
        // until the new selection below.
        const QSignalBlocker quiet(FolderList);
        FolderList->RemoveAllRows();
    }

    // The whole tree from one statement, its rows inserted at once.
    const FolderTree tree(mDoc->FolderPaths());
    mListFolderTitleAdded = false;
    QList<QTreeWidgetItem*> toExpand;
    QTreeWidgetItem* all = FolderList->NewRow({QString()}, false);
    BaseListbox::SetRowTag(all, QString());
    QList<QTreeWidgetItem*> rows = FolderRows(tree, FolderTree::kRoot, QString(), expanded, toExpand);
    rows.prepend(all);
    FolderList->AddRowsTo(nullptr, rows);
    {
        // The expanded rows already hold their rows: nothing is read again.
        const QScopedValueRollback rebuilding(mRebuildingFolders, true);
        for (QTreeWidgetItem* row : std::as_const(toExpand)) {
            row->setExpanded(true);
        }
    }

    // One change of the selection, which refreshes the lists.
    int target = 0;
    if (hadSelection) {
        for (int row = 0; row <= FolderList->LastRowIndex(); ++row) {
            if (folderpaths::Folded(FolderList->RowTagAt(row).toString()) == selected) {
                target = row;
                break;
            }
        }
    }
    FolderList->SetSelectedRowIndex(target);
}

void DocumentWindow::FolderList_ExpandRow(QTreeWidgetItem* row) {
    if (mRebuildingFolders) {
        return;
    }
    // Read anew at every expansion: the tree from one statement, the row's
    // children inserted at once.
    qDeleteAll(row->takeChildren());
    const QString path = BaseListbox::RowTag(row).toString();
    const FolderTree tree(mDoc->FolderPaths());
    if (const auto node = tree.Find(path)) {
        QList<QTreeWidgetItem*> none;
        FolderList->AddRowsTo(row, FolderRows(tree, *node, path, {}, none));
    }
}

void DocumentWindow::FolderList_CollapseRow(QTreeWidgetItem* row) {
    // A selected row among them goes too; FolderList_Change then selects the row
    // that still shows the lists' folder.
    qDeleteAll(row->takeChildren());
}

void DocumentWindow::FolderList_Change() {
    const int row = FolderList->SelectedRowIndex();
    if (row == -1 || FolderList->RowTagAt(row).toString() == kTitleTag) {
        // The title is no folder, and the window always has a folder selected:
        // the selection keeps naming what the lists show.
        SelectShownFolder();
        return;
    }
    PagePanel1->setCurrentIndex(1);
    mShownPath = CurrentPath();
    UpdateLists();
}

void DocumentWindow::SelectShownFolder() {
    if (FolderList->RowCount() == 0) {
        return;
    }
    QString path = mShownPath;
    while (true) {
        for (int row = 0; row <= FolderList->LastRowIndex(); ++row) {
            if (SamePath(FolderList->RowTagAt(row).toString(), path)) {
                FolderList->SetSelectedRowIndex(row);
                return;
            }
        }
        if (path.isEmpty()) {
            return;
        }
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash < 0 ? QString() : path.left(slash);
    }
}

QTreeWidgetItem* DocumentWindow::SelectedFolderRow() const {
    if (FolderList->SelectedRowCount() != 1 || FolderList->SelectedRowIndex() <= 0) {
        return nullptr;
    }
    return FolderList->RowAt(FolderList->SelectedRowIndex());
}

bool DocumentWindow::FolderList_CanEdit() {
    return FolderList->SelectedRowCount() == 1 && FolderList->SelectedRowIndex() > 0;
}

bool DocumentWindow::FolderList_CanDelete() {
    return FolderList_CanEdit();
}

bool DocumentWindow::FolderList_ConstructContextualMenu(QMenu* base, int, int) {
    QAction* add = base->addAction(QStringLiteral("Add Folder…"));
    add->setData(QStringLiteral("addfolder"));
    return true;
}

bool DocumentWindow::FolderList_ContextualMenuAction(QAction* hitItem) {
    if (hitItem->data().toString() == QLatin1String("addfolder")) {
        AddFolder();
        return true;
    }
    return false;
}

bool DocumentWindow::FileNewFolder_Action() {
    AddFolder();
    return true;
}

void DocumentWindow::AddFolder() {
    QString typed;
    if (const QTreeWidgetItem* row = SelectedFolderRow()) {
        typed = BaseListbox::RowTag(row).toString() + QLatin1Char('/');
    }
    const QString path = AskFolderPath(this, typed);
    if (path.isEmpty()) {
        return;
    }
    mDoc->CreateFolder(path);
    UpdateFolders();
}

void DocumentWindow::FolderList_PerformEdit(const QVariant&) {
    const QTreeWidgetItem* row = SelectedFolderRow();
    if (row == nullptr) {
        return;
    }
    const QString old = BaseListbox::RowTag(row).toString();
    QString typed = old;
    bool refused = false;
    while (true) {
        const QString path = AskFolderPath(this, typed, refused);
        if (path.isEmpty()) {
            return;
        }
        if (mDoc->RenameFolder(old, path)) {
            break;
        }
        // Said, then asked again with what was typed, so that it can be mended.
        Services::Get().MessageBox(
            this, QStringLiteral("A folder named \"%1\" already exists. Choose another path.").arg(path));
        refused = true;
    }
    UpdateFolders();
}

void DocumentWindow::FolderList_PerformClear(bool confirm, const QVariant&) {
    const QTreeWidgetItem* row = SelectedFolderRow();
    if (row == nullptr) {
        return;
    }
    const QString path = BaseListbox::RowTag(row).toString();
    if (confirm) {
        MessageDialog question;
        question.Message = QStringLiteral("Are you sure you want to delete the selected folder?");
        question.Explanation = QStringLiteral(
            "Deleting the folder will not delete the items inside the folder. This cannot be undone.");
        question.ActionCaption = QStringLiteral("Delete");
        if (Services::Get().ShowMessageDialog(this, question) != MessageDialog::Button::Action) {
            return;
        }
    }
    mDoc->DeleteFolder(path);
    UpdateFolders();
}
