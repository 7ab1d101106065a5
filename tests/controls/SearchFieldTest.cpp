#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "controls/NonBlockingWindow.h"
#include "controls/SearchField.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"

namespace {

QStringList Texts(QMenu& menu) {
    QStringList texts;
    for (QAction* action : menu.actions()) {
        texts.append(action->isSeparator() ? QStringLiteral("-")
                                           : action->text() + (action->isEnabled() ? QString() : " (off)"));
    }
    return texts;
}

class SearchFieldTest : public testing::Test {
  protected:
    void SetUp() override {
        mField = new SearchField(&mWindow);
        mWindow.show();
        QApplication::setActiveWindow(&mWindow);
        mField->setFocus();
    }

    // Types a search and ends it with Return.
    void Search(const QString& text) {
        mField->clear();
        QTest::keyClicks(mField, text);
        QTest::keyClick(mField, Qt::Key_Return);
    }

    QWidget mWindow;
    SearchField* mField = nullptr;
};

TEST_F(SearchFieldTest, EndedSearchesBecomeRecentNewestFirstEachOnce) {
    Search(QStringLiteral("web"));
    Search(QStringLiteral("api"));
    Search(QStringLiteral("web"));
    mField->clear();
    QTest::keyClick(mField, Qt::Key_Return);  // an empty search is none

    EXPECT_EQ(mField->RecentItems(), QStringList({"web", "api"}));
    QMenu menu;
    mField->BuildRecentItemsMenu(&menu);
    EXPECT_EQ(Texts(menu), QStringList({"Recent Searches (off)", "web", "api", "-", "Clear"}));
}

TEST_F(SearchFieldTest, ChoosingARecentSearchPutsItBackAndClearForgetsThemAll) {
    Search(QStringLiteral("web"));
    Search(QStringLiteral("api"));
    QSignalSpy changes(mField, &QLineEdit::textChanged);
    {
        QMenu menu;
        mField->BuildRecentItemsMenu(&menu);
        menu.actions().at(2)->trigger();
    }
    EXPECT_EQ(mField->text(), QStringLiteral("web"));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(mField->RecentItems(), QStringList({"web", "api"}));

    QMenu menu;
    mField->BuildRecentItemsMenu(&menu);
    menu.actions().constLast()->trigger();
    EXPECT_TRUE(mField->RecentItems().isEmpty());
    QMenu empty;
    mField->BuildRecentItemsMenu(&empty);
    EXPECT_EQ(Texts(empty), QStringList({"Recent Searches (off)", "-", "Clear (off)"}));
}

// A window that closes, and deletes itself, when asked unless something of its
// own holds it up.
class FieldWindow : public NonBlockingWindow {
  public:
    FieldWindow()
        : NonBlockingWindow(Placement::Beside, nullptr, QStringLiteral("Search"), {300, 40}, {300, 40}) {}
};

// The menu of recent searches lives on the field's frame: while it is up, a
// close of the field's window leaves the window open, and the search chosen
// afterwards comes back into the field.
TEST_F(SearchFieldTest, ItsWindowStaysOpenWhileTheMenuOfRecentSearchesIsUp) {
    Search(QStringLiteral("web"));
    Search(QStringLiteral("api"));
    QPointer<FieldWindow> window = new FieldWindow;
    mField->setParent(window);
    window->BringToFront();
    bool closed = true;
    testsupport::PopupMenuChoice chooser(QStringLiteral("web"), [&] {
        closed = window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });

    mField->findChild<QAction*>(QStringLiteral("RecentItemsAction"))->trigger();

    EXPECT_EQ(chooser.Shown(), QStringList({"Recent Searches", "api", "web", "", "Clear"}));
    EXPECT_FALSE(closed);
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(mField->text(), QStringLiteral("web"));

    // With the menu gone, the window closes and takes the field along.
    EXPECT_TRUE(window->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    mField = nullptr;
}

TEST_F(SearchFieldTest, ALongPastedSearchIsKeptWholeAndComesBackWhole) {
    // Beyond the 32767 characters at which a plain field cuts its text.
    const QString text = QString(40'000, QLatin1Char('%')) + QStringLiteral("end");
    QApplication::clipboard()->setText(text);
    mField->paste();
    QTest::keyClick(mField, Qt::Key_Return);
    // Compared whole, reported by length: the texts are too long to show.
    EXPECT_TRUE(mField->text() == text) << mField->text().size() << " characters";
    ASSERT_EQ(mField->RecentItems().size(), 1);
    EXPECT_TRUE(mField->RecentItems().constFirst() == text)
        << mField->RecentItems().constFirst().size() << " characters";

    mField->clear();
    QMenu menu;
    mField->BuildRecentItemsMenu(&menu);
    menu.actions().at(1)->trigger();
    EXPECT_TRUE(mField->text() == text) << mField->text().size() << " characters";
}

TEST_F(SearchFieldTest, KeepsTheNewestSearchesOnly) {
    mField->SetMaximumRecentItems(2);
    for (const char* text : {"one", "two", "three"}) {
        Search(QLatin1String(text));
    }
    EXPECT_EQ(mField->RecentItems(), QStringList({"three", "two"}));
}

}  // namespace
