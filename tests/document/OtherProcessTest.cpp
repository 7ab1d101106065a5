// A keystore that another process has open: a small helper program opens it and
// writes to it while the test tries to open it and to save over it.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "document/Document.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileWriting.h"
#include "support/Keystores.h"

namespace {

class OtherProcessTest : public testing::Test {
  protected:
    void SetUp() override {
        mPath =
            testsupport::MakeKeystore(mFolder.filePath(QStringLiteral("shared.drvn")), QStringLiteral("pw"));
        mHolder.setProgram(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/dravon_keystore_helper"));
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

const QString kOpenElsewhere = QStringLiteral(
    "\"shared.drvn\" is open in another copy of Dravon. Close it there, or work on it in that copy.");

TEST_F(OtherProcessTest, IsRefusedWhileTheOtherHoldsItAndTakenOverWhenItDies) {
    try {
        Document document(mPath, QStringLiteral("pw"));
        FAIL() << "opened beside another writer";
    } catch (const IOException& error) {
        EXPECT_EQ(error.Message(), kOpenElsewhere);
    }
    try {
        Document::CheckCanOpen(mPath);
        FAIL() << "no word of the other process";
    } catch (const IOException& error) {
        EXPECT_EQ(error.Message(), kOpenElsewhere);
    }

    mHolder.kill();
    ASSERT_TRUE(mHolder.waitForFinished());
    // The dead process's lock is taken over, and what it wrote is there.
    Document document(mPath, QStringLiteral("pw"));
    EXPECT_FALSE(document.Folders(QStringLiteral("Held"), false).isEmpty());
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
        EXPECT_TRUE(entry.startsWith(QStringLiteral("shared.drvn")) ||
                    entry == QStringLiteral(".shared.drvn.lock"))
            << entry.toStdString();
    }
}

}  // namespace
