// The document window's controls: where they are, how they follow the window's
// size, and which of the window's handlers answer their events.
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedWidget>

#include "controls/BaseListbox.h"
#include "controls/CustomButton.h"
#include "controls/EdgeLockLayout.h"
#include "controls/KeyControls.h"
#include "controls/Labels.h"
#include "controls/SearchField.h"
#include "ui/Guard.h"
#include "ui/MenuCommands.h"
#include "windows/document/DocumentWindow.h"

namespace {

// Places are given in the window's content coordinates; the right-hand page
// begins here.
constexpr int kPageLeft = 207;
// The handle width follows from these two values: kPageLeft − kFolderListWidth = 207 − 202 = 5
// pixels between the folder list and the page.
constexpr int kFolderListWidth = 202;
// The certificates list spans 96 to 300. The keys pane starts at 320, and the 20‑pixel gap between
// them becomes WindowSplitter2's bar.
constexpr int kCertificatesTop = 96;
constexpr int kCertificatesHeight = 204;
constexpr int kKeysTop = 320;

// Below this width the folder list folds away entirely (and comes back when
// dragged out again).
constexpr int kFolderListDockWidth = 100;
// WindowSplitter1 never collapses the page, so the window cannot be narrower than this plus the
// folder list's dock width.
constexpr int kPageMinimumWidth = 550;
// This applies to both the certificates list and the keys pane, so the vertical splitter cannot
// squeeze either one below it.
constexpr int kListMinimumHeight = 150;

// A list as the window's lists are drawn: no border, a vertical scroll bar only
// while needed, columns that the user does not resize or move.
void SetUpList(BaseListbox* list) {
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->header()->setSectionsMovable(false);
    list->header()->setSectionsClickable(false);
}

// Callers pass left in window coordinates, and it is shifted onto the page. For example, View at
// 662 sits at 455. Every button is 90×22 at top 62, locked to the top and right so the buttons
// follow the page's right edge.
CustomButton* MakeButton(QWidget* page, EdgeLockLayout* layout, const char* name, const QString& caption,
                         CustomButton::ButtonType type, int left, bool enabled) {
    auto* button = new CustomButton(caption, type, page);
    button->setObjectName(QLatin1String(name));
    button->setEnabled(enabled);
    layout->AddWidget(button, {left - kPageLeft, 62, 90, 22}, edges::TopRight);
    return button;
}

}  // namespace

void DocumentWindow::CreateMenuBar() {
    // Without a current MenuCommands the window has no menu bar, which the resize below allows
    // for.
    if (MenuCommands* commands = MenuCommands::Current()) {
        setMenuBar(commands->CreateMenuBar(this));
    }
}

void DocumentWindow::CreateControls() {
    CreateMenuBar();

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("Content"));
    content->setMinimumSize(kMinimumContentSize);
    content->setMaximumSize(32000, 32000);
    setCentralWidget(content);
    auto* contentLayout = new QHBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);

    CreateFolderList(content);

    // This is created after the folder list and before the splitter. Both are only parented to the
    // content here and are moved into the splitter later.
    PagePanel1 = new QStackedWidget(content);
    PagePanel1->setObjectName(QStringLiteral("PagePanel1"));
    PagePanel1->setMinimumWidth(kPageMinimumWidth);
    // Page 0 stays empty until the folder list's first fill shows page 1.
    PagePanel1->addWidget(new QWidget(PagePanel1));
    auto* page = new QWidget(PagePanel1);
    page->setObjectName(QStringLiteral("ItemsPage"));
    PagePanel1->addWidget(page);
    CreateCertificatesPane(page);

    // The content layout holds only this splitter. The folder list and page reach it through
    // QSplitter::addWidget, which reparents them.
    WindowSplitter1 = new QSplitter(Qt::Horizontal, content);
    WindowSplitter1->setObjectName(QStringLiteral("WindowSplitter1"));
    WindowSplitter1->setHandleWidth(kPageLeft - kFolderListWidth);
    contentLayout->addWidget(WindowSplitter1);

    // Keyboard focus moves through the lists and the search field; the buttons
    // never take it.
    setTabOrder(FolderList, CertificatesList);
    setTabOrder(CertificatesList, FolderSearchField);
    setTabOrder(FolderSearchField, KeyControls1->KeysList());

    // The controls exist: attach them to the splitters, then fill them.
    WindowSplitter1_Open();
    WindowSplitter2_Open();
    CertificatesList_Open();
    // QMainWindow's size includes the menu bar, so its height is added to leave the content area
    // at exactly kContentSize.
    const int menuHeight = menuBar() != nullptr ? menuBar()->sizeHint().height() : 0;
    resize(kContentSize.width(), kContentSize.height() + menuHeight);
    FolderList->setFocus();
    // The folder list is filled last, because its first fill selects a folder and refreshes lists
    // that must already exist.
    FolderList_Open();
}

void DocumentWindow::CreateFolderList(QWidget* parent) {
    FolderList = new BaseListbox(parent);
    FolderList->setObjectName(QStringLiteral("FolderList"));
    FolderList->setColumnCount(1);
    FolderList->setHeaderHidden(true);
    FolderList->setRootIsDecorated(true);
    FolderList->SetRowSelectionType(BaseListbox::SelectionType::Single);
    FolderList->SetDefaultRowHeight(30);
    FolderList->SetEditCaption(QStringLiteral("Rename Folder…"));
    FolderList->setMinimumWidth(kFolderListDockWidth);
    SetUpList(FolderList);
    FolderList->header()->setStretchLastSection(true);
    FolderList->AddEditMenuHandlers();

    // The folder list's edit, delete and contextual-menu requests all come back to the window
    // through these owner hooks.
    BaseListbox::OwnerEvents& owner = FolderList->Owner();
    owner.CanEdit = mRegistrations.Hook([this] { return FolderList_CanEdit(); });
    owner.CanDelete = mRegistrations.Hook([this] { return FolderList_CanDelete(); });
    owner.ConstructContextualMenu = mRegistrations.Hook(
        [this](QMenu* base, int x, int y) { return FolderList_ConstructContextualMenu(base, x, y); });
    owner.ContextualMenuAction =
        mRegistrations.Hook([this](QAction* hitItem) { return FolderList_ContextualMenuAction(hitItem); });
    owner.PerformClear = mRegistrations.Hook(
        [this](bool confirm, const QVariant& actionTag) { FolderList_PerformClear(confirm, actionTag); });
    owner.PerformEdit =
        mRegistrations.Hook([this](const QVariant& actionTag) { FolderList_PerformEdit(actionTag); });
    mRegistrations.Connect(FolderList, &QTreeWidget::itemExpanded,
                           [this](QTreeWidgetItem* row) { Guard(this, [&] { FolderList_ExpandRow(row); }); });
    mRegistrations.Connect(FolderList, &QTreeWidget::itemCollapsed, [this](QTreeWidgetItem* row) {
        Guard(this, [&] { FolderList_CollapseRow(row); });
    });
    mRegistrations.Connect(FolderList, &QTreeWidget::itemSelectionChanged,
                           [this] { Guard(this, [this] { FolderList_Change(); }); });
}

void DocumentWindow::CreateCertificatesPane(QWidget* page) {
    // Places are given against the page's design size, which is the content size less the width
    // left of the page. EdgeLockLayout then moves or stretches each widget by the edges it is
    // locked to.
    auto* layout = new EdgeLockLayout(page, {kContentSize.width() - kPageLeft, kContentSize.height()});

    CertificatesLabel = TitleLabel(QStringLiteral("Certificates"), QStringLiteral("CertificatesLabel"), page);
    // The label's left edge, 227 in window coordinates, is 20 on the page, and it stretches with
    // the page's width.
    layout->AddWidget(CertificatesLabel, {227 - kPageLeft, 62, 219, 22}, edges::LeftTopRight);

    ViewCertButton = MakeButton(page, layout, "ViewCertButton", QStringLiteral("View"),
                                CustomButton::ButtonType::Plain, 662, false);
    ImportCertButton = MakeButton(page, layout, "ImportCertButton", QStringLiteral("Import"),
                                  CustomButton::ButtonType::Plain, 560, true);
    mRegistrations.Connect(ImportCertButton, &QPushButton::clicked,
                           [this] { Guard(this, [this] { ImportCertButton_Action(); }); });

    CertificatesList = new BaseListbox(page);
    CertificatesList->setObjectName(QStringLiteral("CertificatesList"));
    CertificatesList->setColumnCount(4);
    CertificatesList->setHeaderLabels({QStringLiteral("Common Name"), QStringLiteral("Description"),
                                       QStringLiteral("Issuer"), QStringLiteral("Expiration")});
    CertificatesList->SetHeadingIndex(3);
    CertificatesList->SetRowSelectionType(BaseListbox::SelectionType::Multiple);
    CertificatesList->setRootIsDecorated(false);
    CertificatesList->setItemsExpandable(false);
    CertificatesList->SetDefaultRowHeight(26);
    CertificatesList->SetEditCaption(QStringLiteral("Edit Certificate…"));
    CertificatesList->setMinimumHeight(kListMinimumHeight);
    SetUpList(CertificatesList);
    CertificatesList->SetColumnWidths(QStringLiteral("3*,3*,2*,100"));
    CertificatesList->AddEditMenuHandlers();
    CertificatesList->Owner().PerformClear =
        mRegistrations.Hook([this](bool confirm, const QVariant& actionTag) {
            CertificatesList_PerformClear(confirm, actionTag);
        });

    CertActionsButton = MakeButton(page, layout, "CertActionsButton", QStringLiteral("Actions"),
                                   CustomButton::ButtonType::Menu, 763, false);
    CollectCertsButton = MakeButton(page, layout, "CollectCertsButton", QStringLiteral("Collect"),
                                    CustomButton::ButtonType::Plain, 458, true);

    // The field sits at page x 214 (421 − 207), top 20, 433 wide, and stays locked to the top
    // right.
    FolderSearchField = new SearchField(page);
    FolderSearchField->setObjectName(QStringLiteral("FolderSearchField"));
    FolderSearchField->SetAllowRecentItems(true);
    FolderSearchField->SetRecentItemsValue(QStringLiteral("Recent Searches"));
    FolderSearchField->SetClearMenuItemValue(QStringLiteral("Clear"));
    layout->AddWidget(FolderSearchField, {421 - kPageLeft, 20, 433, 22}, edges::TopRight);
    mRegistrations.Connect(FolderSearchField, &QLineEdit::textChanged,
                           [this] { Guard(this, [this] { FolderSearchField_TextChanged(); }); });

    WindowSplitter2 = new QSplitter(Qt::Vertical, page);
    WindowSplitter2->setObjectName(QStringLiteral("WindowSplitter2"));
    // The bar fills the gap between the two lists.
    WindowSplitter2->setHandleWidth(kKeysTop - kCertificatesTop - kCertificatesHeight);
    WindowSplitter2->setChildrenCollapsible(false);
    // The splitter starts at the certificates' top and stretches in every direction. It is the
    // only placed widget here that also grows downwards.
    layout->AddWidget(
        WindowSplitter2,
        {0, kCertificatesTop, kContentSize.width() - kPageLeft, kContentSize.height() - kCertificatesTop},
        edges::All);

    // The keys pane is not placed in the layout; WindowSplitter2_Open later gives it to the
    // splitter below the certificates list.
    KeyControls1 = new KeyControls(page);
    KeyControls1->setObjectName(QStringLiteral("KeyControls1"));
    KeyControls1->setMinimumHeight(kListMinimumHeight);
    KeyControls1->Host().ImportKeyButtonAction =
        mRegistrations.Hook([this] { KeyControls1_ImportKeyButtonAction(); });
    // Wiring comes after every control on the page exists, so the handlers can reach each one.
    WireCertificatesPane();
    WireKeysPane();
}

void DocumentWindow::WindowSplitter1_Open() {
    WindowSplitter1->addWidget(FolderList);
    WindowSplitter1->addWidget(PagePanel1);
    // A wider or narrower window changes the page only.
    WindowSplitter1->setStretchFactor(0, 0);
    WindowSplitter1->setStretchFactor(1, 1);
    // Only the folder list may collapse. Dragged below kFolderListDockWidth it folds away, while
    // the page keeps at least kPageMinimumWidth.
    WindowSplitter1->setCollapsible(0, true);
    WindowSplitter1->setCollapsible(1, false);
    // The starting sizes are 202 for the folder list and the content width minus 207 for the page,
    // which together with the 5‑pixel handle fill the content.
    WindowSplitter1->setSizes({kFolderListWidth, kContentSize.width() - kPageLeft});
}

void DocumentWindow::WindowSplitter2_Open() {
    WindowSplitter2->addWidget(CertificatesList);
    WindowSplitter2->addWidget(KeyControls1);
    // A taller or shorter window changes the keys pane only.
    WindowSplitter2->setStretchFactor(0, 0);
    WindowSplitter2->setStretchFactor(1, 1);
    // The certificates list starts at its designed 204 pixels, and the keys pane takes the height
    // below 320.
    WindowSplitter2->setSizes({kCertificatesHeight, kContentSize.height() - kKeysTop});
}

void DocumentWindow::CertificatesList_Open() {
    // The fourth column holds the expiration date.
    CertificatesList->SetColumnAlignment(3, Qt::AlignRight);
}

void DocumentWindow::AddMenuHandlers() {
    if (MenuCommands* commands = MenuCommands::Current()) {
        commands->AddWindowHandler(this, menuitem::FileClose, [this] { return FileClose_Action(); });
        commands->AddWindowHandler(this, menuitem::FileNewFolder, [this] { return FileNewFolder_Action(); });
    }
    // The saving commands are registered on every path, whether or not a MenuCommands exists.
    AddSavingMenuHandlers();
}

bool DocumentWindow::FileClose_Action() {
    // Returning true reports the command as handled, even if closing is then refused.
    close();
    return true;
}
