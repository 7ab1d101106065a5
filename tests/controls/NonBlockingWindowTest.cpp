// The base of the windows that do not hold up their caller: where they stand
// to their parent, what ends them, how their controls follow a resize, and
// that none closes while a dialog of its own is up: it comes forward with the
// newest such dialog in front.
#include "controls/NonBlockingWindow.h"

#include <gtest/gtest.h>
#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "controls/EdgeLockLayout.h"
#include "controls/Sheet.h"
#include "support/FakeServices.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "ui/Services.h"

namespace {

class TestWindow : public NonBlockingWindow {
  public:
    TestWindow(Placement placement, QWidget* parent)
        : NonBlockingWindow(placement, parent, QStringLiteral("Test"), {300, 200}, {200, 150}) {
        Done = new QPushButton(QStringLiteral("Done"), this);
        Place(Done, {200, 160, 80, 20}, edges::RightBottom);
        Area = new QWidget(this);
        Place(Area, {20, 20, 260, 120}, edges::All);
        Label = new QWidget(this);
        Place(Label, {20, 150, 100, 20}, edges::LeftBottom);
    }

    // Tells the user `text`, then goes on with the window.
    void Tell(const QString& text) {
        Services::Get().MessageBox(this, text);
        Done->setText(QStringLiteral("Told"));
    }

    QPushButton* Done;
    QWidget* Area;
    QWidget* Label;
};

struct PlacementCase {
    const char* name;
    NonBlockingWindow::Placement placement;
    bool overParent;
};

using testsupport::PrintTo;

class NonBlockingWindowTest : public testing::TestWithParam<PlacementCase> {
  protected:
    void SetUp() override {
        mParent.setCentralWidget(mInner);
        mParent.show();
    }

    QMainWindow mParent;
    QWidget* mInner = new QWidget;
};

TEST_P(NonBlockingWindowTest, StandsByItsParentAndEndsOnlyByClosing) {
    QPointer<TestWindow> window = new TestWindow(GetParam().placement, mInner);
    window->BringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    EXPECT_EQ(window->parentWidget(), GetParam().overParent ? &mParent : nullptr);
    EXPECT_EQ(window->windowModality(), GetParam().overParent ? Qt::WindowModal : Qt::NonModal);
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(flags & (Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint));
    EXPECT_EQ(window->size(), QSize(300, 200));

    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());

    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

TEST_P(NonBlockingWindowTest, ControlsFollowTheEdgesTheyAreLockedTo) {
    TestWindow window(GetParam().placement, mInner);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();

    window.resize(400, 260);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.Done->geometry(), QRect(300, 220, 80, 20));
    EXPECT_EQ(window.Area->geometry(), QRect(20, 20, 360, 180));
    EXPECT_EQ(window.Label->geometry(), QRect(20, 210, 100, 20));

    window.resize(100, 100);
    EXPECT_EQ(window.size(), QSize(200, 150));
}

// A close while a dialog of the window's own is up (a quit, the close box)
// leaves the window open, and the code after the dialog goes on with it.
TEST_P(NonBlockingWindowTest, StaysOpenWhileADialogOfItsOwnIsUp) {
    testsupport::ScopedFakeServices services;
    QPointer<TestWindow> window = new TestWindow(GetParam().placement, mInner);
    window->BringToFront();
    bool closed = true;
    services->meanwhile.push_back([&] {
        closed = window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });

    window->Tell(QStringLiteral("Saved."));

    EXPECT_EQ(services->messages, QStringList{QStringLiteral("Saved.")});
    EXPECT_FALSE(closed);
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Done->text(), QStringLiteral("Told"));

    EXPECT_TRUE(window->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

INSTANTIATE_TEST_SUITE_P(
    Placements, NonBlockingWindowTest,
    testing::Values(PlacementCase{"Beside", NonBlockingWindow::Placement::Beside, false},
                    PlacementCase{"OverParent", NonBlockingWindow::Placement::OverParent, true}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

// A dialog of the standard services shown from a sheet over the window (the
// sheet's OK asks, say, which file): a close of the window brings it forward
// with that dialog in front, not the older sheet under it.
struct DialogCase {
    const char* name;
    std::function<void(QWidget* parent)> show;
};

// A sheet whose OK shows the dialog of the test's case, and stays up.
class AskingSheet : public Sheet {
  public:
    AskingSheet(QWidget* parent, std::function<void(QWidget*)> ask)
        : Sheet(parent, QStringLiteral("Name"), QStringLiteral("A name:")), mAsk(std::move(ask)) {}

  protected:
    void ActionButton_Action() override { mAsk(this); }

  private:
    std::function<void(QWidget*)> mAsk;
};

class DialogInFront : public testing::TestWithParam<DialogCase> {};

TEST_P(DialogInFront, ARefusedCloseBringsTheNewestDialogToTheFront) {
    QMainWindow other;
    other.show();
    QPointer<TestWindow> window = new TestWindow(NonBlockingWindow::Placement::Beside, nullptr);
    window->BringToFront();
    bool closed = true;
    QWidget* shownDialog = nullptr;
    QWidget* activeAfterClose = nullptr;
    testsupport::ModalAnswer dialog(
        [&](QWidget* shown) {
            if (qobject_cast<Sheet*>(shown) != nullptr) {
                return;
            }
            shownDialog = shown;
            // Another window has the focus when the close comes.
            other.activateWindow();
            QCoreApplication::processEvents();
            closed = window->close();
            QCoreApplication::processEvents();
            activeAfterClose = QApplication::activeWindow();
            qobject_cast<QDialog*>(shown)->reject();
        },
        true);
    testsupport::EachModalOf<Sheet> sheet([](QWidget* shown) {
        shown->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click();
        shown->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    });

    {
        AskingSheet asking(window, GetParam().show);
        EXPECT_FALSE(asking.Run());
    }

    ASSERT_NE(shownDialog, nullptr);
    EXPECT_FALSE(closed);
    EXPECT_EQ(activeAfterClose, shownDialog)
        << "active: " << (activeAfterClose != nullptr ? activeAfterClose->metaObject()->className() : "none");
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

INSTANTIATE_TEST_SUITE_P(
    Services, DialogInFront,
    testing::Values(DialogCase{"MessageBox",
                               [](QWidget* parent) {
                                   Services::Get().MessageBox(parent, QStringLiteral("That name is taken."));
                               }},
                    DialogCase{"Question",
                               [](QWidget* parent) {
                                   Services::Get().ShowMessageDialog(
                                       parent, {QStringLiteral("Replace it?"), QString(),
                                                QStringLiteral("Replace"), QString()});
                               }},
                    DialogCase{"OpenFile", [](QWidget* parent) { Services::Get().OpenFile(parent, {}); }},
                    DialogCase{"SaveFile",
                               [](QWidget* parent) {
                                   Services::Get().SaveFile(parent, {}, QStringLiteral("k.drvn"));
                               }}),
    [](const testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

}  // namespace
