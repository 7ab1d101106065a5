// What lies at a keystore's side names ("-wal", "-shm", "-journal"): the
// engine takes whatever it finds there for the keystore's own journal or
// index, and plays it in, throws it away or writes through it. A file that
// plainly is not the keystore's refuses the opening, and nothing is changed;
// the engine's own side files, a killed writer's included, are played in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "document/DocumentStorage.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/FailingFileWork.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "support/QtPrinters.h"

namespace {

class SideFilesTest : public testing::Test {
  protected:
    void SetUp() override {
        mStore = testsupport::MakeKeystore(PathOf(QStringLiteral("store.drvn")));
        auto document = testsupport::OpenKeystore(mStore, QString());
        document->CreateFolder(QStringLiteral("Kept"));
    }

    QString PathOf(const QString& name) const { return mFolder.filePath(name); }

    // `act` is refused, by an `Exception`, with exactly `expected`.
    template <typename Exception = RuntimeException>
    static void ExpectRefused(const std::function<void()>& act, const QString& expected) {
        try {
            act();
            ADD_FAILURE() << "not refused";
        } catch (const Exception& error) {
            EXPECT_EQ(error.Message(), expected);
        }
    }

    // Once the file at the side name `lying` is moved out of the way, the
    // keystore opens whole.
    void ExpectOpensWholeOnceMovedAway(const QString& lying) const {
        ASSERT_EQ(::rename(QFile::encodeName(lying).constData(),
                           QFile::encodeName(PathOf(QStringLiteral("moved"))).constData()),
                  0);
        EXPECT_EQ(testsupport::OpenKeystore(mStore, QString())->Folders(QString(), true),
                  QStringList{QStringLiteral("Kept")});
    }

    // Every entry of the folder as it stands but those `left` out (files a
    // connection of this process has open, which are not read here): a link by
    // its target, a folder and other special files by their kind, a file by its
    // bytes.
    QMap<QString, QByteArray> Entries(const QStringList& left = {}) const {
        QMap<QString, QByteArray> entries;
        for (const QString& name :
             QDir(mFolder.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (left.contains(name)) {
                continue;
            }
            const QString path = PathOf(name);
            struct stat info {};
            ::lstat(QFile::encodeName(path).constData(), &info);
            if (S_ISLNK(info.st_mode)) {
                entries.insert(name, "link to " + QFile::encodeName(QFile::symLinkTarget(path)));
            } else if (S_ISDIR(info.st_mode)) {
                entries.insert(name, "folder");
            } else if (!S_ISREG(info.st_mode)) {
                entries.insert(name, "special file");
            } else {
                entries.insert(name, testsupport::ReadBytes(path));
            }
        }
        return entries;
    }

    QTemporaryDir mFolder;
    QString mStore;
};

// Side files ------------------------------------------------------------------

// What a writer that is killed leaves beside the keystore: its side files as
// they stand while `write` has run, put back after it closed.
void LeaveAsKilled(const QString& path, const QString& password,
                   const std::function<void(SQLiteDatabase&)>& write) {
    SQLiteDatabase writer;
    writer.SetDatabaseFile(path);
    writer.SetEncryptionKey(SQLiteDatabase::KeyForPassword(password));
    writer.Connect();
    write(writer);
    QMap<QString, QByteArray> open;
    open.insert(path, testsupport::ReadBytes(path));
    for (const files::SideName& side : files::kSideNames) {
        const QString name = path + QLatin1String(side.suffix);
        if (QFileInfo::exists(name)) {
            open.insert(name, testsupport::ReadBytes(name));
        }
    }
    writer.Close();
    for (auto file = open.constBegin(); file != open.constEnd(); ++file) {
        testsupport::WriteSideFile(file.key(), file.value());
    }
}

struct ForeignCase {
    const char* name;
    const char* side;  // the side name of `lying`: the keystore's own, or that of another name of it
    const char* what;
    std::function<void(const QString& folder, const QString& lying)> make;
    const char* reason;
};

void CopyKeystoreTo(const QString& folder, const QString& lying) {
    testsupport::WriteBytes(lying, testsupport::ReadBytes(testsupport::MakeKeystore(
                                       QDir(folder).filePath(QStringLiteral("copied.drvn")))));
}

// An encrypted keystore, by bytes that begin with no zero: the engine takes a
// rollback journal whose first byte is zero for none, and the salt at an
// encrypted file's start is random.
void CopyEncryptedKeystoreTo(const QString&, const QString& lying) {
    testsupport::WriteBytes(
        lying, testsupport::ReadBytes(testsupport::FixturePath(QStringLiteral("reference-encrypted.drvn"))));
}

void LinkToAKeystore(const QString& folder, const QString& lying) {
    const QString other = testsupport::MakeKeystore(QDir(folder).filePath(QStringLiteral("other.drvn")));
    ASSERT_TRUE(QFile::link(other, lying));
}

// A hard link "other name.drvn" of "store.drvn" whose write-ahead journal a
// killed writer left, and a text at `lying`, that name's index.
void KilledWriterUnderAnotherName(const QString& folder, const QString& lying) {
    const QString other = QDir(folder).filePath(QStringLiteral("other name.drvn"));
    ASSERT_EQ(::link(QFile::encodeName(QDir(folder).filePath(QStringLiteral("store.drvn"))).constData(),
                     QFile::encodeName(other).constData()),
              0);
    LeaveAsKilled(other, QString(), [](SQLiteDatabase& writer) {
        writer.ExecuteSQL(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"));
        writer.ExecuteSQL(QStringLiteral("INSERT INTO signing_requests (request_uuid) VALUES ('r');"));
    });
    ASSERT_TRUE(QFileInfo::exists(other + QStringLiteral("-wal")));
    testsupport::WriteBytes(lying, "notes\n");
}

const char kWal[] = "store.drvn-wal";
const char kShm[] = "store.drvn-shm";
const char kJournal[] = "store.drvn-journal";

const ForeignCase kForeignCases[] = {
    {"KeystoreCopiedToTheWriteAheadJournal", kWal, "write-ahead journal", CopyKeystoreTo,
     "it is a database of its own"},
    {"KeystoreCopiedToTheRollbackJournal", kJournal, "rollback journal", CopyKeystoreTo,
     "it is a database of its own"},
    {"KeystoreCopiedToTheIndex", kShm, "write-ahead journal's index", CopyKeystoreTo,
     "it is a database of its own"},
    {"EncryptedKeystoreCopiedToTheWriteAheadJournal", kWal, "write-ahead journal", CopyEncryptedKeystoreTo,
     "it is not one"},
    {"EncryptedKeystoreCopiedToTheRollbackJournal", kJournal, "rollback journal", CopyEncryptedKeystoreTo,
     "it is not one"},
    {"EncryptedKeystoreCopiedToTheIndex", kShm, "write-ahead journal's index", CopyEncryptedKeystoreTo,
     "it is not one"},
    {"TextAtTheWriteAheadJournal", kWal, "write-ahead journal",
     [](const QString&, const QString& lying) { testsupport::WriteBytes(lying, "notes\n"); },
     "it is not one"},
    {"LinkToAKeystoreAtTheWriteAheadJournal", kWal, "write-ahead journal", LinkToAKeystore,
     "it is a symbolic link, which would be written through"},
    {"LinkToAKeystoreAtTheRollbackJournal", kJournal, "rollback journal", LinkToAKeystore,
     "it is a symbolic link, which would be written through"},
    {"LinkLeadingNowhereAtTheIndex", kShm, "write-ahead journal's index",
     [](const QString&, const QString& lying) { ASSERT_TRUE(QFile::link(QStringLiteral("nowhere"), lying)); },
     "it is a symbolic link, which would be written through"},
    {"FolderAtTheRollbackJournal", kJournal, "rollback journal",
     [](const QString&, const QString& lying) { ASSERT_TRUE(QDir().mkdir(lying)); }, "it is a folder"},
    {"PipeAtTheWriteAheadJournal", kWal, "write-ahead journal",
     [](const QString&, const QString& lying) {
         ASSERT_EQ(::mkfifo(QFile::encodeName(lying).constData(), 0600), 0);
     },
     "it is not a regular file"},
    // The user's own files, but another name of a file elsewhere, or open to
    // others: what the engine wrote there could be read through them.
    {"SecondNameOfAFileElsewhereAtTheWriteAheadJournal", kWal, "write-ahead journal",
     [](const QString& folder, const QString& lying) {
         const QString elsewhere = QDir(folder).filePath(QStringLiteral("elsewhere"));
         testsupport::WriteSideFile(elsewhere, QByteArray());
         ASSERT_EQ(::link(QFile::encodeName(elsewhere).constData(), QFile::encodeName(lying).constData()), 0);
     },
     "it has other names as well (hard links), through which it can be reached"},
    {"EmptyJournalOpenToOthersAtTheWriteAheadJournal", kWal, "write-ahead journal",
     [](const QString&, const QString& lying) {
         testsupport::WriteBytes(lying, QByteArray());
         ASSERT_EQ(::chmod(QFile::encodeName(lying).constData(), 0644), 0);
     },
     "its permissions (0644) allow more than the keystore's (0600)"},
    // A second name of the keystore (a hard link beside it) whose journal the
    // opening would play in first.
    {"LinkAtTheJournalOfAnotherName", "other name.drvn-wal", "write-ahead journal",
     [](const QString& folder, const QString& lying) {
         ASSERT_EQ(
             ::link(QFile::encodeName(QDir(folder).filePath(QStringLiteral("store.drvn"))).constData(),
                    QFile::encodeName(QDir(folder).filePath(QStringLiteral("other name.drvn"))).constData()),
             0);
         LinkToAKeystore(folder, lying);
     },
     "it is a symbolic link, which would be written through"},
    // A second name of the keystore (a hard link beside it) whose write-ahead
    // journal a killed writer left, with a file of the user's at its index:
    // looked at before the lock is taken, so that the index is read.
    {"TextAtTheIndexOfAnotherNameWithAJournal", "other name.drvn-shm", "write-ahead journal's index",
     KilledWriterUnderAnotherName, "it is not one"},
};

using testsupport::PrintTo;

class ForeignSideFile : public SideFilesTest, public testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignSideFile, RefusesTheOpeningNamingItAndChangesNothing) {
    const QString lying = PathOf(QString::fromLatin1(GetParam().side));
    GetParam().make(mFolder.path(), lying);
    const QMap<QString, QByteArray> before = Entries();
    const QString expected =
        QStringLiteral(
            "The keystore \"%1\" cannot be opened: \"%2\" lies where the keystore's %3 goes, and %4. Nothing "
            "was changed. Move that file elsewhere (or remove it), then open "
            "the keystore again.")
            .arg(QDir::toNativeSeparators(mStore), QDir::toNativeSeparators(lying),
                 QLatin1String(GetParam().what), QLatin1String(GetParam().reason));

    // Every connection is refused, not only the document's.
    SQLiteDatabase database;
    database.SetDatabaseFile(mStore);
    ExpectRefused<IOException>([&] { database.Connect(); }, expected);
    EXPECT_FALSE(database.IsConnected());
    ExpectRefused<IOException>([&] { testsupport::OpenKeystore(mStore, QString()); }, expected);
    EXPECT_EQ(Entries(), before);

    ExpectOpensWholeOnceMovedAway(lying);
}

INSTANTIATE_TEST_SUITE_P(Files, ForeignSideFile, testing::ValuesIn(kForeignCases),
                         [](const testing::TestParamInfo<ForeignCase>& info) {
                             return std::string(info.param.name);
                         });

// The engine's own side files -------------------------------------------------------

struct OwnCase {
    const char* name;
    const char* password;
    std::function<void(const QString& path, const QString& password)> make;
    QStringList folders;  // what the keystore holds once opened
};

const OwnCase kOwnCases[] = {
    {"EmptyFilesAtEverySideName",
     "",
     [](const QString& path, const QString&) {
         for (const files::SideName& side : files::kSideNames) {
             testsupport::WriteSideFile(path + QLatin1String(side.suffix), QByteArray());
         }
     },
     {QStringLiteral("Kept")}},
    // The engine writes a rollback journal's header as zeros until it has
    // flushed the journal, and takes such a journal for none.
    {"RollbackJournalNotYetFlushed",
     "",
     [](const QString& path, const QString&) {
         testsupport::WriteSideFile(path + QLatin1String(files::kRollbackSuffix), QByteArray(1536, '\0'));
     },
     {QStringLiteral("Kept")}},
    {"JournalAndIndexOfAKilledWriterOfAnEncryptedKeystore",
     "pw",
     [](const QString& path, const QString& password) {
         LeaveAsKilled(path, password, [](SQLiteDatabase& writer) {
             writer.ExecuteSQL(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"));
             writer.ExecuteSQL(
                 QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES ('u', 'Journal/');"));
         });
     },
     {QStringLiteral("Journal"), QStringLiteral("Kept")}},
    // A writer killed in the middle of a transaction that spilled into the
    // file: its rollback journal takes the change back.
    {"RollbackJournalOfAKilledWriterOfAnEncryptedKeystore",
     "pw",
     [](const QString& path, const QString& password) {
         LeaveAsKilled(path, password, [](SQLiteDatabase& writer) {
             writer.ExecuteSQL(QStringLiteral("PRAGMA journal_mode = DELETE; PRAGMA cache_size = 1;"));
             writer.ExecuteSQL(QStringLiteral("BEGIN;"));
             for (int i = 0; i < 50; ++i) {
                 writer.ExecuteSQL(QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES (?1, ?2);"),
                                   {QStringLiteral("u%1").arg(i),
                                    QStringLiteral("Undone %1 %2/").arg(i).arg(QString(500, 'x'))});
             }
         });
         ASSERT_TRUE(testsupport::ReadBytes(path + QLatin1String(files::kRollbackSuffix))
                         .startsWith(QByteArray("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8)));
     },
     {QStringLiteral("Kept")}},
};

class OwnSideFiles : public SideFilesTest, public testing::WithParamInterface<OwnCase> {};

TEST_P(OwnSideFiles, AreTakenAndTheKeystoreOpensWhole) {
    const QString password = QString::fromUtf8(GetParam().password);
    if (!password.isEmpty()) {
        testsupport::OpenKeystore(mStore, QString())->SetPassword(password);
    }
    GetParam().make(mStore, password);
    auto document = testsupport::OpenKeystore(mStore, password);
    EXPECT_EQ(document->Folders(QString(), true), GetParam().folders);
    document->CreateFolder(QStringLiteral("Written"));
    document.reset();
    EXPECT_TRUE(testsupport::OpenKeystore(mStore, password)
                    ->Folders(QString(), true)
                    .contains(QStringLiteral("Written")));
}

INSTANTIATE_TEST_SUITE_P(Files, OwnSideFiles, testing::ValuesIn(kOwnCases),
                         [](const testing::TestParamInfo<OwnCase>& info) {
                             return std::string(info.param.name);
                         });

// Saves over an existing keystore -------------------------------------------

// Save As over an existing keystore, a save over the open keystore itself and a
// password change replace the file, and its side files go with it: only the
// engine's own may. Whatever the opening would refuse there is neither removed
// nor left for the new file to take: the save is refused in its own words
// before anything is written (Save As before the window asks for a password),
// and every file stays as it was.
enum class SaveAct { SaveAs, SaveOverItself, PasswordChange };

struct SaveOverCase {
    std::string name;
    SaveAct act;
    QString side;  // the file name of what lies there
    QString what;
    std::function<void(const QString& folder, const QString& lying)> make;
    QString reason;
};

void PrintTo(const SaveOverCase& c, std::ostream* out) {
    *out << c.name;
}

struct LyingKind {
    const char* name;
    std::function<void(const QString& folder, const QString& lying)> make;
    const char* reason;
};

const LyingKind kLyingKeystore{"Keystore", CopyKeystoreTo, "it is a database of its own"};
const LyingKind kLyingEncryptedKeystore{"EncryptedKeystore", CopyEncryptedKeystoreTo, "it is not one"};
const LyingKind kLyingText{
    "TextFile", [](const QString&, const QString& lying) { testsupport::WriteBytes(lying, "notes\n"); },
    "it is not one"};

const LyingKind kLyingKinds[] = {
    kLyingKeystore,
    kLyingEncryptedKeystore,
    {"OtherProgramsDatabase",
     [](const QString& folder, const QString& lying) {
         testsupport::WriteBytes(lying,
                                 testsupport::ReadBytes(testsupport::MakeOtherProgramsDatabase(
                                     QDir(folder).filePath(QStringLiteral("notes.db")),
                                     QStringLiteral("CREATE TABLE notes (line TEXT); INSERT INTO notes "
                                                    "VALUES ('kept');"))));
     },
     "it is a database of its own"},
    kLyingText,
    {"LinkToAKeystore", LinkToAKeystore, "it is a symbolic link, which would be written through"},
    {"Fifo",
     [](const QString&, const QString& lying) {
         ASSERT_EQ(::mkfifo(QFile::encodeName(lying).constData(), 0600), 0);
     },
     "it is not a regular file"},
    {"Folder", [](const QString&, const QString& lying) { ASSERT_TRUE(QDir().mkdir(lying)); },
     "it is a folder"},
};

struct SideKind {
    const char* name;
    const char* suffix;
    const char* what;
};

const SideKind kWriteAheadSide{"TheWriteAheadJournal", "-wal", "write-ahead journal"};
const SideKind kIndexSide{"TheIndex", "-shm", "write-ahead journal's index"};
const SideKind kRollbackSide{"TheRollbackJournal", "-journal", "rollback journal"};

std::vector<SaveOverCase> SaveOverCases() {
    std::vector<SaveOverCase> cases;
    for (const SideKind& side : {kWriteAheadSide, kIndexSide, kRollbackSide}) {
        for (const LyingKind& kind : kLyingKinds) {
            cases.push_back({std::string("SaveAs_") + kind.name + "At" + side.name, SaveAct::SaveAs,
                             QStringLiteral("store.drvn") + QLatin1String(side.suffix),
                             QLatin1String(side.what), kind.make, QLatin1String(kind.reason)});
        }
    }
    // The open keystore's rollback journal, which the engine never uses in
    // write-ahead mode.
    for (const LyingKind& kind : {kLyingKeystore, kLyingEncryptedKeystore, kLyingText}) {
        for (const auto& [act, name] : {std::pair{SaveAct::PasswordChange, "PasswordChange_"},
                                        std::pair{SaveAct::SaveOverItself, "SaveOverItself_"}}) {
            cases.push_back({std::string(name) + kind.name + "AtTheOpenKeystoresRollbackJournal", act,
                             QStringLiteral("store.drvn-journal"), QLatin1String(kRollbackSide.what),
                             kind.make, QLatin1String(kind.reason)});
        }
    }
    // As opening would take it: the index of another name of the file whose
    // journal opening plays in.
    cases.push_back({"SaveAs_TextFileAtTheIndexOfAnotherNameWithAJournal", SaveAct::SaveAs,
                     QStringLiteral("other name.drvn-shm"), QLatin1String(kIndexSide.what),
                     KilledWriterUnderAnotherName, QStringLiteral("it is not one")});
    return cases;
}

class SaveOverSideFile : public SideFilesTest, public testing::WithParamInterface<SaveOverCase> {};

// The real file work, counting the steps of writing a copy: a refusal before
// anything is written takes none.
class CopySteps : public files::FileWork {
  public:
    bool ContinueCopy(const QString& path) override {
        ++steps;
        return FileWork::ContinueCopy(path);
    }
    int Sync(const QString& path) override {
        ++steps;
        return FileWork::Sync(path);
    }
    void Made(const QString& path) override {
        ++steps;
        FileWork::Made(path);
    }
    int steps = 0;
};

TEST_P(SaveOverSideFile, IsRefusedBeforeAnythingIsWrittenAndEveryFileStays) {
    const SaveOverCase& c = GetParam();
    const QString lying = PathOf(c.side);
    const QString why = QStringLiteral("\"%1\" lies where its %2 goes, and %3.")
                            .arg(QDir::toNativeSeparators(lying), c.what, c.reason);
    const QString saveRefusal =
        QStringLiteral(
            "The keystore cannot be saved as \"store.drvn\": %1 Move that file elsewhere (or remove "
            "it), or choose another name.")
            .arg(why);
    auto copySteps = std::make_shared<CopySteps>();
    std::unique_ptr<testsupport::FailingFileWorkScope> scope;
    if (c.act == SaveAct::SaveAs) {
        c.make(mFolder.path(), lying);
        const QMap<QString, QByteArray> before = Entries();
        Document document;
        document.CreateFolder(QStringLiteral("Mine"));
        // The check the window runs before it asks for a password, and the save.
        scope = std::make_unique<testsupport::FailingFileWorkScope>(copySteps);
        ExpectRefused([&] { Document::CheckCanSaveTo(mStore); }, saveRefusal);
        ExpectRefused([&] { document.SaveTo(mStore, QStringLiteral("pw")); }, saveRefusal);
        EXPECT_EQ(Entries(), before);
        EXPECT_TRUE(document.File().isEmpty());
        EXPECT_EQ(document.Folders(QString(), true), QStringList{QStringLiteral("Mine")});
    } else {
        // The keystore's own file is read only while nothing has it open.
        const QByteArray store = testsupport::ReadBytes(mStore);
        auto document = testsupport::OpenKeystore(mStore, QString());
        c.make(mFolder.path(), lying);
        const QStringList open{QStringLiteral("store.drvn"), QStringLiteral("store.drvn-wal"),
                               QStringLiteral("store.drvn-shm")};
        QMap<QString, QByteArray> before = Entries(open);
        scope = std::make_unique<testsupport::FailingFileWorkScope>(copySteps);
        if (c.act == SaveAct::PasswordChange) {
            ExpectRefused(
                [&] { document->SetPassword(QStringLiteral("pw")); },
                QStringLiteral("The password could not be changed: \"%1\" was not replaced: %2 Move "
                               "that file elsewhere (or remove it), then try again.")
                    .arg(QDir::toNativeSeparators(mStore), why));
        } else {
            ExpectRefused([&] { document->SaveTo(mStore, QStringLiteral("pw")); }, saveRefusal);
        }
        // The document goes on with its file as it was.
        EXPECT_EQ(Entries(open), before);
        EXPECT_EQ(document->File(), mStore);
        EXPECT_FALSE(document->HasPassword());
        EXPECT_EQ(document->Folders(QString(), true), QStringList{QStringLiteral("Kept")});
        document.reset();
        before.insert(QStringLiteral("store.drvn"), store);
        EXPECT_EQ(Entries(), before);
    }
    scope.reset();
    EXPECT_EQ(copySteps->steps, 0) << "a copy was written before the refusal";

    // Under no password: nothing was changed.
    ExpectOpensWholeOnceMovedAway(lying);
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveOverSideFile, testing::ValuesIn(SaveOverCases()),
                         [](const testing::TestParamInfo<SaveOverCase>& info) { return info.param.name; });

// A file put at the open keystore's index while it is open (moved over the
// engine's own, as a copy by hand does) is not the engine's, whatever it
// holds: the engine does not have it open. The next save over the keystore's
// own file leaves it where it is, byte for byte, and is refused naming it
// before the copy is written (a password change before the password is asked
// for); the keystore goes on as it was, and closing it leaves that file too.
const char kPasswordChange[] = "The password could not be changed: %1";

struct IndexPutWhileOpenCase {
    std::string name;
    LyingKind lying;
    const char* password;  // the keystore's before the save
    std::function<void(Document&, const QString& store)> save;
    const char* refusal;  // %1: the refusal of the save itself
};

void PrintTo(const IndexPutWhileOpenCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<IndexPutWhileOpenCase> IndexPutWhileOpenCases() {
    struct Save {
        const char* name;
        const char* password;
        std::function<void(Document&, const QString& store)> save;
        const char* refusal;
    };
    const Save saves[] = {
        {"PasswordSet", "",
         [](Document& document, const QString&) { document.SetPassword(QStringLiteral("pw")); },
         kPasswordChange},
        {"PasswordChanged", "old",
         [](Document& document, const QString&) { document.SetPassword(QStringLiteral("pw")); },
         kPasswordChange},
        {"PasswordRemoved", "old",
         [](Document& document, const QString&) { document.SetPassword(QString()); }, kPasswordChange},
        {"SavedOverItselfUnderAPassword", "",
         [](Document& document, const QString& store) { document.SaveTo(store, QStringLiteral("pw")); },
         "%1"},
        {"SavedOverItselfWithoutOne", "old",
         [](Document& document, const QString& store) { document.SaveTo(store, QString()); }, "%1"},
    };
    std::vector<IndexPutWhileOpenCase> cases;
    for (const LyingKind& kind : {kLyingKinds[0], kLyingKinds[1], kLyingKinds[2], kLyingKinds[3]}) {
        for (const Save& save : saves) {
            cases.push_back(
                {std::string(kind.name) + "_" + save.name, kind, save.password, save.save, save.refusal});
        }
    }
    return cases;
}

class IndexPutWhileOpen : public SideFilesTest, public testing::WithParamInterface<IndexPutWhileOpenCase> {};

TEST_P(IndexPutWhileOpen, StaysAndTheSaveIsRefusedNamingIt) {
    const IndexPutWhileOpenCase& c = GetParam();
    const QString password = QString::fromUtf8(c.password);
    if (!password.isEmpty()) {
        testsupport::OpenKeystore(mStore, QString())->SetPassword(password);
    }
    auto document = testsupport::OpenKeystore(mStore, password);
    const QString index = PathOf(QStringLiteral("store.drvn-shm"));
    ASSERT_TRUE(QFileInfo::exists(index));
    const QString incoming = PathOf(QStringLiteral("incoming"));
    c.lying.make(mFolder.path(), incoming);
    ASSERT_FALSE(HasFatalFailure());
    // Owner-only, as the engine's own index is: only what the engine has open
    // tells it from the keystore's.
    ASSERT_EQ(::chmod(QFile::encodeName(incoming).constData(), 0600), 0);
    const QByteArray lying = testsupport::ReadBytes(incoming);
    ASSERT_EQ(::rename(QFile::encodeName(incoming).constData(), QFile::encodeName(index).constData()), 0);

    auto copySteps = std::make_shared<CopySteps>();
    auto scope = std::make_unique<testsupport::FailingFileWorkScope>(copySteps);
    if (std::string(c.refusal) == kPasswordChange) {
        // The check the window runs before it asks for the password.
        ExpectRefused([&] { document->CheckCanChangePassword(); },
                      QStringLiteral("The password cannot be changed: \"%1\" lies where the keystore's "
                                     "write-ahead journal's index goes, and it is not the one the keystore "
                                     "has open, and changing the password would remove it. Move that file "
                                     "elsewhere (or remove it), then try again.")
                          .arg(QDir::toNativeSeparators(index)));
    }
    ExpectRefused([&] { c.save(*document, mStore); },
                  QString::fromUtf8(c.refusal).arg(
                      QStringLiteral("\"%1\" was not replaced: \"%2\" lies where its write-ahead "
                                     "journal's index goes, and it is not the one the keystore has "
                                     "open. Move that file elsewhere (or remove it), then try again.")
                          .arg(QDir::toNativeSeparators(mStore), QDir::toNativeSeparators(index))));
    scope.reset();
    EXPECT_EQ(copySteps->steps, 0) << "a copy was written before the refusal";
    EXPECT_EQ(testsupport::ReadBytes(index), lying);
    EXPECT_EQ(document->HasPassword(), !password.isEmpty());
    document->CreateFolder(QStringLiteral("After"));
    document.reset();
    EXPECT_EQ(testsupport::ReadBytes(index), lying);
    EXPECT_EQ(testsupport::CopiesIn(mFolder.path()), QStringList());

    ASSERT_TRUE(QFile::remove(index));
    EXPECT_EQ(testsupport::OpenKeystore(mStore, password)->Folders(QString(), true),
              (QStringList{QStringLiteral("After"), QStringLiteral("Kept")}));
}

INSTANTIATE_TEST_SUITE_P(Saves, IndexPutWhileOpen, testing::ValuesIn(IndexPutWhileOpenCases()),
                         [](const testing::TestParamInfo<IndexPutWhileOpenCase>& info) {
                             return info.param.name;
                         });

// A file put at the index as the keystore closes (moved over the engine's
// own, whose journal the closing has just removed), or before (while it was
// open): the closing removes only the index the engine had open, a password
// change is refused naming that file, and the keystore is not opened again
// over it (the engine would take it for its index and write it).
class MovingOverTheIndex : public files::FileWork {
  public:
    MovingOverTheIndex(QString incoming, QString index)
        : mIncoming(std::move(incoming)), mIndex(std::move(index)) {}
    bool Remove(int folder, const QString& name) override {
        const bool removed = FileWork::Remove(folder, name);
        if (!mMoved && name.endsWith(QStringLiteral("store.drvn-wal"))) {
            mMoved = MoveOver(mIncoming, mIndex);
        }
        return removed;
    }
    static bool MoveOver(const QString& from, const QString& to) {
        return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    }
    bool mMoved = false;

  private:
    QString mIncoming;
    QString mIndex;
};

struct IndexAtClosingCase {
    const char* name;
    bool whileOpen;       // moved over the index before the act, else as the closing removes the journal
    bool passwordChange;  // else the keystore is closed
};

const IndexAtClosingCase kIndexAtClosingCases[] = {
    {"MovedOverItWhileOpenThenClosed", true, false},
    {"MovedOverItAsTheClosingRemovesTheJournal", false, false},
    {"MovedOverItAsAPasswordChangeClosesTheKeystore", false, true},
};

class IndexAtClosing : public SideFilesTest, public testing::WithParamInterface<IndexAtClosingCase> {};

TEST_P(IndexAtClosing, StaysAndIsNeverTakenForTheEnginesOwn) {
    const IndexAtClosingCase& c = GetParam();
    auto document = testsupport::OpenKeystore(mStore, QString());
    const QString index = PathOf(QStringLiteral("store.drvn-shm"));
    const QString incoming = PathOf(QStringLiteral("incoming"));
    const QByteArray notes("notes of someone else's\n");
    testsupport::WriteSideFile(incoming, notes);
    auto work = std::make_shared<MovingOverTheIndex>(incoming, index);
    if (c.whileOpen) {
        ASSERT_TRUE(MovingOverTheIndex::MoveOver(incoming, index));
    }
    {
        testsupport::FailingFileWorkScope scope(work);
        if (c.passwordChange) {
            ExpectRefused(
                [&] { document->SetPassword(QStringLiteral("pw")); },
                QStringLiteral("The password could not be changed: \"%1\" was not replaced: \"%2\" lies "
                               "where its write-ahead journal's index goes, and it is not the one the "
                               "keystore had open. Move that file elsewhere (or remove it), then try "
                               "again. The keystore, unchanged, is not opened again while that file "
                               "lies there.")
                    .arg(QDir::toNativeSeparators(mStore), QDir::toNativeSeparators(index)));
        }
        document.reset();
    }
    EXPECT_NE(work->mMoved, c.whileOpen);
    EXPECT_EQ(testsupport::ReadBytes(index), notes);
    EXPECT_EQ(testsupport::CopiesIn(mFolder.path()), QStringList());
    ASSERT_TRUE(QFile::remove(index));
    EXPECT_EQ(testsupport::OpenKeystore(mStore, QString())->Folders(QString(), true),
              QStringList{QStringLiteral("Kept")});
}

INSTANTIATE_TEST_SUITE_P(Files, IndexAtClosing, testing::ValuesIn(kIndexAtClosingCases),
                         [](const testing::TestParamInfo<IndexAtClosingCase>& info) {
                             return std::string(info.param.name);
                         });

// A file put at a side name of the open keystore while a password change
// writes its copy (after the change's first look): the look before the
// keystore is closed finds it, the change is refused naming it, and the
// keystore goes on open, as it was.
class ArrivingAtTheCopysFlush : public files::FileWork {
  public:
    explicit ArrivingAtTheCopysFlush(std::function<bool()> arrive) : mArrive(std::move(arrive)) {}
    int Sync(const QString& path) override {
        if (!mArrived) {
            mArrived = mArrive();
        }
        return FileWork::Sync(path);
    }
    bool mArrived = false;

  private:
    std::function<bool()> mArrive;
};

struct ArrivingCase {
    const char* name;
    const char* side;
    const char* what;
    const char* reason;
};

const ArrivingCase kArrivingCases[] = {
    {"TextMovedOverTheIndex", kShm, "write-ahead journal's index", "it is not the one the keystore has open"},
    {"TextAtTheRollbackJournal", kJournal, "rollback journal", "it is not one"},
};

class ArrivesWhileTheCopyIsWritten : public SideFilesTest,
                                     public testing::WithParamInterface<ArrivingCase> {};

TEST_P(ArrivesWhileTheCopyIsWritten, IsFoundBeforeTheKeystoreIsClosed) {
    const ArrivingCase& c = GetParam();
    auto document = testsupport::OpenKeystore(mStore, QString());
    const QString lying = PathOf(QLatin1String(c.side));
    const QString incoming = PathOf(QStringLiteral("incoming"));
    const QByteArray notes("notes of someone else's\n");
    testsupport::WriteSideFile(incoming, notes);
    auto work = std::make_shared<ArrivingAtTheCopysFlush>([&] {
        return ::rename(QFile::encodeName(incoming).constData(), QFile::encodeName(lying).constData()) == 0;
    });
    {
        testsupport::FailingFileWorkScope scope(work);
        ExpectRefused(
            [&] { document->SetPassword(QStringLiteral("pw")); },
            QStringLiteral("The password could not be changed: \"%1\" was not replaced: \"%2\" lies "
                           "where its %3 goes, and %4. Move that file elsewhere (or remove it), then "
                           "try again.")
                .arg(QDir::toNativeSeparators(mStore), QDir::toNativeSeparators(lying), QLatin1String(c.what),
                     QLatin1String(c.reason)));
    }
    ASSERT_TRUE(work->mArrived);
    EXPECT_FALSE(document->HasPassword());
    document->CreateFolder(QStringLiteral("After"));
    document.reset();
    EXPECT_EQ(testsupport::ReadBytes(lying), notes);
    EXPECT_EQ(testsupport::CopiesIn(mFolder.path()), QStringList());
    ASSERT_TRUE(QFile::remove(lying));
    EXPECT_EQ(testsupport::OpenKeystore(mStore, QString())->Folders(QString(), true),
              (QStringList{QStringLiteral("After"), QStringLiteral("Kept")}));
}

INSTANTIATE_TEST_SUITE_P(Files, ArrivesWhileTheCopyIsWritten, testing::ValuesIn(kArrivingCases),
                         [](const testing::TestParamInfo<ArrivingCase>& info) {
                             return std::string(info.param.name);
                         });

// What a killed writer of the replaced keystore left at its side names is the
// engine's own, and goes with it.
TEST_F(SideFilesTest, ASaveOverAKeystoreTakesTheSideFilesAKilledWriterLeft) {
    LeaveAsKilled(mStore, QString(), [](SQLiteDatabase& writer) {
        writer.ExecuteSQL(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"));
        writer.ExecuteSQL(
            QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES ('u', 'Journal/');"));
    });
    ASSERT_TRUE(QFileInfo::exists(mStore + QStringLiteral("-wal")));
    ASSERT_TRUE(QFileInfo::exists(mStore + QStringLiteral("-shm")));
    auto document = std::make_unique<Document>();
    document->CreateFolder(QStringLiteral("Mine"));

    document->SaveTo(mStore, QStringLiteral("pw"));

    EXPECT_EQ(document->File(), mStore);
    document->CreateFolder(QStringLiteral("After"));
    document.reset();
    EXPECT_EQ(Entries().keys(), QStringList{QStringLiteral("store.drvn")});
    EXPECT_EQ(testsupport::OpenKeystore(mStore, QStringLiteral("pw"))->Folders(QString(), true),
              (QStringList{QStringLiteral("After"), QStringLiteral("Mine")}));
}

}  // namespace
