// The lock of an open keystore: one for a file, whatever name it is reached by,
// held by the connections on the file, and never in the way of SQLite's own
// record locks.
#include "platform/core/KeystoreLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <string>

#include "platform/core/Exceptions.h"
#include "platform/core/FileWriting.h"
#include "platform/core/Files.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/Files.h"
#include "support/QtPrinters.h"

namespace {

class KeystoreLockTest : public testing::Test {
  protected:
    void SetUp() override {
        mPath = mFolder.filePath(QStringLiteral("store.drvn"));
        SQLiteDatabase database;
        database.SetDatabaseFile(mPath);
        database.CreateDatabase();
        database.ExecuteSQL(QStringLiteral("PRAGMA journal_mode = WAL; CREATE TABLE t (v);"));
        const QString hard = mFolder.filePath(QStringLiteral("hard.drvn"));
        ASSERT_EQ(::link(QFile::encodeName(mPath).constData(), QFile::encodeName(hard).constData()), 0);
        const QString symbolic = mFolder.filePath(QStringLiteral("symbolic.drvn"));
        ASSERT_TRUE(QFile::link(mPath, symbolic));
        mNames = {mPath, hard, symbolic, mFolder.path() + QStringLiteral("/./store.drvn")};
    }

    QStringList Files() const {
        return QDir(mFolder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // The record locks this process holds on the file.
    int OwnRecordLocks() const {
        int count = 0;
        for (const auto& lock : testsupport::KernelLocks(mPath)) {
            count += lock.kind == "POSIX" && lock.pid == QCoreApplication::applicationPid() ? 1 : 0;
        }
        return count;
    }

    QTemporaryDir mFolder;
    QString mPath;
    QStringList mNames;
};

TEST_F(KeystoreLockTest, EveryNameOfAFileHasTheOneLockAndNoFileIsMadeForIt) {
    const QStringList files = Files();
    auto lock = KeystoreLock::Acquire(mPath);
    for (const QString& name : mNames) {
        EXPECT_EQ(KeystoreLock::Acquire(name), lock) << name.toStdString();
        EXPECT_TRUE(KeystoreLock::HeldAnywhere(name)) << name.toStdString();
        EXPECT_FALSE(KeystoreLock::HeldElsewhere(name)) << name.toStdString();
    }
    EXPECT_EQ(testsupport::LockHolder(mPath), QCoreApplication::applicationPid());
    EXPECT_EQ(Files(), files);

    lock.reset();
    EXPECT_EQ(testsupport::LockHolder(mPath), 0);
    for (const QString& name : mNames) {
        EXPECT_FALSE(KeystoreLock::HeldAnywhere(name)) << name.toStdString();
    }
}

TEST_F(KeystoreLockTest, TheConnectionsOnAFileHoldItsLockUntilTheLastHasClosed) {
    SQLiteDatabase first;
    first.SetDatabaseFile(mNames[0]);
    first.Connect();
    SQLiteDatabase second;
    second.SetDatabaseFile(mNames[1]);
    second.Connect();
    EXPECT_EQ(testsupport::LockHolder(mPath), QCoreApplication::applicationPid());

    first.Close();
    EXPECT_EQ(testsupport::LockHolder(mPath), QCoreApplication::applicationPid());
    second.Close();
    EXPECT_EQ(testsupport::LockHolder(mPath), 0);
}

// Closing any descriptor of a file drops every record lock the process holds
// on it, SQLite's included; asking about an open file must not do that.
TEST_F(KeystoreLockTest, AskingAboutAnOpenFileKeepsTheEnginesRecordLocks) {
    SQLiteDatabase database;
    database.SetDatabaseFile(mPath);
    database.Connect();
    database.ExecuteSQL(QStringLiteral("SELECT count(*) FROM t;"));
    ASSERT_GT(OwnRecordLocks(), 0) << "a connection in write-ahead mode holds a read lock between statements";

    for (const QString& name : mNames) {
        EXPECT_TRUE(KeystoreLock::HeldAnywhere(name));
        EXPECT_FALSE(KeystoreLock::HeldElsewhere(name));
        EXPECT_TRUE(KeystoreLock::Acquire(name));
        EXPECT_TRUE(files::SameFile(name, mPath));
        EXPECT_THROW(WriteWholeFile(name, "exported", FileAccess::Default), IOException);
        EXPECT_GT(OwnRecordLocks(), 0) << name.toStdString();
    }
}

// What cannot be locked is told for what it is: a folder or a FIFO under the
// name (never a permission the user lacks), a part of the folder path that is a
// file. Nothing is made for it.
struct UnlockableCase {
    const char* name;
    const char* file;  // in the test's folder, beside "store.drvn"
    const char* reason;
};

using testsupport::PrintTo;

class UnlockableName : public KeystoreLockTest, public testing::WithParamInterface<UnlockableCase> {};

TEST_P(UnlockableName, IsRefusedForWhatItIs) {
    ASSERT_TRUE(QDir(mFolder.path()).mkdir(QStringLiteral("folder.drvn")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(mFolder.filePath(QStringLiteral("fifo.drvn"))).constData(), 0600),
              0);
    const QString name = mFolder.filePath(QString::fromUtf8(GetParam().file));
    const QStringList before = Files();

    try {
        KeystoreLock::Acquire(name);
        ADD_FAILURE() << "locked";
    } catch (const IOException& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("The keystore \"%1\" cannot be opened: %2.")
                                       .arg(name, QString::fromUtf8(GetParam().reason)));
    }
    EXPECT_EQ(KeystoreLock::AcquireUnheld(name), nullptr);
    EXPECT_EQ(Files(), before);
}

INSTANTIATE_TEST_SUITE_P(Names, UnlockableName,
                         testing::Values(UnlockableCase{"AFolder", "folder.drvn", "it is a folder"},
                                         UnlockableCase{"AFifo", "fifo.drvn", "it is not a regular file"},
                                         UnlockableCase{"AFolderPartThatIsAFile", "store.drvn/k.drvn",
                                                        "a part of the folder path is a file"}),
                         [](const testing::TestParamInfo<UnlockableCase>& info) {
                             return std::string(info.param.name);
                         });

// A new file is made and locked only under a name nothing is at: a file there
// (the user's, with its bytes) is neither locked nor truncated, and a link
// there is not followed, also one that leads nowhere, where a file would
// otherwise be made at its target.
struct TakenNameCase {
    const char* name;
    const char* makes;  // what lies at the name: "file", "link to a file", "link leading nowhere"
};

class CreatingATakenName : public KeystoreLockTest, public testing::WithParamInterface<TakenNameCase> {};

TEST_P(CreatingATakenName, GivesNoLockAndLeavesEverythingAsItWas) {
    const QString name = mFolder.filePath(QStringLiteral("copy.drvn"));
    const QString notes = mFolder.filePath(QStringLiteral("notes.txt"));
    const QString nowhere = mFolder.filePath(QStringLiteral("nowhere.txt"));
    const QByteArray bytes("the user's notes\n");
    const std::string makes = GetParam().makes;
    if (makes == "file") {
        testsupport::WriteBytes(name, bytes);
    } else {
        testsupport::WriteBytes(notes, bytes);
        ASSERT_TRUE(QFile::link(makes == "link to a file" ? notes : nowhere, name));
    }
    const QStringList before = Files();

    EXPECT_EQ(KeystoreLock::CreateLocked(name), nullptr);
    EXPECT_EQ(testsupport::ReadBytes(makes == "file" ? name : notes), bytes);
    EXPECT_FALSE(QFileInfo::exists(nowhere));
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(testsupport::LockHolder(makes == "file" ? name : notes), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, CreatingATakenName,
                         testing::Values(TakenNameCase{"AFile", "file"},
                                         TakenNameCase{"ALinkToAFile", "link to a file"},
                                         TakenNameCase{"ALinkLeadingNowhere", "link leading nowhere"}),
                         [](const testing::TestParamInfo<TakenNameCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
