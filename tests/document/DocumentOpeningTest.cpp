#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>

#include "document/DocumentStorage.h"
#include "document/TransactionBracket.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Resources.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "support/QtPrinters.h"

using testing::ElementsAre;

namespace {

// The look at the database's schema, before anything is written to it.
const auto kSchemaLook = testing::Truly([](const QString& sql) {
    return sql.startsWith(QStringLiteral("SELECT ")) && sql.contains(QStringLiteral("FROM sqlite_master"));
});

// The statements that read a table's columns.
bool IsColumnLook(const QString& sql) {
    return sql.startsWith(QStringLiteral("PRAGMA table_info("));
}

// The trace without its column looks, which are checked apart.
QStringList WithoutColumnLooks(QStringList trace) {
    trace.removeIf(IsColumnLook);
    return trace;
}

// A statement that begins with the words.
auto StartsWith(const char* words) {
    return testing::Truly([words](const QString& sql) { return sql.startsWith(QLatin1String(words)); });
}

QString SchemaScript() {
    return QString::fromUtf8(
        testsupport::ReadBytes(QDir(resources::ResourcesFolder()).filePath(QStringLiteral("Schemas/1.sql"))));
}

class DocumentOpeningTest : public testing::Test {
  protected:
    void TearDown() override { resources::SetResourcesFolderOverride(QString()); }

    QString PathOf(const QString& name) const { return mFolder.filePath(name); }

    std::shared_ptr<SQLiteDatabase> Connected(const QString& path, QStringList* trace = nullptr) {
        auto database = std::make_shared<SQLiteDatabase>();
        database->SetDatabaseFile(path);
        database->Connect();
        if (trace != nullptr) {
            database->SetTraceHandler([trace](const QString& sql) { trace->append(sql); });
        }
        return database;
    }

    // Every file in the folder with its bytes.
    QMap<QString, QByteArray> Files() const { return testsupport::FilesIn(mFolder.path()); }

    static qint64 Version(SQLiteDatabase& database) {
        return database.SelectSQL(QStringLiteral("PRAGMA user_version;")).ColumnAt(0).IntegerValue();
    }

    QTemporaryDir mFolder;
};

TEST_F(DocumentOpeningTest, ANewKeystoreRunsTheSchemaScriptInOrder) {
    QStringList trace;
    auto database = std::make_shared<SQLiteDatabase>();
    database->Connect();
    database->SetTraceHandler([&trace](const QString& sql) { trace.append(sql); });

    const auto document = DocumentStorage::Open(database);

    // The script and the version it makes are kept together or not at all.
    EXPECT_THAT(trace, ElementsAre("PRAGMA user_version;", kSchemaLook, "PRAGMA foreign_keys = ON;",
                                   "PRAGMA journal_mode = WAL;", StartsWith("BEGIN"), SchemaScript(),
                                   "PRAGMA user_version = 1;", StartsWith("COMMIT"), "ANALYZE", "VACUUM"));
    EXPECT_EQ(Version(*database), 1);
    EXPECT_TRUE(document->File().isEmpty());
    EXPECT_TRUE(DocumentStorage::Transactions(*document).Levels().isEmpty());
    EXPECT_FALSE(document->HasContent());
    EXPECT_FALSE(document->HasPassword());
}

TEST_F(DocumentOpeningTest, AKeystoreOfTheCurrentVersionOpensWithoutRunningTheScript) {
    Document().SaveTo(PathOf(QStringLiteral("current.drvn")), QString());
    QStringList trace;
    auto database = Connected(PathOf(QStringLiteral("current.drvn")), &trace);

    const auto document = DocumentStorage::Open(database);

    // The schema, the pages its trees begin on and the statistics are looked
    // at before the first write.
    EXPECT_THAT(WithoutColumnLooks(trace),
                ElementsAre("PRAGMA user_version;", kSchemaLook, "PRAGMA page_count;",
                            StartsWith("SELECT tbl, idx, stat"), "PRAGMA foreign_keys = ON;",
                            "PRAGMA journal_mode = WAL;", "PRAGMA application_id;"));
    // Every table of the schema is looked at, right after the schema.
    const qsizetype columnsEnd = trace.indexOf(QStringLiteral("PRAGMA page_count;"));
    const qint64 tables = database
                              ->SelectSQL(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = "
                                                         "'table' AND name NOT LIKE 'sqlite%';"))
                              .ColumnAt(0)
                              .IntegerValue();
    EXPECT_EQ(columnsEnd, 2 + tables);
    EXPECT_TRUE(std::all_of(trace.begin() + 2, trace.begin() + columnsEnd, IsColumnLook));
    EXPECT_EQ(document->File(), PathOf(QStringLiteral("current.drvn")));
}

TEST_F(DocumentOpeningTest, ANewerKeystoreIsRefusedAndLeftAsItWas) {
    const QString path = testsupport::MakeNewerKeystore(PathOf(QStringLiteral("newer.drvn")));
    auto database = Connected(path);
    database->ExecuteSQL(QStringLiteral("PRAGMA journal_mode = DELETE;"));
    try {
        DocumentStorage::Open(database);
        FAIL() << "opened";
    } catch (const UnsupportedFormatException& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Document version (2) is newer than can be supported."));
    }
    EXPECT_EQ(Version(*database), 2);
    EXPECT_EQ(database->SelectSQL(QStringLiteral("PRAGMA journal_mode;")).ColumnAt(0).StringValue(),
              QStringLiteral("delete"));
}

TEST_F(DocumentOpeningTest, AMissingScriptIsAnIOError) {
    // Resources without the version 1 script: no new keystore can be made.
    QTemporaryDir emptyResources;
    resources::SetResourcesFolderOverride(emptyResources.path());
    EXPECT_THROW(Document(), IOException);
}

// Another program's SQLite database is no keystore, whatever its tables are
// named and whatever schema version it keeps: it is refused before anything is
// written to it, so its bytes stay as they were, with nothing left beside it.
struct ForeignCase {
    const char* name;
    const char* statements;
};

using testsupport::PrintTo;

class ForeignDatabase : public DocumentOpeningTest, public testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignDatabase, IsRefusedNamingTheFileAndLeftByteForByte) {
    const QString path = testsupport::MakeOtherProgramsDatabase(PathOf(QStringLiteral("notes.db")),
                                                                QString::fromUtf8(GetParam().statements));
    const QByteArray before = testsupport::ReadBytes(path);
    const QStringList files = QDir(mFolder.path()).entryList(QDir::Files | QDir::Hidden);

    try {
        Document document(path, QString());
        FAIL() << "opened as a keystore";
    } catch (const UnsupportedFormatException& error) {
        EXPECT_EQ(error.Message(),
                  QStringLiteral("\"notes.db\" is another program's database, not a keystore. It was left "
                                 "unchanged."));
    }
    EXPECT_EQ(testsupport::ReadBytes(path), before);
    EXPECT_EQ(QDir(mFolder.path()).entryList(QDir::Files | QDir::Hidden), files);
}

INSTANTIATE_TEST_SUITE_P(
    Databases, ForeignDatabase,
    testing::Values(ForeignCase{"OwnTables", "CREATE TABLE notes (text); INSERT INTO notes VALUES ('mine');"},
                    ForeignCase{"ATableNamedLikeAKeystores", "CREATE TABLE folders (other);"},
                    ForeignCase{"OwnSchemaVersionOne", "CREATE TABLE notes (text); PRAGMA user_version = 1;"},
                    ForeignCase{"OwnSchemaVersionAboveOurs",
                                "CREATE TABLE notes (text); PRAGMA user_version = 7;"},
                    ForeignCase{"WriteAheadJournal", "PRAGMA journal_mode = WAL; CREATE TABLE notes (text);"},
                    ForeignCase{"OnlyAView", "CREATE VIEW answer AS SELECT 42;"}),
    [](const testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

// A file that is refused is left as it was, byte for byte, with its journal and
// the journal's index: what a file is, is decided before anything can write to
// it. A journal beside the file holds changes that opening would play in.
struct RefusedCase {
    const char* name;
    const char* password;
    std::function<void(const QString& path, const QString& password)> make;
    qint64 newer;  // refused as a keystore of this newer version; 0: as another program's database
};

// A second name of the file (a hard link beside it) whose journal holds the
// statements' changes: opening the file by its first name plays them in.
void LeaveInJournalOfAnotherName(const QString& path, const QString& password, const QString& statements) {
    const QString other = QFileInfo(path).absoluteDir().filePath(QStringLiteral("other name.drvn"));
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    testsupport::LeaveInJournal(other, password, statements);
}

constexpr qint64 kNewer = Document::kSchemaVersion + 1;

const RefusedCase kRefusedCases[] = {
    {"KeystoreTableNamesWithOtherColumns", "",
     [](const QString& path, const QString&) {
         testsupport::MakeOtherProgramsDatabase(
             path, QStringLiteral("CREATE TABLE folders (id, name); CREATE TABLE certificates (id, body); "
                                  "CREATE TABLE private_keys (id, body); PRAGMA user_version = 1;"));
     },
     0},
    {"NewerKeystoreWithARollbackJournal", "",
     [](const QString& path, const QString&) {
         testsupport::MakeNewerKeystore(path);
         SQLiteDatabase database;
         database.SetDatabaseFile(path);
         database.Connect();
         database.ExecuteSQL(QStringLiteral("PRAGMA journal_mode = DELETE;"));
     },
     kNewer},
    {"ForeignDatabaseWithChangesInItsJournal", "",
     [](const QString& path, const QString&) {
         testsupport::MakeOtherProgramsDatabase(path, QStringLiteral("CREATE TABLE notes (text);"));
         testsupport::LeaveInJournal(path, QString(),
                                     QStringLiteral("INSERT INTO notes VALUES ('in the journal');"));
     },
     0},
    {"NewerEncryptedKeystoreWithChangesInItsJournal", "pw",
     [](const QString& path, const QString& password) {
         testsupport::MakeNewerKeystore(path, password);
         testsupport::LeaveInJournal(
             path, password,
             QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES ('u', 'Journal/');"));
     },
     kNewer},
    {"NewerByTheJournalOfAnotherName", "pw",
     [](const QString& path, const QString& password) {
         testsupport::MakeKeystore(path, password);
         LeaveInJournalOfAnotherName(path, password, QStringLiteral("PRAGMA user_version = %1;").arg(kNewer));
     },
     kNewer},
    {"ForeignByTheJournalOfAnotherName", "",
     [](const QString& path, const QString& password) {
         testsupport::MakeKeystore(path, password);
         LeaveInJournalOfAnotherName(path, password, QStringLiteral("ALTER TABLE folders RENAME TO notes;"));
     },
     0},
    // An empty database is made a keystore only at version 0: a version above
    // ours is a newer keystore's, any other someone else's.
    {"EmptyOfANewerVersion", "",
     [](const QString& path, const QString&) {
         testsupport::MakeOtherProgramsDatabase(path, QStringLiteral("PRAGMA user_version = 7;"));
     },
     7},
    {"EmptyOfOurVersion", "",
     [](const QString& path, const QString&) {
         testsupport::MakeOtherProgramsDatabase(
             path, QStringLiteral("PRAGMA user_version = %1;").arg(Document::kSchemaVersion));
     },
     0},
    {"EmptyOfAVersionBelowZero", "",
     [](const QString& path, const QString&) {
         testsupport::MakeOtherProgramsDatabase(path, QStringLiteral("PRAGMA user_version = -1;"));
     },
     0},
};

using testsupport::PrintTo;

class RefusedFile : public DocumentOpeningTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFile, IsLeftByteForByteWithItsJournals) {
    const QString path = PathOf(QStringLiteral("store.drvn"));
    const QString password = QString::fromUtf8(GetParam().password);
    GetParam().make(path, password);
    const QMap<QString, QByteArray> before = Files();
    ASSERT_FALSE(before.isEmpty());

    try {
        Document document(path, password);
        FAIL() << "opened";
    } catch (const UnsupportedFormatException& error) {
        EXPECT_EQ(
            error.Message(),
            GetParam().newer != 0
                ? QStringLiteral("Document version (%1) is newer than can be supported.")
                      .arg(GetParam().newer)
                : QStringLiteral("\"store.drvn\" is another program's database, not a keystore. It was left "
                                 "unchanged."));
    }
    const QMap<QString, QByteArray> after = Files();
    EXPECT_EQ(after.keys(), before.keys());
    for (auto file = before.constBegin(); file != before.constEnd(); ++file) {
        EXPECT_TRUE(after.value(file.key()) == file.value()) << file.key().toStdString() << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFile, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

// A keystore whose last changes wait in its journal is no refused file: it
// opens with them.
TEST_F(DocumentOpeningTest, AKeystoreOpensWithTheChangesInItsJournal) {
    for (const QString& password : {QString(), QStringLiteral("pw")}) {
        const QString path = testsupport::MakeKeystore(PathOf(QStringLiteral("journal.drvn")), password);
        testsupport::LeaveInJournal(
            path, password,
            QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES ('u', 'Journal/');"));
        ASSERT_TRUE(QFileInfo::exists(path + QStringLiteral("-wal")));

        Document document(path, password);
        EXPECT_EQ(document.Folders(QString(), false), QStringList{QStringLiteral("Journal")});
        // The look at a copy went with it.
        EXPECT_EQ(QDir(mFolder.path()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden),
                  QStringList());
        QFile::remove(path);
    }
}

// Changes in the journal of another name of the file are played in only with
// the password that opens it: a wrong one leaves every file as it was and is
// told as the file's own wrong password is.
TEST_F(DocumentOpeningTest, AJournalOfAnotherNameWaitsForTheRightPassword) {
    const QString path =
        testsupport::MakeKeystore(PathOf(QStringLiteral("store.drvn")), QStringLiteral("pw"));
    LeaveInJournalOfAnotherName(
        path, QStringLiteral("pw"),
        QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES ('u', 'Journal/');"));
    const QMap<QString, QByteArray> before = Files();

    try {
        Document document(path, QStringLiteral("wrong"));
        FAIL() << "opened with a wrong password";
    } catch (const DatabaseException& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("file is encrypted or is not a database"));
    }
    EXPECT_TRUE(Files() == before);

    Document document(path, QStringLiteral("pw"));
    EXPECT_EQ(document.Folders(QString(), false), QStringList{QStringLiteral("Journal")});
    EXPECT_FALSE(QFileInfo::exists(PathOf(QStringLiteral("other name.drvn-wal"))));
}

// A database that holds nothing at all is made a keystore, as a new file is.
class EmptyDatabase : public DocumentOpeningTest, public testing::WithParamInterface<const char*> {};

TEST_P(EmptyDatabase, BecomesAKeystore) {
    const QString path = PathOf(QStringLiteral("empty.drvn"));
    if (*GetParam() == '\0') {
        testsupport::WriteBytes(path, QByteArray());
    } else {
        testsupport::MakeOtherProgramsDatabase(path, QString::fromUtf8(GetParam()));
    }

    Document document(path, QString());
    EXPECT_EQ(Version(DocumentStorage::Connection(document)), Document::kSchemaVersion);
    document.CreateFolder(QStringLiteral("Servers"));
    EXPECT_EQ(document.Folders(QString(), false), QStringList{QStringLiteral("Servers")});
}

INSTANTIATE_TEST_SUITE_P(Databases, EmptyDatabase,
                         testing::Values("", "CREATE TABLE gone (x); DROP TABLE gone;"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param == '\0' ? "NoBytes" : "EmptiedSchema");
                         });

struct FileCase {
    const char* name;
    const char* savedWith;
    const char* openedWith;
    bool opens;
};

class DocumentFileOpening : public DocumentOpeningTest, public testing::WithParamInterface<FileCase> {};

TEST_P(DocumentFileOpening, OpensWithItsPasswordOnlyAndWithTheKeystoreSettings) {
    const QString path = PathOf(QStringLiteral("Work.drvn"));
    {
        Document saved;
        saved.CreateFolder(QStringLiteral("Servers"));
        saved.SaveTo(path, QString::fromUtf8(GetParam().savedWith));
    }
    if (!GetParam().opens) {
        EXPECT_THROW(Document(path, QString::fromUtf8(GetParam().openedWith)), DatabaseException);
        return;
    }
    Document document(path, QString::fromUtf8(GetParam().openedWith));
    SQLiteDatabase& database = DocumentStorage::Connection(document);
    EXPECT_EQ(document.File(), path);
    EXPECT_EQ(document.HasPassword(), *GetParam().savedWith != '\0');
    EXPECT_EQ(document.Folders(QString(), false), QStringList{QStringLiteral("Servers")});
    EXPECT_EQ(database.SelectSQL(QStringLiteral("PRAGMA foreign_keys;")).ColumnAt(0).IntegerValue(), 1);
    EXPECT_EQ(database.SelectSQL(QStringLiteral("PRAGMA journal_mode;")).ColumnAt(0).StringValue(),
              QStringLiteral("wal"));
}

INSTANTIATE_TEST_SUITE_P(Files, DocumentFileOpening,
                         testing::Values(FileCase{"Plain", "", "", true},
                                         FileCase{"Encrypted", "s3cret 'x\"", "s3cret 'x\"", true},
                                         FileCase{"EncryptedWithoutPassword", "s3cret", "", false},
                                         FileCase{"EncryptedWrongPassword", "s3cret", "other", false},
                                         FileCase{"PlainWithAPassword", "", "s3cret", false}),
                         [](const testing::TestParamInfo<FileCase>& info) {
                             return std::string(info.param.name);
                         });

// A name that cannot be opened is refused with its real cause, in our words,
// and nothing is written: a part of the folder path that is a file, a folder
// the user may not open, a name that ends as a folder's does, a folder or FIFO
// under the name (as a second launch may hand over), a path or a part of it
// longer than the system takes (named, with its length and the limit, also
// where a link leads to it), and a file kept with a rollback journal whose
// name leaves no room for that journal's, which opening needs to turn it to
// the write-ahead journal. Of a plain file that is told before a password is
// asked for; an encrypted file tells its journal only to its password.
struct UnopenableCase {
    const char* name;
    std::string file;
    std::function<void(const QDir& folder)> make;
    std::string reason;  // after "cannot be opened: "; "%1": the folder, "%2": the path's bytes
    const char* password = "";
    bool beforePassword = true;     // Document::CheckCanOpen says it already
    bool needsPermissions = false;  // permissions do not stop root
};

// A keystore at `name` kept with a rollback journal, as another program may
// leave one.
auto RollbackJournalKeystore(const char* password) {
    return [password](const QDir& folder) {
        const QString made = testsupport::MakeKeystore(folder.filePath(QStringLiteral("made.drvn")),
                                                       QString::fromUtf8(password));
        SQLiteDatabase database;
        database.SetDatabaseFile(made);
        database.SetEncryptionKey(SQLiteDatabase::KeyForPassword(QString::fromUtf8(password)));
        database.Connect();
        database.ExecuteSQL(QStringLiteral("PRAGMA journal_mode = DELETE;"));
        database.Close();
    };
}

const std::string kRollback248 = std::string(248 - 5, 'k') + ".drvn";
const std::string kRollback251 = std::string(251 - 5, 'k') + ".drvn";
const std::string kName300 = std::string(300 - 5, 'k') + ".drvn";
const std::string kFolder300(300, 'f');
const std::string kPath5000 = [] {
    std::string path;
    while (path.size() < 5000) {
        path += "folder/";
    }
    return path + "k.drvn";
}();

const UnopenableCase kUnopenableCases[] = {
    {"AFolderPartThatIsAFile", "afile/k.drvn",
     [](const QDir& folder) { testsupport::WriteBytes(folder.filePath(QStringLiteral("afile")), "x"); },
     "a part of the folder path is a file"},
    {"AFolderTheUserMayNotOpen", "locked/k.drvn",
     [](const QDir& folder) {
         EXPECT_TRUE(folder.mkdir(QStringLiteral("locked")));
         testsupport::MakeKeystore(folder.filePath(QStringLiteral("locked/k.drvn")));
         EXPECT_TRUE(QFile::setPermissions(folder.filePath(QStringLiteral("locked")), {}));
     },
     "you do not have permission to open the folder \"%1/locked\"", "", true, true},
    {"AKeystoresNameWithASlashAfterIt", "k.drvn/",
     [](const QDir& folder) { testsupport::MakeKeystore(folder.filePath(QStringLiteral("k.drvn"))); },
     "the name ends with \"/\", so it names a folder, not a file"},
    {"AFolder", "x.drvn", [](const QDir& folder) { EXPECT_TRUE(folder.mkdir(QStringLiteral("x.drvn"))); },
     "it is a folder"},
    {"AFifo", "x.drvn",
     [](const QDir& folder) {
         EXPECT_EQ(::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("x.drvn"))).constData(), 0600),
                   0);
     },
     "it is not a regular file"},
    {"ANameOf300Bytes", kName300, [](const QDir&) {},
     "the name is too long: it has 300 bytes, more than the 255 a name may have"},
    {"AFolderNameOf300Bytes", kFolder300 + "/k.drvn", [](const QDir&) {},
     "the folder name \"" + kFolder300 + "\" in its path has 300 bytes, more than the 255 a name may have"},
    {"APathOver4095Bytes", kPath5000, [](const QDir&) {},
     "its full path \"%1/" + kPath5000 +
         "\" has %2 bytes, more than the 4095 a path may have: it needs a folder with a shorter path, or a "
         "shorter name"},
    {"ALinkToANameOf300Bytes", "link.drvn",
     [](const QDir& folder) {
         EXPECT_TRUE(
             QFile::link(QString::fromStdString(kName300), folder.filePath(QStringLiteral("link.drvn"))));
     },
     "a link it leads through leads to the name \"" + kName300 +
         "\", which has 300 bytes, more than the 255 a name may have"},
    {"APlainKeystoreWithARollbackJournalNamed248Bytes", kRollback248, RollbackJournalKeystore(""),
     "the name is too long: it has 248 bytes, and at most 247 leave room for the names of its journals"},
    {"APlainKeystoreWithARollbackJournalNamed251Bytes", kRollback251, RollbackJournalKeystore(""),
     "the name is too long: it has 251 bytes, and at most 247 leave room for the names of its journals"},
    {"AnEncryptedKeystoreWithARollbackJournalNamed251Bytes", kRollback251, RollbackJournalKeystore("pw"),
     "the name is too long: it has 251 bytes, and at most 247 leave room for the names of its journals", "pw",
     false},
};

class UnopenableName : public DocumentOpeningTest, public testing::WithParamInterface<UnopenableCase> {
  protected:
    // So that the folder can be cleared away.
    void TearDown() override {
        QFile::setPermissions(PathOf(QStringLiteral("locked")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        DocumentOpeningTest::TearDown();
    }
};

TEST_P(UnopenableName, IsRefusedWithItsCauseAndNothingIsWritten) {
    if (GetParam().needsPermissions && ::geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not apply to root";
    }
    GetParam().make(QDir(mFolder.path()));
    const QString path = PathOf(QString::fromStdString(GetParam().file));
    if (const QString made = PathOf(QStringLiteral("made.drvn")); QFileInfo::exists(made)) {
        ASSERT_TRUE(QFile::rename(made, path));
    }
    const QMap<QString, QByteArray> before = Files();
    const QString expected =
        QStringLiteral("The keystore \"%1\" cannot be opened: %2.")
            .arg(path, QString::fromStdString(GetParam().reason)
                           .replace(QStringLiteral("%1"), mFolder.path())
                           .replace(QStringLiteral("%2"), QString::number(QFile::encodeName(path).size())));

    if (GetParam().beforePassword) {
        try {
            Document::CheckCanOpen(path);
            ADD_FAILURE() << "not refused before a password";
        } catch (const IOException& error) {
            EXPECT_EQ(error.Message(), expected);
        }
    } else {
        EXPECT_NO_THROW(Document::CheckCanOpen(path));
    }
    try {
        Document document(path, QString::fromUtf8(GetParam().password));
        ADD_FAILURE() << "opened";
    } catch (const IOException& error) {
        EXPECT_EQ(error.Message(), expected);
    }

    EXPECT_EQ(Files().keys(), before.keys());
    EXPECT_TRUE(Files() == before);
}

INSTANTIATE_TEST_SUITE_P(Names, UnopenableName, testing::ValuesIn(kUnopenableCases),
                         [](const testing::TestParamInfo<UnopenableCase>& info) {
                             return std::string(info.param.name);
                         });

// The longest name that leaves room for the rollback journal's: a keystore
// kept with one opens under it, and goes on with the write-ahead journal.
TEST_F(DocumentOpeningTest, AKeystoreWithARollbackJournalOpensUnderANameThatLeavesItRoom) {
    for (const char* password : {"", "pw"}) {
        RollbackJournalKeystore(password)(QDir(mFolder.path()));
        const QString path = PathOf(QString(247 - 5, QLatin1Char('k')) + QStringLiteral(".drvn"));
        ASSERT_TRUE(QFile::rename(PathOf(QStringLiteral("made.drvn")), path));

        {
            Document document(path, QString::fromUtf8(password));
            EXPECT_EQ(DocumentStorage::Connection(document)
                          .SelectSQL(QStringLiteral("PRAGMA journal_mode;"))
                          .ColumnAt(0)
                          .StringValue(),
                      QStringLiteral("wal"));
        }
        ASSERT_TRUE(QFile::remove(path));
    }
}

TEST_F(DocumentOpeningTest, AMissingOrUnnamedFileIsNotOpened) {
    EXPECT_THROW(Document(QString(), QString()), NilObjectException);
    EXPECT_THROW(Document(PathOf(QStringLiteral("missing.drvn")), QString()), IOException);
    EXPECT_FALSE(QFileInfo::exists(PathOf(QStringLiteral("missing.drvn"))));
}

TEST_F(DocumentOpeningTest, TheSchemaCascadesDeletionsToLinks) {
    Document document;
    SQLiteDatabase& database = DocumentStorage::Connection(document);
    database.ExecuteSQL(
        QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES ('f', 'A/');"
                       "INSERT INTO certificates (thumbprint, pem) VALUES ('c', '');"
                       "INSERT INTO certificate_folders (folder_uuid, thumbprint) VALUES ('f', 'c');"));
    EXPECT_THROW(database.ExecuteSQL(QStringLiteral(
                     "INSERT INTO certificate_folders (folder_uuid, thumbprint) VALUES ('missing', 'c');")),
                 DatabaseException);
    EXPECT_THROW(
        database.ExecuteSQL(QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES ('g', 'a/');")),
        DatabaseException)
        << "paths are unique whatever their letter case";

    database.ExecuteSQL(QStringLiteral("DELETE FROM certificates WHERE thumbprint = 'c';"));
    EXPECT_EQ(database.SelectSQL(QStringLiteral("SELECT count(*) FROM certificate_folders;"))
                  .ColumnAt(0)
                  .IntegerValue(),
              0);
    EXPECT_TRUE(document.HasContent());
}

}  // namespace
