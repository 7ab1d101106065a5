#include "platform/core/FileWriting.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <utility>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/KeystoreLock.h"
#include "support/Files.h"
#include "support/QtPrinters.h"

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

// An exported file written through links goes where the system reads the
// name, and every link stays a link; the decoys stand where the names lead
// when read by their spelling, and are left alone. A name the system gives up
// on is refused, its links untouched.
struct LinkedExportCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // link, its target
    const char* named;                                       // the name written to
    const char* real;                                        // the file the system reaches; null: refused
};

const LinkedExportCase kLinkedExportCases[] = {
    {"ARelativeLinkInALinkedFolder",
     {{"a/dirlink", "../real_d"}, {"real_d/cert.pem", "../store/cert.pem"}},
     "a/dirlink/cert.pem",
     "store/cert.pem"},
    // "x/y" leads to "store/w", so "x/y/.." is "store", not "x", and the link
    // "cert.pem" found there is read in "store". Read by its spelling, the
    // name leads to the decoys in "x".
    {"DotDotAfterALinkedFolder",
     {{"x/y", "../store/w"}, {"store/cert.pem", "w/cert.pem"}},
     "x/y/../cert.pem",
     "store/w/cert.pem"},
    {"ALinkLoop", {{"loop-a", "loop-b"}, {"loop-b", "loop-a"}}, "loop-a", nullptr},
};

using testsupport::PrintTo;

class LinkedExports : public testing::TestWithParam<LinkedExportCase> {};

TEST_P(LinkedExports, AreWrittenWhereTheSystemReadsTheName) {
    QTemporaryDir folder;
    const QDir root(folder.path());
    for (const char* made : {"a", "real_d", "store/w", "x/w", "a/store"}) {
        ASSERT_TRUE(root.mkpath(QString::fromUtf8(made)));
    }
    for (const auto& [link, target] : GetParam().links) {
        ASSERT_EQ(::symlink(target, QFile::encodeName(root.filePath(QString::fromUtf8(link))).constData()),
                  0);
    }
    for (const char* decoy : {"a/store/cert.pem", "x/cert.pem", "x/w/cert.pem"}) {
        testsupport::WriteBytes(root.filePath(QString::fromUtf8(decoy)), "decoy");
    }
    const QString named = root.filePath(QString::fromUtf8(GetParam().named));

    if (GetParam().real == nullptr) {
        EXPECT_THROW(WriteWholeFile(named, "exported", FileAccess::OwnerOnly), IOException);
    } else {
        WriteWholeFile(named, "exported", FileAccess::OwnerOnly);
        EXPECT_EQ(testsupport::ReadBytes(root.filePath(QString::fromUtf8(GetParam().real))),
                  QByteArray("exported"));
    }
    for (const char* decoy : {"a/store/cert.pem", "x/cert.pem", "x/w/cert.pem"}) {
        EXPECT_EQ(testsupport::ReadBytes(root.filePath(QString::fromUtf8(decoy))), QByteArray("decoy"))
            << decoy;
    }
    for (const auto& [link, target] : GetParam().links) {
        EXPECT_TRUE(QFileInfo(root.filePath(QString::fromUtf8(link))).isSymLink()) << link;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedExports, testing::ValuesIn(kLinkedExportCases),
                         [](const testing::TestParamInfo<LinkedExportCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
