#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QRegularExpression>

#include "document/DocumentTestAccess.h"

using testing::ElementsAre;

namespace {

class DocumentTransactionTest : public testing::Test {
  protected:
    DocumentTransactionTest() : mDatabase(DocumentTestAccess::Database(mDocument)) {
        mDatabase.SetTraceHandler([this](const QString& sql) { mTrace.append(sql); });
    }

    void AddFolder(const char* uuid) {
        mDatabase.ExecuteSQL(QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES (?1, ?1);"),
                             {QString::fromLatin1(uuid)});
    }

    qint64 FolderCount() {
        return mDatabase.SelectSQL(QStringLiteral("SELECT count(*) FROM folders;"))
            .ColumnAt(0)
            .IntegerValue();
    }

    // True when a transaction is open on the connection.
    bool TransactionOpen() {
        try {
            mDatabase.ExecuteSQL(QStringLiteral("BEGIN; ROLLBACK;"));
            return false;
        } catch (const DatabaseException&) {
            return true;
        }
    }

    Document mDocument;
    SQLiteDatabase& mDatabase;
    QStringList mTrace;
};

TEST_F(DocumentTransactionTest, NestedLevelsBecomeNamedSavepointsOfOneTransaction) {
    DocumentTestAccess::Begin(mDocument);
    DocumentTestAccess::Begin(mDocument);
    DocumentTestAccess::Begin(mDocument);
    const QStringList deepest = DocumentTestAccess::Levels(mDocument);
    DocumentTestAccess::Commit(mDocument);
    DocumentTestAccess::Commit(mDocument);
    DocumentTestAccess::Commit(mDocument);

    ASSERT_EQ(deepest.size(), 3);
    const QString b = deepest[0];
    const QString a = deepest[1];
    EXPECT_EQ(deepest[2], QString());
    const QRegularExpression name(QStringLiteral("^Savepoint_[0-9a-fA-F]{8}$"));
    EXPECT_TRUE(name.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(name.match(b).hasMatch()) << b.toStdString();
    EXPECT_NE(a, b);
    EXPECT_THAT(mTrace, ElementsAre("BEGIN IMMEDIATE TRANSACTION;", "SAVEPOINT " + a + ";",
                                    "SAVEPOINT " + b + ";", "RELEASE SAVEPOINT " + b + ";",
                                    "RELEASE SAVEPOINT " + a + ";", "COMMIT TRANSACTION;"));
    EXPECT_TRUE(DocumentTestAccess::Levels(mDocument).isEmpty());
    EXPECT_FALSE(TransactionOpen());
}

TEST_F(DocumentTransactionTest, EndingALevelOnAnEmptyStackDoesNothing) {
    DocumentTestAccess::Commit(mDocument);
    DocumentTestAccess::Rollback(mDocument);
    EXPECT_TRUE(mTrace.isEmpty());
}

TEST_F(DocumentTransactionTest, RollingBackAnInnerLevelUndoesOnlyThatLevel) {
    DocumentTestAccess::Begin(mDocument);
    AddFolder("outer");
    DocumentTestAccess::Begin(mDocument);
    AddFolder("inner");
    DocumentTestAccess::Rollback(mDocument);
    EXPECT_EQ(DocumentTestAccess::Levels(mDocument).size(), 1);
    EXPECT_TRUE(TransactionOpen());
    DocumentTestAccess::Commit(mDocument);

    auto rows = mDatabase.SelectSQL(QStringLiteral("SELECT folder_uuid FROM folders;"));
    ASSERT_EQ(rows.RowCount(), 1);
    EXPECT_EQ(rows.ColumnAt(0).StringValue(), QStringLiteral("outer"));
}

TEST_F(DocumentTransactionTest, AFailureInsideNestedOperationsEndsEveryLevelItOpened) {
    EXPECT_THROW(DocumentTestAccess::InTransaction(mDocument,
                                                   [&] {
                                                       AddFolder("first");
                                                       DocumentTestAccess::InTransaction(mDocument, [&] {
                                                           AddFolder("second");
                                                           AddFolder("first");  // the key is taken
                                                       });
                                                   }),
                 DatabaseException);

    EXPECT_TRUE(DocumentTestAccess::Levels(mDocument).isEmpty());
    EXPECT_FALSE(TransactionOpen());
    EXPECT_EQ(FolderCount(), 0);

    // The next operation runs in a transaction of its own and commits.
    DocumentTestAccess::InTransaction(mDocument, [&] { AddFolder("later"); });
    EXPECT_EQ(FolderCount(), 1);
}

TEST_F(DocumentTransactionTest, AnInnerFailureThatTheCallerHandlesKeepsTheOuterLevel) {
    DocumentTestAccess::InTransaction(mDocument, [&] {
        AddFolder("kept");
        EXPECT_THROW(DocumentTestAccess::InTransaction(mDocument,
                                                       [&] {
                                                           AddFolder("undone");
                                                           AddFolder("kept");
                                                       }),
                     DatabaseException);
        EXPECT_EQ(DocumentTestAccess::Levels(mDocument).size(), 1);
    });
    EXPECT_EQ(FolderCount(), 1);
    EXPECT_FALSE(TransactionOpen());
}

TEST_F(DocumentTransactionTest, AFailedCommitLeavesNoTransactionOpen) {
    // A deferred foreign key is checked only at commit.
    mDatabase.ExecuteSQL(QStringLiteral("PRAGMA defer_foreign_keys = ON;"));
    EXPECT_THROW(DocumentTestAccess::InTransaction(mDocument,
                                                   [&] {
                                                       mDatabase.ExecuteSQL(QStringLiteral(
                                                           "INSERT INTO certificate_folders (folder_uuid, "
                                                           "thumbprint) VALUES ('nowhere', 'nothing');"));
                                                   }),
                 DatabaseException);
    EXPECT_TRUE(DocumentTestAccess::Levels(mDocument).isEmpty());
    EXPECT_FALSE(TransactionOpen());
    EXPECT_EQ(mDatabase.SelectSQL(QStringLiteral("SELECT count(*) FROM certificate_folders;"))
                  .ColumnAt(0)
                  .IntegerValue(),
              0);
}

}  // namespace
