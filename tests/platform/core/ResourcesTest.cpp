#include "platform/core/Resources.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>

namespace {

TEST(ResourcesTest, TheFolderIsResourcesBesideTheExecutablesFolder) {
    const QFileInfo executable(resources::ExecutableFile());
    ASSERT_TRUE(executable.exists());
    QDir expected = executable.absoluteDir();
    ASSERT_TRUE(expected.cdUp());
    EXPECT_EQ(resources::ResourcesFolder(), expected.absoluteFilePath(QStringLiteral("Resources")));
    // The build lays out the schema scripts there.
    EXPECT_TRUE(QFileInfo::exists(resources::ResourcesFolder() + QStringLiteral("/Schemas/1.sql")));
}

TEST(ResourcesTest, AnOverrideWinsUntilCleared) {
    const QString normal = resources::ResourcesFolder();
    resources::SetResourcesFolderOverride(QStringLiteral("/elsewhere"));
    EXPECT_EQ(resources::ResourcesFolder(), QStringLiteral("/elsewhere"));
    resources::SetResourcesFolderOverride(QString());
    EXPECT_EQ(resources::ResourcesFolder(), normal);
}

}  // namespace
