// A journal beside a keystore that is not its own (another keystore's, copied
// or moved there by hand after a crash) is refused before anything reaches the
// keystore, in words that name the journal; the keystore's own journals,
// whatever their writer did, are played in; and a journal is played in only as
// the look took it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "document/Document.h"
#include "document/DocumentStorage.h"
#include "model/KeyPair.h"
#include "platform/core/Exceptions.h"
#include "platform/database/KeystoreConnection.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "support/QtPrinters.h"

namespace {

using testsupport::PrintTo;

class ForeignJournalTest : public testing::Test {
  public:
    QString PathOf(const QString& name) const { return mFolder.filePath(name); }

    // Every file in the folder with its bytes.
    QMap<QString, QByteArray> Files() const { return testsupport::FilesIn(mFolder.path()); }

    // A keystore with `count` new keys saved through the program, closed.
    static QStringList MakeWithKeys(const QString& path, const QString& password, int count) {
        testsupport::MakeKeystore(path, password);
        Document document(path, password);
        return SaveKeys(document, count);
    }

    static QStringList SaveKeys(Document& document, int count) {
        QStringList thumbprints;
        for (int i = 0; i < count; ++i) {
            const KeyPairPtr key = KeyPair::GenerateECC(KeyPair::Curves::Secp256r1);
            document.SaveKey(key);
            thumbprints.append(key->Thumbprint());
        }
        return thumbprints;
    }

    // A keystore whose writer saved `count` keys and was killed: they wait in
    // its write-ahead journal.
    static QStringList MakeWithKeysInTheJournal(const QString& path, const QString& password, int count) {
        if (!QFileInfo::exists(path)) {
            testsupport::MakeKeystore(path, password);
        }
        QMap<QString, QByteArray> open;
        QStringList thumbprints;
        {
            Document writer(path, password);
            DocumentStorage::Connection(writer).ExecuteSQL(QStringLiteral("PRAGMA wal_autocheckpoint = 0;"));
            thumbprints = SaveKeys(writer, count);
            for (const char* suffix : {"", "-wal", "-shm"}) {
                open.insert(path + QLatin1String(suffix),
                            testsupport::ReadBytes(path + QLatin1String(suffix)));
            }
        }
        for (auto file = open.constBegin(); file != open.constEnd(); ++file) {
            testsupport::WriteSideFile(file.key(), file.value());
        }
        return thumbprints;
    }

  protected:
    static bool HoldsKeys(Document& document, const QStringList& thumbprints) {
        for (const QString& thumbprint : thumbprints) {
            if (!document.GetKey(thumbprint)) {
                return false;
            }
        }
        return true;
    }

    QTemporaryDir mFolder;
};

// The refusal of `journal` beside `keystore`, up to its reason, and after it.
const QString kAfterTheReason = QStringLiteral(
    "), and played in it would damage the keystore. Nothing was changed. Move that file elsewhere (it may be "
    "another keystore's, copied or moved here), then open the keystore again.");

QString RefusalStart(const QString& keystore, const QString& journal) {
    return QStringLiteral(
               "The keystore \"%1\" cannot be opened: \"%2\" lies where its write-ahead journal goes, "
               "but it is not this keystore's (")
        .arg(keystore, journal);
}

// The keystore files a journal can come to lie beside.
using MakeOwn = std::function<QStringList(const QString& own, const QString& other, const QString& password)>;

MakeOwn WithKeys(int count) {
    return [count](const QString& own, const QString&, const QString& password) {
        return ForeignJournalTest::MakeWithKeys(own, password, count);
    };
}

// The reference keystore of an earlier build, which has no mark of its own
// until this build opens it (`opened`).
MakeOwn OfAnEarlierBuild(bool opened) {
    return [opened](const QString& own, const QString&, const QString&) {
        testsupport::WriteSideFile(
            own, testsupport::ReadBytes(testsupport::FixturePath(QStringLiteral("reference-plain.drvn"))));
        QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner);
        if (opened) {
            Document{own, QString()};
        }
        return QStringList();
    };
}

struct ForeignCase {
    const char* name;
    const char* password;  // of both keystores
    MakeOwn makeOwn;
    int otherKeys;  // left in the other keystore's journal
    const char* reason;
};

const char kAnotherKeystore[] = "it was written for another keystore";
const char kNotUnderTheKey[] = "its pages do not read under this keystore's key";

const ForeignCase kForeignCases[] = {
    {"Encrypted", "pw", WithKeys(3), 12, kNotUnderTheKey},
    {"EncryptedWithoutKeysOfItsOwn", "pw", WithKeys(0), 1, kNotUnderTheKey},
    {"Plain", "", WithKeys(3), 43, kAnotherKeystore},
    {"PlainWithoutKeysOfItsOwn", "", WithKeys(0), 20, kAnotherKeystore},
    // Saved from the other before its writer was killed: the same content,
    // but a file of its own.
    {"PlainSavedAsFromTheOther", "",
     [](const QString& own, const QString& other, const QString&) {
         Document(other, QString()).SaveTo(own, QString());
         return QStringList();
     },
     20, kAnotherKeystore},
    // Marked at its first opening by this build.
    {"PlainOfAnEarlierBuildOpenedOnce", "", OfAnEarlierBuild(true), 20, kAnotherKeystore},
    // A copy of the other made by hand, with the same mark, whose folders
    // grew into new pages since: played in, the other's keys take those pages.
    {"PlainCopiedByHandFromTheOther", "",
     [](const QString& own, const QString& other, const QString&) {
         testsupport::WriteSideFile(own, testsupport::ReadBytes(other));
         QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner);
         Document document(own, QString());
         for (int i = 0; i < 200; ++i) {
             document.CreateFolder(QStringLiteral("Folder %1 ").arg(i) + QString(40, QLatin1Char('f')));
         }
         return QStringList();
     },
     20, "with it played in, the keystore fails the database engine's check"},
    // Without a mark, the first page's change counter tells.
    {"PlainOfAnEarlierBuild", "", OfAnEarlierBuild(false), 20,
     "its changes do not follow on from the keystore's file"},
};

class AnotherKeystoresJournal : public ForeignJournalTest, public testing::WithParamInterface<ForeignCase> {};

TEST_P(AnotherKeystoresJournal, IsRefusedNamingItAndEveryFileIsLeftAsItWas) {
    const QString password = QString::fromUtf8(GetParam().password);
    const QString own = PathOf(QStringLiteral("mine.drvn"));
    const QString other = PathOf(QStringLiteral("other.drvn"));
    testsupport::MakeKeystore(other, password);
    const QStringList ownKeys = GetParam().makeOwn(own, other, password);
    const QStringList otherKeys = MakeWithKeysInTheJournal(other, password, GetParam().otherKeys);
    // Copied by hand after the crash, beside the wrong keystore.
    testsupport::WriteSideFile(own + QStringLiteral("-wal"),
                               testsupport::ReadBytes(other + QStringLiteral("-wal")));
    const QMap<QString, QByteArray> before = Files();

    try {
        Document document(own, password);
        FAIL() << "opened with the other keystore's journal";
    } catch (const RuntimeException& error) {
        EXPECT_EQ(error.Message(), RefusalStart(own, own + QStringLiteral("-wal")) +
                                       QString::fromUtf8(GetParam().reason) + kAfterTheReason);
    }
    const QMap<QString, QByteArray> after = Files();
    EXPECT_EQ(after.keys(), before.keys());
    for (auto file = before.constBegin(); file != before.constEnd(); ++file) {
        EXPECT_TRUE(after.value(file.key()) == file.value()) << file.key().toStdString() << " changed";
    }

    // Moved away as the words say, the journal took nothing from either.
    ASSERT_TRUE(QFile::remove(own + QStringLiteral("-wal")));
    Document mine(own, password);
    EXPECT_TRUE(HoldsKeys(mine, ownKeys));
    EXPECT_FALSE(HoldsKeys(mine, otherKeys.mid(0, 1)));
    Document theirs(other, password);
    EXPECT_TRUE(HoldsKeys(theirs, otherKeys));
}

INSTANTIATE_TEST_SUITE_P(Keystores, AnotherKeystoresJournal, testing::ValuesIn(kForeignCases),
                         [](const testing::TestParamInfo<ForeignCase>& info) {
                             return std::string(info.param.name);
                         });

// Another program's journal, of pages of another size, beside a keystore of an
// earlier build.
TEST_F(ForeignJournalTest, AJournalOfPagesOfAnotherSizeIsRefused) {
    const QString own = PathOf(QStringLiteral("mine.drvn"));
    OfAnEarlierBuild(false)(own, QString(), QString());
    const QString other = PathOf(QStringLiteral("notes.db"));
    testsupport::MakeOtherProgramsDatabase(
        other, QStringLiteral("PRAGMA page_size = 1024; VACUUM; CREATE TABLE notes (text);"));
    testsupport::LeaveInJournal(other, QString(),
                                QStringLiteral("INSERT INTO notes VALUES (randomblob(3000));"));
    testsupport::WriteSideFile(own + QStringLiteral("-wal"),
                               testsupport::ReadBytes(other + QStringLiteral("-wal")));
    const QMap<QString, QByteArray> before = Files();
    try {
        Document document(own, QString());
        FAIL() << "opened with the other program's journal";
    } catch (const RuntimeException& error) {
        EXPECT_EQ(error.Message(), RefusalStart(own, own + QStringLiteral("-wal")) +
                                       QStringLiteral("its pages are of another size than the keystore's") +
                                       kAfterTheReason);
    }
    EXPECT_TRUE(Files() == before);
}

// A wrong password is no foreign journal: said as the file alone says it.
TEST_F(ForeignJournalTest, AWrongPasswordIsToldAsTheFileAloneTellsIt) {
    const QString path = PathOf(QStringLiteral("mine.drvn"));
    MakeWithKeysInTheJournal(path, QStringLiteral("pw"), 2);
    const QMap<QString, QByteArray> before = Files();
    try {
        Document document(path, QStringLiteral("wrong"));
        FAIL() << "opened with a wrong password";
    } catch (const DatabaseException& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("file is encrypted or is not a database"));
    }
    EXPECT_TRUE(Files() == before);
}

// The keystore's own journal, whatever its writer did before it was killed,
// is played in: the checks never take it for another's.
struct OwnJournalCase {
    const char* name;
    const char* password;
    // Run on the open keystore before the keys are saved (the journal then
    // holds its writes too); nothing for none.
    const char* before;
};

const OwnJournalCase kOwnJournalCases[] = {
    {"Plain", "", nullptr},
    {"Encrypted", "pw", nullptr},
    // A checkpoint empties the journal, and the next write begins it anew.
    {"PlainAfterACheckpoint", "", "PRAGMA wal_checkpoint;"},
    {"PlainAfterAVacuum", "", "VACUUM;"},
    {"PlainAfterAnAnalyze", "", "ANALYZE;"},
    {"EncryptedAfterAVacuum", "pw", "VACUUM;"},
};

class OwnJournal : public ForeignJournalTest, public testing::WithParamInterface<OwnJournalCase> {};

TEST_P(OwnJournal, IsPlayedIn) {
    const QString password = QString::fromUtf8(GetParam().password);
    const QString path = PathOf(QStringLiteral("mine.drvn"));
    const QStringList earlier = MakeWithKeys(path, password, 2);
    QMap<QString, QByteArray> open;
    QStringList later;
    {
        Document writer(path, password);
        SQLiteDatabase& connection = DocumentStorage::Connection(writer);
        connection.ExecuteSQL(QStringLiteral("PRAGMA wal_autocheckpoint = 0;"));
        SaveKeys(writer, 1);
        if (GetParam().before != nullptr) {
            connection.ExecuteSQL(QString::fromUtf8(GetParam().before));
        }
        later = SaveKeys(writer, 3);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            open.insert(path + QLatin1String(suffix), testsupport::ReadBytes(path + QLatin1String(suffix)));
        }
    }
    for (auto file = open.constBegin(); file != open.constEnd(); ++file) {
        testsupport::WriteSideFile(file.key(), file.value());
    }
    ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0);

    Document document(path, password);
    EXPECT_TRUE(HoldsKeys(document, earlier));
    EXPECT_TRUE(HoldsKeys(document, later));
}

INSTANTIATE_TEST_SUITE_P(Journals, OwnJournal, testing::ValuesIn(kOwnJournalCases),
                         [](const testing::TestParamInfo<OwnJournalCase>& info) {
                             return std::string(info.param.name);
                         });

// A new keystore made from an empty file, killed before its first close: its
// journal holds the schema scripts' work, the statistics and the VACUUM.
TEST_F(ForeignJournalTest, TheJournalOfAKeystoreMadeFromAnEmptyFileIsPlayedIn) {
    const QString path = PathOf(QStringLiteral("new.drvn"));
    testsupport::WriteSideFile(path, QByteArray());
    QMap<QString, QByteArray> open;
    QStringList keys;
    {
        Document writer(path, QString());
        keys = SaveKeys(writer, 2);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            open.insert(path + QLatin1String(suffix), testsupport::ReadBytes(path + QLatin1String(suffix)));
        }
    }
    for (auto file = open.constBegin(); file != open.constEnd(); ++file) {
        testsupport::WriteSideFile(file.key(), file.value());
    }
    ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0);

    Document document(path, QString());
    EXPECT_TRUE(HoldsKeys(document, keys));
}

// A journal is swapped for another keystore's while the look is taken: the
// opening is refused and plays nothing in, so neither keystore loses a change.
struct SwapCase {
    const char* name;
    const char* password;
    bool otherName;  // the journal of another name of the file (a hard link)
};

const SwapCase kSwapCases[] = {
    {"Plain", "", false},
    {"Encrypted", "pw", false},
    {"OfAnotherNamePlain", "", true},
    {"OfAnotherNameEncrypted", "pw", true},
};

class SwappedJournal : public ForeignJournalTest, public testing::WithParamInterface<SwapCase> {};

TEST_P(SwappedJournal, IsNotPlayedIn) {
    const QString password = QString::fromUtf8(GetParam().password);
    const QString own = PathOf(QStringLiteral("mine.drvn"));
    // The name whose journal holds the keystore's last changes.
    const QString writer = GetParam().otherName ? PathOf(QStringLiteral("other name.drvn")) : own;
    testsupport::MakeKeystore(own, password);
    if (GetParam().otherName) {
        ASSERT_EQ(::link(QFile::encodeName(own).constData(), QFile::encodeName(writer).constData()), 0);
    }
    const QStringList ownKeys = MakeWithKeysInTheJournal(writer, password, 2);
    const QString other = PathOf(QStringLiteral("other.drvn"));
    const QStringList otherKeys = MakeWithKeysInTheJournal(other, password, 12);
    const QString journal = writer + QStringLiteral("-wal");
    const QByteArray ownJournal = testsupport::ReadBytes(journal);
    const QByteArray otherJournal = testsupport::ReadBytes(other + QStringLiteral("-wal"));
    const QByteArray ownFile = testsupport::ReadBytes(own);

    bool swapped = false;
    SQLiteDatabase database;
    database.SetDatabaseFile(own);
    database.SetEncryptionKey(SQLiteDatabase::KeyForPassword(password));
    try {
        database.Connect([&](SQLiteDatabase&) {
            // The look has the keystore's own journal; then the other's takes
            // its place.
            swapped = ::rename(QFile::encodeName(other + QStringLiteral("-wal")).constData(),
                               QFile::encodeName(journal).constData()) == 0;
        });
        FAIL() << "opened";
    } catch (const RuntimeException& error) {
        EXPECT_EQ(
            error.Message(),
            QStringLiteral("The keystore \"%1\" cannot be opened: \"%2\", which lies where its write-ahead "
                           "journal goes, changed while the keystore was being opened, and a journal is "
                           "played in only as it was looked at. Open the keystore again.")
                .arg(own, journal));
    }
    ASSERT_TRUE(swapped);
    EXPECT_FALSE(database.IsConnected());
    EXPECT_TRUE(testsupport::ReadBytes(own) == ownFile);
    EXPECT_TRUE(testsupport::ReadBytes(journal) == otherJournal);

    // Each journal back beside its own keystore: nothing of either is lost.
    ASSERT_EQ(::rename(QFile::encodeName(journal).constData(),
                       QFile::encodeName(other + QStringLiteral("-wal")).constData()),
              0);
    testsupport::WriteSideFile(journal, ownJournal);
    Document mine(own, password);
    EXPECT_TRUE(HoldsKeys(mine, ownKeys));
    Document theirs(other, password);
    EXPECT_TRUE(HoldsKeys(theirs, otherKeys));
}

INSTANTIATE_TEST_SUITE_P(Journals, SwappedJournal, testing::ValuesIn(kSwapCases),
                         [](const testing::TestParamInfo<SwapCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
