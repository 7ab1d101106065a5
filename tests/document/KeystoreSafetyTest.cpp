// Failures in the middle of saving and of password changes, concurrent writers,
// and the input limits of the engine: a keystore loses nothing, and nothing is
// left beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "document/DocumentFixture.h"
#include "document/TransactionBracket.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "support/FailingFileWork.h"
#include "support/Files.h"
#include "support/Keystores.h"

namespace {

using testsupport::FailingFileWork;
using Step = FailingFileWork::Step;

// Gives the inode number of the file at path. A rewrite in place keeps it, and a file put in its
// place gets a new one. The result of stat is not checked: if it fails, info stays zeroed and the
// result is 0.
ino_t Inode(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_ino;
}

// Turns a password into the key string that FileMatchesKey takes. An empty password gives an empty
// key, meaning no encryption. Any other password gets "aes256:" in front, so "two" becomes
// "aes256:two".
QString KeyFor(const QString& password) {
    return password.isEmpty() ? QString() : QStringLiteral("aes256:") + password;
}

// A keystore file with certificates, a key and many folders, and what it holds.
class KeystoreFileTest : public DocumentFixture {
  protected:
    // Every file the tests make lies in mFolder, so LeftBehind sees all of them.
    QString PathOf(const QString& name) const { return mFolder.filePath(name); }

    // Fills a keystore and saves it at `name` under `password`.
    QString MakeFilled(const QString& name, const QString& password) {
        Document document;
        document.SaveCertificate(LeafWithChain());
        auto key = KeyOf(Pki().rsaLeaf);
        document.SaveKey(key);
        document.AddToFolder(key, QStringLiteral("Keys/Server"));
        // Enough rows that a copy takes many steps.
        DocumentStorage::Transactions(document).Run([&] {
            // 1500 folder rows with paths "Bulk/0/" to "Bulk/1499/" are inserted inside one Run,
            // so they are committed together. If the file were too small, the copy could end
            // before a late failing call such as the fourth, and ASSERT_TRUE(work->Failed()) would
            // stop the test.
            for (int i = 0; i < 1500; ++i) {
                DocumentStorage::Connection(document).ExecuteSQL(
                    QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES (?1, ?2);"),
                    {QStringLiteral("uuid-%1").arg(i), QStringLiteral("Bulk/%1/").arg(i)});
            }
        });
        const QString path = PathOf(name);
        // Only here does the filled document go to disk under password. An empty password saves it
        // unencrypted.
        document.SaveTo(path, password);
        return path;
    }

    // Both wrappers pass straight to the support helpers. Reopen gives a live document, while
    // OpensWith only reports whether the password fits.
    static std::unique_ptr<Document> Reopen(const QString& path, const QString& password) {
        return testsupport::OpenKeystore(path, password);
    }

    static bool OpensWith(const QString& path, const QString& password) {
        return testsupport::KeystoreOpensWith(path, password);
    }

    // Every row of the keystore in one list, to compare before and after.
    static QStringList Content(Document& document) {
        QStringList rows;
        SQLiteDatabase& database = DocumentStorage::Connection(document);
        // Each query folds its columns into one string joined by '|' and sorts on it. The lists
        // then compare equal only when every table holds the same rows, whatever order the engine
        // returns them in.
        for (const char* query :
             {"SELECT thumbprint || '|' || description FROM certificates ORDER BY 1;",
              "SELECT key_uuid || '|' || label || '|' || pem FROM private_keys ORDER BY 1;",
              "SELECT path FROM folders ORDER BY 1;",
              "SELECT folder_uuid || '|' || thumbprint FROM certificate_folders ORDER BY 1;",
              "SELECT folder_uuid || '|' || key_uuid FROM private_key_folders ORDER BY 1;"}) {
            for (const DatabaseRow& row : database.SelectSQL(QString::fromLatin1(query))) {
                // Column 0 is the only column, since each query folded the row into it.
                rows.append(row.ColumnAt(0).StringValue());
            }
        }
        return rows;
    }

    // The entries of the folder other than the keystore and its journal.
    QStringList LeftBehind(const QString& keystore) const {
        QStringList names;
        const QString name = QFileInfo(keystore).fileName();
        for (const QString& entry :
             QDir(mFolder.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
            // The keystore and SQLite's "-wal" and "-shm" side files are expected. Anything else
            // counts as left behind, for example ".store.drvn.dravon-copy-Ab12Cd" or a "-journal"
            // file beside it.
            if (entry != name && entry != name + QStringLiteral("-wal") &&
                entry != name + QStringLiteral("-shm")) {
                names.append(entry);
            }
        }
        return names;
    }

    // A fresh folder for each test, removed with its content when the fixture is destroyed.
    QTemporaryDir mFolder;
};

// Password changes ----------------------------------------------------------

struct PasswordChange {
    const char* name;
    // An empty QString stands for no password, in from as well as in to.
    QString from;
    QString to;
};

struct Failure {
    const char* name;
    // The step and call are handed to FailingFileWork together. CopyStopsAtOnce and
    // CopyStopsHalfWay differ only in the call, 1 against 4.
    Step step;
    int call;
};

using testsupport::PrintTo;

// The three changes add a password, replace one and remove one. In each, from differs from to.
const PasswordChange kPasswordChanges[] = {
    {"Set", QString(), QStringLiteral("new secret")},
    {"Change", QStringLiteral("old secret"), QStringLiteral("new secret")},
    {"Remove", QStringLiteral("old secret"), QString()},
};

// These cover the copy, its sync and the final rename, so a failure is tried at each point of the
// write.
const Failure kFailures[] = {
    {"CopyStopsAtOnce", Step::Copy, 1},
    {"CopyStopsHalfWay", Step::Copy, 4},
    {"SyncOfTheCopyFails", Step::Sync, 1},
    {"RenameFails", Step::Rename, 1},
};

// Combine runs each change with each failure, which gives 3 × 4 = 12 cases.
class FailedPasswordChangeTest : public KeystoreFileTest,
                                 public testing::WithParamInterface<std::tuple<PasswordChange, Failure>> {};

TEST_P(FailedPasswordChangeTest, KeepsTheKeystoreUnderItsOldPasswordAndLeavesNoCopy) {
    const auto& [change, failure] = GetParam();
    const QString path = MakeFilled(QStringLiteral("store.drvn"), change.from);
    auto document = Reopen(path, change.from);
    const QStringList before = Content(*document);

    // work is shared so it can be asked, after the scope has gone, whether the failure really
    // happened.
    auto work = std::make_shared<FailingFileWork>(failure.step, failure.call);
    {
        // The block closes the scope before the checks below, which reopen and write the file.
        testsupport::FailingFileWorkScope scope(work);
        try {
            document->SetPassword(change.to);
            FAIL() << "the password was changed";
        } catch (const RuntimeException& error) {
            EXPECT_TRUE(error.Message().startsWith(QStringLiteral("The password could not be changed: ")))
                << error.Message().toStdString();
        }
    }
    // ASSERT rather than EXPECT: if the chosen call was never reached, nothing below would be
    // testing a failure.
    ASSERT_TRUE(work->Failed());
    EXPECT_THAT(LeftBehind(path), testing::IsEmpty());

    // The document goes on under its old password, with its connection's settings.
    EXPECT_EQ(document->HasPassword(), !change.from.isEmpty());
    SQLiteDatabase& database = DocumentStorage::Connection(*document);
    // After the failure the same connection must still have foreign keys on and a "wal" journal.
    // Those are the settings the checks below rely on.
    EXPECT_EQ(database.SelectSQL(QStringLiteral("PRAGMA foreign_keys;")).ColumnAt(0).IntegerValue(), 1);
    EXPECT_EQ(database.SelectSQL(QStringLiteral("PRAGMA journal_mode;")).ColumnAt(0).StringValue(),
              QStringLiteral("wal"));
    EXPECT_EQ(Content(*document), before);
    // The two writes prove the connection still writes. Deleting the key must take its only folder
    // link, "Keys/Server", away with it, so private_key_folders drops to 0.
    document->CreateFolder(QStringLiteral("Written after the failure"));
    document->DeleteKey(document->GetKey(KeyOf(Pki().rsaLeaf)->Thumbprint()));
    EXPECT_EQ(database.SelectSQL(QStringLiteral("SELECT count(*) FROM private_key_folders;"))
                  .ColumnAt(0)
                  .IntegerValue(),
              0);
    const QStringList after = Content(*document);
    document.reset();

    // The file on disk must not have taken the new password, even partly.
    if (change.to != change.from) {
        EXPECT_FALSE(OpensWith(path, change.to));
    }
    // Reopening under the old password must show the writes made after the failure. That proves
    // they reached the same file.
    EXPECT_EQ(Content(*Reopen(path, change.from)), after);
    EXPECT_THAT(LeftBehind(path), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedPasswordChangeTest,
                         testing::Combine(testing::ValuesIn(kPasswordChanges), testing::ValuesIn(kFailures)),
                         [](const auto& info) {
                             // The two names are joined, for example "ChangeRenameFails".
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

TEST_F(KeystoreFileTest, EveryPasswordChangeWritesANewFileAndTheDocumentGoesOnWithIt) {
    const QString path = MakeFilled(QStringLiteral("store.drvn"), QString());
    auto document = Reopen(path, QString());
    const QStringList before = Content(*document);
    QString current;
    // Starting from no password, the loop sets "one", changes it to "two", then removes it. The
    // file is checked after each step.
    for (const QString& next : {QStringLiteral("one"), QStringLiteral("two"), QString()}) {
        const auto inode = Inode(path);
        document->SetPassword(next);
        // In place would keep the file; a changed key is always a new file.
        EXPECT_NE(Inode(path), inode);
        // Reads the bytes on disk: in the second round they must match "aes256:two", and in the
        // last round an empty key.
        EXPECT_TRUE(SQLiteDatabase::FileMatchesKey(path, KeyFor(next)));
        EXPECT_EQ(Content(*document), before);
        EXPECT_THAT(LeftBehind(path), testing::IsEmpty());
        // current holds the previous password. It is skipped in the first round, when there was
        // none, and is "two" in the last round.
        if (!current.isEmpty()) {
            EXPECT_FALSE(OpensWith(path, current));
        }
        current = next;
    }
}

// Saving ----------------------------------------------------------------------

class FailedSaveTest : public KeystoreFileTest,
                       public testing::WithParamInterface<std::tuple<bool, Failure>> {};

TEST_P(FailedSaveTest, KeepsTheTargetAndTheDocumentAndLeavesNoCopy) {
    const auto& [ownFile, failure] = GetParam();
    const QString path = MakeFilled(QStringLiteral("store.drvn"), QStringLiteral("old"));
    // When ownFile is true, the keystore is saved over its own path. When it is false, it is saved
    // over a separate unencrypted keystore, whose bytes are kept to check they are untouched.
    QString target = path;
    QByteArray targetBytes;
    if (!ownFile) {
        Document other;
        other.CreateFolder(QStringLiteral("Other"));
        target = PathOf(QStringLiteral("other.drvn"));
        other.SaveTo(target, QString());
        targetBytes = testsupport::ReadBytes(target);
    }
    auto document = Reopen(path, QStringLiteral("old"));
    const QStringList before = Content(*document);

    auto work = std::make_shared<FailingFileWork>(failure.step, failure.call);
    {
        testsupport::FailingFileWorkScope scope(work);
        // Any RuntimeException will do here; only the state afterwards is checked.
        EXPECT_THROW(document->SaveTo(target, QStringLiteral("new")), RuntimeException);
    }
    ASSERT_TRUE(work->Failed());
    QStringList left = LeftBehind(path);
    // other.drvn and its side files belong to the target of the second case, so they are dropped
    // before demanding an empty list.
    left.removeIf([](const QString& name) { return name.startsWith(QStringLiteral("other.drvn")); });
    EXPECT_THAT(left, testing::IsEmpty());

    // After the failure, the document still points at its old file under "old", not at the target
    // and not under "new".
    EXPECT_EQ(document->File(), path);
    EXPECT_TRUE(document->HasPassword());
    EXPECT_EQ(Content(*document), before);
    document->CreateFolder(QStringLiteral("Written after the failure"));
    const QStringList after = Content(*document);
    document.reset();
    EXPECT_EQ(Content(*Reopen(path, QStringLiteral("old"))), after);
    if (!ownFile) {
        // The other keystore keeps every byte it had.
        EXPECT_EQ(testsupport::ReadBytes(target), targetBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedSaveTest,
                         testing::Combine(testing::Bool(), testing::ValuesIn(kFailures)),
                         [](const auto& info) {
                             // For example "OverAnotherFileSyncOfTheCopyFails".
                             return std::string(std::get<0>(info.param) ? "OverItsOwnFile"
                                                                        : "OverAnotherFile") +
                                    std::get<1>(info.param).name;
                         });

TEST_F(KeystoreFileTest, StaleCopiesBesideAKeystoreGoWhenItIsOpened) {
    const QString path = MakeFilled(QStringLiteral("store.drvn"), QStringLiteral("secret"));
    // What a save killed half-way leaves: an unencrypted copy and its journal,
    // beside the keystore or beside a new name that never came to be.
    const QStringList stale = {PathOf(QStringLiteral(".store.drvn.dravon-copy-Ab12Cd")),
                               PathOf(QStringLiteral(".new name.drvn.dravon-copy-Ef34Gh"))};
    // Each stale copy is a real unencrypted keystore: it is saved as plain.drvn, renamed to the
    // copy's name, and given a "-journal" file beside it.
    for (const QString& copy : stale) {
        Reopen(path, QStringLiteral("secret"))->SaveTo(PathOf(QStringLiteral("plain.drvn")), QString());
        QFile::rename(PathOf(QStringLiteral("plain.drvn")), copy);
        testsupport::WriteBytes(copy + QStringLiteral("-journal"), "journal");
    }
    // Files that only look alike stay, and so does a copy that a running
    // operation holds.
    const QStringList others = {QStringLiteral(".store.drvn.dravon-copy-notours"),
                                QStringLiteral("store.drvn.dravon-copy-Ab12Cd"),
                                QStringLiteral(".store.drvn.DRAVON-COPY-Ab12Cd")};
    // Each of these differs from the stale names in one way: the tail after the marker, the
    // leading dot, or the letter case of the marker. All of them must survive the opening.
    for (const QString& other : others) {
        testsupport::WriteBytes(PathOf(other), "keep");
    }
    // held is made through files::CreateTemporaryBeside and stays alive while the keystore opens.
    // It stands for a copy that a running operation still holds, and it must not be removed.
    const files::TemporaryCopy held = files::CreateTemporaryBeside(PathOf(QStringLiteral("other.drvn")));

    // Opening the keystore is what must clear the stale copies and their journals.
    auto document = Reopen(path, QStringLiteral("secret"));
    for (const QString& copy : stale) {
        EXPECT_FALSE(QFileInfo::exists(copy)) << copy.toStdString();
        EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("-journal"))) << copy.toStdString();
    }
    for (const QString& other : others) {
        EXPECT_TRUE(QFileInfo::exists(PathOf(other))) << other.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(held.path));
}

TEST_F(KeystoreFileTest, SavingOverAFileWithAStaleJournalDoesNotBringBackItsContent) {
    const QString target = PathOf(QStringLiteral("target.drvn"));
    {
        Document old;
        old.CreateFolder(QStringLiteral("Old"));
        old.SaveTo(target, QString());
    }
    // A journal that a crashed writer left beside the target, with more of the
    // old keystore in it.
    QByteArray journal;
    {
        auto old = Reopen(target, QString());
        // With automatic checkpoints off, "Old in the journal" stays in the -wal file instead of
        // moving into the main file, so the bytes read below hold it.
        DocumentStorage::Connection(*old).ExecuteSQL(QStringLiteral("PRAGMA wal_autocheckpoint = 0;"));
        old->CreateFolder(QStringLiteral("Old in the journal"));
        journal = testsupport::ReadBytes(target + QStringLiteral("-wal"));
    }
    // Guards against an empty journal, which would make the save below test nothing.
    ASSERT_FALSE(journal.isEmpty());
    // The journal is put back beside the target after the old connection has closed, as a crashed
    // writer would leave it.
    testsupport::WriteSideFile(target + QStringLiteral("-wal"), journal);

    Document document;
    document.CreateFolder(QStringLiteral("New"));
    document.SaveTo(target, QString());
    // Had the save replayed the stale journal, "Old" or "Old in the journal" would show up. Only
    // "New" may be listed, both in the document and after reopening.
    EXPECT_EQ(document.Folders(QString(), true), QStringList{QStringLiteral("New")});
    EXPECT_EQ(Reopen(target, QString())->Folders(QString(), true), QStringList{QStringLiteral("New")});
}

TEST_F(KeystoreFileTest, TheReadBackCheckKnowsWhatAFileHolds) {
    const QString plain = MakeFilled(QStringLiteral("plain.drvn"), QString());
    const QString encrypted = MakeFilled(QStringLiteral("encrypted.drvn"), QStringLiteral("right"));
    const QString garbage = PathOf(QStringLiteral("garbage.drvn"));
    // 8192 'x' bytes are not a database file under any key.
    testsupport::WriteBytes(garbage, QByteArray(8192, 'x'));
    const QString truncated = PathOf(QStringLiteral("truncated.drvn"));
    // Only the first 1024 bytes of an encrypted keystore, so it must fail even with the right key.
    testsupport::WriteBytes(truncated, testsupport::ReadBytes(encrypted).left(1024));

    EXPECT_TRUE(SQLiteDatabase::FileMatchesKey(plain, QString()));
    EXPECT_TRUE(SQLiteDatabase::FileMatchesKey(encrypted, QStringLiteral("aes256:right")));
    EXPECT_FALSE(SQLiteDatabase::FileMatchesKey(plain, QStringLiteral("aes256:right")));
    EXPECT_FALSE(SQLiteDatabase::FileMatchesKey(encrypted, QString()));
    EXPECT_FALSE(SQLiteDatabase::FileMatchesKey(encrypted, QStringLiteral("aes256:wrong")));
    EXPECT_FALSE(SQLiteDatabase::FileMatchesKey(garbage, QString()));
    EXPECT_FALSE(SQLiteDatabase::FileMatchesKey(garbage, QStringLiteral("aes256:right")));
    EXPECT_FALSE(SQLiteDatabase::FileMatchesKey(truncated, QStringLiteral("aes256:right")));
}

// Concurrent writers ------------------------------------------------------------

class ConcurrentWriterTest : public KeystoreFileTest {
  protected:
    void SetUp() override {
        mPath = PathOf(QStringLiteral("shared.drvn"));
        Document().SaveTo(mPath, QString());
        mDocument = Reopen(mPath, QString());
        // mOther is a second connection to the same file. It holds an open write with an
        // uncommitted folder "Other/", so mDocument's writes must wait for it.
        mOther.SetDatabaseFile(mPath);
        mOther.Connect();
        mOtherWrite.Begin();
        mOther.ExecuteSQL(QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES ('o', 'Other/');"));
    }

    QString mPath;
    std::unique_ptr<Document> mDocument;
    SQLiteDatabase mOther;
    // Declared after mOther, so it is constructed after mOther and destroyed before it.
    TransactionBracket mOtherWrite{mOther};
};

TEST_F(ConcurrentWriterTest, AWriterWaitsForTheOtherToFinish) {
    std::thread other([this] {
        // The other connection commits after 300 ms. SaveKey has to wait that long for the lock
        // and then succeed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        mOtherWrite.Commit();
    });
    // Reads first, then writes, inside one transaction.
    EXPECT_NO_THROW(mDocument->SaveKey(KeyOf(Pki().rsaLeaf)));
    other.join();
    EXPECT_TRUE(mDocument->GetKey(KeyOf(Pki().rsaLeaf)->Thumbprint()));
    // The other writer's committed "Other/" is seen, so the document read after that commit.
    EXPECT_EQ(mDocument->Folders(QString(), false), QStringList{QStringLiteral("Other")});
}

TEST_F(ConcurrentWriterTest, AWriterThatCannotGetTheLockIsToldWhy) {
    // With a 50 ms busy timeout, and the other write never ending until Rollback, SaveKey has to
    // give up.
    DocumentStorage::Connection(*mDocument).SetBusyTimeout(50);
    try {
        mDocument->SaveKey(KeyOf(Pki().rsaLeaf));
        FAIL() << "written past another writer";
    } catch (const DatabaseException& error) {
        // The message names the keystore by its file name only, "shared.drvn", not its full path.
        EXPECT_EQ(error.Message(), QStringLiteral("The keystore \"shared.drvn\" is being written by another "
                                                  "program; try again when it has finished."));
    }
    // No transaction level may stay open after the failure, or the next write would run inside it.
    EXPECT_TRUE(DocumentStorage::Transactions(*mDocument).Levels().isEmpty());
    // Once the other write is rolled back, the same document writes as usual.
    mOtherWrite.Rollback();
    EXPECT_NO_THROW(mDocument->SaveKey(KeyOf(Pki().rsaLeaf)));
}

// Input limits of the engine -----------------------------------------------------

TEST_F(DocumentFixture, ThousandsOfItemsAreDeletedTogetherOrNotAtAll) {
    const QString pem = KeyOf(Pki().selfSigned)->ExportPrivateKeyPEM(QString());
    mDocument.CreateFolder(QStringLiteral("Many"));
    const QString folder =
        Database().SelectSQL(QStringLiteral("SELECT folder_uuid FROM folders;")).ColumnAt(0).StringValue();
    std::vector<KeyPairPtr> keys;
    DocumentStorage::Transactions(mDocument).Run([&] {
        // 2500 keys, each with a link to the folder "Many", are inserted in one transaction.
        for (int i = 0; i < 2500; ++i) {
            const QString uuid = QStringLiteral("key-%1").arg(i);
            Database().ExecuteSQL(QStringLiteral("INSERT INTO private_keys (key_uuid, pem) VALUES (?1, ?2);"),
                                  {uuid, pem});
            Database().ExecuteSQL(
                QStringLiteral("INSERT INTO private_key_folders (folder_uuid, key_uuid) VALUES (?1, ?2);"),
                {folder, uuid});
            keys.push_back(KeyPair::FromSaveData(uuid, QString(), QString(), pem));
        }
    });

    // A failure in the last chunk undoes the first ones too.
    Database().ExecuteSQL(QStringLiteral(
        "CREATE TEMP TRIGGER refuse BEFORE DELETE ON private_keys WHEN old.key_uuid = 'key-2499' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // The trigger aborts only the delete of 'key-2499'. The count staying at 2500 shows that the
    // earlier deletes of the same call were undone as well.
    EXPECT_THROW(mDocument.DeleteKeys(keys), DatabaseException);
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM private_keys;")), 2500);

    Database().ExecuteSQL(QStringLiteral("DROP TRIGGER refuse;"));
    mDocument.DeleteKeys(keys);
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM private_keys;")), 0);
    // Deleting the keys also removes every one of their 2500 folder links.
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM private_key_folders;")), 0);
}

TEST_F(DocumentFixture, TextsLongerThanAPatternCanHoldAreSearchedAndFiled) {
    // The text is 60004 characters long: "Ab", 60000 'x', then "Cd". The description wraps it as
    // "before …" + text + " after".
    const QString longText = QStringLiteral("Ab") + QString(60000, QLatin1Char('x')) + QStringLiteral("Cd");
    auto key = KeyOf(Pki().selfSigned);
    key->SetDescription(QStringLiteral("before ") + longText + QStringLiteral(" after"));
    mDocument.SaveKey(key);

    using Op = QueryMatch::Operators;
    const struct {
        Op op;
        QString text;
        bool found;
    } searches[] = {
        {Op::Contains, longText.toLower(), true},
        {Op::Contains, longText + QStringLiteral("!"), false},
        {Op::BeginsWith, QStringLiteral("BEFORE ") + longText, true},
        {Op::BeginsWith, longText, false},
        {Op::EndsWith, longText + QStringLiteral(" AFTER"), true},
        {Op::EndsWith, longText, false},
    };
    // Contains matches regardless of letter case but fails with an extra "!". BeginsWith needs the
    // "before " prefix, given here in capitals, and EndsWith needs " after".
    for (const auto& search : searches) {
        const auto found =
            mDocument.GetKeys(QString(), std::make_shared<QueryMatch>("description", search.op, search.text),
                              QStringLiteral("label"), true, 10, 0);
        EXPECT_EQ(found.size(), search.found ? 1u : 0u) << static_cast<int>(search.op);
    }

    // The "_" and "%" in "Leaf_%" must be taken as plain characters: the folder is listed under
    // exactly that name.
    const QString longPath = QStringLiteral("Top/") + longText + QStringLiteral("/Leaf_%");
    mDocument.AddToFolder(key, longPath);
    EXPECT_EQ(mDocument.GetKeys(QStringLiteral("Top"), nullptr, QStringLiteral("label"), true, 10, 0).size(),
              1u);
    // The whole path in capitals still finds the key.
    EXPECT_EQ(mDocument.GetKeys(longPath.toUpper(), nullptr, QStringLiteral("label"), true, 10, 0).size(),
              1u);
    EXPECT_EQ(mDocument.Folders(QStringLiteral("Top/") + longText, false),
              QStringList{QStringLiteral("Leaf_%")});
    // Renaming the long middle folder to "Short" takes its child with it, giving "Short/Leaf_%".
    EXPECT_TRUE(mDocument.RenameFolder(QStringLiteral("Top/") + longText, QStringLiteral("Short")));
    EXPECT_EQ(mDocument.Folders(QString(), true), QStringList{QStringLiteral("Short/Leaf_%")});
    mDocument.DeleteFolder(QStringLiteral("Short"));
    EXPECT_TRUE(mDocument.Folders(QString(), true).isEmpty());
    // Deleting "Short" removes the key's link as well as the folders.
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM private_key_folders;")), 0);
}

// Letter case of folder paths -----------------------------------------------------

TEST_F(DocumentFixture, FolderPathsFoldOnlyTheLettersTheDatabaseFolds) {
    auto key = KeyOf(Pki().selfSigned);
    mDocument.SaveKey(key);
    mDocument.AddToFolder(key, QStringLiteral("Über/Team"));
    // A-Z fold: the same folder, already holding the key.
    mDocument.AddToFolder(key, QStringLiteral("ÜBER/team"));
    EXPECT_EQ(mDocument.Folders(QString(), true), QStringList{QStringLiteral("Über/Team")});

    // Other letters do not fold, in the database or in the code: "über" is a
    // folder of its own, listed and filed into.
    mDocument.AddToFolder(key, QStringLiteral("über"));
    // Two top-level folders result, differing only in the case of Ü.
    EXPECT_THAT(mDocument.Folders(QString(), false),
                testing::UnorderedElementsAre(QStringLiteral("Über"), QStringLiteral("über")));
    // Stored paths end in a slash: the key is linked to "Über/Team/" and to "über/".
    EXPECT_EQ(LinkedPaths(QStringLiteral("private_key_folders"), QStringLiteral("key_uuid"), key->UUID()),
              (QStringList{QStringLiteral("Über/Team/"), QStringLiteral("über/")}));
    mDocument.RemoveFromFolder(key, QStringLiteral("Über/Team"));
    // "ÜBER" finds nothing once the key has left "Über/Team". "üBER" folds only BER, so it matches
    // "über" and finds the key.
    EXPECT_EQ(mDocument.GetKeys(QStringLiteral("ÜBER"), nullptr, QStringLiteral("label"), true, 10, 0).size(),
              0u);
    EXPECT_EQ(mDocument.GetKeys(QStringLiteral("üBER"), nullptr, QStringLiteral("label"), true, 10, 0).size(),
              1u);
    mDocument.DeleteFolder(QStringLiteral("über"));
    // Deleting "über" leaves "Über/Team" untouched.
    EXPECT_EQ(mDocument.Folders(QString(), true), QStringList{QStringLiteral("Über/Team")});
}

}  // namespace
