/*
 * Tests BaseListbox, a tree-widget list whose contextual menu, Edit menu handling, keys,
 * double-clicks, inline editing and row indexing depend on callbacks set by its owner. The fixture
 * puts an eight-row, two-column list and a text field into a shown, active window and gives the
 * list the focus. Once installed, the owner callbacks answer from the Owner struct and append one
 * text per Perform or Key call to its event list, and tests compare that list with expected
 * sequences. ScopedTestMenus provides the Edit menu items, ScopedFakeServices counts beeps and
 * messages, and PopupMenuChoice picks an item by text from a menu that pops up. Most tests are
 * parameter tables whose case name becomes the test name.
 */
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <functional>
#include <sstream>

#include "controls/BaseListbox.h"
#include "controls/NonBlockingWindow.h"
#include "support/FakeServices.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "support/TestMenus.h"

namespace {

// The rows the fixture fills in; tests refer to them by index 0 to 7.
const QStringList kRowNames = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};

// Turns a single control character (below 32, or 127) into its decimal code, so the event log
// stays readable. Delete logs as "KeyDown(127)" and Return logs as "KeyDown(13)".
QString KeyName(const QString& key) {
    if (key.size() == 1 && (key.at(0).unicode() < 32 || key.at(0).unicode() == 127)) {
        return QString::number(key.at(0).unicode());
    }
    return key;
}

// An invalid QVariant prints as "nil", so an untagged request logs as "PerformEdit(nil)".
QString TagName(const QVariant& tag) {
    return tag.isValid() ? tag.toString() : QStringLiteral("nil");
}

// What the owner says, and a record of every event the list raised.
struct Owner {
    // The menu test sets these four fields positionally with Owner{...}, so their order must stay
    // canEdit, canDelete, canCopy, canPaste.
    bool canEdit = false;
    bool canDelete = false;
    bool canCopy = false;
    bool canPaste = false;
    // The value KeyDown returns. A true answer is what later lets the matching key release reach
    // the owner.
    bool keyDownAnswer = false;
    // Every owner event in the order it was raised, compared whole by the tests.
    QStringList events{};
};

// A window holding a list of eight rows and a text field.
class BaseListboxTest : public testing::Test {
  protected:
    // The window is shown and made active before the list takes the focus. The Edit menu tests
    // depend on the list being the focused widget when they start.
    void SetUp() override {
        mList = new BaseListbox(&mWindow);
        mList->setColumnCount(2);
        for (const QString& name : kRowNames) {
            // Column 0 holds the name and column 1 holds it in capitals.
            mList->AddRow({name, name.toUpper()});
        }
        // The list is 400 pixels tall, so the eight rows leave empty space below them. The text
        // field sits under the list as a second place for the focus to go.
        mList->setGeometry(0, 0, 300, 400);
        mField = new QLineEdit(&mWindow);
        mField->setGeometry(0, 410, 300, 24);
        mList->AddEditMenuHandlers();
        mWindow.resize(300, 440);
        mWindow.show();
        QApplication::setActiveWindow(&mWindow);
        mList->setFocus();
    }

    // Gives the list an owner that answers from `mOwner` and records every event.
    void AnswerEverything() {
        // Installs the four question callbacks, which read the current mOwner flags at call time,
        // and then the action callbacks. A test can therefore change the flags after calling this.
        BaseListbox::OwnerEvents& events = mList->Owner();
        events.CanEdit = [this] { return mOwner.canEdit; };
        events.CanDelete = [this] { return mOwner.canDelete; };
        events.CanCopy = [this] { return mOwner.canCopy; };
        events.CanPaste = [this](QClipboard*) { return mOwner.canPaste; };
        AnswerActions();
    }
    // The owner carries out what it is asked, without answering questions.
    void AnswerActions() {
        BaseListbox::OwnerEvents& events = mList->Owner();
        // Each action callback logs its arguments: confirm as true or false, a clipboard as
        // "clipboard" or "none", and the tag through TagName.
        events.PerformEdit = [this](const QVariant& tag) {
            Log(QStringLiteral("PerformEdit(%1)").arg(TagName(tag)));
        };
        events.PerformClear = [this](bool confirm, const QVariant& tag) {
            Log(QStringLiteral("PerformClear(%1,%2)").arg(confirm ? "true" : "false", TagName(tag)));
        };
        events.PerformCopy = [this](QClipboard* clipboard, const QVariant& tag) {
            Log(QStringLiteral("PerformCopy(%1,%2)")
                    .arg(clipboard != nullptr ? "clipboard" : "none", TagName(tag)));
        };
        events.PerformPaste = [this](QClipboard* clipboard, const QVariant& tag) {
            Log(QStringLiteral("PerformPaste(%1,%2)")
                    .arg(clipboard != nullptr ? "clipboard" : "none", TagName(tag)));
        };
        events.KeyDown = [this](const QString& key) {
            Log(QStringLiteral("KeyDown(%1)").arg(KeyName(key)));
            return mOwner.keyDownAnswer;
        };
        events.KeyUp = [this](const QString& key) { Log(QStringLiteral("KeyUp(%1)").arg(KeyName(key))); };
    }

    // Adds an event to the record that tests compare against.
    void Log(const QString& event) { mOwner.events.append(event); }

    // Scans rows 0 to LastRowIndex inclusive and returns the selected ones in ascending order. An
    // empty list gives an empty result.
    QList<int> SelectedRows() const {
        QList<int> rows;
        for (int row = 0; row <= mList->LastRowIndex(); ++row) {
            if (mList->Selected(row)) {
                rows.append(row);
            }
        }
        return rows;
    }
    // Clears the selection first, so afterwards exactly the given rows are selected. An empty list
    // leaves nothing selected.
    void Select(const QList<int>& rows) {
        mList->clearSelection();
        for (int row : rows) {
            mList->SetSelected(row, true);
        }
    }

    // The contextual menu as its texts: "-" for a separator, "(off)" after a
    // disabled item.
    QStringList ContextualMenu() {
        // Builds the menu into a local QMenu at (10, 20), the point the owner-items case checks,
        // and expects the construction to report true.
        QMenu menu;
        EXPECT_TRUE(mList->Event_ConstructContextualMenu(&menu, 10, 20));
        QStringList items;
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) {
                items.append(QStringLiteral("-"));
            } else {
                items.append(action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
            }
        }
        return items;
    }

    // Whether a cell editor is open in the list.
    bool Editing() const {
        // The cell editor is a QLineEdit inside the viewport. One that exists but is hidden counts
        // as not editing.
        const auto* editor = mList->viewport()->findChild<QLineEdit*>();
        return editor != nullptr && editor->isVisible();
    }

    // Centre of a row in viewport coordinates, the place mouse events and context requests are
    // aimed at.
    QPoint CenterOf(int row) const { return mList->visualItemRect(mList->RowAt(row)).center(); }

    // Members are destroyed in reverse order, so the menus and services outlive the window and the
    // list inside it.
    testsupport::ScopedTestMenus mMenus;
    testsupport::ScopedFakeServices mServices;
    // The window owns the list and the text field as children. mList and mField are plain pointers
    // to them.
    QWidget mWindow;
    BaseListbox* mList = nullptr;
    QLineEdit* mField = nullptr;
    Owner mOwner;
};

// --- contextual menu -------------------------------------------------------

struct MenuCase {
    // One contextual menu scenario. Its expected list uses the ContextualMenu format.
    const char* name;
    bool hooks;  // false: an owner without any handler
    // These flags are in a different order from Owner's fields. The test copies them into mOwner
    // by name.
    bool canEdit, canCopy, canDelete, canPaste;
    bool ownerItems;
    QStringList expected;
};

using testsupport::PrintTo;

class BaseListboxMenu : public BaseListboxTest, public testing::WithParamInterface<MenuCase> {};

// Row 2 is selected and has one text-field cell, so the list itself could edit it inline. Each
// item's enabling then depends only on the owner's answers.
TEST_P(BaseListboxMenu, ShowsTheStandardItemsAsTheOwnerAllows) {
    const MenuCase& c = GetParam();
    if (c.hooks) {
        AnswerEverything();
        // Replaces the whole Owner, including its event list. The callbacks installed above read
        // mOwner through `this`, so they see the new flags.
        mOwner = Owner{c.canEdit, c.canDelete, c.canCopy, c.canPaste};
    }
    if (c.ownerItems) {
        // The owner's items go after the standard six, behind a separator of their own.
        mList->Owner().ConstructContextualMenu = [](QMenu* base, int x, int y) {
            EXPECT_EQ(QPoint(x, y), QPoint(10, 20));
            base->addAction(QStringLiteral("Mine 1"));
            base->addAction(QStringLiteral("Mine 2"));
            return false;
        };
    }
    // Without a CanEdit handler the first item stays off, even for a row the
    // list could edit inline.
    Select({2});
    mList->SetCellTypeAt(2, 1, BaseListbox::CellType::TextField);

    EXPECT_EQ(ContextualMenu(), c.expected);
}

// Cut is on only when both copy and delete are allowed. EditAndDelete and CopyWithoutDelete both
// leave it off, and only Everything turns it on.
INSTANTIATE_TEST_SUITE_P(
    Owners, BaseListboxMenu,
    testing::Values(MenuCase{"NoHandlers",
                             false,
                             false,
                             false,
                             false,
                             false,
                             false,
                             {"Edit (off)", "-", "Cut (off)", "Copy (off)", "Paste (off)", "Delete (off)"}},
                    MenuCase{"EditAndDelete",
                             true,
                             true,
                             false,
                             true,
                             false,
                             false,
                             {"Edit", "-", "Cut (off)", "Copy (off)", "Paste (off)", "Delete"}},
                    MenuCase{"CopyWithoutDelete",
                             true,
                             false,
                             true,
                             false,
                             false,
                             false,
                             {"Edit (off)", "-", "Cut (off)", "Copy", "Paste (off)", "Delete (off)"}},
                    MenuCase{"Everything",
                             true,
                             true,
                             true,
                             true,
                             true,
                             false,
                             {"Edit", "-", "Cut", "Copy", "Paste", "Delete"}},
                    MenuCase{"OwnerItems",
                             false,
                             false,
                             false,
                             false,
                             false,
                             true,
                             {"Edit (off)", "-", "Cut (off)", "Copy (off)", "Paste (off)", "Delete (off)",
                              "-", "Mine 1", "Mine 2"}}),
    [](const testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

// The caption replaces the first item's text. It shows "(off)" because no CanEdit handler is
// installed. The second call leaves the stored caption unchanged.
TEST_F(BaseListboxTest, TheFirstItemTakesTheEditCaptionFromTheNextMenuOn) {
    mList->SetEditCaption(QStringLiteral("Rename Folder…"));
    EXPECT_EQ(ContextualMenu().constFirst(), QStringLiteral("Rename Folder… (off)"));
    mList->SetEditCaption(QStringLiteral("Rename Folder…"));
    EXPECT_EQ(mList->EditCaption(), QStringLiteral("Rename Folder…"));
}

// One item tag and what choosing an item with it must do. Expected holds the owner events in
// order, and handled is the result the list reports.
struct TagCase {
    const char* name;
    QVariant tag;
    QStringList expected;
    bool handled;
};

class BaseListboxMenuAction : public BaseListboxTest, public testing::WithParamInterface<TagCase> {};

// The five standard tags map to the owner's Perform calls. "cut" copies and then clears without
// asking, while "clear" asks for confirmation. Any other tag, or no tag, goes to
// ContextualMenuAction.
TEST_P(BaseListboxMenuAction, StandardTagsRunTheirOperationAndOthersGoToTheOwner) {
    AnswerActions();
    mList->Owner().ContextualMenuAction = [this](QAction* hit) {
        Log(QStringLiteral("ContextualMenuAction(%1)").arg(hit->text()));
        return true;
    };
    // The item's data is the tag that decides where the choice goes.
    QAction item(QStringLiteral("chosen"));
    item.setData(GetParam().tag);

    EXPECT_EQ(mList->Event_ContextualMenuAction(&item), GetParam().handled);
    EXPECT_EQ(mOwner.events, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, BaseListboxMenuAction,
    testing::Values(TagCase{"Edit", QStringLiteral("edit"), {"PerformEdit(nil)"}, true},
                    TagCase{"Cut",
                            QStringLiteral("cut"),
                            {"PerformCopy(clipboard,nil)", "PerformClear(false,nil)"},
                            true},
                    TagCase{"Copy", QStringLiteral("copy"), {"PerformCopy(clipboard,nil)"}, true},
                    TagCase{"Paste", QStringLiteral("paste"), {"PerformPaste(clipboard,nil)"}, true},
                    TagCase{"Clear", QStringLiteral("clear"), {"PerformClear(true,nil)"}, true},
                    TagCase{"NoTag", QVariant(), {"ContextualMenuAction(chosen)"}, true},
                    TagCase{"Number", QVariant(5), {"ContextualMenuAction(chosen)"}, true},
                    TagCase{"OtherText", QStringLiteral("export"), {"ContextualMenuAction(chosen)"}, true}),
    [](const testing::TestParamInfo<TagCase>& info) { return std::string(info.param.name); });

// With no ContextualMenuAction handler, an item the list does not know is reported as unhandled.
TEST_F(BaseListboxTest, AnItemOfTheOwnersIsUnhandledWithoutAHandler) {
    QAction item(QStringLiteral("mine"));
    item.setData(QStringLiteral("addfolder"));
    EXPECT_FALSE(mList->Event_ContextualMenuAction(&item));
}

// A mouse context request sent to the viewport at row 1 opens the menu. The chooser picks Delete,
// which runs a clear that asks for confirmation.
TEST_F(BaseListboxTest, ARightClickShowsTheMenuAndRunsTheChosenItem) {
    AnswerEverything();
    mOwner.canDelete = true;
    Select({1});
    testsupport::PopupMenuChoice chooser(QStringLiteral("Delete"));

    const QPoint at = CenterOf(1);
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, mList->viewport()->mapToGlobal(at));
    QApplication::sendEvent(mList->viewport(), &request);

    EXPECT_EQ(mOwner.events, QStringList{"PerformClear(true,nil)"});
}

// The contextual menu asked for from the keyboard opens at the selected row,
// whichever way it is asked for.
struct KeyboardMenuCase {
    // ask sends one kind of keyboard request for the menu to the list.
    const char* name;
    std::function<void(BaseListbox* list)> ask;
};

class BaseListboxKeyboardMenu : public BaseListboxTest,
                                public testing::WithParamInterface<KeyboardMenuCase> {};

// Whatever position the request carries, the menu opens at the bottom-left corner of selected row
// 2, mapped to global coordinates.
TEST_P(BaseListboxKeyboardMenu, OpensAtTheSelectedRowAndRunsTheChosenItem) {
    AnswerEverything();
    mOwner.canDelete = true;
    Select({2});
    testsupport::PopupMenuChoice chooser(QStringLiteral("Delete"));

    GetParam().ask(mList);

    // value(0) gives an empty string when no menu was shown, so the check fails instead of reading
    // past an empty list.
    EXPECT_EQ(chooser.Shown().value(0), QStringLiteral("Edit"));
    EXPECT_EQ(chooser.ShownAt(),
              mList->viewport()->mapToGlobal(mList->visualItemRect(mList->RowAt(2)).bottomLeft()));
    EXPECT_EQ(mOwner.events, QStringList{"PerformClear(true,nil)"});
}

INSTANTIATE_TEST_SUITE_P(
    Keys, BaseListboxKeyboardMenu,
    testing::Values(
        // What the platform sends for the Menu key: a request with the text
        // cursor's place, which a list does not have.
        KeyboardMenuCase{"MenuKey",
                         [](BaseListbox* list) {
                             // The Keyboard reason marks this as a key request. Its (1, 1)
                             // position must not decide where the menu opens.
                             QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                                       list->mapToGlobal(QPoint(1, 1)));
                             QApplication::sendEvent(list, &request);
                         }},
        KeyboardMenuCase{"ShiftF10",
                         [](BaseListbox* list) { QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A window that closes, and deletes itself, when asked unless something of its
// own holds it up.
class ListWindow : public NonBlockingWindow {
  public:
    // A parentless, beside-placed window named "List", so the test can close it and watch it being
    // deleted.
    ListWindow()
        : NonBlockingWindow(Placement::Beside, nullptr, QStringLiteral("List"), {300, 440}, {300, 440}) {}
};

// The menu lives on the list's frame: while it is up, a close of the list's
// window (a quit, the close box) leaves the window open, and the item chosen
// afterwards still runs on the list.
TEST_F(BaseListboxTest, ItsWindowStaysOpenWhileTheMenuIsUp) {
    AnswerEverything();
    mOwner.canDelete = true;
    Select({1});
    // The QPointer becomes null once the window is deleted, which lets the test see whether the
    // close went through.
    QPointer<ListWindow> window = new ListWindow;
    // The list moves into the new window and no longer belongs to the fixture's window.
    mList->setParent(window);
    window->BringToFront();
    bool closed = true;
    // Runs while the menu is still up. It tries to close the window and then delivers any pending
    // deferred deletes, so a close that had gone through would already have deleted the window
    // before the chosen item runs.
    testsupport::PopupMenuChoice chooser(QStringLiteral("Delete"), [&] {
        closed = window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });

    const QPoint at = CenterOf(1);
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, mList->viewport()->mapToGlobal(at));
    QApplication::sendEvent(mList->viewport(), &request);

    // The close was refused while the menu was up, and the chosen Delete still reached the owner.
    EXPECT_FALSE(closed);
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(mOwner.events, QStringList{"PerformClear(true,nil)"});

    // With the menu gone, the window closes and takes the list along.
    EXPECT_TRUE(window->close());
    // Delivers the deferred delete, so the QPointer turns null if the window was deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    // The list was deleted with the window, so the fixture must not reach it through this pointer
    // any more.
    mList = nullptr;
}

// The list draws no frame: a line in the highlight colour along its edges tells
// that it has the keyboard focus.
TEST_F(BaseListboxTest, ShowsAFocusMarkWhileItHasTheFocus) {
    // The highlight colour as a "#rrggbb" name, so it can be compared with pixel colours.
    const QString mark = mList->palette().color(QPalette::Highlight).name();
    // The left edge below the rows and the right edge halfway down.
    const auto edges = [this] {
        // Grabs the viewport as drawn. The pixel two above the bottom on the left lies below the
        // eight rows, and the rightmost pixel halfway down is on the right edge.
        const QImage drawn = mList->viewport()->grab().toImage();
        return QStringList{drawn.pixelColor(0, drawn.height() - 2).name(),
                           drawn.pixelColor(drawn.width() - 1, drawn.height() / 2).name()};
    };

    mList->setFocus();
    EXPECT_EQ(edges(), (QStringList{mark, mark}));
    mField->setFocus();
    // Once the focus moves to the text field, neither edge pixel may be in the highlight colour.
    EXPECT_FALSE(edges().contains(mark)) << edges().join(QLatin1Char(' ')).toStdString();
}

// --- Edit menu -------------------------------------------------------------

struct EnablingCase {
    // The owner's three answers, followed by the expected enabled state of Copy, Cut, Clear and
    // Paste.
    const char* name;
    bool canCopy, canDelete, canPaste;
    bool copy, cut, clear, paste;
};

class BaseListboxEnabling : public BaseListboxTest, public testing::WithParamInterface<EnablingCase> {};

// UpdateEnabled lets the focused list enable the Edit items from its owner's answers. After that
// the owner's EnableMenuItems callback must also have run.
TEST_P(BaseListboxEnabling, TheFocusedListEnablesTheEditItemsFromItsOwnersAnswers) {
    AnswerEverything();
    const EnablingCase& c = GetParam();
    mOwner.canCopy = c.canCopy;
    mOwner.canDelete = c.canDelete;
    mOwner.canPaste = c.canPaste;
    bool enablerRan = false;
    // Captures a local by reference. It is safe because the list and its callback are used only
    // within this test body.
    mList->Owner().EnableMenuItems = [&] { enablerRan = true; };

    mMenus->UpdateEnabled();

    EXPECT_EQ(mMenus.Item(QStringLiteral("EditCopy"))->isEnabled(), c.copy);
    EXPECT_EQ(mMenus.Item(QStringLiteral("EditCut"))->isEnabled(), c.cut);
    EXPECT_EQ(mMenus.Item(QStringLiteral("EditClear"))->isEnabled(), c.clear);
    EXPECT_EQ(mMenus.Item(QStringLiteral("EditPaste"))->isEnabled(), c.paste);
    EXPECT_TRUE(enablerRan);
    // The list has no Edit command for editing and leaves Select All alone.
    EXPECT_FALSE(mMenus.Item(QStringLiteral("EditSelectAll"))->isEnabled());
}

// DeleteAllowed turns on Clear alone, while CopyAndDeleteAllowed turns on Copy, Cut and Clear.
// Paste follows only its own answer.
INSTANTIATE_TEST_SUITE_P(
    Answers, BaseListboxEnabling,
    testing::Values(EnablingCase{"NothingAllowed", false, false, false, false, false, false, false},
                    EnablingCase{"DeleteAllowed", false, true, false, false, false, true, false},
                    EnablingCase{"CopyAllowed", true, false, false, true, false, false, false},
                    EnablingCase{"CopyAndDeleteAllowed", true, true, false, true, true, true, false},
                    EnablingCase{"PasteAllowed", false, false, true, false, false, false, true}));

// Clear is disabled by hand first. Without the focus, the list must not turn it on even though the
// owner allows deletes.
TEST_F(BaseListboxTest, AListWithoutTheFocusLeavesTheEditItemsAlone) {
    AnswerEverything();
    mOwner.canDelete = true;
    mField->setFocus();
    QAction* clear = mMenus.Item(QStringLiteral("EditClear"));
    clear->setEnabled(false);

    mList->Event_EnableMenuItems();

    EXPECT_FALSE(clear->isEnabled());
}

// Every owner answer is true, so each command is enabled and dispatched to the list that has the
// focus.
TEST_F(BaseListboxTest, EditCommandsReachTheFocusedListsOwner) {
    AnswerEverything();
    mOwner.canCopy = mOwner.canDelete = mOwner.canPaste = true;

    for (const char* item : {"EditClear", "EditCut", "EditCopy", "EditPaste"}) {
        // Each dispatch must be accepted while the list has the focus.
        EXPECT_TRUE(mMenus->Dispatch(QLatin1String(item))) << item;
    }
    mField->setFocus();
    // Once the text field has the focus, the list no longer takes Edit commands and nothing more
    // is logged.
    EXPECT_FALSE(mMenus->Dispatch(QStringLiteral("EditClear")));

    // Clear asks for confirmation. Cut copies and then clears without asking. Copy and Paste each
    // log one call.
    EXPECT_EQ(mOwner.events,
              QStringList({"PerformClear(true,nil)", "PerformCopy(clipboard,nil)", "PerformClear(false,nil)",
                           "PerformCopy(clipboard,nil)", "PerformPaste(clipboard,nil)"}));
}

// --- keyboard --------------------------------------------------------------

struct KeyCase {
    // One key press on a prepared list, with the selection, beep count and owner events it must
    // produce. rows can cut the list short and defaults to all eight.
    const char* name;
    BaseListbox::SelectionType selection;
    QList<int> selected;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool canDelete, canEdit;
    QList<int> expectedSelection;
    int beeps;
    QStringList expectedEvents;
    int rows = 8;
};

class BaseListboxKeys : public BaseListboxTest, public testing::WithParamInterface<KeyCase> {};

// Extra rows are deleted from the end until the list has c.rows. Deleting a QTreeWidgetItem
// removes it from its tree.
TEST_P(BaseListboxKeys, FollowTheKeyMap) {
    const KeyCase& c = GetParam();
    AnswerEverything();
    mOwner.canDelete = c.canDelete;
    mOwner.canEdit = c.canEdit;
    while (mList->RowCount() > c.rows) {
        delete mList->RowAt(mList->LastRowIndex());
    }
    mList->SetRowSelectionType(c.selection);
    Select(c.selected);

    // Presses and releases the key, so the release path runs as well.
    QTest::keyClick(mList, c.key, c.modifiers);

    EXPECT_EQ(SelectedRows(), c.expectedSelection);
    EXPECT_EQ(mServices->beeps, c.beeps);
    EXPECT_EQ(mOwner.events, c.expectedEvents);
}

using Sel = BaseListbox::SelectionType;
constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;

// Keys the list handles itself (Delete and Backspace when deletion is allowed, Return and Enter
// when editing is allowed, the arrows) never reach KeyDown. A refused Delete or Return is passed
// on as KeyDown. Down with nothing selected selects row 0, Up from {3,4,5} selects {2}, and
// Shift-Up grows the selection to {2,3,4,5} except in single selection. Tab never reaches the
// owner.
INSTANTIATE_TEST_SUITE_P(
    Gestures, BaseListboxKeys,
    testing::Values(
        KeyCase{"BackspaceDeletes",
                Sel::Multiple,
                {2},
                Qt::Key_Backspace,
                kNone,
                true,
                false,
                {2},
                0,
                {"PerformClear(true,nil)"}},
        KeyCase{"DeleteDeletes",
                Sel::Multiple,
                {2, 3},
                Qt::Key_Delete,
                kNone,
                true,
                false,
                {2, 3},
                0,
                {"PerformClear(true,nil)"}},
        KeyCase{"DeleteRefusedGoesToTheOwner",
                Sel::Multiple,
                {2},
                Qt::Key_Delete,
                kNone,
                false,
                false,
                {2},
                0,
                {"KeyDown(127)"}},
        KeyCase{"ReturnEdits",
                Sel::Multiple,
                {2},
                Qt::Key_Return,
                kNone,
                false,
                true,
                {2},
                0,
                {"PerformEdit(nil)"}},
        KeyCase{"EnterEdits",
                Sel::Multiple,
                {2},
                Qt::Key_Enter,
                kNone,
                false,
                true,
                {2},
                0,
                {"PerformEdit(nil)"}},
        KeyCase{"ReturnRefusedGoesToTheOwner",
                Sel::Multiple,
                {2},
                Qt::Key_Return,
                kNone,
                false,
                false,
                {2},
                0,
                {"KeyDown(13)"}},
        KeyCase{"UpAtTheTopBeeps", Sel::Single, {0}, Qt::Key_Up, kNone, false, false, {0}, 1, {}},
        KeyCase{"UpWithNothingSelectedBeeps", Sel::Multiple, {}, Qt::Key_Up, kNone, false, false, {}, 1, {}},
        KeyCase{"DownWithNothingSelectedSelectsTheFirstRow",
                Sel::Multiple,
                {},
                Qt::Key_Down,
                kNone,
                false,
                false,
                {0},
                0,
                {}},
        KeyCase{"DownAtTheBottomBeeps", Sel::Multiple, {7}, Qt::Key_Down, kNone, false, false, {7}, 1, {}},
        KeyCase{"DownInAnEmptyListBeeps", Sel::Multiple, {}, Qt::Key_Down, kNone, false, false, {}, 1, {}, 0},
        KeyCase{"UpMovesAboveTheFirstSelectedRow",
                Sel::Multiple,
                {3, 4, 5},
                Qt::Key_Up,
                kNone,
                false,
                false,
                {2},
                0,
                {}},
        KeyCase{"DownMovesBelowTheLastSelectedRow",
                Sel::Multiple,
                {3, 4, 5},
                Qt::Key_Down,
                kNone,
                false,
                false,
                {6},
                0,
                {}},
        KeyCase{"ShiftUpGrowsTheSelectionUpwards",
                Sel::Multiple,
                {3, 4, 5},
                Qt::Key_Up,
                Qt::ShiftModifier,
                false,
                false,
                {2, 3, 4, 5},
                0,
                {}},
        KeyCase{"ShiftDownGrowsTheSelectionDownwards",
                Sel::Multiple,
                {3, 4, 5},
                Qt::Key_Down,
                Qt::ShiftModifier,
                false,
                false,
                {3, 4, 5, 6},
                0,
                {}},
        KeyCase{"ShiftUpInASingleSelectionListMoves",
                Sel::Single,
                {3},
                Qt::Key_Up,
                Qt::ShiftModifier,
                false,
                false,
                {2},
                0,
                {}},
        KeyCase{"TabNeverReachesTheOwner", Sel::Multiple, {2}, Qt::Key_Tab, kNone, true, true, {2}, 0, {}},
        KeyCase{"OtherKeysGoToTheOwner",
                Sel::Multiple,
                {2},
                Qt::Key_X,
                kNone,
                true,
                true,
                {2},
                0,
                {"KeyDown(x)"}}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// X is answered false, so its release is not passed on. Y is answered true, so KeyUp(y) follows.
// Down is handled by the list and reaches neither KeyDown nor KeyUp, even though keyDownAnswer is
// still true.
TEST_F(BaseListboxTest, KeyReleasesReachTheOwnerOnlyAfterAPressItHandled) {
    AnswerEverything();
    QTest::keyClick(mList, Qt::Key_X);
    mOwner.keyDownAnswer = true;
    QTest::keyClick(mList, Qt::Key_Y);
    // A press the list handles itself clears the flag again.
    QTest::keyPress(mList, Qt::Key_Down);
    QTest::keyRelease(mList, Qt::Key_Down);

    EXPECT_EQ(mOwner.events, QStringList({"KeyDown(x)", "KeyDown(y)", "KeyUp(y)"}));
}

// With no owner callbacks installed, the list leaves the Delete press unaccepted, so it can go on
// to the parent, and the selection stays.
TEST_F(BaseListboxTest, WithoutAnOwnerDeleteIsLeftUnhandled) {
    Select({2});
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(mList, &press);
    EXPECT_FALSE(press.isAccepted());
    EXPECT_EQ(SelectedRows(), QList<int>{2});
}

// The keys of Qt's own list that this list does not have.
struct QtKeyCase {
    // A key, with its modifiers, that must have no effect on this list.
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

class BaseListboxQtKeys : public BaseListboxTest, public testing::WithParamInterface<QtKeyCase> {};

// Row 2 is selected and current, has an editable cell, and the clipboard holds "before". Each key
// must leave all three as they were and open no editor.
TEST_P(BaseListboxQtKeys, DoNothing) {
    mList->SetRowSelectionType(BaseListbox::SelectionType::Multiple);
    mList->SetCellTypeAt(2, 1, BaseListbox::CellType::TextField);
    Select({2});
    // NoUpdate makes row 2 current without touching the selection set just above.
    mList->setCurrentItem(mList->RowAt(2), 0, QItemSelectionModel::NoUpdate);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    QTest::keyClick(mList, GetParam().key, GetParam().modifiers);

    EXPECT_EQ(SelectedRows(), QList<int>{2});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_FALSE(Editing());
}

INSTANTIATE_TEST_SUITE_P(Keys, BaseListboxQtKeys,
                         testing::Values(QtKeyCase{"CopyRow", Qt::Key_C, Qt::ControlModifier},
                                         QtKeyCase{"SelectAll", Qt::Key_A, Qt::ControlModifier},
                                         QtKeyCase{"TypeAhead", Qt::Key_T, Qt::NoModifier},
                                         QtKeyCase{"EditKey", Qt::Key_F2, Qt::NoModifier},
                                         QtKeyCase{"ExpandAll", Qt::Key_Asterisk, Qt::NoModifier}),
                         [](const testing::TestParamInfo<QtKeyCase>& info) {
                             return std::string(info.param.name);
                         });

// Rows that cannot be selected (headings) are stepped over by the arrow keys,
// and the current row moves with the selection.
struct HeadingCase {
    // Rows in headings become unselectable before the key is pressed. The expected selection and
    // beep count follow from that.
    const char* name;
    QList<int> headings;
    BaseListbox::SelectionType selection;
    QList<int> selected;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QList<int> expectedSelection;
    int beeps;
};

class BaseListboxHeadings : public BaseListboxTest, public testing::WithParamInterface<HeadingCase> {};

// A row with no flags cannot be selected, which is what makes it a heading here.
TEST_P(BaseListboxHeadings, AreSteppedOverByTheArrowKeys) {
    const HeadingCase& c = GetParam();
    for (int row : c.headings) {
        mList->RowAt(row)->setFlags(Qt::NoItemFlags);
    }
    mList->SetRowSelectionType(c.selection);
    Select(c.selected);

    QTest::keyClick(mList, c.key, c.modifiers);

    EXPECT_EQ(SelectedRows(), c.expectedSelection);
    EXPECT_EQ(mServices->beeps, c.beeps);
    // After a move in single selection, the current row must be the row that is now selected.
    if (c.beeps == 0 && c.selection == BaseListbox::SelectionType::Single) {
        EXPECT_EQ(mList->currentItem(), mList->RowAt(c.expectedSelection.constFirst()));
    }
}

// Down from row 1 over headings 2 and 3 lands on 4. Up from row 1 onto heading 0 beeps and stays
// put. Shift-Down from {0,1} adds row 3, skipping heading 2.
INSTANTIATE_TEST_SUITE_P(
    Walks, BaseListboxHeadings,
    testing::Values(
        HeadingCase{"DownOverAHeading", {2}, Sel::Single, {1}, Qt::Key_Down, kNone, {3}, 0},
        HeadingCase{"UpOverAHeading", {2}, Sel::Single, {3}, Qt::Key_Up, kNone, {1}, 0},
        HeadingCase{"DownOverTwoHeadings", {2, 3}, Sel::Single, {1}, Qt::Key_Down, kNone, {4}, 0},
        HeadingCase{"DownFromNothingOverAFirstHeading", {0}, Sel::Single, {}, Qt::Key_Down, kNone, {1}, 0},
        HeadingCase{"UpOntoAFirstHeadingBeeps", {0}, Sel::Single, {1}, Qt::Key_Up, kNone, {1}, 1},
        HeadingCase{"DownOntoALastHeadingBeeps", {7}, Sel::Single, {6}, Qt::Key_Down, kNone, {6}, 1},
        HeadingCase{"ShiftDownGrowsOverAHeading",
                    {2},
                    Sel::Multiple,
                    {0, 1},
                    Qt::Key_Down,
                    Qt::ShiftModifier,
                    {0, 1, 3},
                    0}),
    [](const testing::TestParamInfo<HeadingCase>& info) { return std::string(info.param.name); });

// --- double-click and inline editing ----------------------------------------

TEST_F(BaseListboxTest, ADoubleClickEditsOnlyOnARowThatCanBeSelected) {
    // Row 1 is selected and row 2 is made a heading. The new parent row, row 8, stays collapsed,
    // so its child is hidden and the parent's expand triangle sits in the indentation to the left
    // of its cell.
    AnswerEverything();
    mOwner.canEdit = true;
    Select({1});
    mList->RowAt(2)->setFlags(Qt::NoItemFlags);
    QTreeWidgetItem* parent = mList->AddRowTo(nullptr, {QStringLiteral("parent")}, true);
    mList->AddRowTo(parent, {QStringLiteral("child")}, false);
    // Aims 40 pixels below the last shown row, a point the assertion confirms hits no row.
    const QPoint belowTheRows(10, mList->visualItemRect(parent).bottom() + 40);
    ASSERT_FALSE(mList->indexAt(belowTheRows).isValid());
    const QRect parentCell = mList->visualItemRect(parent);
    const QPoint onTheTriangle(parentCell.left() - mList->indentation() / 2, parentCell.center().y());

    // A double-click below the rows, on the heading, or on the triangle must not ask the owner to
    // edit.
    for (const QPoint& at : {belowTheRows, CenterOf(2), onTheTriangle}) {
        QTest::mouseDClick(mList->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    EXPECT_TRUE(mOwner.events.isEmpty()) << mOwner.events.join(QLatin1Char(',')).toStdString();

    // A double-click on a selectable row selects it alone and then asks the owner to edit it.
    QTest::mouseDClick(mList->viewport(), Qt::LeftButton, Qt::NoModifier, CenterOf(3));
    EXPECT_EQ(mOwner.events, QStringList{"PerformEdit(nil)"});
    EXPECT_EQ(SelectedRows(), QList<int>{3});
}

// The second double-click still moves the selection to row 4, but with editing refused it raises
// no event.
TEST_F(BaseListboxTest, ADoubleClickEditsWhatTheOwnerAllows) {
    AnswerEverything();
    mOwner.canEdit = true;
    QTest::mouseDClick(mList->viewport(), Qt::LeftButton, Qt::NoModifier, CenterOf(3));
    mOwner.canEdit = false;
    QTest::mouseDClick(mList->viewport(), Qt::LeftButton, Qt::NoModifier, CenterOf(4));

    EXPECT_EQ(mOwner.events, QStringList{"PerformEdit(nil)"});
    EXPECT_EQ(SelectedRows(), QList<int>{4});
}

// A DoubleClick handler runs in place of PerformEdit, even though the owner allows editing.
TEST_F(BaseListboxTest, AnOwnersDoubleClickHandlerTakesThePlaceOfEditing) {
    AnswerEverything();
    mOwner.canEdit = true;
    mList->Owner().DoubleClick = [this] { Log(QStringLiteral("DoubleClick")); };

    QTest::mouseDClick(mList->viewport(), Qt::LeftButton, Qt::NoModifier, CenterOf(3));

    EXPECT_EQ(mOwner.events, QStringList{"DoubleClick"});
}

// The rows selected, the columns made text fields in each of them, and whether the list may then
// edit inline.
struct InlineCase {
    const char* name;
    QList<int> selected;
    QList<int> textFieldColumns;
    bool edits;
};

class BaseListboxInline : public BaseListboxTest, public testing::WithParamInterface<InlineCase> {};

// No owner callbacks are installed, so CanEdit comes from the list alone. It is true only for
// exactly one selected row with exactly one text-field cell, and Return then opens the editor in
// that cell.
TEST_P(BaseListboxInline, ReturnEditsTheOneTextFieldCellOfTheOneSelectedRow) {
    const InlineCase& c = GetParam();
    mList->SetRowSelectionType(BaseListbox::SelectionType::Multiple);
    Select(c.selected);
    for (int row : c.selected) {
        for (int column : c.textFieldColumns) {
            mList->SetCellTypeAt(row, column, BaseListbox::CellType::TextField);
        }
    }

    EXPECT_EQ(mList->CanEdit(), c.edits);
    QTest::keyClick(mList, Qt::Key_Return);

    EXPECT_EQ(Editing(), c.edits);
    if (c.edits) {
        // Finds the edited cell through the editor's centre, then checks its row and column.
        const QModelIndex cell =
            mList->indexAt(mList->viewport()->findChild<QLineEdit*>()->geometry().center());
        EXPECT_EQ(mList->RowOf(mList->RowAt(c.selected.constFirst())), cell.row());
        EXPECT_EQ(cell.column(), c.textFieldColumns.constFirst());
    }
}

// Two text-field cells or two selected rows make it unclear which cell to edit, so the list does
// not edit.
INSTANTIATE_TEST_SUITE_P(Cells, BaseListboxInline,
                         testing::Values(InlineCase{"OneCellInColumnOne", {5}, {1}, true},
                                         InlineCase{"OneCellInColumnZero", {2}, {0}, true},
                                         InlineCase{"TwoCells", {5}, {0, 1}, false},
                                         InlineCase{"NoCell", {5}, {}, false},
                                         InlineCase{"TwoRows", {4, 5}, {1}, false}),
                         [](const testing::TestParamInfo<InlineCase>& info) {
                             return std::string(info.param.name);
                         });

// Row 5 could be edited inline, but the owner's PerformEdit takes over, receiving the tag "view",
// and no editor opens.
TEST_F(BaseListboxTest, AnOwnersPerformEditTakesThePlaceOfInlineEditing) {
    AnswerActions();
    Select({5});
    mList->SetCellTypeAt(5, 1, BaseListbox::CellType::TextField);

    mList->DoEdit(QStringLiteral("view"));

    EXPECT_EQ(mOwner.events, QStringList{"PerformEdit(view)"});
    EXPECT_FALSE(Editing());
}

// The child of a collapsed parent does not count, so there are nine rows. Expanding the parent
// shows the child as row 9. With nothing selected, the minimum and maximum selected rows are both
// -1.
TEST_F(BaseListboxTest, RowsCountAsTheUserSeesThem) {
    auto* parent = mList->AddRowTo(nullptr, {QStringLiteral("parent")}, true);
    mList->AddRowTo(parent, {QStringLiteral("child")}, false);
    EXPECT_EQ(mList->RowCount(), 9);
    parent->setExpanded(true);
    EXPECT_EQ(mList->RowCount(), 10);
    EXPECT_EQ(mList->RowAt(9)->text(0), QStringLiteral("child"));

    mList->SetRowSelectionType(BaseListbox::SelectionType::Multiple);
    Select({1, 9});
    EXPECT_EQ(mList->MinSelectedRow(), 1);
    EXPECT_EQ(mList->MaxSelectedRow(), 9);
    EXPECT_EQ(mList->SelectedRowCount(), 2);
    mList->clearSelection();
    EXPECT_EQ(mList->MinSelectedRow(), -1);
    EXPECT_EQ(mList->MaxSelectedRow(), -1);
}

// --- lifetime ----------------------------------------------------------------

enum class EndState { Focused, EditingACell, Unfocused };

// Gives each state a readable name for test output. The same names serve as the parameterised test
// names.
void PrintTo(EndState state, std::ostream* out) {
    *out << (state == EndState::Focused        ? "Focused"
             : state == EndState::EditingACell ? "EditingACell"
                                               : "Unfocused");
}

class BaseListboxEnd : public BaseListboxTest, public testing::WithParamInterface<EndState> {};

// A list goes with its rows, its selection and its focus: nothing of the list
// or of its owner may run once its destruction has begun, and the Edit menu
// goes on without it. (A handler of the list's own that runs on the destroyed
// list shows only in the sanitizer build, where it stops this test.)
TEST_P(BaseListboxEnd, RunsNothingOfTheListOrItsOwnerOnceItIsBeingDestroyed) {
    // Unlike AnswerEverything, the question callbacks and EnableMenuItems also log here, so any
    // owner call made during or after the deletion shows up.
    AnswerActions();
    BaseListbox::OwnerEvents& events = mList->Owner();
    events.CanEdit = [this] {
        Log(QStringLiteral("CanEdit"));
        return true;
    };
    events.CanDelete = [this] {
        Log(QStringLiteral("CanDelete"));
        return true;
    };
    events.CanCopy = [this] {
        Log(QStringLiteral("CanCopy"));
        return true;
    };
    events.CanPaste = [this](QClipboard*) {
        Log(QStringLiteral("CanPaste"));
        return true;
    };
    events.EnableMenuItems = [this] { Log(QStringLiteral("EnableMenuItems")); };
    auto* parent = mList->AddRowTo(nullptr, {QStringLiteral("parent")}, true);
    mList->AddRowTo(parent, {QStringLiteral("child")}, false);
    parent->setExpanded(true);
    mList->SetRowSelectionType(BaseListbox::SelectionType::Multiple);
    // Rows 1, 2 and 9 are selected; row 9 is the child shown by expanding the parent.
    Select({1, 2, 9});
    switch (GetParam()) {
        case EndState::Focused:
            break;
        case EndState::EditingACell:
            Select({2});
            mList->SetCellTypeAt(2, 1, BaseListbox::CellType::TextField);
            // With no PerformEdit handler, DoEdit opens the inline editor instead.
            events.PerformEdit = nullptr;
            mList->DoEdit({});
            ASSERT_TRUE(Editing());
            // Moves the focus into the cell editor, so the deletion starts while a child of the
            // list has the focus.
            mList->viewport()->findChild<QLineEdit*>()->setFocus();
            break;
        case EndState::Unfocused:
            mField->setFocus();
            break;
    }
    // Lets the list enable the menu items while it still exists. Clearing the log then leaves only
    // calls made from the deletion on.
    mMenus->UpdateEnabled();
    mOwner.events.clear();

    // Deleting the list also removes it from mWindow's children.
    delete mList;
    mList = nullptr;

    EXPECT_EQ(mOwner.events, QStringList());
    mMenus->UpdateEnabled();
    // With the list gone, nothing turns Clear on again and no handler takes the command.
    EXPECT_FALSE(mMenus.Item(QStringLiteral("EditClear"))->isEnabled());
    EXPECT_FALSE(mMenus->Dispatch(QStringLiteral("EditClear")));
    EXPECT_EQ(mOwner.events, QStringList());
}

// The PrintTo names become the test suffixes: Focused, EditingACell and Unfocused.
INSTANTIATE_TEST_SUITE_P(States, BaseListboxEnd,
                         testing::Values(EndState::Focused, EndState::EditingACell, EndState::Unfocused),
                         [](const testing::TestParamInfo<EndState>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

// The rows as a walk of the tree finds them, to hold the list's index against.
QList<QTreeWidgetItem*> WalkedRows(const QTreeWidget& list) {
    // Walks the tree depth-first, descending only into expanded rows, which matches the rows a
    // user sees from top to bottom. The std::function lets the lambda call itself.
    QList<QTreeWidgetItem*> rows;
    std::function<void(QTreeWidgetItem*)> visit = [&](QTreeWidgetItem* item) {
        rows.append(item);
        if (item->isExpanded()) {
            for (int i = 0; i < item->childCount(); ++i) {
                visit(item->child(i));
            }
        }
    };
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        visit(list.topLevelItem(i));
    }
    return rows;
}

// Each step changes the rows or their expansion. After every step, RowAt and RowOf must match the
// walk in both directions, RowAt one past the end must be null, and the selection figures must
// cover only rows the walk reaches. Later steps use parent and inner from earlier ones, so the
// order matters.
TEST_F(BaseListboxTest, RowIndexesFollowEveryChangeOfTheRowsAndTheirExpansion) {
    mList->SetRowSelectionType(BaseListbox::SelectionType::Multiple);
    QTreeWidgetItem* parent = nullptr;
    QTreeWidgetItem* inner = nullptr;
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"appended", [&] { mList->AddRow({QStringLiteral("iota")}); }},
        {"parent appended", [&] { parent = mList->AddRowTo(nullptr, {QStringLiteral("parent")}, true); }},
        {"children of a collapsed row",
         [&] {
             // These rows go under a collapsed parent, so the visible count does not change yet.
             inner = mList->AddRowTo(parent, {QStringLiteral("inner")}, true);
             mList->AddRowTo(inner, {QStringLiteral("deep")}, false);
             mList->AddRowTo(parent, {QStringLiteral("second")}, false);
         }},
        {"expanded", [&] { parent->setExpanded(true); }},
        {"inner expanded by the user",
         [&] {
             mList->setCurrentItem(inner);
             // Right expands the current row through the view, as a user would, rather than
             // through setExpanded.
             QTest::keyClick(mList, Qt::Key_Right);
             ASSERT_TRUE(inner->isExpanded());
         }},
        {"appended after an expanded row", [&] { mList->AddRow({QStringLiteral("kappa")}); }},
        {"inserted at the top",
         [&] { mList->insertTopLevelItem(0, new QTreeWidgetItem({QStringLiteral("top")})); }},
        {"selected",
         [&] {
             // At this point the walk is top at 0, alpha to theta at 1 to 8, iota 9, parent 10,
             // inner 11, deep 12, second 13 and kappa 14, so this selects top, inner and second.
             // The collapse that follows hides the last two, and they stop counting as selected
             // rows.
             Select({0, 11, 13});
         }},
        {"collapsed", [&] { parent->setExpanded(false); }},
        {"a row in the middle removed", [&] { delete mList->takeTopLevelItem(3); }},
        {"children taken", [&] { qDeleteAll(parent->takeChildren()); }},
        {"emptied and filled",
         [&] {
             mList->RemoveAllRows();
             mList->AddRow({QStringLiteral("one")});
             mList->AddRow({QStringLiteral("two")});
         }},
    };
    for (const auto& [name, step] : steps) {
        step();
        // Labels any failure below with the step just taken.
        SCOPED_TRACE(name);
        const QList<QTreeWidgetItem*> walked = WalkedRows(*mList);
        ASSERT_EQ(mList->RowCount(), walked.size());
        QList<int> selected;
        for (int row = 0; row < walked.size(); ++row) {
            EXPECT_EQ(mList->RowAt(row), walked.at(row)) << row;
            EXPECT_EQ(mList->RowOf(walked.at(row)), row) << row;
            if (walked.at(row)->isSelected()) {
                selected.append(row);
            }
        }
        // One past the last row has no row.
        EXPECT_EQ(mList->RowAt(int(walked.size())), nullptr);
        EXPECT_EQ(mList->SelectedRowCount(), selected.size());
        EXPECT_EQ(mList->MinSelectedRow(), selected.isEmpty() ? -1 : selected.constFirst());
        EXPECT_EQ(mList->MaxSelectedRow(), selected.isEmpty() ? -1 : selected.constLast());
    }
}

// A refill with rows named `names`, each tagged with its name, after the rows
// `selectedBefore` of the list were selected.
struct RefillCase {
    // Row names selected before the refill, the names of the new rows in order, the names expected
    // selected afterwards, and how many selection-change signals the refill may emit.
    const char* name;
    QStringList selectedBefore;
    QStringList names;
    QStringList selectedAfter;
    int announcements;
};

class BaseListboxRefill : public BaseListboxTest, public testing::WithParamInterface<RefillCase> {};

// Tags every row with its name and selects the rows named in selectedBefore. The handler connected
// afterwards counts each selection change and records the tags then selected, so it shows what the
// owner would see.
TEST_P(BaseListboxRefill, KeepsWhatWasSelectedAndAnnouncesItOnce) {
    const RefillCase& c = GetParam();
    for (int row = 0; row <= mList->LastRowIndex(); ++row) {
        mList->SetRowTagAt(row, mList->RowAt(row)->text(0));
        mList->SetSelected(row, c.selectedBefore.contains(mList->RowAt(row)->text(0)));
    }
    int announcements = 0;
    QStringList seen;
    QObject::connect(mList, &QTreeWidget::itemSelectionChanged, [&] {
        ++announcements;
        for (int row = 0; row <= mList->LastRowIndex(); ++row) {
            if (mList->Selected(row)) {
                seen.append(mList->RowTagAt(row).toString());
            }
        }
    });

    QList<QTreeWidgetItem*> rows;
    for (const QString& name : c.names) {
        // Every new row is tagged with its name. ReplaceRows receives a function turning a tag
        // into text, and it carries the selection over to new rows whose text matches.
        QTreeWidgetItem* row = mList->NewRow({name, name.toUpper()}, false);
        BaseListbox::SetRowTag(row, name);
        rows.append(row);
    }
    mList->ReplaceRows(rows, [](const QVariant& tag) { return tag.toString(); });

    EXPECT_EQ(mList->RowCount(), c.names.size());
    EXPECT_EQ(announcements, c.announcements);
    // The owner heard of the selection once it was complete.
    EXPECT_EQ(seen, announcements > 0 ? c.selectedAfter : QStringList());
    QStringList selected;
    for (int row = 0; row <= mList->LastRowIndex(); ++row) {
        if (mList->Selected(row)) {
            selected.append(mList->RowTagAt(row).toString());
        }
    }
    EXPECT_EQ(selected, c.selectedAfter);
}

// SelectedRowsMove starts with beta and delta selected and refills as delta, alpha, beta, ending
// with delta and beta selected in the new order after one signal. When nothing was selected, no
// signal is emitted.
INSTANTIATE_TEST_SUITE_P(
    Refills, BaseListboxRefill,
    testing::Values(
        RefillCase{"NothingSelected", {}, {"beta", "alpha"}, {}, 0},
        RefillCase{"SelectedRowsMove", {"beta", "delta"}, {"delta", "alpha", "beta"}, {"delta", "beta"}, 1},
        RefillCase{"ASelectedRowGoes", {"beta", "gamma"}, {"alpha", "gamma"}, {"gamma"}, 1},
        // The owner learns that nothing is selected any more.
        RefillCase{"EverySelectedRowGoes", {"beta"}, {"alpha"}, {}, 1}),
    [](const testing::TestParamInfo<RefillCase>& info) { return std::string(info.param.name); });

// After 200 rows are scrolled to position 50, a refill with an equal set of rows must keep the
// same position.
TEST_F(BaseListboxTest, ARefillKeepsTheTopRowShown) {
    QList<QTreeWidgetItem*> many;
    for (int i = 0; i < 200; ++i) {
        many.append(mList->NewRow({QString::number(i)}, false));
    }
    mList->ReplaceRows(many, [](const QVariant&) { return QString(); });
    mList->SetScrollPosition(50);
    ASSERT_EQ(mList->ScrollPosition(), 50);

    QList<QTreeWidgetItem*> again;
    for (int i = 0; i < 200; ++i) {
        again.append(mList->NewRow({QString::number(i)}, false));
    }
    mList->ReplaceRows(again, [](const QVariant&) { return QString(); });

    EXPECT_EQ(mList->ScrollPosition(), 50);
}

}  // namespace
