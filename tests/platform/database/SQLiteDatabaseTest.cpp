/*
 * Exercises SQLiteDatabase through its public calls: numbered parameter binding, running whole
 * scripts, engine errors, reuse of compiled queries, locks after a failing query, journals on
 * close and on connect, keys, backups and changing a file's key in place. Each test builds its own
 * databases, either in memory (Connect with no file set) or as files in the fixture's temporary
 * folder. For a file, SetDatabaseFile and SetEncryptionKey come before CreateDatabase or Connect.
 * Several tests read the folder directly, comparing bytes or listing names, to check what the
 * class leaves on disk.
 */
#include "platform/database/SQLiteDatabase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <limits>

#include "support/Files.h"

using testing::ElementsAre;

namespace {

// Each test gets a fresh temporary folder, removed with the fixture, so the same file names can
// appear in several tests.
class SQLiteDatabaseTest : public testing::Test {
  protected:
    QString PathOf(const QString& name) const { return mFolder.filePath(name); }

    // A new file database with one table, keyed with key.
    std::unique_ptr<SQLiteDatabase> CreateFile(const QString& name, const QString& key) {
        auto database = std::make_unique<SQLiteDatabase>();
        database->SetDatabaseFile(PathOf(name));
        database->SetEncryptionKey(key);
        database->CreateDatabase();
        // The row 'kept' makes count(*) start at 1, so a test that adds one row expects 2.
        database->ExecuteSQL(QStringLiteral("CREATE TABLE t (v); INSERT INTO t VALUES ('kept');"));
        return database;
    }

    QTemporaryDir mFolder;
};

TEST_F(SQLiteDatabaseTest, BindsNumberedParametersByPositionAndReusesThem) {
    SQLiteDatabase database;
    database.Connect();
    database.ExecuteSQL(QStringLiteral("CREATE TABLE t (a, b, c, d, e);"));
    // Values are bound by number, not by where they appear: ?1 is 'text' and ?2 is 2.5, so the row
    // becomes a=2.5, b='text', c=2.5, d=7, e=the two bytes.
    database.ExecuteSQL(QStringLiteral("INSERT INTO t VALUES (?2, ?1, ?2, ?3, ?4);"),
                        {QStringLiteral("text"), 2.5, QVariant(qint32(7)), QByteArray("\x00\xff", 2)});

    auto rows = database.SelectSQL(QStringLiteral("SELECT * FROM t WHERE a = ?1 AND b = ?2;"),
                                   {2.5, QStringLiteral("text")});
    ASSERT_EQ(rows.RowCount(), 1);
    EXPECT_EQ(rows.Column(QStringLiteral("b")).StringValue(), QStringLiteral("text"));
    // The upper-case "A" shows that looking up a column by name ignores case.
    EXPECT_DOUBLE_EQ(rows.Column(QStringLiteral("A")).DoubleValue(), 2.5);
    // An exact comparison holds here, because the same bound double was stored in both a and c.
    EXPECT_EQ(rows.Column(QStringLiteral("c")).DoubleValue(), 2.5);
    // ColumnAt counts from zero, so 3 is column d.
    EXPECT_EQ(rows.ColumnAt(3).IntegerValue(), 7);
    // The byte array is built with an explicit length of 2, so its leading zero byte is kept and
    // must come back as part of the blob.
    EXPECT_EQ(rows.Column(QStringLiteral("e")).Value().toByteArray(), QByteArray("\x00\xff", 2));
    // An invalid QVariant binds as SQL NULL, so the IS NULL test yields 1.
    auto null = database.SelectSQL(QStringLiteral("SELECT ?1 IS NULL AS none;"), {QVariant()});
    EXPECT_EQ(null.Column(QStringLiteral("none")).IntegerValue(), 1);
}

TEST_F(SQLiteDatabaseTest, EmptyTextBindsAsTextNotNull) {
    SQLiteDatabase database;
    database.Connect();
    // A null QString differs from an invalid QVariant: it must bind as empty text, which typeof
    // reports as text rather than null.
    auto rows = database.SelectSQL(QStringLiteral("SELECT typeof(?1) AS kind;"), {QString()});
    EXPECT_EQ(rows.Column(QStringLiteral("kind")).StringValue(), QStringLiteral("text"));
}

TEST_F(SQLiteDatabaseTest, RunsEveryStatementOfATextWithoutValuesAndIteratesRowsInOrder) {
    SQLiteDatabase database;
    database.Connect();
    database.ExecuteSQL(
        QStringLiteral("CREATE TABLE t (n); INSERT INTO t VALUES (3); PRAGMA user_version;\n"
                       "INSERT INTO t VALUES (1); -- a comment at the end"));
    QList<qint64> seen;
    for (const DatabaseRow& row : database.SelectSQL(QStringLiteral("SELECT n FROM t ORDER BY n;"))) {
        seen.append(row.Column(QStringLiteral("n")).IntegerValue());
    }
    // 3 was inserted first, so the order 1, 3 shows that rows come back as the ORDER BY sorts
    // them.
    EXPECT_EQ(seen, (QList<qint64>{1, 3}));
}

TEST_F(SQLiteDatabaseTest, FailuresCarryTheEngineCodeAndText) {
    SQLiteDatabase database;
    database.Connect();
    try {
        database.ExecuteSQL(QStringLiteral("SELECT * FROM missing;"));
        FAIL() << "no exception";
    } catch (const DatabaseException& error) {
        // The code and the message come from the engine, not from the wrapper.
        EXPECT_EQ(error.ErrorNumber(), 1);
        EXPECT_EQ(error.Message(), QStringLiteral("no such table: missing"));
    }
    auto rows = database.SelectSQL(QStringLiteral("SELECT 1 AS one;"));
    // An unknown column name throws instead of yielding an empty value.
    EXPECT_THROW(rows.Column(QStringLiteral("two")), DatabaseException);
}

// Queries are compiled once and run again: each run must see only its own
// values, whatever ran before it and however many other queries came between.
TEST_F(SQLiteDatabaseTest, AQueryRunAgainSeesOnlyItsOwnValues) {
    SQLiteDatabase database;
    database.Connect();
    const QString echo = QStringLiteral("SELECT ?1 AS v, typeof(?2) AS second;");
    auto first = database.SelectSQL(echo, {QStringLiteral("one"), 2});
    EXPECT_EQ(first.Column(QStringLiteral("v")).StringValue(), QStringLiteral("one"));
    EXPECT_EQ(first.Column(QStringLiteral("second")).StringValue(), QStringLiteral("integer"));
    // Only ?1 is given this time, so ?2 must read as null and not as the 2 bound by the previous
    // run.
    auto fewer = database.SelectSQL(echo, {QStringLiteral("two")});
    EXPECT_EQ(fewer.Column(QStringLiteral("v")).StringValue(), QStringLiteral("two"));
    EXPECT_EQ(fewer.Column(QStringLiteral("second")).StringValue(), QStringLiteral("null"));

    // Each i gives a different query text, such as "SELECT 5 + ?1;" yielding 6, so a hundred other
    // queries run between the uses of echo.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(
            database.SelectSQL(QStringLiteral("SELECT %1 + ?1;").arg(i), {1}).ColumnAt(0).IntegerValue(),
            i + 1);
    }
    // With no values at all, v is null even though "one" and "two" were bound to it before.
    EXPECT_EQ(database.SelectSQL(echo).Column(QStringLiteral("v")).Value(), QVariant());

    // A query compiled before the schema changed reads the new schema.
    database.ExecuteSQL(QStringLiteral("CREATE TABLE t (a); INSERT INTO t VALUES (1);"));
    const QString all = QStringLiteral("SELECT * FROM t;");
    // t has only column a at this point.
    EXPECT_EQ(database.SelectSQL(all).ColumnNames().size(), 1);
    database.ExecuteSQL(QStringLiteral("ALTER TABLE t ADD COLUMN b DEFAULT 'new';"));
    auto altered = database.SelectSQL(all);
    ASSERT_EQ(altered.ColumnNames().size(), 2);
    // The same query text now returns both columns, and the existing row reads column b's default.
    EXPECT_EQ(altered.Column(QStringLiteral("b")).StringValue(), QStringLiteral("new"));
}

TEST_F(SQLiteDatabaseTest, ReadsTheFirstColumnOfEveryRowAsText) {
    SQLiteDatabase database;
    database.Connect();
    database.ExecuteSQL(
        QStringLiteral("CREATE TABLE t (a, b); INSERT INTO t VALUES ('b/', 1), (NULL, 2), "
                       "(7, 3), ('Ünï', 4), ('a', 5);"));
    const QString query = QStringLiteral("SELECT a, b FROM t WHERE b >= ?1 ORDER BY b;");
    // Rows come in order of b; NULL reads as empty text, the integer 7 as "7", and non-ASCII text
    // comes back unchanged.
    EXPECT_THAT(database.SelectTexts(query, {1}), ElementsAre("b/", "", "7", "Ünï", "a"));
    EXPECT_THAT(database.SelectTexts(query, {4}), ElementsAre("Ünï", "a"));
    // When no row matches, the result is an empty list and nothing is thrown.
    EXPECT_TRUE(database.SelectTexts(query, {9}).isEmpty());
    // The absolute value of the smallest 64-bit integer cannot be represented, so the query fails
    // while stepping and SelectTexts has to throw.
    EXPECT_THROW(
        database.SelectTexts(QStringLiteral("SELECT abs(?1);"), {std::numeric_limits<qint64>::min()}),
        DatabaseException);
}

// A query that fails while it runs holds no lock afterwards, and runs again.
TEST_F(SQLiteDatabaseTest, AQueryThatFailsWhileRunningKeepsNoLock) {
    auto reader = CreateFile(QStringLiteral("shared.db"), QString());
    const QString overflow = QStringLiteral("SELECT abs(?1) FROM t;");
    // Two attempts show that the failing query can be run again after it has thrown.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            reader->SelectSQL(overflow, {std::numeric_limits<qint64>::min()});
            FAIL() << "no exception";
        } catch (const DatabaseException& error) {
            EXPECT_EQ(error.Message(), QStringLiteral("integer overflow"));
        }
    }

    SQLiteDatabase writer;
    writer.SetDatabaseFile(PathOf(QStringLiteral("shared.db")));
    // A busy timeout of 0 makes the writer fail at once if the reader still held a lock, instead
    // of waiting for it.
    writer.SetBusyTimeout(0);
    writer.Connect();
    EXPECT_NO_THROW(writer.ExecuteSQL(QStringLiteral("INSERT INTO t VALUES ('written');")));
    // 2 counts 'kept' and 'written', so the reader also sees the other connection's row.
    EXPECT_EQ(reader->SelectSQL(QStringLiteral("SELECT count(*) FROM t;")).ColumnAt(0).IntegerValue(), 2);
}

// Closing after queries really closes: the journal is folded into the file
// and removed, as it is for a connection that never queried.
TEST_F(SQLiteDatabaseTest, ClosingAfterQueriesClosesTheFile) {
    auto database = CreateFile(QStringLiteral("journaled.db"), QStringLiteral("aes256:pw"));
    database->ExecuteSQL(QStringLiteral("PRAGMA journal_mode = WAL; INSERT INTO t VALUES ('late');"));
    EXPECT_EQ(database->SelectSQL(QStringLiteral("SELECT count(*) FROM t;")).ColumnAt(0).IntegerValue(), 2);
    // A query with a bound value runs before the close, so a compiled query exists when Close is
    // called.
    database->SelectSQL(QStringLiteral("SELECT v FROM t WHERE v = ?1;"), {QStringLiteral("late")});
    // While the connection is open in WAL mode, the journal exists beside the file.
    ASSERT_TRUE(QFile::exists(PathOf(QStringLiteral("journaled.db-wal"))));
    database->Close();
    EXPECT_FALSE(QFile::exists(PathOf(QStringLiteral("journaled.db-wal"))));

    // Reconnecting and still counting 2 shows that the journal's row was folded into the file
    // before it was removed.
    database->Connect();
    EXPECT_EQ(database->SelectSQL(QStringLiteral("SELECT count(*) FROM t;")).ColumnAt(0).IntegerValue(), 2);
}

TEST_F(SQLiteDatabaseTest, ConnectFailsForAMissingFileAWrongKeyAndAFileThatIsNoDatabase) {
    // Closing at once leaves a complete keyed file on disk.
    CreateFile(QStringLiteral("locked.db"), QStringLiteral("aes256:right"))->Close();
    // 4096 'x' bytes make a file that holds data but has no database header.
    testsupport::WriteBytes(PathOf(QStringLiteral("text.db")), QByteArray(4096, 'x'));

    struct Case {
        QString file;
        QString key;
        qint64 code;
    };
    // A keyed file opened without its key or with the wrong key fails like a file that is not a
    // database at all.
    const Case cases[] = {
        {QStringLiteral("absent.db"), QString(), 14},  // SQLITE_CANTOPEN
        {QStringLiteral("locked.db"), QString(), 26},  // SQLITE_NOTADB
        {QStringLiteral("locked.db"), QStringLiteral("aes256:wrong"), 26},
        {QStringLiteral("text.db"), QString(), 26},
    };
    for (const Case& c : cases) {
        SQLiteDatabase database;
        database.SetDatabaseFile(PathOf(c.file));
        database.SetEncryptionKey(c.key);
        try {
            database.Connect();
            ADD_FAILURE() << c.file.toStdString() << " opened";
        } catch (const DatabaseException& error) {
            EXPECT_EQ(error.ErrorNumber(), c.code) << c.file.toStdString();
            // A failed Connect leaves the object disconnected.
            EXPECT_FALSE(database.IsConnected());
        }
    }
}

// A journal left under another name of the file (a hard link beside it) is
// played in by the next connection by any name, and only with the key that
// opens the file: a wrong one leaves the file and the journal as they were.
TEST_F(SQLiteDatabaseTest, AJournalOfAnotherNameIsPlayedInOnlyWithTheRightKey) {
    const QString first = PathOf(QStringLiteral("first.db"));
    const QString second = PathOf(QStringLiteral("second.db"));
    const QString journal = second + QStringLiteral("-wal");
    CreateFile(QStringLiteral("first.db"), QStringLiteral("aes256:right"))->Close();
    // The hard link gives the same file a second name, so a journal named after second.db belongs
    // to first.db as well.
    ASSERT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(second).constData()), 0);
    {
        // A writer by the second name that ended without closing.
        SQLiteDatabase writer;
        writer.SetDatabaseFile(second);
        writer.SetEncryptionKey(QStringLiteral("aes256:right"));
        writer.Connect();
        // With automatic checkpoints off, the insert stays in the journal and is not folded into
        // the file.
        writer.ExecuteSQL(
            QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                           "INSERT INTO t VALUES ('journaled');"));
        // File and journal are captured before Close folds the journal in and removes it, then
        // written back, so the disk looks as if the writer had stopped without closing.
        const QByteArray file = testsupport::ReadBytes(second);
        const QByteArray written = testsupport::ReadBytes(journal);
        writer.Close();
        testsupport::WriteBytes(second, file);
        testsupport::WriteSideFile(journal, written);
    }
    // The journal is named after the second name, but it is checked while the file is opened under
    // the first.
    const QByteArray file = testsupport::ReadBytes(first);
    const QByteArray written = testsupport::ReadBytes(journal);

    SQLiteDatabase database;
    database.SetDatabaseFile(first);
    database.SetEncryptionKey(QStringLiteral("aes256:wrong"));
    EXPECT_THROW(database.Connect(), DatabaseException);
    // The file is compared byte for byte, so any write made while the wrong key was tried would
    // show.
    EXPECT_TRUE(testsupport::ReadBytes(first) == file) << "the file was written";
    ASSERT_TRUE(QFile::exists(journal));
    EXPECT_TRUE(testsupport::ReadBytes(journal) == written) << "the journal was changed";

    database.SetEncryptionKey(QStringLiteral("aes256:right"));
    database.Connect();
    // 2 is 'kept' plus 'journaled', so the journal under the other name was played in.
    EXPECT_EQ(database.SelectSQL(QStringLiteral("SELECT count(*) FROM t;")).ColumnAt(0).IntegerValue(), 2);
    EXPECT_FALSE(QFile::exists(journal));
}

TEST_F(SQLiteDatabaseTest, APasswordWithQuotesIsAKeyNotSql) {
    // The key holds single and double quotes, a semicolon and a comment marker, which would break
    // SQL if it were pasted into a statement.
    const QString key = QStringLiteral("aes256:it's \"quoted\"; DROP TABLE t; --");
    CreateFile(QStringLiteral("quoted.db"), key)->Close();

    SQLiteDatabase database;
    database.SetDatabaseFile(PathOf(QStringLiteral("quoted.db")));
    database.SetEncryptionKey(key);
    database.Connect();
    // The table and its row are still there, so no part of the key ran as SQL.
    EXPECT_EQ(database.SelectSQL(QStringLiteral("SELECT v FROM t;")).ColumnAt(0).StringValue(),
              QStringLiteral("kept"));
    EXPECT_TRUE(SQLiteDatabase::FileMatchesKey(PathOf(QStringLiteral("quoted.db")), key));
}

TEST_F(SQLiteDatabaseTest, CreatedFilesAreOwnerOnly) {
    CreateFile(QStringLiteral("private.db"), QString());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(PathOf(QStringLiteral("private.db"))).constData(), &info), 0);
    // Only the owner's read and write bits may be set; the group and others get nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SQLiteDatabaseTest, BackUpCopiesContentAndVersionUnderTheDestinationsKey) {
    SQLiteDatabase source;
    source.Connect();
    // Setting user_version to 5 lets the test check that the header's version is copied along with
    // the rows.
    source.ExecuteSQL(
        QStringLiteral("CREATE TABLE t (v); INSERT INTO t VALUES ('copied'); PRAGMA user_version = 5;"));

    // The loop runs once with no key and once with a key, each into its own file.
    for (const QString& key : {QString(), QStringLiteral("aes256:secret")}) {
        const QString path = PathOf(key.isEmpty() ? QStringLiteral("plain.db") : QStringLiteral("keyed.db"));
        SQLiteDatabase destination;
        destination.SetDatabaseFile(path);
        destination.SetEncryptionKey(key);
        // The destination is created under its own key before the backup fills it.
        destination.CreateDatabase();
        source.BackUp(destination);
        destination.Close();

        // The source is in memory with no key, so a match here shows that the copy took the
        // destination's key.
        EXPECT_TRUE(SQLiteDatabase::FileMatchesKey(path, key)) << key.toStdString();
        destination.Connect();
        EXPECT_EQ(destination.SelectSQL(QStringLiteral("SELECT v FROM t;")).ColumnAt(0).StringValue(),
                  QStringLiteral("copied"));
        EXPECT_EQ(destination.SelectSQL(QStringLiteral("PRAGMA user_version;")).ColumnAt(0).IntegerValue(),
                  5);
    }

    // An in-memory destination must work as well as a file.
    SQLiteDatabase memory;
    memory.Connect();
    source.BackUp(memory);
    EXPECT_EQ(memory.SelectSQL(QStringLiteral("SELECT v FROM t;")).ColumnAt(0).StringValue(),
              QStringLiteral("copied"));
}

TEST_F(SQLiteDatabaseTest, EncryptRekeyAndDecryptInPlaceKeepContentAndConnectionSettings) {
    auto database = CreateFile(QStringLiteral("store.db"), QString());
    const QString path = PathOf(QStringLiteral("store.db"));
    // These settings belong to the connection, so they survive the key changes only if the
    // connection is kept or set up again the same way.
    database->ExecuteSQL(QStringLiteral("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"));
    // This row sits in the WAL journal when the first key change begins.
    database->ExecuteSQL(QStringLiteral("INSERT INTO t VALUES ('in the journal');"));

    // The steps encrypt a plain file, change the key of an encrypted one, and then decrypt it.
    const QString steps[] = {QStringLiteral("aes256:first"), QStringLiteral("aes256:second"), QString()};
    for (const QString& key : steps) {
        if (key.isEmpty()) {
            database->Decrypt();
        } else {
            database->Encrypt(key);
        }
        EXPECT_EQ(database->EncryptionKey(), key);
        EXPECT_TRUE(SQLiteDatabase::FileMatchesKey(path, key)) << key.toStdString();
        EXPECT_EQ(database->SelectSQL(QStringLiteral("SELECT count(*) FROM t;")).ColumnAt(0).IntegerValue(),
                  2);
        EXPECT_EQ(database->SelectSQL(QStringLiteral("PRAGMA foreign_keys;")).ColumnAt(0).IntegerValue(), 1);
        EXPECT_EQ(database->SelectSQL(QStringLiteral("PRAGMA journal_mode;")).ColumnAt(0).StringValue(),
                  QStringLiteral("wal"));
        // Nothing is left behind in the folder.
        std::vector<std::string> names;
        // Hidden is included so that no dot-file left behind escapes the check.
        for (const QString& name : QDir(mFolder.path()).entryList(QDir::Files | QDir::Hidden)) {
            names.push_back(name.toStdString());
        }
        // Only the database and files named after it, such as its journal, may remain; a temporary
        // copy under any other name fails here.
        EXPECT_THAT(names, testing::Each(testing::StartsWith("store.db")));
    }
    database->Decrypt();  // harmless when not encrypted
    EXPECT_TRUE(SQLiteDatabase::FileMatchesKey(path, QString()));
}

}  // namespace
