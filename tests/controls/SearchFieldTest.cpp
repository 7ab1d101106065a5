#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "controls/SearchField.h"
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
