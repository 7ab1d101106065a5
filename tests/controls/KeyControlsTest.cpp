/*
 * Tests a key pane made of a heading label, four buttons and a key list, using GoogleTest with
 * Qt's test helpers. A fixture builds the pane with three rows inside a shown, active window and
 * focuses the list. Tests then drive clicks, key presses and direct calls, and compare the host
 * callbacks that fire against expected logs. Parameterised suites cover gestures reaching the
 * host, button fills under light and dark palettes, and control geometry at several pane sizes.
 * Tests also require the fake services' message list to stay empty.
 */
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QTest>
#include <functional>

#include "controls/BaseListbox.h"
#include "controls/CustomButton.h"
#include "controls/KeyControls.h"
#include "support/FakeServices.h"
#include "support/QtPrinters.h"
#include "support/TestMenus.h"

namespace {

// Renders an invalid QVariant as "nil" so an absent tag still shows in an event string; a default
// QVariant gives "nil", and a tag of "delete" gives "delete".
QString TagName(const QVariant& tag) {
    return tag.isValid() ? tag.toString() : QStringLiteral("nil");
}

// A pane with three key rows in a window, its host recording every event.
class KeyControlsTest : public testing::Test {
  protected:
    // The pane sits at the origin at its design size, and each row fills five columns: a name, an
    // empty second column, then "0", "RSA" and "2048".
    void SetUp() override {
        mPane = new KeyControls(&mWindow);
        mPane->setGeometry(0, 0, KeyControls::kDesignSize.width(), KeyControls::kDesignSize.height());
        for (const char* name : {"first", "second", "third"}) {
            mPane->KeysList()->AddRow({QLatin1String(name), QString(), QStringLiteral("0"),
                                       QStringLiteral("RSA"), QStringLiteral("2048")});
        }
        mWindow.resize(KeyControls::kDesignSize);
        mWindow.show();
        // Focus only takes effect in the active window, so the window is activated before the list
        // is given focus.
        QApplication::setActiveWindow(&mWindow);
        mPane->KeysList()->setFocus();
    }

    // Installs a handler for each of the six host callbacks, and each handler appends one string
    // naming the callback and its arguments to events. Tests that skip this run the pane with no
    // handlers installed.
    void HandleEverything() {
        KeyControls::HostEvents& host = mPane->Host();
        host.ImportKeyButtonAction = [this] { events.append(QStringLiteral("ImportKeyButtonAction")); };
        host.NewKeyButtonAction = [this] { events.append(QStringLiteral("NewKeyButtonAction")); };
        // Logs the triggered action's data, so an item whose data is "export" is logged as
        // "KeyActionsButtonMenuAction(export)".
        host.KeyActionsButtonMenuAction = [this](QAction* hit) {
            events.append(QStringLiteral("KeyActionsButtonMenuAction(%1)").arg(hit->data().toString()));
        };
        host.KeysListChange = [this] { events.append(QStringLiteral("KeysListChange")); };
        // A confirmed clear with no tag is logged as "KeysListPerformClear(true,nil)".
        host.KeysListPerformClear = [this](bool confirm, const QVariant& tag) {
            events.append(
                QStringLiteral("KeysListPerformClear(%1,%2)").arg(confirm ? "true" : "false", TagName(tag)));
        };
        host.KeysListPerformEdit = [this](const QVariant& tag) {
            events.append(QStringLiteral("KeysListPerformEdit(%1)").arg(TagName(tag)));
        };
    }

    // Clears first, so afterwards exactly the given rows are selected; an empty list leaves
    // nothing selected.
    void Select(const QList<int>& rows) {
        BaseListbox* list = mPane->KeysList();
        list->clearSelection();
        for (int row : rows) {
            list->SetSelected(row, true);
        }
    }

    // visualItemRect is in viewport coordinates, so the point is meant for events sent to the
    // list's viewport, as the double-click gesture does.
    QPoint CenterOf(int row) const {
        BaseListbox* list = mPane->KeysList();
        return list->visualItemRect(list->RowAt(row)).center();
    }

    // Members are destroyed in reverse order, so the menus and fake services outlive the window
    // and the pane it owns.
    testsupport::ScopedTestMenus mMenus;
    testsupport::ScopedFakeServices mServices;
    QWidget mWindow;
    // Owned by mWindow through the parent passed in SetUp, and deleted along with it.
    KeyControls* mPane = nullptr;
    QStringList events;
};

// One gesture scenario: its name becomes the test's suffix, the listed rows are selected
// beforehand, and the gesture gets the pane plus a row-to-point function. expected is the ordered
// event log.
struct GestureCase {
    const char* name;
    QList<int> selected;
    std::function<void(KeyControls*, const std::function<QPoint(int)>&)> gesture;
    QStringList expected;
};

using testsupport::PrintTo;

class KeyControlsGestures : public KeyControlsTest, public testing::WithParamInterface<GestureCase> {};

TEST_P(KeyControlsGestures, ReachTheHostAsThePanesEvents) {
    HandleEverything();
    Select(GetParam().selected);
    // Selecting rows may itself fire KeysListChange, so the log is emptied after Select and only
    // the gesture's own events are compared.
    events.clear();

    GetParam().gesture(mPane, [this](int row) { return CenterOf(row); });

    EXPECT_EQ(events, GetParam().expected);
    EXPECT_TRUE(mServices->messages.isEmpty());
}

// View and Actions start disabled, and a disabled button ignores mouse clicks, so the button is
// enabled before it is clicked.
void Click(QPushButton* button) {
    button->setEnabled(true);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Return edits only when exactly one row is selected, and logs nothing for none or two rows.
// Delete on two rows asks for a confirmed clear with no tag, Backspace with nothing selected logs
// nothing, and DoClear passes its tag straight through.
INSTANTIATE_TEST_SUITE_P(
    Gestures, KeyControlsGestures,
    testing::Values(
        GestureCase{
            "Generate", {}, [](KeyControls* p, auto) { Click(p->NewKeyButton()); }, {"NewKeyButtonAction"}},
        GestureCase{"Import",
                    {},
                    [](KeyControls* p, auto) { Click(p->ImportKeyButton()); },
                    {"ImportKeyButtonAction"}},
        GestureCase{"ViewWithOneRow",
                    {1},
                    [](KeyControls* p, auto) { Click(p->ViewKeyButton()); },
                    {"KeysListPerformEdit(nil)"}},
        GestureCase{"ActionsItem",
                    {1},
                    [](KeyControls* p, auto) {
                        // The Actions menu starts empty, so the gesture adds its own item, with
                        // data that the handler logs.
                        QAction* item = p->KeyActionsButton()->Menu()->addAction(QStringLiteral("Export…"));
                        item->setData(QStringLiteral("export"));
                        // Triggering the action directly bypasses the button, so the button's
                        // disabled state does not block it.
                        item->trigger();
                    },
                    {"KeyActionsButtonMenuAction(export)"}},
        GestureCase{"SelectionChange",
                    {},
                    [](KeyControls* p, auto) { p->KeysList()->SetSelectedRowIndex(2); },
                    {"KeysListChange"}},
        GestureCase{"DoubleClickOnOneRow",
                    {},
                    [](KeyControls* p, const std::function<QPoint(int)>& at) {
                        // The first press of the double-click selects row 0, which is why
                        // KeysListChange is expected before the edit.
                        QTest::mouseDClick(p->KeysList()->viewport(), Qt::LeftButton, Qt::NoModifier, at(0));
                    },
                    {"KeysListChange", "KeysListPerformEdit(nil)"}},
        GestureCase{"ReturnOnOneRow",
                    {0},
                    [](KeyControls* p, auto) { QTest::keyClick(p->KeysList(), Qt::Key_Return); },
                    {"KeysListPerformEdit(nil)"}},
        GestureCase{"ReturnOnTwoRows",
                    {0, 1},
                    [](KeyControls* p, auto) { QTest::keyClick(p->KeysList(), Qt::Key_Return); },
                    {}},
        GestureCase{"ReturnOnNone",
                    {},
                    [](KeyControls* p, auto) { QTest::keyClick(p->KeysList(), Qt::Key_Return); },
                    {}},
        GestureCase{"DeleteOnTwoRows",
                    {0, 2},
                    [](KeyControls* p, auto) { QTest::keyClick(p->KeysList(), Qt::Key_Delete); },
                    {"KeysListPerformClear(true,nil)"}},
        GestureCase{"BackspaceOnNone",
                    {},
                    [](KeyControls* p, auto) { QTest::keyClick(p->KeysList(), Qt::Key_Backspace); },
                    {}},
        GestureCase{"ActionsDelete",
                    {1},
                    [](KeyControls* p, auto) { p->KeysList()->DoClear(QStringLiteral("delete")); },
                    {"KeysListPerformClear(true,delete)"}}),
    [](const testing::TestParamInfo<GestureCase>& info) { return std::string(info.param.name); });

// With no rows selected neither edit nor delete is allowed, with one row both are, and with two
// rows only delete is.
TEST_F(KeyControlsTest, TheListAllowsEditingOneRowAndDeletingAny) {
    BaseListbox* list = mPane->KeysList();
    for (const auto& [rows, edit, remove] : std::vector<std::tuple<QList<int>, bool, bool>>{
             {{}, false, false}, {{1}, true, true}, {{0, 2}, false, true}}) {
        Select(rows);
        // Streaming the selection size tells which case failed.
        EXPECT_EQ(list->CanEdit(), edit) << rows.size();
        EXPECT_EQ(list->CanDelete(), remove) << rows.size();
    }
    QMenu menu;
    // QMenu counts separators among its actions, so the six counted here include any separators
    // the builder adds.
    list->Event_ConstructContextualMenu(&menu, 0, 0);
    EXPECT_EQ(menu.actions().constFirst()->text(), QStringLiteral("Edit Private Key…"));
    EXPECT_EQ(menu.actions().size(), 6);
}

// With no handlers installed, every gesture must finish without posting messages and without
// changing the selection, which stays on row 1.
TEST_F(KeyControlsTest, AHostWithoutHandlersMakesEveryGestureDoNothing) {
    Select({1});
    Click(mPane->NewKeyButton());
    Click(mPane->ImportKeyButton());
    Click(mPane->ViewKeyButton());
    QTest::keyClick(mPane->KeysList(), Qt::Key_Delete);
    QTest::keyClick(mPane->KeysList(), Qt::Key_Return);
    mPane->KeyActionsButton()->Menu()->addAction(QStringLiteral("Export…"))->trigger();

    EXPECT_TRUE(mServices->messages.isEmpty());
    EXPECT_EQ(mPane->KeysList()->SelectedRowIndex(), 1);
}

TEST_F(KeyControlsTest, StartsWithViewAndActionsDisabledAndNoButtonTakesTheFocus) {
    EXPECT_TRUE(mPane->NewKeyButton()->isEnabled());
    EXPECT_TRUE(mPane->ImportKeyButton()->isEnabled());
    EXPECT_FALSE(mPane->ViewKeyButton()->isEnabled());
    EXPECT_FALSE(mPane->KeyActionsButton()->isEnabled());
    EXPECT_TRUE(mPane->KeyActionsButton()->Menu()->isEmpty());
    for (QPushButton* button : {static_cast<QPushButton*>(mPane->NewKeyButton()),
                                static_cast<QPushButton*>(mPane->ImportKeyButton()),
                                static_cast<QPushButton*>(mPane->ViewKeyButton()),
                                static_cast<QPushButton*>(mPane->KeyActionsButton())}) {
        // The caption is streamed so a failure names the button.
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << button->text().toStdString();
    }
    // The Actions button's colour must differ from the Generate button's.
    EXPECT_NE(mPane->KeyActionsButton()->ButtonColor(), mPane->NewKeyButton()->ButtonColor());
    // Plain text keeps the heading from being parsed as rich text.
    EXPECT_EQ(mPane->KeysLabel()->textFormat(), Qt::PlainText);
}

// The buttons' fills follow the appearance the palette shows: a dark window
// gets the dark colours, and the Actions button keeps a fill of its own.
struct FillCase {
    // Case name, used as the test suffix.
    const char* name;
    // Selects the dark grey or the light grey palette.
    bool dark;
    // Object name of the button, looked up with findChild.
    const char* button;
    bool enabled;
    // Expected colour of the sampled pixel, compared as #rrggbb.
    QColor fill;
};

class KeyControlsFills : public KeyControlsTest, public testing::WithParamInterface<FillCase> {};

TEST_P(KeyControlsFills, FollowTheAppearance) {
    const FillCase& c = GetParam();
    // QPalette built from one colour derives the other roles from it, and the pane's palette
    // propagates to its child buttons.
    mPane->setPalette(c.dark ? QPalette(QColor(0x30, 0x30, 0x30)) : QPalette(QColor(0xef, 0xef, 0xef)));
    auto* button = mPane->findChild<CustomButton*>(QLatin1String(c.button));
    // Stops the test before a null button is dereferenced.
    ASSERT_NE(button, nullptr);
    button->setEnabled(c.enabled);

    // The middle of the top edge: inside the fill, clear of the caption.
    const QImage drawn = button->grab().toImage();
    // Comparing name() strings compares only the RGB hex form and ignores alpha.
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, 3).name(), c.fill.name());
    // Disabled cases check only the drawn fill, not ButtonColor.
    if (c.enabled) {
        EXPECT_EQ(button->ButtonColor().name(), c.fill.name());
    }
}

// Covers each button kind in light and dark, with the View button tested only while disabled.
INSTANTIATE_TEST_SUITE_P(
    Buttons, KeyControlsFills,
    testing::Values(FillCase{"LightPush", false, "NewKeyButton", true, QColor(0xf7, 0x83, 0x4e)},
                    FillCase{"DarkPush", true, "NewKeyButton", true, QColor(0xd0, 0x62, 0x32)},
                    FillCase{"LightMenu", false, "KeyActionsButton", true, QColor(0xc6, 0x92, 0x78)},
                    FillCase{"DarkMenu", true, "KeyActionsButton", true, QColor(0x9a, 0x6b, 0x55)},
                    FillCase{"LightDisabled", false, "ViewKeyButton", false, QColor(0xb0, 0xb0, 0xb0)},
                    FillCase{"DarkDisabled", true, "ViewKeyButton", false, QColor(0x55, 0x55, 0x55)}),
    [](const auto& info) { return std::string(info.param.name); });

// One pane size with the geometry each control should end up with.
struct SizeCase {
    const char* name;
    QSize size;
    // Expected places: heading, Generate, Import, View, Actions, list.
    QList<QRect> places;
};

class KeyControlsSizes : public KeyControlsTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(KeyControlsSizes, TheHeadingAndListStretchAndTheButtonsKeepToTheRightEdge) {
    mPane->resize(GetParam().size);
    const QList<QWidget*> controls = {mPane->KeysLabel(),        mPane->NewKeyButton(),
                                      mPane->ImportKeyButton(),  mPane->ViewKeyButton(),
                                      mPane->KeyActionsButton(), mPane->KeysList()};
    // The controls list follows the same order as places, and the object name labels any mismatch.
    for (qsizetype i = 0; i < controls.size(); ++i) {
        EXPECT_EQ(controls[i]->geometry(), GetParam().places[i]) << controls[i]->objectName().toStdString();
    }
}

// Buttons are 90 wide at a 102 pitch, so the last one ends 20 px from the right edge; at 876 wide
// the first starts at 876 − 20 − 4·90 − 3·12 = 460. The heading runs from x = 20 to 3 px short of
// that button, giving 437, and the list starts at y = 34 and takes the rest of the height: 308 −
// 34 = 274. Making the pane 100 px wider widens only the heading and shifts the buttons right.
INSTANTIATE_TEST_SUITE_P(Sizes, KeyControlsSizes,
                         testing::Values(SizeCase{"AsDrawn",
                                                  {876, 308},
                                                  {{20, 0, 437, 22},
                                                   {460, 0, 90, 22},
                                                   {562, 0, 90, 22},
                                                   {664, 0, 90, 22},
                                                   {766, 0, 90, 22},
                                                   {0, 34, 876, 274}}},
                                         // As the document window embeds it.
                                         SizeCase{"InTheDocumentWindow",
                                                  {667, 320},
                                                  {{20, 0, 228, 22},
                                                   {251, 0, 90, 22},
                                                   {353, 0, 90, 22},
                                                   {455, 0, 90, 22},
                                                   {557, 0, 90, 22},
                                                   {0, 34, 667, 286}}},
                                         SizeCase{"Larger",
                                                  {976, 408},
                                                  {{20, 0, 537, 22},
                                                   {560, 0, 90, 22},
                                                   {662, 0, 90, 22},
                                                   {764, 0, 90, 22},
                                                   {866, 0, 90, 22},
                                                   {0, 34, 976, 374}}}));

TEST_F(KeyControlsTest, NumbersAreRightAlignedAndTheNameColumnsShareTheRest) {
    BaseListbox* list = mPane->KeysList();
    // Column 0 is titled Name and column 4 is titled Size.
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Name"));
    EXPECT_EQ(list->headerItem()->text(4), QStringLiteral("Size"));
    for (int column = 0; column < 5; ++column) {
        // Columns 2 to 4 hold numbers and are right-aligned; columns 0 and 1 are left-aligned.
        const bool number = column >= 2;
        EXPECT_EQ(list->RowAt(0)->textAlignment(column) & Qt::AlignHorizontal_Mask,
                  number ? Qt::AlignRight : Qt::AlignLeft)
            << column;
    }
    // Subtracting 180 leaves the width shared by the two name columns, with columns 2 and 4 each
    // checked at 60.
    const int free = list->viewport()->width() - 180;
    EXPECT_EQ(list->columnWidth(2), 60);
    EXPECT_EQ(list->columnWidth(4), 60);
    // Column 0 takes about three fifths of the free width, within 1 px for rounding. Column 1 then
    // takes exactly the remainder: with 500 free, column 0 gets about 300 and column 1 gets 200.
    EXPECT_NEAR(list->columnWidth(0), free * 3 / 5, 1);
    EXPECT_EQ(list->columnWidth(0) + list->columnWidth(1), free);
}

}  // namespace
