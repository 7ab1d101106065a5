/*
 * Builds the keys pane: a bold heading, four buttons along the top and a five-column list below,
 * each placed in an EdgeLockLayout at its rectangle for kDesignSize. Each button click and each of
 * the list's edit, clear and change callbacks runs a private handler. The View handler goes to the
 * list's own edit; every other handler passes the gesture to the matching Host() hook and does
 * nothing when that hook is empty. All connections go through mRegistrations, so they end together
 * with it.
 */
#include "controls/KeyControls.h"

#include <QHeaderView>
#include <QLabel>

#include "controls/BaseListbox.h"
#include "controls/CustomButton.h"
#include "controls/EdgeLockLayout.h"
#include "controls/Labels.h"
#include "ui/Guard.h"

KeyControls::KeyControls(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new EdgeLockLayout(this, kDesignSize);

    mKeysLabel = TitleLabel(QStringLiteral("Private Keys"), QStringLiteral("KeysLabel"), this);
    // Locked left and right, the heading stretches with the pane: in a pane 100 wider, its width
    // goes from 437 to 537 and it ends at 557, still 3 left of Generate, which has moved from 460
    // to 560.
    layout->AddWidget(mKeysLabel, {20, 0, 437, 22}, edges::LeftTopRight);

    mNewKeyButton = new CustomButton(QStringLiteral("Generate"), CustomButton::ButtonType::Plain, this);
    mNewKeyButton->setObjectName(QStringLiteral("NewKeyButton"));
    // The buttons stand in x order Generate 460, Import 562, View 664 and Actions 766. Each is 90
    // wide with 12 between them, and the last ends at 856, 20 in from the pane's right edge.
    // Locked top and right, they keep their width and move with the right edge.
    layout->AddWidget(mNewKeyButton, {460, 0, 90, 22}, edges::TopRight);
    mRegistrations.Connect(mNewKeyButton, &QPushButton::clicked,
                           [this] { Guard(this, [this] { NewKeyButton_Action(); }); });

    mViewKeyButton = new CustomButton(QStringLiteral("View"), CustomButton::ButtonType::Plain, this);
    mViewKeyButton->setObjectName(QStringLiteral("ViewKeyButton"));
    // View and Actions start disabled; nothing in the pane enables them, so they stay off until
    // the host switches them on.
    mViewKeyButton->setEnabled(false);
    layout->AddWidget(mViewKeyButton, {664, 0, 90, 22}, edges::TopRight);
    mRegistrations.Connect(mViewKeyButton, &QPushButton::clicked,
                           [this] { Guard(this, [this] { ViewKeyButton_Action(); }); });

    mKeyActionsButton = new CustomButton(QStringLiteral("Actions"), CustomButton::ButtonType::Menu, this);
    mKeyActionsButton->setObjectName(QStringLiteral("KeyActionsButton"));
    mKeyActionsButton->setEnabled(false);
    layout->AddWidget(mKeyActionsButton, {766, 0, 90, 22}, edges::TopRight);
    // The menu entry that was chosen is handed on unchanged to the host, which builds that menu.
    mRegistrations.Connect(mKeyActionsButton, &CustomButton::MenuAction, [this](QAction* hitItem) {
        Guard(this, [&] { KeyActionsButton_MenuAction(hitItem); });
    });

    mKeysList = new BaseListbox(this);
    mKeysList->setObjectName(QStringLiteral("KeysList"));
    mKeysList->setColumnCount(5);
    mKeysList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Description"),
                                QStringLiteral("Certs"), QStringLiteral("Type"), QStringLiteral("Size")});
    mKeysList->SetRowSelectionType(BaseListbox::SelectionType::Multiple);
    mKeysList->SetDefaultRowHeight(26);
    mKeysList->SetHeadingIndex(0);
    mKeysList->setFrameShape(QFrame::NoFrame);
    mKeysList->setRootIsDecorated(false);
    mKeysList->setItemsExpandable(false);
    mKeysList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mKeysList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mKeysList->header()->setSectionsMovable(false);
    mKeysList->header()->setSectionsClickable(false);
    mKeysList->SetColumnWidths(QStringLiteral("3*,2*,60,60,60"));
    mKeysList->SetEditCaption(QStringLiteral("Edit Private Key…"));
    // The list fills the pane under the 22-high button row, from y 34 down to the design height
    // (34 + 274 = 308) and across its full width. Locked on all four edges, it stretches both
    // ways.
    layout->AddWidget(mKeysList, {0, 34, 876, 274}, edges::All);
    // The three callbacks are given in the order edit, clear, change. They are registered with
    // mRegistrations, so the list's calls into the pane end with it.
    mKeysList->SetRowOwner(
        this, mRegistrations,
        {[this](const QVariant& actionTag) { KeysList_PerformEdit(actionTag); },
         [this](bool confirm, const QVariant& actionTag) { KeysList_PerformClear(confirm, actionTag); },
         [this] { KeysList_Change(); }});
    mKeysList->AddEditMenuHandlers();

    mImportKeyButton = new CustomButton(QStringLiteral("Import"), CustomButton::ButtonType::Plain, this);
    mImportKeyButton->setObjectName(QStringLiteral("ImportKeyButton"));
    // Added after the list, yet placed between Generate and View: in this layout only the
    // rectangle decides where a widget stands, not the order it was added in.
    layout->AddWidget(mImportKeyButton, {562, 0, 90, 22}, edges::TopRight);
    mRegistrations.Connect(mImportKeyButton, &QPushButton::clicked,
                           [this] { Guard(this, [this] { ImportKeyButton_Action(); }); });

    // Runs after setColumnCount(5), because it touches columns 2 to 4.
    KeysList_Open();
    // At the design size, the layout's offsets are zero, so every widget stands exactly at its
    // drawn rectangle.
    resize(kDesignSize);
}

// Each hook is tested first, because calling an empty std::function throws std::bad_function_call.
void KeyControls::NewKeyButton_Action() {
    if (mHost.NewKeyButtonAction) {
        mHost.NewKeyButtonAction();
    }
}

void KeyControls::ViewKeyButton_Action() {
    // The same road as a double-click or Return in the list.
    mKeysList->DoEdit({});
}

void KeyControls::KeyActionsButton_MenuAction(QAction* hitItem) {
    if (mHost.KeyActionsButtonMenuAction) {
        mHost.KeyActionsButtonMenuAction(hitItem);
    }
}

// Reached from the list's change callback given in SetRowOwner.
void KeyControls::KeysList_Change() {
    if (mHost.KeysListChange) {
        mHost.KeysListChange();
    }
}

void KeyControls::KeysList_PerformEdit(const QVariant& actionTag) {
    if (mHost.KeysListPerformEdit) {
        mHost.KeysListPerformEdit(actionTag);
    }
}

void KeyControls::KeysList_PerformClear(bool confirm, const QVariant& actionTag) {
    if (mHost.KeysListPerformClear) {
        mHost.KeysListPerformClear(confirm, actionTag);
    }
}

void KeyControls::KeysList_Open() {
    // The number columns "Certs", "Type" and "Size".
    for (int column = 2; column <= 4; ++column) {
        mKeysList->SetColumnAlignment(column, Qt::AlignRight);
    }
}

// Import's click arrives here through Guard, like the other buttons.
void KeyControls::ImportKeyButton_Action() {
    if (mHost.ImportKeyButtonAction) {
        mHost.ImportKeyButtonAction();
    }
}
