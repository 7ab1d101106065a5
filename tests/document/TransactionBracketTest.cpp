// The bracket every write of a keystore runs in, on a connection of its own with
// one small table: what each level keeps or undoes, and that no failure leaves a
// transaction open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QSet>
#include <QTemporaryDir>

#include "document/TransactionBracket.h"
#include "platform/database/SQLiteDatabase.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

class TransactionBracketTest : public testing::Test {
  protected:
    TransactionBracketTest() {
        mDatabase.SetDatabaseFile(mFolder.filePath(QStringLiteral("bracket.db")));
        mDatabase.CreateDatabase();
        mDatabase.ExecuteSQL(
            QStringLiteral("CREATE TABLE items (name TEXT PRIMARY KEY);"
                           "CREATE TABLE links (name TEXT REFERENCES items (name));"
                           "PRAGMA foreign_keys = ON;"));
        mDatabase.SetTraceHandler([this](const QString&) { ++mStatements; });
    }

    void Add(const char* name) {
        mDatabase.ExecuteSQL(QStringLiteral("INSERT INTO items (name) VALUES (?1);"),
                             {QString::fromLatin1(name)});
    }

    // The rows as `database` sees them.
    static QStringList Names(SQLiteDatabase& database) {
        QStringList names;
        for (const DatabaseRow& row :
             database.SelectSQL(QStringLiteral("SELECT name FROM items ORDER BY name;"))) {
            names.append(row.ColumnAt(0).StringValue());
        }
        return names;
    }
    QStringList Names() { return Names(mDatabase); }

    // True when a transaction is open on the connection.
    bool TransactionOpen() {
        try {
            mDatabase.ExecuteSQL(QStringLiteral("BEGIN; ROLLBACK;"));
            return false;
        } catch (const DatabaseException&) {
            return true;
        }
    }

    QTemporaryDir mFolder;
    SQLiteDatabase mDatabase;
    TransactionBracket mBracket{mDatabase};
    int mStatements = 0;
};

TEST_F(TransactionBracketTest, NestedLevelsAreOneTransactionThatOnlyTheOutermostCommitKeeps) {
    SQLiteDatabase reader;
    reader.SetDatabaseFile(mDatabase.DatabaseFile());
    reader.Connect();

    mBracket.Begin();
    Add("outer");
    mBracket.Begin();
    Add("middle");
    mBracket.Begin();
    Add("inner");
    ASSERT_EQ(mBracket.Levels().size(), 3);
    EXPECT_EQ(QSet<QString>(mBracket.Levels().begin(), mBracket.Levels().end()).size(), 3)
        << "every level has a name of its own";
    mBracket.Commit();
    mBracket.Commit();
    EXPECT_THAT(Names(reader), IsEmpty()) << "an inner commit keeps the changes inside the transaction";
    mBracket.Commit();

    EXPECT_THAT(Names(reader), ElementsAre("inner", "middle", "outer"));
    // One statement to open and one to end each level, besides the three writes.
    EXPECT_EQ(mStatements, 3 + 6);
    EXPECT_THAT(mBracket.Levels(), IsEmpty());
    EXPECT_FALSE(TransactionOpen());
}

TEST_F(TransactionBracketTest, EndingALevelWhenNoneIsOpenDoesNothing) {
    mBracket.Commit();
    mBracket.Rollback();
    EXPECT_EQ(mStatements, 0);
    EXPECT_FALSE(TransactionOpen());
}

TEST_F(TransactionBracketTest, RollingBackALevelUndoesOnlyWhatItDid) {
    mBracket.Begin();
    Add("outer");
    mBracket.Begin();
    Add("middle");
    mBracket.Begin();
    Add("inner");
    mBracket.Rollback();
    mBracket.Commit();
    mBracket.Begin();
    Add("undone");
    mBracket.Rollback();
    EXPECT_EQ(mBracket.Levels().size(), 1);
    EXPECT_TRUE(TransactionOpen());
    mBracket.Commit();

    EXPECT_THAT(Names(), ElementsAre("middle", "outer"));
    EXPECT_FALSE(TransactionOpen());

    // The outermost level undoes everything.
    mBracket.Begin();
    Add("gone");
    mBracket.Rollback();
    EXPECT_THAT(Names(), ElementsAre("middle", "outer"));
    EXPECT_FALSE(TransactionOpen());
}

TEST_F(TransactionBracketTest, AFailureInsideNestedRunsEndsEveryLevelTheyOpened) {
    EXPECT_THROW(mBracket.Run([&] {
        Add("first");
        mBracket.Run([&] {
            Add("second");
            Add("first");  // the key is taken
        });
    }),
                 DatabaseException);

    EXPECT_THAT(mBracket.Levels(), IsEmpty());
    EXPECT_FALSE(TransactionOpen());
    EXPECT_THAT(Names(), IsEmpty());

    // The next run has a transaction of its own and commits.
    mBracket.Run([&] { Add("later"); });
    EXPECT_THAT(Names(), ElementsAre("later"));
}

TEST_F(TransactionBracketTest, AnInnerFailureThatTheCallerHandlesKeepsTheOuterLevel) {
    const bool handled = mBracket.Run([&] {
        Add("kept");
        try {
            mBracket.Run([&] {
                Add("undone");
                Add("kept");
            });
        } catch (const DatabaseException&) {
            EXPECT_EQ(mBracket.Levels().size(), 1);
            return true;
        }
        return false;
    });
    EXPECT_TRUE(handled);
    EXPECT_THAT(Names(), ElementsAre("kept"));
    EXPECT_FALSE(TransactionOpen());
}

TEST_F(TransactionBracketTest, AFailedCommitLeavesNoTransactionOpen) {
    // A deferred foreign key is checked only at commit.
    mDatabase.ExecuteSQL(QStringLiteral("PRAGMA defer_foreign_keys = ON;"));
    EXPECT_THROW(mBracket.Run([&] {
        Add("linked");
        mDatabase.ExecuteSQL(QStringLiteral("INSERT INTO links (name) VALUES ('nowhere');"));
    }),
                 DatabaseException);
    EXPECT_THAT(mBracket.Levels(), IsEmpty());
    EXPECT_FALSE(TransactionOpen());
    EXPECT_THAT(Names(), IsEmpty());
}

TEST_F(TransactionBracketTest, ALevelThatCannotBeOpenedIsNotCounted) {
    // Another connection writing holds the lock the transaction needs.
    SQLiteDatabase other;
    other.SetDatabaseFile(mDatabase.DatabaseFile());
    other.Connect();
    other.ExecuteSQL(QStringLiteral("BEGIN IMMEDIATE;"));
    mDatabase.SetBusyTimeout(0);

    EXPECT_THROW(mBracket.Run([&] { Add("blocked"); }), DatabaseException);
    EXPECT_THAT(mBracket.Levels(), IsEmpty());

    other.ExecuteSQL(QStringLiteral("ROLLBACK;"));
    mBracket.Run([&] { Add("after"); });
    EXPECT_THAT(Names(), ElementsAre("after"));
}

}  // namespace
