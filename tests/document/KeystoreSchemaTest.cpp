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
    QMap<QString, QByteArray> Files() const {
        QMap<QString, QByteArray> files;
        for (const QString& name : QDir(mFolder.path()).entryList(QDir::Files | QDir::Hidden)) {
            files.insert(name, testsupport::ReadBytes(PathOf(name)));
        }
        return files;
    }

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
