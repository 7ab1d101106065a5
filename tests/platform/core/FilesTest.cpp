#include "platform/core/Files.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/Files.h"
#include "support/QtPrinters.h"

namespace {

// Names of one file are told apart from names of two files by the file itself,
// and names of a file not there yet by where the system reads them to lead.
struct SameFileCase {
    const char* name;
    const char* other;  // beside "a.drvn" in one folder; "!" makes it a hard link, "@" a symbolic link
    bool same;
    const char* one = "a.drvn";  // the name compared with `other`; only "a.drvn" exists
};

const SameFileCase kSameFileCases[] = {
    {"SameName", "a.drvn", true},
    {"OtherSpelling", "./sub/../a.drvn", true},
    // The system reads ".." where the link leads: into "sub", and out of it
    // again.
    {"BackOutOfALinkedFolder", "linked/../../a.drvn", true},
    // The same for a file not there yet, which no device and inode tell: only
    // where the names lead. Read by its spelling, "linked/.." is the folder.
    {"AMissingFileBackOutOfALinkedFolder", "linked/../../c.drvn", true, "c.drvn"},
    {"AMissingFileInTheLinkedFoldersParent", "linked/../c.drvn", true, "sub/c.drvn"},
    {"AMissingFileNotWhereTheSpellingLeads", "linked/../c.drvn", false, "c.drvn"},
    {"ThroughAMissingFolder", "./missing/../a.drvn", false},
    {"ALinkLoop", "loop", false},
    {"HardLink", "!hard.drvn", true},
    {"SymbolicLink", "@symbolic.drvn", true},
    {"AnotherFileAlike", "b.drvn", false},
    {"AMissingFile", "c.drvn", false},
};

using testsupport::PrintTo;

class SameFileTest : public testing::TestWithParam<SameFileCase> {};

TEST_P(SameFileTest, ComparesTheFileNotItsName) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("a.drvn"));
    testsupport::WriteBytes(file, "keystore");
    testsupport::WriteBytes(folder.filePath(QStringLiteral("b.drvn")), "keystore");
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("sub/deeper")));
    ASSERT_TRUE(QFile::link(QStringLiteral("sub/deeper"), folder.filePath(QStringLiteral("linked"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("loop"), folder.filePath(QStringLiteral("loop"))));
    QString other = QString::fromUtf8(GetParam().other);
    if (other.startsWith(QLatin1Char('!'))) {
        other = folder.filePath(other.mid(1));
        ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()), 0);
    } else if (other.startsWith(QLatin1Char('@'))) {
        other = folder.filePath(other.mid(1));
        ASSERT_TRUE(QFile::link(file, other));
    } else {
        other = folder.path() + QLatin1Char('/') + other;
    }
    const QString one = folder.path() + QLatin1Char('/') + QString::fromUtf8(GetParam().one);
    EXPECT_EQ(files::SameFile(one, other), GetParam().same);
    EXPECT_EQ(files::SameFile(other, one), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(Names, SameFileTest, testing::ValuesIn(kSameFileCases),
                         [](const testing::TestParamInfo<SameFileCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
