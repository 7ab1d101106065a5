/*
 * Checks how menu items are enabled and where their commands go in a document window that holds a
 * tree list and a line edit. The list registers handlers for the Edit items and an enabler that
 * switches Cut, Copy and Paste off, so which items are enabled, and who receives a command,
 * depends on the active window and which control has focus. Commands run from the focused control,
 * then the window, then the application; a handler that throws has its error shown. Menus opened
 * from the keyboard must still act for the control that had focus. Quit asks each window to close
 * in turn, and the CloseRequests filter can refuse.
 */
#include <QCloseEvent>
#include <QTreeWidget>
#include <functional>

#include "AppTestFixture.h"
#include "platform/core/Exceptions.h"
#include "support/QtPrinters.h"

namespace {

// Walks the menus in MenuNames order and each menu's items in order, so the lists compared against
// it must follow menu order; separators and disabled items are skipped, and each item is named by
// its objectName.
QStringList EnabledItems() {
    QStringList names;
    for (const QString& menu : MainMenuBar::Instance()->MenuNames()) {
        for (QAction* action : MainMenuBar::Instance()->Items(menu)) {
            if (!action->isSeparator() && action->isEnabled()) {
                names.append(action->objectName());
            }
        }
    }
    return names;
}

// Exactly the items left enabled when no window is active, in menu order.
const QStringList kApplicationItems = {"FileNew", "FileOpen", "FilePurchaseCertificate", "FileQuit"};
// The Edit items the list answers; its enabler turns three of them off again, so only EditClear is
// enabled for it.
const QStringList kEditItems = {"EditCut", "EditCopy", "EditPaste", "EditClear"};

// Closes the window only when allowed; remembers what the close request saw.
class CloseRequests : public QObject {
  public:
    // The filter is installed on the window itself, so it sees every close request before the
    // window handles it.
    explicit CloseRequests(DocumentWindow* window, bool allow) : mAllow(allow), mWindow(window) {
        window->installEventFilter(this);
    }
    int requests = 0;
    bool quitting = false;
    // Public so a test can let a refusing window close on a later Quit.
    bool mAllow;

  protected:
    // Only Close events are counted. IsQuitting is read at the moment of the request, so it
    // records whether Quit asked. Returning true after ignore() keeps the event from the window,
    // which stays open; returning false lets the window close normally.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close) {
            return false;
        }
        ++requests;
        quitting = mWindow->IsQuitting();
        if (!mAllow) {
            event->ignore();
            return true;
        }
        return false;
    }

  private:
    DocumentWindow* mWindow;
};

// A document window holding a list that answers the Edit commands as the
// keystore lists do (Cut, Copy and Paste stay off), and a text field.
class MenuRoutingTest : public AppTest {
  protected:
    // The list and field are children of the central widget, so they go when the window goes. The
    // field is moved down so the two controls do not sit at the same spot.
    void SetUp() override {
        mDocuments.NewDocument();
        mWindow = mDocuments.Windows().constFirst();
        mList = new QTreeWidget(mWindow->centralWidget());
        mField = new QLineEdit(mWindow->centralWidget());
        mList->show();
        mField->move(0, 300);
        mField->show();
        MenuCommands* commands = MainMenuBar::Instance();
        for (const QString& item : kEditItems) {
            // Each handler records its item and returns listTakes, so a test can make the list
            // decline and pass the command on.
            commands->AddControlHandler(mList, item, [this, item] {
                calls.append(QStringLiteral("list ") + item);
                return listTakes;
            });
        }
        commands->SetControlEnabler(mList, [] {
            MenuCommands::EditCopy()->setEnabled(false);
            MenuCommands::EditCut()->setEnabled(false);
            MenuCommands::EditPaste()->setEnabled(false);
        });
        Activate(mWindow);
    }

    // The menu bar is a single shared instance, so the item text changed by the enabler test has
    // to be put back, or it would carry into later tests.
    void TearDown() override {
        Item(QStringLiteral("FileChangePassword"))->setText(QStringLiteral("Change Password…"));
        AppTest::TearDown();
    }

    DocumentWindow* mWindow = nullptr;
    QTreeWidget* mList = nullptr;
    QLineEdit* mField = nullptr;
    QStringList calls;
    bool listTakes = true;
};

TEST_F(MenuRoutingTest, ItemsAreEnabledByTheLevelsThatCanHandleThemNow) {
    // With no active window, only the application-level items may be enabled.
    QApplication::setActiveWindow(nullptr);
    MainMenuBar::Instance()->UpdateEnabled();
    EXPECT_EQ(EnabledItems(), kApplicationItems);

    Activate(mWindow);
    // Focus changes alone bring the list's items in and out.
    mField->setFocus();
    EXPECT_EQ(EnabledItems(),
              QStringList({"FileNew", "FileNewFolder", "FileOpen", "FileClose", "FilePurchaseCertificate",
                           "FileChangePassword", "FileSaveAs", "FileQuit"}));
    mList->setFocus();
    EXPECT_EQ(EnabledItems(),
              QStringList({"FileNew", "FileNewFolder", "FileOpen", "FileClose", "FilePurchaseCertificate",
                           "FileChangePassword", "FileSaveAs", "FileQuit", "EditClear"}));
    mField->setFocus();
    EXPECT_FALSE(EnabledItems().contains(QStringLiteral("EditClear")));
}

// Trace of the four dispatches: the list takes the first; the list declines the second, which
// reaches the window; with the field focused the window takes the third; with no active window
// nobody handles the fourth, and Dispatch returns false.
TEST_F(MenuRoutingTest, ACommandGoesToTheFocusedControlFirstThenTheWindowThenTheApplication) {
    MenuCommands* commands = MainMenuBar::Instance();
    commands->AddWindowHandler(mWindow, QStringLiteral("EditClear"), [this] {
        calls.append(QStringLiteral("window EditClear"));
        return true;
    });

    mList->setFocus();
    EXPECT_TRUE(commands->Dispatch(QStringLiteral("EditClear")));
    listTakes = false;  // a handler that declines passes the command on
    EXPECT_TRUE(commands->Dispatch(QStringLiteral("EditClear")));
    mField->setFocus();
    EXPECT_TRUE(commands->Dispatch(QStringLiteral("EditClear")));
    QApplication::setActiveWindow(nullptr);
    EXPECT_FALSE(commands->Dispatch(QStringLiteral("EditClear")));

    // The list is called twice, once to take the command and once to decline it, and the window is
    // called twice.
    EXPECT_EQ(calls,
              QStringList({"list EditClear", "list EditClear", "window EditClear", "window EditClear"}));
}

TEST_F(MenuRoutingTest, CloseShortcutClosesTheActiveWindowOnly) {
    mDocuments.NewDocument();
    DocumentWindow* second = mDocuments.Windows().constLast();
    Activate(second);

    // Ctrl+W goes to the second window, which is active; the first window must stay shown.
    QTest::keyClick(second, Qt::Key_W, Qt::ControlModifier);

    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(mWindow->isVisible());
}

TEST_F(MenuRoutingTest, TheWindowsEnablerRunsBeforeItsMenuShows) {
    bool hasPassword = false;
    MainMenuBar::Instance()->SetWindowEnabler(mWindow, [&] {
        Item(QStringLiteral("FileChangePassword"))
            ->setText(hasPassword ? QStringLiteral("Change Password…") : QStringLiteral("Set Password…"));
    });
    QMenu* fileMenu = mWindow->menuBar()->findChild<QMenu*>(QStringLiteral("FileMenu"));
    ASSERT_NE(fileMenu, nullptr);

    // Emitting aboutToShow directly stands for opening the menu, and the enabler must run on each
    // opening, not once.
    Q_EMIT fileMenu->aboutToShow();
    EXPECT_EQ(Item(QStringLiteral("FileChangePassword"))->text(), QStringLiteral("Set Password…"));
    hasPassword = true;
    Q_EMIT fileMenu->aboutToShow();
    EXPECT_EQ(Item(QStringLiteral("FileChangePassword"))->text(), QStringLiteral("Change Password…"));
}

TEST_F(MenuRoutingTest, AFailingHandlerShowsItsErrorAndTheWindowStaysUsable) {
    // The handler throws instead of returning, which checks that Dispatch catches the exception.
    MainMenuBar::Instance()->AddWindowHandler(mWindow, QStringLiteral("EditSelectAll"), []() -> bool {
        throw IOException(QStringLiteral("The disk is full."));
    });

    // The failure makes Dispatch return false. The message is parented to the window, and routing
    // still works afterwards.
    EXPECT_FALSE(MainMenuBar::Instance()->Dispatch(QStringLiteral("EditSelectAll")));

    EXPECT_EQ(mServices->messages, QStringList{QStringLiteral("The disk is full.")});
    EXPECT_EQ(mServices->messageParents, QList<QWidget*>{mWindow});
    EXPECT_TRUE(mWindow->isVisible());
    mList->setFocus();
    EXPECT_TRUE(MainMenuBar::Instance()->Dispatch(QStringLiteral("EditClear")));
    EXPECT_EQ(calls, QStringList{"list EditClear"});
}

// Keys that open the Edit menu from the keyboard. Alt and a menu's letter move
// the focus into the menu bar while its menus are up.
struct KeyboardMenuCase {
    const char* name;
    std::function<void(QWidget* window)> open;
};

using testsupport::PrintTo;

class MenuFromTheKeyboard : public MenuRoutingTest, public testing::WithParamInterface<KeyboardMenuCase> {};

// The Edit items still speak for the control that had the focus, and Delete
// chosen there reaches it.
TEST_P(MenuFromTheKeyboard, ActsForTheControlThatHadTheFocus) {
    // Both controls are tried in turn, and calls builds up across them; only the list's pass may
    // add an entry.
    for (QWidget* focused : std::initializer_list<QWidget*>{mField, mList}) {
        SCOPED_TRACE(focused->metaObject()->className());
        focused->setFocus();

        GetParam().open(mWindow);

        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->objectName(), QStringLiteral("EditMenu"));
        QAction* clear = Item(QStringLiteral("EditClear"));
        // EditClear is enabled only for the list, whose enabler leaves it on, even though the menu
        // bar now holds the focus.
        EXPECT_EQ(clear->isEnabled(), focused == mList);
        if (clear->isEnabled()) {
            // Choosing the item with Return has to close the menu and give focus back to the list.
            menu->setActiveAction(clear);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            // The first Escape closes the menu, the second leaves the menu bar.
            QTest::keyClick(menu, Qt::Key_Escape);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        }
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), focused);
    }
    EXPECT_EQ(calls, QStringList{"list EditClear"});
}

INSTANTIATE_TEST_SUITE_P(Keys, MenuFromTheKeyboard,
                         testing::Values(KeyboardMenuCase{"AltE",
                                                          [](QWidget* window) {
                                                              QTest::keyClick(window, Qt::Key_E,
                                                                              Qt::AltModifier);
                                                          }},
                                         // F10 opens the first menu; the right arrow goes on to the next.
                                         KeyboardMenuCase{"F10",
                                                          [](QWidget* window) {
                                                              QTest::keyClick(window, Qt::Key_F10);
                                                              if (QWidget* menu =
                                                                      QApplication::activePopupWidget()) {
                                                                  QTest::keyClick(menu, Qt::Key_Right);
                                                              }
                                                          }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three windows: the first agrees to close, the second refuses, and the third must never be asked,
// because Quit stops at the first window that stays open.
TEST_F(MenuRoutingTest, QuitClosesTheWindowsInTurnAndStopsAtOneThatStaysOpen) {
    mDocuments.NewDocument();
    mDocuments.NewDocument();
    const QList<DocumentWindow*> windows = mDocuments.Windows();
    ASSERT_EQ(windows.size(), 3);
    CloseRequests first(windows[0], true);
    CloseRequests refusing(windows[1], false);
    CloseRequests last(windows[2], true);

    Item(QStringLiteral("FileQuit"))->trigger();

    EXPECT_EQ(first.requests, 1);
    // IsQuitting was true while the first window's close request was handled.
    EXPECT_TRUE(first.quitting);
    EXPECT_FALSE(windows[0]->isVisible());
    EXPECT_EQ(refusing.requests, 1);
    EXPECT_TRUE(windows[1]->isVisible());
    EXPECT_EQ(last.requests, 0);
    EXPECT_TRUE(windows[2]->isVisible());
    // Outside quitting, a close request says so.
    EXPECT_FALSE(windows[1]->IsQuitting());

    // Once the refusing window allows closing, a second Quit closes it and then the last window.
    refusing.mAllow = true;
    Item(QStringLiteral("FileQuit"))->trigger();
    EXPECT_FALSE(windows[1]->isVisible());
    EXPECT_FALSE(windows[2]->isVisible());
}

}  // namespace
