// The last steps of a save (removing the target's journals, renaming the copy
// over it) happen in the folder the copy was written in. A folder moved away
// and replaced by another in that moment must not receive the copy: the save
// is refused, and the keystores in both folders keep what they hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <string>

#include "document/DocumentStorage.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "support/FailingFileWork.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "support/QtPrinters.h"

namespace {

// The real file work, except that the first removal of the target's journal
// moves the folder `box` away and puts `spare` in its place.
class FolderReplaced : public files::FileWork {
  public:
    FolderReplaced(QString journal, QString box, QString spare, QString moved)
        : mJournal(std::move(journal)),
          mBox(std::move(box)),
          mSpare(std::move(spare)),
          mMoved(std::move(moved)) {}

    bool Remove(int folder, const QString& name) override {
        if (!mReplaced && name.endsWith(mJournal)) {
            mReplaced =
                std::rename(QFile::encodeName(mBox).constData(), QFile::encodeName(mMoved).constData()) ==
                    0 &&
                std::rename(QFile::encodeName(mSpare).constData(), QFile::encodeName(mBox).constData()) == 0;
            EXPECT_TRUE(mReplaced);
        }
        return FileWork::Remove(folder, name);
    }

    bool mReplaced = false;

  private:
    QString mJournal;
    QString mBox;
    QString mSpare;
    QString mMoved;
};

struct ReplacedCase {
    const char* name;
    const char* target;  // in the folder, by its file name
    bool ownFile;        // a password change: the keystore's own file is the target
    std::function<void(Document&, const QString& target)> act;
};

const ReplacedCase kReplacedCases[] = {
    {"PasswordChange", "keys.drvn", true,
     [](Document& document, const QString&) { document.SetPassword(QStringLiteral("pw")); }},
    {"SaveAsOverAnotherKeystore", "other.drvn", false,
     [](Document& document, const QString& target) { document.SaveTo(target, QStringLiteral("pw")); }},
    {"SaveAsToANewName", "new.drvn", false,
     [](Document& document, const QString& target) { document.SaveTo(target, QStringLiteral("pw")); }},
};

using testsupport::PrintTo;

class SaveFolderReplaced : public testing::TestWithParam<ReplacedCase> {
  protected:
    QString PathOf(const QString& name) const { return mFolder.filePath(name); }

    // The files of a folder with their bytes.
    QMap<QString, QByteArray> Files(const QString& folder) const {
        QMap<QString, QByteArray> files;
        for (const QString& name : QDir(PathOf(folder)).entryList(QDir::Files | QDir::Hidden)) {
            files.insert(name, testsupport::ReadBytes(QDir(PathOf(folder)).filePath(name)));
        }
        return files;
    }

    QTemporaryDir mFolder;
};

TEST_P(SaveFolderReplaced, IsRefusedAndNoFileInEitherFolderIsReplaced) {
    ASSERT_TRUE(QDir(mFolder.path()).mkpath(QStringLiteral("box")));
    ASSERT_TRUE(QDir(mFolder.path()).mkpath(QStringLiteral("spare")));
    const QString keys = PathOf(QStringLiteral("box/keys.drvn"));
    const QString target = PathOf(QStringLiteral("box/") + QLatin1String(GetParam().target));
    {
        Document made;
        made.CreateFolder(QStringLiteral("Kept"));
        made.SaveTo(keys, QString());
    }
    testsupport::MakeKeystore(PathOf(QStringLiteral("box/other.drvn")));
    // The folder that takes the box's place holds a keystore under every name
    // the save may write.
    for (const char* name : {"keys.drvn", "other.drvn", "new.drvn"}) {
        testsupport::MakeKeystore(PathOf(QStringLiteral("spare/") + QLatin1String(name)));
    }
    const QMap<QString, QByteArray> spare = Files(QStringLiteral("spare"));
    auto document = testsupport::OpenKeystore(keys, QString());

    auto work = std::make_shared<FolderReplaced>(
        QLatin1String(GetParam().target) + QStringLiteral("-wal"), PathOf(QStringLiteral("box")),
        PathOf(QStringLiteral("spare")), PathOf(QStringLiteral("moved")));
    {
        testsupport::FailingFileWorkScope scope(work);
        try {
            GetParam().act(*document, target);
            FAIL() << "saved";
        } catch (const RuntimeException& error) {
            EXPECT_THAT(error.Message().toStdString(),
                        testing::EndsWith("\"" + QDir::toNativeSeparators(target).toStdString() +
                                          "\" was not replaced: another file has taken its name meanwhile."));
        }
    }
    ASSERT_TRUE(work->mReplaced);
    EXPECT_EQ(Files(QStringLiteral("box")), spare);
    EXPECT_EQ(Files(QStringLiteral("moved")).keys().filter(QStringLiteral("dravon-copy")), QStringList());

    // The document goes on with its own file, where it now is, unchanged.
    EXPECT_EQ(document->File(), keys);
    EXPECT_FALSE(document->HasPassword());
    document->CreateFolder(QStringLiteral("After"));
    document.reset();
    EXPECT_EQ(testsupport::OpenKeystore(PathOf(QStringLiteral("moved/keys.drvn")), QString())
                  ->Folders(QString(), true),
              (QStringList{QStringLiteral("After"), QStringLiteral("Kept")}));
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveFolderReplaced, testing::ValuesIn(kReplacedCases),
                         [](const testing::TestParamInfo<ReplacedCase>& info) {
                             return std::string(info.param.name);
                         });

// A save that fails names the file as it was given: through a link, the link.
TEST(SaveFailure, NamesTheFileAsItWasGiven) {
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("real")));
    testsupport::MakeKeystore(folder.filePath(QStringLiteral("real/target.drvn")));
    const QString link = folder.filePath(QStringLiteral("link.drvn"));
    ASSERT_TRUE(QFile::link(QStringLiteral("real/target.drvn"), link));
    Document document;
    auto work = std::make_shared<testsupport::FailingFileWork>(testsupport::FailingFileWork::Step::Rename, 1);
    testsupport::FailingFileWorkScope scope(work);
    try {
        document.SaveTo(link, QString());
        FAIL() << "saved";
    } catch (const IOException& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("\"%1\" could not be replaced: No space left on device")
                                       .arg(QDir::toNativeSeparators(link)));
    }
}

}  // namespace
