#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <functional>

#include "platform/core/Exceptions.h"
#include "support/FakeServices.h"
#include "support/QtPrinters.h"
#include "support/TestMenus.h"
#include "ui/MenuCommands.h"

namespace {

// A window with a focused control, each level bound to one item through the
// test menus.
class MenuCommandsTest : public testing::Test {
  protected:
    void SetUp() override {
        mControl = new QLineEdit(&mWindow);
        mWindow.show();
        QApplication::setActiveWindow(&mWindow);
        mControl->setFocus();
    }

    // Binds a handler for `item` at every level that records its level and
    // throws at `failing` ("" none), else passes the command on.
    void BindAllLevels(const QString& item, const QString& failing) {
        const auto handler = [this, failing](const QString& level) {
            return [this, failing, level]() -> bool {
                calls.append(level);
                if (level == failing) {
                    throw IOException(QStringLiteral("The disk is full."));
                }
                return false;
            };
        };
        mMenus->AddControlHandler(mControl, item, handler(QStringLiteral("control")));
        mMenus->AddWindowHandler(&mWindow, item, handler(QStringLiteral("window")));
        mMenus->AddApplicationHandler(item, handler(QStringLiteral("application")));
    }

    testsupport::ScopedFakeServices mServices;
    testsupport::ScopedTestMenus mMenus;
    QMainWindow mWindow;
    QLineEdit* mControl = nullptr;
    QStringList calls;
};

struct Binding {
    const char* name;
    std::function<void(MenuCommands&, QWidget* window, const QString& item)> bind;
};

using testsupport::PrintTo;

class MenuCommandsNames : public MenuCommandsTest, public testing::WithParamInterface<Binding> {};

TEST_P(MenuCommandsNames, AMisspelledItemIsRefusedAndAKnownOneBinds) {
    EXPECT_THROW(GetParam().bind(*mMenus.operator->(), &mWindow, QStringLiteral("EditClaer")),
                 NilObjectException);
    EXPECT_NO_THROW(GetParam().bind(*mMenus.operator->(), &mWindow, menuitem::EditClear));
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, MenuCommandsNames,
    testing::Values(Binding{"Application",
                            [](MenuCommands& menus, QWidget*, const QString& item) {
                                menus.AddApplicationHandler(item, [] { return true; });
                            }},
                    Binding{"Window",
                            [](MenuCommands& menus, QWidget* window, const QString& item) {
                                menus.AddWindowHandler(window, item, [] { return true; });
                            }},
                    Binding{"Control",
                            [](MenuCommands& menus, QWidget* window, const QString& item) {
                                menus.AddControlHandler(window, item, [] { return true; });
                            }},
                    Binding{"Item",
                            [](MenuCommands& menus, QWidget*, const QString& item) {
                                menus.AddItem(menuitem::EditMenu, item, QStringLiteral("X"));
                            }}),
    [](const testing::TestParamInfo<Binding>& info) { return std::string(info.param.name); });

// Names tell items apart across all menus: each stands once, and handlers can
// bind every one of them.
TEST_F(MenuCommandsTest, EveryNameOfTheMenusStandsOnceAndIsKnown) {
    QStringList names;
    for (const menuitem::Menu& menu : menuitem::Menus()) {
        names.append(menu.name);
        for (const menuitem::Item& item : menu.items) {
            names.append(item.name);
        }
    }
    for (const QString& name : std::as_const(names)) {
        EXPECT_EQ(names.count(name), 1) << name.toStdString();
        EXPECT_TRUE(menuitem::IsKnown(name)) << name.toStdString();
    }
    for (const QString& name :
         {menuitem::FileNew, menuitem::FileSeparator2, menuitem::EditClear, menuitem::EditSelectAll}) {
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
    }
    EXPECT_FALSE(menuitem::IsKnown(QString()));
    EXPECT_FALSE(menuitem::IsKnown(QStringLiteral("EditClaer")));
    EXPECT_THROW(mMenus->BuildMenu(QStringLiteral("ViewMenu")), NilObjectException);
}

struct FailingLevel {
    const char* name;
    const char* level;
    QStringList reached;
};

class MenuCommandsFailures : public MenuCommandsTest, public testing::WithParamInterface<FailingLevel> {};

TEST_P(MenuCommandsFailures, AThrowingHandlerEndsTheCommandAndIsReportedOnce) {
    BindAllLevels(menuitem::EditClear, QLatin1String(GetParam().level));
    ASSERT_EQ(QApplication::focusWidget(), mControl);

    EXPECT_FALSE(mMenus->Dispatch(menuitem::EditClear));

    EXPECT_EQ(calls, GetParam().reached);
    EXPECT_EQ(mServices->messages, QStringList{QStringLiteral("The disk is full.")});
}

INSTANTIATE_TEST_SUITE_P(
    Levels, MenuCommandsFailures,
    testing::Values(FailingLevel{"Control", "control", {"control"}},
                    FailingLevel{"Window", "window", {"control", "window"}},
                    FailingLevel{"Application", "application", {"control", "window", "application"}}),
    [](const testing::TestParamInfo<FailingLevel>& info) { return std::string(info.param.name); });

TEST_F(MenuCommandsTest, AHandlerThatPassesHandsTheCommandOn) {
    BindAllLevels(menuitem::EditClear, QString());

    EXPECT_FALSE(mMenus->Dispatch(menuitem::EditClear));

    EXPECT_EQ(calls, QStringList({"control", "window", "application"}));
    EXPECT_TRUE(mServices->messages.isEmpty());
}

// --- bindings that go --------------------------------------------------------

// A bound pane with a bound field in it. Its destructor does what an owner's
// Registrations do first thing: it unbinds the pane and everything below it,
// or leaves that to the pane's `destroyed`.
class GoingPane : public QWidget {
  public:
    GoingPane(QWidget* parent, bool unbindsItself) : QWidget(parent), mUnbindsItself(unbindsItself) {
        mField = new QLineEdit(this);
    }
    ~GoingPane() override {
        if (mUnbindsItself) {
            MenuCommands::Current()->Unbind(this);
        }
    }
    QLineEdit* Field() const { return mField; }

  private:
    bool mUnbindsItself;
    QLineEdit* mField;
};

struct GoingCase {
    const char* name;
    bool unbindsItself;
    // The enabler that must not be asked while the pane goes: the field's,
    // under the half-destroyed pane, which has the focus; or the window's,
    // from inside the pane's destructor, with the focus outside the pane.
    bool fieldFocused;
};

class BindingsThatGo : public MenuCommandsTest, public testing::WithParamInterface<GoingCase> {};

// Bindings go while their owner is being destroyed, where no enabler may be
// asked (the owner is half gone, and what lies below it or beside it may ask
// it): the items follow from the event loop, once the owner is gone.
TEST_P(BindingsThatGo, AskNoEnablerWhileTheirOwnerGoes) {
    auto* pane = new GoingPane(&mWindow, GetParam().unbindsItself);
    pane->show();
    QStringList askedWhileGoing;
    bool going = false;
    const auto enabler = [&](const QString& who) {
        return [&, who] {
            if (going) {
                askedWhileGoing.append(who);
            }
        };
    };
    mMenus->AddControlHandler(pane, menuitem::EditPaste, [] { return true; });
    mMenus->AddControlHandler(pane->Field(), menuitem::EditCopy, [] { return true; });
    if (GetParam().fieldFocused) {
        mMenus->SetControlEnabler(pane->Field(), enabler(QStringLiteral("field")));
        pane->Field()->setFocus();
        ASSERT_TRUE(mMenus.Item(menuitem::EditCopy)->isEnabled());
    } else {
        mMenus->SetWindowEnabler(&mWindow, enabler(QStringLiteral("window")));
        mControl->setFocus();
    }

    going = true;
    delete pane;
    going = false;
    QCoreApplication::processEvents();

    EXPECT_EQ(askedWhileGoing, QStringList());
    if (GetParam().fieldFocused) {
        // The field's command went with it.
        EXPECT_FALSE(mMenus.Item(menuitem::EditCopy)->isEnabled());
        EXPECT_FALSE(mMenus->Dispatch(menuitem::EditCopy));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, BindingsThatGo,
                         testing::Values(GoingCase{"DestroyedWithTheFocusInside", false, true},
                                         GoingCase{"UnboundFromItsDestructor", true, false}),
                         [](const testing::TestParamInfo<GoingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
