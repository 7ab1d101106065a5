#include "platform/core/FileWriting.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/core/Exceptions.h"
#include "platform/core/KeystoreLock.h"
#include "support/Files.h"

namespace {

TEST(FileWritingTest, OwnerOnlyAlsoWhenReplacingAReadableFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("key.pem"));
    testsupport::WriteBytes(path, "old content");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);

    WriteWholeFile(path, "secret", FileAccess::OwnerOnly);
    EXPECT_EQ(testsupport::ReadBytes(path), QByteArray("secret"));
    EXPECT_EQ(testsupport::FileMode(path), 0600);
    // Nothing is left beside it.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("key.pem")});
}

TEST(FileWritingTest, APathThatTakesNoFileThrows) {
    QTemporaryDir folder;
    EXPECT_THROW(
        WriteWholeFile(folder.filePath(QStringLiteral("missing/cert.pem")), "x", FileAccess::Default),
        IOException);
    // A folder standing where the file should go stays a folder.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("taken")));
    EXPECT_THROW(WriteWholeFile(folder.filePath(QStringLiteral("taken")), "x", FileAccess::OwnerOnly),
                 IOException);
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("taken"))).isDir());
}

TEST(FileWritingTest, AnOpenKeystoresFileIsNeverReplaced) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("open.drvn"));
    testsupport::WriteBytes(path, "keystore");
    {
        const auto lock = KeystoreLock::Acquire(path);
        EXPECT_THROW(WriteWholeFile(path, "exported", FileAccess::Default), IOException);
        // Another spelling of the same file is the same file.
        EXPECT_THROW(
            WriteWholeFile(folder.filePath(QStringLiteral("./open.drvn")), "x", FileAccess::OwnerOnly),
            IOException);
        EXPECT_EQ(testsupport::ReadBytes(path), QByteArray("keystore"));
    }
    // Closed, it is a file like any other.
    WriteWholeFile(path, "exported", FileAccess::Default);
    EXPECT_EQ(testsupport::ReadBytes(path), QByteArray("exported"));
}

}  // namespace
