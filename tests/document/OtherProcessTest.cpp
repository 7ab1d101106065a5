// A keystore that another process has open: a small helper program opens it and
// writes to it while the test tries to open it and to save over it.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>

#include "document/Document.h"
#include "document/DocumentStorage.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileWriting.h"
#include "platform/core/Files.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "support/QtPrinters.h"

namespace {

QString HelperProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/dravon_keystore_helper");
}

QString OpenElsewhere(const QString& file) {
    return QStringLiteral(
               "\"%1\" is open in another copy of Dravon. Close it there, or work on it in that copy.")
        .arg(QFileInfo(file).fileName());
}

// Runs the helper to open the file in a process of its own; its exit code and
// what it said.
std::pair<int, QString> OpenInAnotherProcess(const QString& file, const QString& password) {
    QProcess process;
    process.start(HelperProgram(), {QStringLiteral("open"), file, password});
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitCode(),
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed()};
}

class OtherProcessTest : public testing::Test {
  protected:
    void SetUp() override {
        mPath =
            testsupport::MakeKeystore(mFolder.filePath(QStringLiteral("shared.drvn")), QStringLiteral("pw"));
        mHolder.setProgram(HelperProgram());
        mHolder.setArguments({QStringLiteral("hold"), mPath, QStringLiteral("pw")});
        mHolder.start();
        ASSERT_TRUE(mHolder.waitForReadyRead(30000)) << mHolder.readAllStandardError().toStdString();
        ASSERT_EQ(mHolder.readLine().trimmed(), QByteArray("open"));
    }

    void TearDown() override {
        mHolder.kill();
        mHolder.waitForFinished();
    }

    QTemporaryDir mFolder;
    QString mPath;
    QProcess mHolder;
};

// The other process holds the keystore by its name; this one comes by another
// name of the same file, which must not make it another keystore: SQLite names
// its journal after the name, so two processes would keep two journals of one
// database and corrupt it.
struct NameCase {
    const char* name;
    std::function<QString(const QString& file, const QString& folder)> make;
};

using testsupport::PrintTo;

class OtherProcessNames : public OtherProcessTest, public testing::WithParamInterface<NameCase> {};

TEST_P(OtherProcessNames, AnyNameOfTheFileIsRefusedWhileTheOtherHoldsItAndOpensWhenItDies) {
    const QString name = GetParam().make(mPath, mFolder.path());
    ASSERT_TRUE(QFileInfo::exists(name));
    try {
        Document document(name, QStringLiteral("pw"));
        FAIL() << "opened beside another writer";
    } catch (const IOException& error) {
        EXPECT_EQ(error.Message(), OpenElsewhere(name));
    }
    try {
        Document::CheckCanOpen(name);
        FAIL() << "no word of the other process";
    } catch (const IOException& error) {
        EXPECT_EQ(error.Message(), OpenElsewhere(name));
    }
    // Save As runs this check before it asks for a password.
    try {
        Document::CheckCanSaveTo(name);
        FAIL() << "no word of the other process before the password";
    } catch (const IOException& error) {
        EXPECT_EQ(error.Message(), OpenElsewhere(name));
    }

    mHolder.kill();
    ASSERT_TRUE(mHolder.waitForFinished());
    // The kernel dropped the dead process's lock, and what it wrote is there,
    // in one piece.
    Document document(name, QStringLiteral("pw"));
    EXPECT_FALSE(document.Folders(QStringLiteral("Held"), false).isEmpty());
    EXPECT_EQ(DocumentStorage::Connection(document)
                  .SelectSQL(QStringLiteral("PRAGMA integrity_check;"))
                  .ColumnAt(0)
                  .StringValue(),
              QStringLiteral("ok"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, OtherProcessNames,
    testing::Values(NameCase{"SameName", [](const QString& file, const QString&) { return file; }},
                    NameCase{"OtherSpelling",
                             [](const QString& file, const QString& folder) {
                                 return folder + QStringLiteral("/./") + QFileInfo(file).fileName();
                             }},
                    NameCase{"HardLink",
                             [](const QString& file, const QString& folder) {
                                 const QString link = folder + QStringLiteral("/hard.drvn");
                                 EXPECT_EQ(::link(QFile::encodeName(file).constData(),
                                                  QFile::encodeName(link).constData()),
                                           0);
                                 return link;
                             }},
                    NameCase{"SymbolicLink",
                             [](const QString& file, const QString& folder) {
                                 const QString link = folder + QStringLiteral("/symbolic.drvn");
                                 EXPECT_TRUE(QFile::link(file, link));
                                 return link;
                             }}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// A process that wrote by one name and was killed leaves its last writes in a
// journal named after that name. Whatever name of the file is opened next
// plays them in, wherever that name is, so that they are neither missed there
// nor played back later over what was written meanwhile.
class KilledWriterNames : public OtherProcessTest, public testing::WithParamInterface<NameCase> {};

TEST_P(KilledWriterNames, LeavesItsWritesToEveryNameAndNothingIsPlayedTwice) {
    const QString name = GetParam().make(mPath, mFolder.path());
    mHolder.kill();
    ASSERT_TRUE(mHolder.waitForFinished());
    ASSERT_TRUE(QFileInfo::exists(mPath + QStringLiteral("-wal"))) << "the writes wait in the journal";

    {
        Document other(name, QStringLiteral("pw"));
        EXPECT_FALSE(other.Folders(QStringLiteral("Held"), false).isEmpty());
        other.CreateFolder(QStringLiteral("Written later"));
    }
    Document document(mPath, QStringLiteral("pw"));
    EXPECT_FALSE(document.Folders(QStringLiteral("Held"), false).isEmpty());
    EXPECT_TRUE(document.Folders(QString(), false).contains(QStringLiteral("Written later")));
    EXPECT_EQ(DocumentStorage::Connection(document)
                  .SelectSQL(QStringLiteral("PRAGMA integrity_check;"))
                  .ColumnAt(0)
                  .StringValue(),
              QStringLiteral("ok"));
}

QString HardLinkIn(const QString& file, const QString& folder) {
    EXPECT_TRUE(QDir(folder).mkpath(QStringLiteral(".")));
    const QString link = folder + QStringLiteral("/link.drvn");
    EXPECT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);
    return link;
}

INSTANTIATE_TEST_SUITE_P(
    Names, KilledWriterNames,
    testing::Values(NameCase{"HardLinkBeside",
                             [](const QString& file, const QString& folder) {
                                 return HardLinkIn(file, folder);
                             }},
                    NameCase{"HardLinkInAnotherFolder",
                             [](const QString& file, const QString& folder) {
                                 return HardLinkIn(file, folder + QStringLiteral("/elsewhere"));
                             }},
                    NameCase{"SymbolicLinkInAnotherFolder",
                             [](const QString& file, const QString& folder) {
                                 QDir(folder).mkpath(QStringLiteral("elsewhere"));
                                 const QString link = folder + QStringLiteral("/elsewhere/symbolic.drvn");
                                 EXPECT_TRUE(QFile::link(file, link));
                                 return link;
                             }}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// The keystore holds `keys` keys and its file is whole.
void ExpectWholeWithKeys(Document& document, qint64 keys) {
    SQLiteDatabase& database = DocumentStorage::Connection(document);
    EXPECT_EQ(
        database.SelectSQL(QStringLiteral("SELECT count(*) FROM private_keys;")).ColumnAt(0).IntegerValue(),
        keys);
    EXPECT_EQ(database.SelectSQL(QStringLiteral("PRAGMA integrity_check;")).ColumnAt(0).StringValue(),
              QStringLiteral("ok"));
}

// A writer by a hard link was killed with its last keys in that name's journal,
// and the next opening by the first name was killed while it played that
// journal in: the pages the file had are written, the ones it grows by are
// not, and its first page gives it a length it does not have. Alone the file is
// malformed; with the journal that is still there it is whole, and it opens by
// the first name with every key.
class HalfPlayedJournal : public testing::TestWithParam<const char*> {};

TEST_P(HalfPlayedJournal, OfAnotherNameIsPlayedAgainAndTheFileOpensWhole) {
    constexpr int kKeys = 40;
    const QString password = QString::fromUtf8(GetParam());
    QTemporaryDir folder;
    const QString path = testsupport::MakeKeystore(folder.filePath(QStringLiteral("shared.drvn")), password);
    const QString link = folder.filePath(QStringLiteral("link.drvn"));
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    QProcess writer;
    writer.start(HelperProgram(), {QStringLiteral("fill-hold"), link, password, QString::number(kKeys)});
    ASSERT_TRUE(writer.waitForReadyRead(30000)) << writer.readAllStandardError().toStdString();
    ASSERT_EQ(writer.readLine().trimmed(), QByteArray("filled"));
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished());
    ASSERT_TRUE(QFileInfo::exists(link + QStringLiteral("-wal")));

    // The file with the journal played in, in a folder of its own.
    QTemporaryDir scratch;
    const QByteArray before = testsupport::ReadBytes(path);
    const QString played = scratch.filePath(QStringLiteral("played.drvn"));
    testsupport::WriteBytes(played, before);
    testsupport::WriteBytes(played + QStringLiteral("-wal"),
                            testsupport::ReadBytes(link + QStringLiteral("-wal")));
    {
        SQLiteDatabase database;
        database.SetDatabaseFile(played);
        database.SetEncryptionKey(SQLiteDatabase::KeyForPassword(password));
        database.Connect();
    }
    const QByteArray whole = testsupport::ReadBytes(played);
    ASSERT_GT(whole.size(), before.size()) << "the keys grow the file";
    const QByteArray halfWay = whole.left(before.size());
    testsupport::WriteBytes(path, halfWay);
    const QString alone = scratch.filePath(QStringLiteral("alone.drvn"));
    testsupport::WriteBytes(alone, halfWay);
    ASSERT_FALSE(testsupport::KeystoreOpensWith(alone, password)) << "the file alone is malformed";

    Document document(path, password);
    ExpectWholeWithKeys(document, kKeys);
    EXPECT_FALSE(QFileInfo::exists(link + QStringLiteral("-wal"))) << "played in once";
    EXPECT_EQ(testsupport::CopiesIn(folder.path()), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Keystores, HalfPlayedJournal, testing::Values("", "pw"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param == '\0' ? "Plain" : "Encrypted");
                         });

// A keystore whose name is as long as the engine takes, or whose folder's
// path is: a writer killed in it leaves a journal, and the next opening looks
// at a copy of the file first. The copy's name must fit wherever the keystore
// fits, or a keystore that opened before the crash would not open after it.
struct LongNameCase {
    const char* name;
    // The name the keystore is made and opened by, made in `folder`.
    std::function<QString(const QDir& folder)> make;
};

class LongNames : public testing::TestWithParam<LongNameCase> {};

TEST_P(LongNames, AKeystoreThatOpenedBeforeAKilledWriterOpensAfterIt) {
    constexpr int kKeys = 12;
    QTemporaryDir folder;
    const QString path = GetParam().make(QDir(folder.path()));
    testsupport::MakeKeystore(path, QStringLiteral("pw"));
    QProcess writer;
    writer.start(HelperProgram(),
                 {QStringLiteral("fill-hold"), path, QStringLiteral("pw"), QString::number(kKeys)});
    ASSERT_TRUE(writer.waitForReadyRead(30000)) << writer.readAllStandardError().toStdString();
    ASSERT_EQ(writer.readLine().trimmed(), QByteArray("filled"));
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished());
    ASSERT_TRUE(QFileInfo::exists(path + QStringLiteral("-wal"))) << "the writes wait in the journal";

    Document document(path, QStringLiteral("pw"));
    ExpectWholeWithKeys(document, kKeys);
    document.SetPassword(QStringLiteral("new"));
    EXPECT_EQ(testsupport::CopiesIn(QFileInfo(files::LinkedPath(path)).path()), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Keystores, LongNames,
    testing::Values(
        // 247 bytes, the longest name whose rollback journal still fits in a
        // folder entry; its copy's name is cut within a two-byte character.
        LongNameCase{"ANameAsLongAsTheEngineTakes",
                     [](const QDir& folder) {
                         return folder.filePath(QString(121, QChar(0xE9)) + QStringLiteral(".drvn"));
                     }},
        // 504 bytes, the longest path whose rollback journal the engine still
        // names.
        LongNameCase{"APathAsLongAsTheEngineTakes",
                     [](const QDir& folder) {
                         return testsupport::MakeDeepFolder(folder.path(), 504, 6) +
                                QStringLiteral("/k.drvn");
                     }},
        // A short name through a linked folder whose real path is longer than
        // the engine takes.
        LongNameCase{"AShortNameOfAFolderTooDeepForTheEngine",
                     [](const QDir& folder) {
                         const QString link = folder.filePath(QStringLiteral("short"));
                         EXPECT_TRUE(QFile::link(testsupport::MakeDeepFolder(folder.path(), 600, 6), link));
                         return link + QStringLiteral("/k.drvn");
                     }}),
    [](const testing::TestParamInfo<LongNameCase>& info) { return std::string(info.param.name); });

// A Save As to a new name that was killed half-way leaves its copy beside a
// file that never came to be, so no opening of that file would clear it: the
// next keystore opened or saved in the folder does, unless a running save
// still holds it.
TEST_F(OtherProcessTest, ASaveAsKilledHalfWayLeavesNoCopyOnceItsFolderIsUsedAgain) {
    mHolder.kill();
    ASSERT_TRUE(mHolder.waitForFinished());
    const QString target = mFolder.filePath(QStringLiteral("new name.drvn"));
    const auto copies = [this] {
        return QDir(mFolder.path())
            .entryList({QStringLiteral(".*.dravon-copy-??????")}, QDir::Files | QDir::Dirs | QDir::Hidden);
    };
    // Enough keys that the copy takes more than one step.
    const QString source = mFolder.filePath(QStringLiteral("source.drvn"));
    ASSERT_EQ(QProcess::execute(HelperProgram(),
                                {QStringLiteral("fill"), source, QString(), QStringLiteral("300")}),
              0);
    QProcess saver;
    saver.start(HelperProgram(), {QStringLiteral("stall-save"), source, QString(), target, QString()});
    ASSERT_TRUE(saver.waitForReadyRead(30000)) << saver.readAllStandardError().toStdString();
    ASSERT_EQ(saver.readLine().trimmed(), QByteArray("copying"));
    ASSERT_EQ(copies().size(), 1);

    // Another keystore of the folder, opened while the save runs: its copy stays.
    const QString other = testsupport::MakeKeystore(mFolder.filePath(QStringLiteral("other.drvn")));
    testsupport::OpenKeystore(other, QString());
    EXPECT_EQ(copies().size(), 1);

    saver.kill();
    ASSERT_TRUE(saver.waitForFinished());
    EXPECT_EQ(copies().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(target));

    testsupport::OpenKeystore(other, QString());
    EXPECT_EQ(copies(), QStringList());
    // Its journal went with it.
    EXPECT_EQ(testsupport::CopiesIn(mFolder.path()), QStringList());
}

// Through a link, the copy is written beside the file the link leads to; a
// removal of the password killed half-way leaves it unencrypted there, and the
// next opening through the link clears it from there.
TEST_F(OtherProcessTest, ACopyLeftThroughALinkIsClearedWhereItWasWritten) {
    mHolder.kill();
    ASSERT_TRUE(mHolder.waitForFinished());
    const QDir root(mFolder.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("real")) && root.mkpath(QStringLiteral("links")));
    const QString real = mFolder.filePath(QStringLiteral("real/keys.drvn"));
    const QString link = mFolder.filePath(QStringLiteral("links/keys.drvn"));
    ASSERT_TRUE(QFile::link(QStringLiteral("../real/keys.drvn"), link));
    const auto copies = [&root] { return testsupport::CopiesIn(root.filePath(QStringLiteral("real"))); };
    ASSERT_EQ(QProcess::execute(HelperProgram(),
                                {QStringLiteral("fill"), real, QStringLiteral("pw"), QStringLiteral("300")}),
              0);
    QProcess saver;
    saver.start(HelperProgram(), {QStringLiteral("stall-save"), link, QStringLiteral("pw"), link, QString()});
    ASSERT_TRUE(saver.waitForReadyRead(30000)) << saver.readAllStandardError().toStdString();
    ASSERT_EQ(saver.readLine().trimmed(), QByteArray("copying"));
    saver.kill();
    ASSERT_TRUE(saver.waitForFinished());
    ASSERT_FALSE(copies().isEmpty());

    auto document = testsupport::OpenKeystore(link, QStringLiteral("pw"));
    EXPECT_EQ(copies(), QStringList());
    EXPECT_EQ(document->GetKeys(QString(), nullptr, QStringLiteral("label"), true, -1, 0).size(), 300u);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST_F(OtherProcessTest, AnExportDoesNotReplaceIt) {
    EXPECT_THROW(WriteWholeFile(mPath, "-----BEGIN CERTIFICATE REQUEST-----", FileAccess::Default),
                 IOException);

    mHolder.kill();
    ASSERT_TRUE(mHolder.waitForFinished());
    auto document = testsupport::OpenKeystore(mPath, QStringLiteral("pw"));
    EXPECT_FALSE(document->Folders(QStringLiteral("Held"), false).isEmpty());
}

TEST_F(OtherProcessTest, SaveAsDoesNotReplaceIt) {
    Document mine;
    mine.CreateFolder(QStringLiteral("Mine"));
    EXPECT_THROW(mine.SaveTo(mPath, QString()), IOException);
    EXPECT_TRUE(mine.File().isEmpty());

    mHolder.kill();
    ASSERT_TRUE(mHolder.waitForFinished());
    auto document = testsupport::OpenKeystore(mPath, QStringLiteral("pw"));
    EXPECT_FALSE(document->Folders(QStringLiteral("Held"), false).isEmpty());
    EXPECT_TRUE(document->Folders(QStringLiteral("Mine"), false).isEmpty());
    // Nothing was left beside it.
    for (const QString& entry : QDir(mFolder.path()).entryList(QDir::Files | QDir::Hidden)) {
        EXPECT_TRUE(entry.startsWith(QStringLiteral("shared.drvn"))) << entry.toStdString();
    }
}

// A password change and Save As put a new file in the keystore's place; the
// document goes on with it, and other processes are kept from it as from the
// file before.
struct MoveCase {
    const char* name;
    // Moves the document onto a new file in the folder and returns that file.
    std::function<QString(Document& document, const QString& folder)> move;
};

class MovedKeystore : public testing::TestWithParam<MoveCase> {};

TEST_P(MovedKeystore, TheNewFileIsKeptFromOtherProcessesAndTheOldOneLetGo) {
    QTemporaryDir folder;
    const QString path = testsupport::MakeKeystore(folder.filePath(QStringLiteral("store.drvn")));
    auto document = testsupport::OpenKeystore(path, QString());

    const QString file = GetParam().move(*document, folder.path());
    ASSERT_EQ(document->File(), file);

    EXPECT_EQ(testsupport::LockHolder(file), QCoreApplication::applicationPid());
    const auto [exitCode, said] = OpenInAnotherProcess(file, QStringLiteral("new"));
    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(said, OpenElsewhere(file));
    if (file != path) {
        EXPECT_EQ(testsupport::LockHolder(path), 0);
        EXPECT_EQ(OpenInAnotherProcess(path, QString()).second, QStringLiteral("opened"));
    }

    document.reset();
    EXPECT_EQ(OpenInAnotherProcess(file, QStringLiteral("new")).second, QStringLiteral("opened"));
}

INSTANTIATE_TEST_SUITE_P(Moves, MovedKeystore,
                         testing::Values(MoveCase{"PasswordSet",
                                                  [](Document& document, const QString&) {
                                                      document.SetPassword(QStringLiteral("new"));
                                                      return document.File();
                                                  }},
                                         MoveCase{"SavedOverItsOwnFile",
                                                  [](Document& document, const QString&) {
                                                      document.SaveTo(document.File(), QStringLiteral("new"));
                                                      return document.File();
                                                  }},
                                         MoveCase{"SavedAsANewFile",
                                                  [](Document& document, const QString& folder) {
                                                      const QString target =
                                                          folder + QStringLiteral("/new.drvn");
                                                      document.SaveTo(target, QStringLiteral("new"));
                                                      return target;
                                                  }},
                                         MoveCase{"SavedOverAnotherFile",
                                                  [](Document& document, const QString& folder) {
                                                      const QString target = testsupport::MakeKeystore(
                                                          folder + QStringLiteral("/other.drvn"));
                                                      document.SaveTo(target, QStringLiteral("new"));
                                                      return target;
                                                  }}),
                         [](const testing::TestParamInfo<MoveCase>& info) {
                             return std::string(info.param.name);
                         });

// Earlier versions kept a lock file beside the keystore, which a kill at the
// wrong moment left empty, and an empty one was never taken as stale. The lock
// now lives with the open file in the kernel; no lock file left by anyone keeps
// a keystore shut, and opening it removes the file.
struct OldLockCase {
    const char* name;
    std::function<QByteArray()> content;
};

class OldLockFiles : public testing::TestWithParam<OldLockCase> {};

TEST_P(OldLockFiles, KeepNoOneOutAndGoWhenTheKeystoreOpens) {
    QTemporaryDir folder;
    const QString path =
        testsupport::MakeKeystore(folder.filePath(QStringLiteral("k.drvn")), QStringLiteral("pw"));
    const QString oldLock = folder.filePath(QStringLiteral(".k.drvn.lock"));
    testsupport::WriteBytes(oldLock, GetParam().content());

    auto document = testsupport::OpenKeystore(path, QStringLiteral("pw"));
    EXPECT_FALSE(QFileInfo::exists(oldLock));
    document.reset();
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("k.drvn")});
}

// What lies under the lock file's name and is no lock file of an earlier
// version stays when the keystore is made or opened: a keystore saved under
// that name, a file another process holds, a link.
struct NoOldLockCase {
    const char* name;
    // Makes the file under the name; what it returns is kept until the end.
    std::function<std::shared_ptr<QProcess>(const QString& name)> make;
};

class NoOldLocks : public testing::TestWithParam<NoOldLockCase> {};

TEST_P(NoOldLocks, StayWhenTheKeystoreOpens) {
    QTemporaryDir folder;
    const QString name = folder.filePath(QStringLiteral(".k.drvn.lock"));
    const std::shared_ptr<QProcess> holder = GetParam().make(name);
    const QByteArray bytes = testsupport::ReadBytes(name);
    const bool link = QFileInfo(name).isSymLink();

    // Made by a save, then opened.
    const QString path = testsupport::MakeKeystore(folder.filePath(QStringLiteral("k.drvn")));
    testsupport::OpenKeystore(path, QString());

    EXPECT_EQ(QFileInfo(name).isSymLink(), link);
    EXPECT_EQ(testsupport::ReadBytes(name), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NoOldLocks,
    testing::Values(NoOldLockCase{"AKeystore",
                                  [](const QString& name) {
                                      testsupport::MakeKeystore(name);
                                      return std::shared_ptr<QProcess>();
                                  }},
                    NoOldLockCase{"AFileAnotherProcessHolds",
                                  [](const QString& name) {
                                      testsupport::WriteBytes(name, "held");
                                      auto holder = std::make_shared<QProcess>();
                                      holder->start(QStringLiteral("flock"),
                                                    {QStringLiteral("-n"), name, QStringLiteral("-c"),
                                                     QStringLiteral("echo held; sleep 60")});
                                      EXPECT_TRUE(holder->waitForReadyRead(30000));
                                      return std::shared_ptr<QProcess>(holder.get(), [holder](QProcess*) {
                                          holder->kill();
                                          holder->waitForFinished();
                                      });
                                  }},
                    NoOldLockCase{"ALinkToASmallFile",
                                  [](const QString& name) {
                                      testsupport::WriteBytes(name + QStringLiteral("-target"), "small");
                                      EXPECT_TRUE(QFile::link(name + QStringLiteral("-target"), name));
                                      return std::shared_ptr<QProcess>();
                                  }}),
    [](const testing::TestParamInfo<NoOldLockCase>& info) { return std::string(info.param.name); });

// The process id of a program that has ended.
QByteArray DeadProcess() {
    QProcess process;
    process.start(HelperProgram(), {});
    EXPECT_TRUE(process.waitForStarted());
    const qint64 pid = process.processId();
    EXPECT_TRUE(process.waitForFinished());
    return QByteArray::number(pid);
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, OldLockFiles,
    testing::Values(OldLockCase{"Empty", [] { return QByteArray(); }},
                    OldLockCase{"OfADeadProcess",
                                [] {
                                    return DeadProcess() + "\ndravon\n" +
                                           QSysInfo::machineHostName().toUtf8() + "\n";
                                }},
                    OldLockCase{"Garbled", [] { return QByteArray("\x01\x02 not a lock", 14); }}),
    [](const testing::TestParamInfo<OldLockCase>& info) { return std::string(info.param.name); });

}  // namespace
