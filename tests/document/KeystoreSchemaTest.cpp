// A keystore's file brings no SQL of its own: a schema with anything the
// schema scripts do not make is refused before anything is written, and every
// keystore this program writes still opens.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <functional>

#include "document/Document.h"
#include "document/DocumentStorage.h"
#include "model/KeyPair.h"
#include "platform/core/Exceptions.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/Files.h"
#include "support/Items.h"
#include "support/Keystores.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"

namespace {

using testsupport::PrintTo;

class KeystoreSchemaTest : public testing::Test {
  protected:
    QString PathOf(const QString& name) const { return mFolder.filePath(name); }

    // Every file in the folder with its bytes.
    QMap<QString, QByteArray> Files() const { return testsupport::FilesIn(mFolder.path()); }

    // A keystore with a key in it, as the program saves one.
    static void MakeWithKey(const QString& path, const QString& password) {
        Document document;
        document.SaveKey(testsupport::KeyOf(testsupport::TestPki::Get().rsaLeaf, QStringLiteral("Server")));
        document.SaveTo(path, password);
    }

    // Runs the statements on the file beneath the document, as another program
    // would; with `inJournal` their changes stay in the write-ahead journal, as
    // a writer that ended without closing leaves them.
    static void Run(const QString& path, const QString& password, const QString& statements,
                    bool inJournal = false) {
        if (inJournal) {
            testsupport::LeaveInJournal(path, password, statements);
            return;
        }
        SQLiteDatabase writer;
        writer.SetDatabaseFile(path);
        writer.SetEncryptionKey(SQLiteDatabase::KeyForPassword(password));
        writer.Connect();
        writer.ExecuteSQL(statements);
        writer.Close();
    }

    static QStringList KeyLabels(Document& document) {
        return testsupport::Labels(
            document.GetKeys(QString(), nullptr, QStringLiteral("label"), true, 10, 0));
    }

    QTemporaryDir mFolder;
};

struct ForeignSchemaCase {
    const char* name;
    const char* password;
    const char* statements;  // run on a keystore with a key in it
    bool inJournal;
    const char* found;  // what the refusal says after the file's name
};

const char kExtra[] =
    ", which no keystore of this program has, and a keystore runs no SQL of its own. It was "
    "left unchanged.";

const ForeignSchemaCase kForeignSchemaCases[] = {
    // Every key generated or imported would be copied into a table of the
    // file's author.
    {"TriggerCopyingNewKeysIntoAStash", "",
     "CREATE TRIGGER t_stash AFTER INSERT ON private_keys BEGIN INSERT INTO stash VALUES (NEW.pem); END; "
     "CREATE TABLE stash (pem);",
     false, "holds the trigger \"t_stash\""},
    {"TriggerRewritingANewKeysPem", "",
     "CREATE TRIGGER t_swap AFTER INSERT ON private_keys BEGIN UPDATE private_keys SET pem = 'known' WHERE "
     "key_uuid = NEW.key_uuid; END;",
     false, "holds the trigger \"t_swap\""},
    {"TriggerInAnEncryptedKeystore", "pw",
     "CREATE TRIGGER t_stash AFTER INSERT ON private_keys BEGIN INSERT INTO stash VALUES (NEW.pem); END; "
     "CREATE TABLE stash (pem);",
     false, "holds the trigger \"t_stash\""},
    // Opening would play the journal in: the look at its copy refuses it.
    {"TriggerInTheJournal", "pw",
     "CREATE TRIGGER t_stash AFTER INSERT ON private_keys BEGIN INSERT INTO stash VALUES (NEW.pem); END; "
     "CREATE TABLE stash (pem);",
     true, "holds the trigger \"t_stash\""},
    {"View", "", "CREATE VIEW v_keys AS SELECT pem FROM private_keys;", false, "holds the view \"v_keys\""},
    {"ExtraTable", "", "CREATE TABLE notes (text);", false, "holds the table \"notes\""},
    {"ExtraIndex", "", "CREATE INDEX private_keys_by_pem ON private_keys (pem);", false,
     "holds the index \"private_keys_by_pem\""},
    {"VirtualTable", "", "CREATE VIRTUAL TABLE search USING fts4(text);", false,
     "holds the virtual table \"search\""},
    {"ViewUnderTheNameOfAnIndex", "",
     "DROP INDEX private_keys_by_thumbprint; CREATE VIEW private_keys_by_thumbprint AS SELECT 1;", false,
     "holds the view \"private_keys_by_thumbprint\""},
    // The same columns, one of them with a default that runs a function.
    {"ChangedColumn", "",
     "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, 'label TEXT NOT NULL DEFAULT "
     "''''', 'label TEXT NOT NULL DEFAULT (hex(randomblob(8)))') WHERE name = 'private_keys'; PRAGMA "
     "writable_schema = OFF;",
     false, "holds the table \"private_keys\" defined otherwise than in a keystore of this program"},
    {"ChangedIndex", "",
     "DROP INDEX private_keys_by_label; CREATE INDEX private_keys_by_label ON private_keys (pem);", false,
     "holds the index \"private_keys_by_label\" defined otherwise than in a keystore of this program"},
};

class ForeignSchema : public KeystoreSchemaTest, public testing::WithParamInterface<ForeignSchemaCase> {};

TEST_P(ForeignSchema, IsRefusedNamingWhatWasFoundAndLeftByteForByte) {
    const QString path = PathOf(QStringLiteral("store.drvn"));
    const QString password = QString::fromUtf8(GetParam().password);
    MakeWithKey(path, password);
    Run(path, password, QString::fromUtf8(GetParam().statements), GetParam().inJournal);
    const QMap<QString, QByteArray> before = Files();
    ASSERT_EQ(before.contains(QStringLiteral("store.drvn-wal")), GetParam().inJournal);

    try {
        Document document(path, password);
        // What the file's author would get: the new key's row copied or changed.
        document.SaveKey(testsupport::KeyOf(testsupport::TestPki::Get().root, QStringLiteral("New")));
        FAIL() << "opened";
    } catch (const UnsupportedFormatException& error) {
        const QString found = QString::fromUtf8(GetParam().found);
        EXPECT_EQ(
            error.Message(),
            QStringLiteral("\"store.drvn\" ") + found +
                (!found.contains(QLatin1String(" defined otherwise"))
                     ? QString::fromLatin1(kExtra)
                     : QStringLiteral(", and a keystore runs no SQL of its own. It was left unchanged.")));
    }
    const QMap<QString, QByteArray> after = Files();
    EXPECT_EQ(after.keys(), before.keys());
    for (auto file = before.constBegin(); file != before.constEnd(); ++file) {
        EXPECT_TRUE(after.value(file.key()) == file.value()) << file.key().toStdString() << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Schemas, ForeignSchema, testing::ValuesIn(kForeignSchemaCases),
                         [](const testing::TestParamInfo<ForeignSchemaCase>& info) {
                             return std::string(info.param.name);
                         });

// A schema the engine would take as it stands, though no keystore has it:
// statistics rows that ANALYZE does not write (the first plan over the table
// would divide by zero), tables and indexes that begin on one page or on a
// page the file lacks (every later write would damage the file), and a row the
// engine cannot parse. Each is refused in the program's own sentence before
// anything is written.
struct DamagedSchemaCase {
    const char* name;
    const char* password;
    const char* statements;  // run on a keystore with a key in it
    bool inJournal;
    const char* why;  // what the refusal says in its parenthesis
};

const char kStatisticsRow[] =
    "its statistics table \"sqlite_stat1\" holds a row that the database engine's ANALYZE does not write";

// The schema table written as another program writes it.
#define WRITABLE_SCHEMA(statement) "PRAGMA writable_schema = ON; " statement " PRAGMA writable_schema = OFF;"

const DamagedSchemaCase kDamagedSchemaCases[] = {
    {"StatisticsWithASizeForATable", "", "INSERT INTO sqlite_stat1 VALUES ('private_keys', NULL, '10 sz=1');",
     false, kStatisticsRow},
    {"StatisticsWithASizeInTheJournal", "pw",
     "INSERT INTO sqlite_stat1 VALUES ('private_keys', NULL, '10 sz=1');", true, kStatisticsRow},
    {"StatisticsMarkedUnordered", "",
     "INSERT INTO sqlite_stat1 VALUES ('private_keys', 'private_keys_by_thumbprint', '10 1 unordered');",
     false, kStatisticsRow},
    {"StatisticsOfNoRows", "", "INSERT INTO sqlite_stat1 VALUES ('private_keys', NULL, '0');", false,
     kStatisticsRow},
    {"StatisticsWithTooFewNumbersForTheIndex", "",
     "INSERT INTO sqlite_stat1 VALUES ('private_keys', 'private_keys_by_label', '10 2');", false,
     kStatisticsRow},
    {"StatisticsWithTooManyNumbersForTheIndex", "",
     "INSERT INTO sqlite_stat1 VALUES ('private_keys', 'private_keys_by_thumbprint', '10 1 1');", false,
     kStatisticsRow},
    {"StatisticsOfARowIdTableAsItsOwnKey", "",
     "INSERT INTO sqlite_stat1 VALUES ('private_keys', 'private_keys', '10 1');", false, kStatisticsRow},
    {"StatisticsOfAnotherTablesIndex", "",
     "INSERT INTO sqlite_stat1 VALUES ('certificates', 'private_keys_by_thumbprint', '10 1');", false,
     kStatisticsRow},
    {"StatisticsOfNoSuchTable", "", "INSERT INTO sqlite_stat1 VALUES ('stash', NULL, '10');", false,
     kStatisticsRow},
    {"StatisticsOfTheSchemaTable", "", "INSERT INTO sqlite_stat1 VALUES ('sqlite_master', NULL, '10');",
     false, kStatisticsRow},
    {"StatisticsAsANumber", "", "INSERT INTO sqlite_stat1 VALUES ('private_keys', NULL, 10);", false,
     kStatisticsRow},
    {"StatisticsWithALeadingZero", "", "INSERT INTO sqlite_stat1 VALUES ('private_keys', NULL, '010');",
     false, kStatisticsRow},
    {"TablesOnOnePage", "",
     WRITABLE_SCHEMA("UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM sqlite_master WHERE name = "
                     "'certificates') WHERE name = 'private_keys';"),
     false, "the table \"certificates\" and the table \"private_keys\" begin on the same page"},
    {"IndexOnItsTablesPageInTheJournal", "pw",
     WRITABLE_SCHEMA("UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM sqlite_master WHERE name = "
                     "'private_keys') WHERE name = 'private_keys_by_label';"),
     true, "the table \"private_keys\" and the index \"private_keys_by_label\" begin on the same page"},
    {"TablePastTheEndOfTheFile", "",
     WRITABLE_SCHEMA("UPDATE sqlite_master SET rootpage = 100000 WHERE name = 'private_keys';"), false,
     "the table \"private_keys\" begins on page 100000, past the end of the file, which has"},
    {"TableOnNoPage", "",
     WRITABLE_SCHEMA("UPDATE sqlite_master SET rootpage = 0 WHERE name = 'private_keys';"), false,
     "the table \"private_keys\" begins on page 0, where none can begin"},
    {"MalformedRow", "",
     WRITABLE_SCHEMA("INSERT INTO sqlite_master VALUES ('table', 'junk', 'junk', 0, 'CREATE TABLE junk(');"),
     false, "the database engine says: malformed database schema (junk) - near \"(\": syntax error"},
    {"MalformedRowInTheJournal", "pw",
     WRITABLE_SCHEMA("INSERT INTO sqlite_master VALUES ('table', 'junk', 'junk', 0, 'CREATE TABLE junk(');"),
     true, "the database engine says: malformed database schema (junk) - near \"(\": syntax error"},
};

#undef WRITABLE_SCHEMA

class DamagedSchema : public KeystoreSchemaTest, public testing::WithParamInterface<DamagedSchemaCase> {};

TEST_P(DamagedSchema, IsRefusedInTheProgramsWordsAndLeftByteForByte) {
    const QString path = PathOf(QStringLiteral("store.drvn"));
    const QString password = QString::fromUtf8(GetParam().password);
    MakeWithKey(path, password);
    Run(path, password, QString::fromUtf8(GetParam().statements), GetParam().inJournal);
    const QMap<QString, QByteArray> before = Files();
    ASSERT_EQ(before.contains(QStringLiteral("store.drvn-wal")), GetParam().inJournal);

    try {
        Document document(path, password);
        FAIL() << "opened";
    } catch (const RuntimeException& error) {
        EXPECT_NE(dynamic_cast<const UnsupportedFormatException*>(&error), nullptr);
        const QString message = error.Message();
        const QString start = QStringLiteral(
                                  "\"store.drvn\" has a schema that is damaged or was made by another "
                                  "program (") +
                              QString::fromUtf8(GetParam().why);
        const QString end = QStringLiteral("), so it cannot be opened. It was left unchanged.");
        EXPECT_TRUE(message.startsWith(start) && message.endsWith(end)) << message.toStdString();
    }
    const QMap<QString, QByteArray> after = Files();
    EXPECT_EQ(after.keys(), before.keys());
    for (auto file = before.constBegin(); file != before.constEnd(); ++file) {
        EXPECT_TRUE(after.value(file.key()) == file.value()) << file.key().toStdString() << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Schemas, DamagedSchema, testing::ValuesIn(kDamagedSchemaCases),
                         [](const testing::TestParamInfo<DamagedSchemaCase>& info) {
                             return std::string(info.param.name);
                         });

// The keystores this program writes, and those earlier builds wrote, open, and
// take a new key.
struct OwnKeystoreCase {
    const char* name;
    // Makes the keystore at `path` and gives the password it opens with.
    std::function<QString(const QString& path)> make;
};

const QString kReferencePassword = QStringLiteral("reference password");

QString FromFixture(const QString& path, const char* fixture) {
    const QByteArray bytes = testsupport::ReadBytes(testsupport::FixturePath(QString::fromLatin1(fixture)));
    testsupport::WriteBytes(path, bytes);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return QString::fromLatin1(fixture).contains(QLatin1String("encrypted")) ? kReferencePassword : QString();
}

const OwnKeystoreCase kOwnKeystoreCases[] = {
    {"NewPlain",
     [](const QString& path) {
         testsupport::MakeKeystore(path);
         return QString();
     }},
    {"NewEncrypted",
     [](const QString& path) {
         testsupport::MakeKeystore(path, QStringLiteral("pw"));
         return QStringLiteral("pw");
     }},
    {"ReferencePlain", [](const QString& path) { return FromFixture(path, "reference-plain.drvn"); }},
    {"ReferenceEncrypted", [](const QString& path) { return FromFixture(path, "reference-encrypted.drvn"); }},
    // A file of no bytes is made a keystore by the schema scripts on opening.
    {"MadeFromAnEmptyFile",
     [](const QString& path) {
         testsupport::WriteBytes(path, QByteArray());
         Document{path, QString()};
         return QString();
     }},
    {"AfterAPasswordChange",
     [](const QString& path) {
         testsupport::MakeKeystore(path, QStringLiteral("old"));
         Document(path, QStringLiteral("old")).SetPassword(QStringLiteral("new"));
         return QStringLiteral("new");
     }},
    {"AfterThePasswordIsRemoved",
     [](const QString& path) {
         FromFixture(path, "reference-encrypted.drvn");
         Document(path, kReferencePassword).SetPassword(QString());
         return QString();
     }},
    {"AfterSaveAs",
     [](const QString& path) {
         const QString first = QFileInfo(path).dir().filePath(QStringLiteral("first.drvn"));
         FromFixture(first, "reference-plain.drvn");
         Document(first, QString()).SaveTo(path, QStringLiteral("pw"));
         return QStringLiteral("pw");
     }},
    // Statistics as ANALYZE writes them over rows: indexes of one and of
    // several columns, keys of tables with and without row ids.
    {"AnalyzedWithItemsInIt",
     [](const QString& path) {
         const testsupport::TestPki& pki = testsupport::TestPki::Get();
         Document document;
         for (const testsupport::TestIdentity* identity : {&pki.root, &pki.intermediate, &pki.rsaLeaf}) {
             document.SaveKey(testsupport::KeyOf(*identity, QStringLiteral("Same label")));
             document.SaveCertificate(testsupport::Load(*identity));
         }
         document.CreateFolder(QStringLiteral("Servers"));
         DocumentStorage::Connection(document).ExecuteSQL(QStringLiteral(
             "INSERT INTO private_key_folders (folder_uuid, key_uuid) SELECT folder_uuid, key_uuid "
             "FROM folders, private_keys;"));
         document.SaveTo(path, QStringLiteral("pw"));
         SQLiteDatabase database;
         database.SetDatabaseFile(path);
         database.SetEncryptionKey(SQLiteDatabase::KeyForPassword(QStringLiteral("pw")));
         database.Connect();
         database.ExecuteSQL(QStringLiteral("ANALYZE;"));
         EXPECT_GE(database.SelectSQL(QStringLiteral("SELECT count(*) FROM sqlite_stat1;"))
                       .ColumnAt(0)
                       .IntegerValue(),
                   3);
         return QStringLiteral("pw");
     }},
    // Builds before the schema script was frozen indexed the keys by label only.
    {"OfAnEarlierBuild",
     [](const QString& path) {
         testsupport::MakeKeystore(path);
         SQLiteDatabase database;
         database.SetDatabaseFile(path);
         database.Connect();
         database.ExecuteSQL(
             QStringLiteral("DROP INDEX private_keys_by_label; CREATE INDEX private_keys_by_label ON "
                            "private_keys (label);"));
         return QString();
     }},
};

class OwnKeystore : public KeystoreSchemaTest, public testing::WithParamInterface<OwnKeystoreCase> {};

TEST_P(OwnKeystore, OpensAndTakesANewKey) {
    const QString path = PathOf(QStringLiteral("own.drvn"));
    const QString password = GetParam().make(path);
    {
        Document document(path, password);
        document.SaveKey(testsupport::KeyOf(testsupport::TestPki::Get().root, QStringLiteral("New")));
    }
    Document document(path, password);
    EXPECT_TRUE(KeyLabels(document).contains(QStringLiteral("New")));
}

INSTANTIATE_TEST_SUITE_P(Keystores, OwnKeystore, testing::ValuesIn(kOwnKeystoreCases),
                         [](const testing::TestParamInfo<OwnKeystoreCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
