// The folder tree of the document window: reading it lazily from the keystore,
// drawing it, and adding, renaming and deleting folders.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHash>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QStackedWidget>

#include "controls/BaseListbox.h"
#include "document/Document.h"
#include "platform/core/DebugLog.h"
#include "platform/core/Resources.h"
#include "ui/Services.h"
#include "windows/document/DocumentWindow.h"
#include "windows/prompts/FolderPathPrompt.h"

namespace {

// The tag of the row that heads the user's own folders.
const QString kTitleTag = QStringLiteral("#internal-title-folders");
const QString kRoots = QStringLiteral("Roots");
const QString kIntermediates = QStringLiteral("Intermediates");

// The keystore treats folder paths without regard to letter case; so does the
// window.
bool SamePath(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The path with empty names left out: no "/" at either end and none doubled.
// An empty name would make a row that stands for all items.
QString CleanFolderPath(const QString& typed) {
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

void DocumentWindow::AddFoldersToList(BaseListbox* list, const QString& parentPath,
                                      QTreeWidgetItem* parentRow) {
    const QStringList names = mDoc->Folders(parentPath, false);
    const QString prefix = parentPath.isEmpty() ? QString() : parentPath + QLatin1Char('/');
    for (const QString& name : names) {
        const QString path = prefix + name;
        qCDebug(lcDravon).noquote() << path;
        if (!mListFolderTitleAdded && !path.startsWith(kRoots, Qt::CaseInsensitive) &&
            !path.startsWith(kIntermediates, Qt::CaseInsensitive)) {
            QTreeWidgetItem* title = list->AddRowTo(parentRow, {QString()}, false);
            BaseListbox::SetRowTag(title, kTitleTag);
            mListFolderTitleAdded = true;
        }
        const bool expandable = !mDoc->Folders(path, true).isEmpty();
        QTreeWidgetItem* row = list->AddRowTo(parentRow, {QString()}, expandable);
        BaseListbox::SetRowTag(row, path);
    }
}

void DocumentWindow::UpdateFolders() {
    QStringList selected;
    QStringList expanded;
    for (int row = 0; row <= FolderList->LastRowIndex(); ++row) {
        const QTreeWidgetItem* item = FolderList->RowAt(row);
        const QString tag = BaseListbox::RowTag(item).toString();
        if (item->isSelected()) {
            selected.append(tag);
        }
        if (item->isExpanded()) {
            expanded.append(tag);
        }
    }

    {
        // Emptying the list is no choice of the user's: the lists stay as they are
        // until the new selection below.
        const QSignalBlocker quiet(FolderList);
        FolderList->RemoveAllRows();
    }
    mListFolderTitleAdded = false;
    BaseListbox::SetRowTag(FolderList->AddRowTo(nullptr, {QString()}, false), QString());
    AddFoldersToList(FolderList, QString(), nullptr);

    // Children exist only once their parent is expanded, so each expansion starts
    // the scan again from the top.
    while (!expanded.isEmpty()) {
        bool found = false;
        for (int row = 0; row <= FolderList->LastRowIndex() && !found; ++row) {
            QTreeWidgetItem* item = FolderList->RowAt(row);
            const QString tag = BaseListbox::RowTag(item).toString();
            for (qsizetype i = 0; i < expanded.size(); ++i) {
                if (SamePath(expanded.at(i), tag)) {
                    expanded.removeAt(i);
                    if (item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator) {
                        item->setExpanded(true);
                    }
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            break;
        }
    }

    // One change of the selection, which refreshes the lists.
    int target = -1;
    int matches = 0;
    for (int row = 0; row <= FolderList->LastRowIndex(); ++row) {
        const QString tag = FolderList->RowTagAt(row).toString();
        for (const QString& path : std::as_const(selected)) {
            if (SamePath(path, tag)) {
                target = target == -1 ? row : target;
                ++matches;
                break;
            }
        }
    }
    FolderList->SetSelectedRowIndex(matches == 1 ? target : 0);
}

void DocumentWindow::FolderList_ExpandRow(QTreeWidgetItem* row) {
    // Read anew at every expansion.
    qDeleteAll(row->takeChildren());
    AddFoldersToList(FolderList, BaseListbox::RowTag(row).toString(), row);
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
    QString initial;
    if (const QTreeWidgetItem* row = SelectedFolderRow()) {
        initial = BaseListbox::RowTag(row).toString() + QLatin1Char('/');
    }
    const QString answer = FolderPathPrompt::Present(this, initial);
    if (answer.isEmpty()) {
        return;
    }
    const QString path = CleanFolderPath(answer);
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
    const QString answer = FolderPathPrompt::Present(this, old);
    if (answer.isEmpty()) {
        return;
    }
    const QString path = CleanFolderPath(answer);
    if (path.isEmpty()) {
        return;
    }
    // Another folder of that path (shown, or only the parent of stored ones)
    // would merge with this one, or make the keystore refuse the new paths.
    if (!SamePath(path, old)) {
        const QString below = path + QLatin1Char('/');
        for (const QString& existing : mDoc->Folders(QString(), true)) {
            if (SamePath(existing, path) || existing.startsWith(below, Qt::CaseInsensitive)) {
                Services::Get().MessageBox(
                    this,
                    QStringLiteral("A folder named \"%1\" already exists. Choose another path.").arg(path));
                return;
            }
        }
    }
    mDoc->RenameFolder(old, path);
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
