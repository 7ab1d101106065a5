#include "platform/core/Resources.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/Files.h"

namespace {

// A program of the build finds the schema scripts and icons the build laid out
// for it, as they are shipped.
TEST(ResourcesTest, TheBuildsProgramsFindTheShippedResources) {
    const QDir shipped(QStringLiteral(DRAVON_FIXTURES_DIR "/../../resources"));
    const QDir found(resources::ResourcesFolder());
    for (const char* file : {"schemas/1.sql", "icons/icon_folder.png"}) {
        SCOPED_TRACE(file);
        const QString name = QString::fromUtf8(file);
        QFile original(shipped.filePath(name));
        // The build's folders begin with a capital: Resources/Schemas, Resources/Icons.
        QFile laidOut(found.filePath(name.at(0).toUpper() + name.mid(1)));
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        ASSERT_TRUE(laidOut.open(QIODevice::ReadOnly));
        EXPECT_EQ(laidOut.readAll(), original.readAll());
    }
}

TEST(ResourcesTest, AnOverrideWinsUntilCleared) {
    const QString normal = resources::ResourcesFolder();
    resources::SetResourcesFolderOverride(QStringLiteral("/elsewhere"));
    EXPECT_EQ(resources::ResourcesFolder(), QStringLiteral("/elsewhere"));
    resources::SetResourcesFolderOverride(QString());
    EXPECT_EQ(resources::ResourcesFolder(), normal);
}

// Names of one file are told apart from names of two files by the file itself.
struct SameFileCase {
    const char* name;
    const char* other;  // beside "a.drvn" in one folder; "!" makes it a hard link, "@" a symbolic link
    bool same;
};

void PrintTo(const SameFileCase& c, std::ostream* out) {
    *out << c.name;
}

class SameFileTest : public testing::TestWithParam<SameFileCase> {};

TEST_P(SameFileTest, ComparesTheFileNotItsName) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("a.drvn"));
    testsupport::WriteBytes(file, "keystore");
    testsupport::WriteBytes(folder.filePath(QStringLiteral("b.drvn")), "keystore");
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
                                         SameFileCase{"OtherSpelling", "./missing/../a.drvn", true},
                                         SameFileCase{"HardLink", "!hard.drvn", true},
                                         SameFileCase{"SymbolicLink", "@symbolic.drvn", true},
                                         SameFileCase{"AnotherFileAlike", "b.drvn", false},
                                         SameFileCase{"AMissingFile", "c.drvn", false}),
                         [](const testing::TestParamInfo<SameFileCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
