#include "platform/core/Resources.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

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

}  // namespace
