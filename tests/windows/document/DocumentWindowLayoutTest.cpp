/*
 * Tests the document window's layout and controls: where each named control lies when the window
 * opens and after resizes, its minimum size, the splitter limits and folding, and the button
 * states, captions and focus. It also covers the tab order, list columns, contextual menus and the
 * enabling of Edit menu items. Controls are found by object name with findChild and measured in
 * the central widget's coordinates. kPlaces gives each expected rectangle as a function of the
 * growth, so one table serves both the opening check and the growth cases.
 */
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>

#include "WindowFixture.h"
#include "controls/CustomButton.h"

namespace {

// Where each control lies, in the window's content coordinates, for a content
// area `dw` wider and `dh` taller than it opens.
struct Place {
    const char* name;
    // A captureless lambda in kPlaces converts to this plain function pointer.
    QRect (*at)(int dw, int dh);
};

// The folder list keeps its width of 202, while the page and the keys pane take the extra height
// and the page, label and lists take the extra width. The buttons on the right shift by dw, and
// the certificate list keeps 204 in height, so Wider (dw 100) puts ViewCertButton at x 762.
const Place kPlaces[] = {
    {"FolderList", [](int, int dh) { return QRect(0, 0, 202, 640 + dh); }},
    {"PagePanel1", [](int dw, int dh) { return QRect(207, 0, 667 + dw, 640 + dh); }},
    {"CertificatesLabel", [](int dw, int) { return QRect(227, 62, 219 + dw, 22); }},
    {"ViewCertButton", [](int dw, int) { return QRect(662 + dw, 62, 90, 22); }},
    {"ImportCertButton", [](int dw, int) { return QRect(560 + dw, 62, 90, 22); }},
    {"CertificatesList", [](int dw, int) { return QRect(207, 96, 667 + dw, 204); }},
    {"CertActionsButton", [](int dw, int) { return QRect(763 + dw, 62, 90, 22); }},
    {"CollectCertsButton", [](int dw, int) { return QRect(458 + dw, 62, 90, 22); }},
    {"FolderSearchField", [](int dw, int) { return QRect(421 + dw, 20, 433, 22); }},
    {"KeyControls1", [](int dw, int dh) { return QRect(207, 320, 667 + dw, 320 + dh); }},
};

class DocumentWindowLayoutTest : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        mWindow = Open(std::make_shared<Document>());
    }

    QWidget* Content() const { return mWindow->centralWidget(); }

    // A control that is not found fails the test and yields an empty rectangle, so the comparison
    // fails too instead of crashing.
    QRect PlaceOf(const char* name) const {
        auto* control = mWindow->findChild<QWidget*>(QLatin1String(name));
        EXPECT_NE(control, nullptr) << name;
        return control != nullptr ? QRect(control->mapTo(Content(), QPoint(0, 0)), control->size()) : QRect();
    }

    // Makes the content area this size, as the user resizing the window would.
    void ResizeContent(QSize size) {
        // Adds the difference between the window and its content, so the content ends up exactly
        // the given size; processEvents lets the layout apply it.
        mWindow->resize(size + (mWindow->size() - Content()->size()));
        QCoreApplication::processEvents();
    }

    DocumentWindow* mWindow = nullptr;
};

TEST_F(DocumentWindowLayoutTest, ANewWindowOpensUntitledWithItsControlsInPlace) {
    EXPECT_EQ(mWindow->windowTitle(), QStringLiteral("Untitled"));
    EXPECT_EQ(Content()->size(), QSize(874, 640));
    for (const Place& place : kPlaces) {
        EXPECT_EQ(PlaceOf(place.name), place.at(0, 0)) << place.name;
    }
    // The keys pane lays out its own controls inside its place.
    EXPECT_EQ(PlaceOf("NewKeyButton"), QRect(458, 320, 90, 22));
    // The keys pane starts at y 320 and its list fills the pane below its buttons: 640 - 354 =
    // 286.
    EXPECT_EQ(PlaceOf("KeysList"), QRect(207, 354, 667, 286));
}

struct GrowCase {
    const char* name;
    int dw;
    int dh;
};

using testsupport::PrintTo;

class DocumentWindowGrowth : public DocumentWindowLayoutTest, public testing::WithParamInterface<GrowCase> {};

TEST_P(DocumentWindowGrowth, ThePageAndTheKeysPaneTakeTheNewRoom) {
    const int dw = GetParam().dw;
    const int dh = GetParam().dh;
    ResizeContent(QSize(874 + dw, 640 + dh));

    ASSERT_EQ(Content()->size(), QSize(874 + dw, 640 + dh));
    for (const Place& place : kPlaces) {
        EXPECT_EQ(PlaceOf(place.name), place.at(dw, dh)) << place.name;
    }
}

// Shorter (dh -92) gives a content height of exactly 548, the minimum the next test finds.
INSTANTIATE_TEST_SUITE_P(Sizes, DocumentWindowGrowth,
                         testing::Values(GrowCase{"Wider", 100, 0}, GrowCase{"Taller", 0, 150},
                                         GrowCase{"WiderAndTaller", 326, 160}, GrowCase{"Shorter", 0, -92}));

TEST_F(DocumentWindowLayoutTest, NeverGetsNarrowerThanItOpensOrShorterThan548) {
    // 600 by 300 is below the minimum on both sides, so the content is held at 874 by 548.
    ResizeContent(QSize(600, 300));

    EXPECT_EQ(Content()->size(), QSize(874, 548));
    EXPECT_EQ(Content()->minimumSize(), QSize(874, 548));
    EXPECT_EQ(PlaceOf("CertificatesList"), QRect(207, 96, 667, 204));
    // Only the keys pane shrinks: 548 - 320 = 228, while the certificate list keeps its 204.
    EXPECT_EQ(PlaceOf("KeyControls1"), QRect(207, 320, 667, 228));
}

// Drags a splitter's bar by `offset` with the mouse.
void Drag(QSplitter* splitter, QPoint offset) {
    // Handle 1 is the bar between the splitter's first and second widgets.
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint start = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(handle, start + offset);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, start + offset);
}

// Dragging 60 gives 202 + 60 = 262 for the folders and 607 for the page; a further 400 stops the
// page at 550. In the lists splitter, 50 down gives 254 and 270, then the keys pane stops at 150
// and, dragged up, the certificate list stops at 150.
TEST_F(DocumentWindowLayoutTest, TheSplittersKeepTheirMinimumAreas) {
    auto* folders = Control<QSplitter>(mWindow, "WindowSplitter1");
    auto* lists = Control<QSplitter>(mWindow, "WindowSplitter2");

    Drag(folders, {60, 0});
    EXPECT_EQ(PlaceOf("FolderList").width(), 262);
    EXPECT_EQ(PlaceOf("PagePanel1"), QRect(267, 0, 607, 640));
    Drag(folders, {400, 0});
    EXPECT_EQ(PlaceOf("PagePanel1").width(), 550);

    Drag(lists, {0, 50});
    EXPECT_EQ(PlaceOf("CertificatesList"), QRect(PlaceOf("PagePanel1").x(), 96, 550, 254));
    EXPECT_EQ(PlaceOf("KeyControls1").height(), 270);
    Drag(lists, {0, 400});
    EXPECT_EQ(PlaceOf("KeyControls1").height(), 150);
    Drag(lists, {0, -600});
    EXPECT_EQ(PlaceOf("CertificatesList").height(), 150);
}

TEST_F(DocumentWindowLayoutTest, TheFolderSideFoldsAwayWhenDraggedBelowItsDockingWidth) {
    auto* folders = Control<QSplitter>(mWindow, "WindowSplitter1");
    // Leaves the folder side 22 pixels wide, which folds it to zero, so the page takes all the
    // width but the splitter handle.
    Drag(folders, {-180, 0});

    EXPECT_EQ(folders->sizes().constFirst(), 0);
    EXPECT_EQ(PlaceOf("PagePanel1").width(), 874 - folders->handleWidth());
}

TEST_F(DocumentWindowLayoutTest, ButtonsStartAsTheSelectionAllowsAndNeverTakeTheFocus) {
    // View and Actions start disabled because nothing is selected; the import, collect and new-key
    // buttons start enabled.
    const std::pair<const char*, bool> buttons[] = {{"ViewCertButton", false},  {"CertActionsButton", false},
                                                    {"ImportCertButton", true}, {"CollectCertsButton", true},
                                                    {"NewKeyButton", true},     {"ImportKeyButton", true},
                                                    {"ViewKeyButton", false},   {"KeyActionsButton", false}};
    for (const auto& [name, enabled] : buttons) {
        auto* button = Control<CustomButton>(mWindow, name);
        EXPECT_EQ(button->isEnabled(), enabled) << name;
        // No button takes the focus, which keeps them out of the tab order tested below.
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << name;
    }
    EXPECT_EQ(Control<CustomButton>(mWindow, "CertActionsButton")->Type(), CustomButton::ButtonType::Menu);
    EXPECT_TRUE(Control<CustomButton>(mWindow, "CertActionsButton")->Menu()->isEmpty());
    // Captions in the same order as the names in the loop below.
    const QString captions[] = {"View", "Actions", "Import", "Collect"};
    int i = 0;
    for (const char* name :
         {"ViewCertButton", "CertActionsButton", "ImportCertButton", "CollectCertsButton"}) {
        EXPECT_EQ(Control<QPushButton>(mWindow, name)->text(), captions[i++]);
    }
    auto* label = Control<QLabel>(mWindow, "CertificatesLabel");
    EXPECT_EQ(label->text(), QStringLiteral("Certificates"));
    EXPECT_TRUE(label->font().bold());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(DocumentWindowLayoutTest, TabMovesThroughTheListsAndTheSearchField) {
    EXPECT_EQ(QApplication::focusWidget(), FolderList(mWindow));
    QStringList order;
    // Focus starts on the folder list, and four tabs must come back to it after the other three
    // controls.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(order, QStringList({"CertificatesList", "FolderSearchField", "KeysList", "FolderList"}));
}

TEST_F(DocumentWindowLayoutTest, TheListsAreSetUpAsTheWindowShowsThem) {
    BaseListbox* certificates = CertificatesList(mWindow);
    QStringList headings;
    for (int column = 0; column < certificates->columnCount(); ++column) {
        headings.append(certificates->headerItem()->text(column));
    }
    EXPECT_EQ(headings, QStringList({"Common Name", "Description", "Issuer", "Expiration"}));
    EXPECT_EQ(certificates->RowSelectionType(), BaseListbox::SelectionType::Multiple);
    EXPECT_EQ(certificates->columnWidth(3), 100);
    // The Expiration column is fixed at 100, and the rest is split 3:3:2. If free were 560, that
    // would give 210, 210 and 140; the tolerances allow for rounding, but the three widths must
    // add up to free exactly.
    const int free = certificates->viewport()->width() - 100;
    EXPECT_NEAR(certificates->columnWidth(0), free * 3 / 8, 1);
    EXPECT_EQ(certificates->columnWidth(1), certificates->columnWidth(0));
    EXPECT_NEAR(certificates->columnWidth(2), free * 2 / 8, 2);
    EXPECT_EQ(certificates->columnWidth(0) * 2 + certificates->columnWidth(2), free);
    EXPECT_EQ(certificates->ColumnAlignment(3), Qt::AlignRight);

    BaseListbox* folders = FolderList(mWindow);
    EXPECT_TRUE(folders->isHeaderHidden());
    EXPECT_EQ(folders->RowSelectionType(), BaseListbox::SelectionType::Single);
    EXPECT_EQ(folders->visualItemRect(folders->RowAt(0)).height(), 30);

    // Each list's contextual menu: the standard items, the folder list's own last.
    QMenu certificateMenu;
    certificates->Event_ConstructContextualMenu(&certificateMenu, 0, 0);
    // The certificate list's menu has six actions with Edit Certificate first.
    EXPECT_EQ(certificateMenu.actions().size(), 6);
    EXPECT_EQ(certificateMenu.actions().constFirst()->text(), QStringLiteral("Edit Certificate…"));
    QMenu folderMenu;
    folders->Event_ConstructContextualMenu(&folderMenu, 0, 0);
    EXPECT_EQ(folderMenu.actions().constFirst()->text(), QStringLiteral("Rename Folder…"));
    EXPECT_EQ(folderMenu.actions().constLast()->text(), QStringLiteral("Add Folder…"));
    EXPECT_TRUE(folderMenu.actions().constLast()->isEnabled());
}

TEST_F(DocumentWindowLayoutTest, TheEditItemsFollowTheFocusedList) {
    // With the search field focused, no list is bound, so Clear is disabled.
    Control<QWidget>(mWindow, "FolderSearchField")->setFocus();
    EXPECT_FALSE(mMenus.Item(QStringLiteral("EditClear"))->isEnabled());
    for (BaseListbox* list : {FolderList(mWindow), CertificatesList(mWindow), KeysList(mWindow)}) {
        list->setFocus();
        // Bound to the list; the folder list's "All" row cannot be deleted, and the
        // other lists are empty.
        EXPECT_FALSE(mMenus.Item(QStringLiteral("EditClear"))->isEnabled())
            << list->objectName().toStdString();
        EXPECT_FALSE(mMenus.Item(QStringLiteral("EditCopy"))->isEnabled());
        // The command is still handled by the focused list, yet with nothing to delete it must ask
        // no question.
        EXPECT_TRUE(mMenus->Dispatch(QStringLiteral("EditClear"))) << list->objectName().toStdString();
    }
    EXPECT_TRUE(mServices->questions.isEmpty());
}

}  // namespace
