#include "platform/core/Files.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/Files.h"
#include "support/QtPrinters.h"

namespace {

// Names of one file are told apart from names of two files by the file itself.
struct SameFileCase {
    const char* name;
    const char* other;  // beside "a.drvn" in one folder; "!" makes it a hard link, "@" a symbolic link
    bool same;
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
    EXPECT_EQ(files::SameFile(file, other), GetParam().same);
    EXPECT_EQ(files::SameFile(other, file), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(Names, SameFileTest,
                         testing::Values(SameFileCase{"SameName", "a.drvn", true},
                                         SameFileCase{"OtherSpelling", "./sub/../a.drvn", true},
                                         // The system reads ".." where the link leads: into
                                         // "sub", and out of it again.
                                         SameFileCase{"BackOutOfALinkedFolder", "linked/../../a.drvn", true},
                                         SameFileCase{"ThroughAMissingFolder", "./missing/../a.drvn", false},
                                         SameFileCase{"ALinkLoop", "loop", false},
                                         SameFileCase{"HardLink", "!hard.drvn", true},
                                         SameFileCase{"SymbolicLink", "@symbolic.drvn", true},
                                         SameFileCase{"AnotherFileAlike", "b.drvn", false},
                                         SameFileCase{"AMissingFile", "c.drvn", false}),
                         [](const testing::TestParamInfo<SameFileCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
