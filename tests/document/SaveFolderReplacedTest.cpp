// The last steps of a save (removing the target's journals, renaming the copy
// over it) happen in the folder the copy was written in. A folder moved away
// and replaced by another in that moment must not receive the copy: the save
// is refused, and the keystores in both folders keep what they hold. Swapped
// at the rename itself, the folder holds the new file wherever it is now, and
// the keystore goes on with that file, never with another one its name now
// leads to. A file put under the target's name just before the rename is
// never replaced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "document/DocumentStorage.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "support/FailingFileWork.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "support/QtPrinters.h"

namespace {

// Moves `from` to `moved` and puts `spare` in its place.
bool Replace(const QString& from, const QString& spare, const QString& moved) {
    const bool replaced =
        std::rename(QFile::encodeName(from).constData(), QFile::encodeName(moved).constData()) == 0 &&
        std::rename(QFile::encodeName(spare).constData(), QFile::encodeName(from).constData()) == 0;
    EXPECT_TRUE(replaced);
    return replaced;
}

// The real file work, except that `from` is moved away and `spare` put in its
// place once: at the removal of the side file `mAtRemoval`, or at the rename of
// the copy to `mAtRename` (before the rename itself, over a file or not).
class Replacing : public files::FileWork {
  public:
    Replacing(QString from, QString spare, QString moved)
        : mFrom(std::move(from)), mSpare(std::move(spare)), mMoved(std::move(moved)) {}

    bool Remove(int folder, const QString& name) override {
        if (!mReplaced && !mAtRemoval.isEmpty() && name.endsWith(mAtRemoval)) {
            mReplaced = Replace(mFrom, mSpare, mMoved);
        }
        return FileWork::Remove(folder, name);
    }

    int Rename(int folder, const QString& from, const QString& to) override {
        if (!mReplaced && !mAtRename.isEmpty() && to.endsWith(mAtRename)) {
            mReplaced = Replace(mFrom, mSpare, mMoved);
        }
        return FileWork::Rename(folder, from, to);
    }
    int RenameNoReplace(int folder, const QString& from, const QString& to) override {
        if (!mReplaced && !mAtRename.isEmpty() && to.endsWith(mAtRename)) {
            mReplaced = Replace(mFrom, mSpare, mMoved);
        }
        return FileWork::RenameNoReplace(folder, from, to);
    }

    QString mAtRemoval;
    QString mAtRename;
    bool mReplaced = false;

  private:
    QString mFrom;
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

// Runs `save` with `work` in the file work's place and expects it
// refused as a save whose name another file took meanwhile.
void ExpectRefusedAsTaken(const std::function<void(Document&, const QString& target)>& save,
                          Document& document, const QString& target,
                          const std::shared_ptr<files::FileWork>& work) {
    testsupport::FailingFileWorkScope scope(work);
    try {
        save(document, target);
        FAIL() << "saved";
    } catch (const RuntimeException& error) {
        EXPECT_THAT(error.Message().toStdString(),
                    testing::EndsWith("\"" + QDir::toNativeSeparators(target).toStdString() +
                                      "\" was not replaced: another file has taken its name meanwhile."));
    }
}

class FolderSwapTest : public testing::Test {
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

class SaveFolderReplaced : public FolderSwapTest, public testing::WithParamInterface<ReplacedCase> {};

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

    auto work = std::make_shared<Replacing>(PathOf(QStringLiteral("box")), PathOf(QStringLiteral("spare")),
                                            PathOf(QStringLiteral("moved")));
    work->mAtRemoval = QLatin1String(GetParam().target) + QStringLiteral("-wal");
    ExpectRefusedAsTaken(GetParam().act, *document, target, work);
    ASSERT_TRUE(work->mReplaced);
    EXPECT_EQ(Files(QStringLiteral("box")), spare);
    EXPECT_EQ(testsupport::CopiesIn(PathOf(QStringLiteral("moved"))), QStringList());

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

// Swapped at the rename: the copy goes into the folder it was written in, now
// "moved", and the keystore goes on with it there. The folder that took the
// name holds a keystore under every name the save may write, under another
// password or under the save's own, and an old lock file beside each: none of
// them is read as the keystore, written or removed.
struct AtRenameCase {
    std::string name;
    ReplacedCase save;
    const char* otherPassword;  // of the keystores in the folder that takes the name
};

void PrintTo(const AtRenameCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<AtRenameCase> AtRenameCases() {
    std::vector<AtRenameCase> cases;
    for (const ReplacedCase& save : kReplacedCases) {
        cases.push_back({std::string(save.name) + "_OtherKeystoresUnderAnotherPassword", save, "other"});
        cases.push_back({std::string(save.name) + "_OtherKeystoresUnderTheSamePassword", save, "pw"});
    }
    return cases;
}

class SaveFolderReplacedAtTheRename : public FolderSwapTest,
                                      public testing::WithParamInterface<AtRenameCase> {};

TEST_P(SaveFolderReplacedAtTheRename, GoesOnWithTheFileTheCopyBecame) {
    const AtRenameCase& c = GetParam();
    ASSERT_TRUE(QDir(mFolder.path()).mkpath(QStringLiteral("box")));
    ASSERT_TRUE(QDir(mFolder.path()).mkpath(QStringLiteral("spare")));
    const QString keys = PathOf(QStringLiteral("box/keys.drvn"));
    const QString targetName = QLatin1String(c.save.target);
    const QString target = PathOf(QStringLiteral("box/") + targetName);
    {
        Document made;
        made.CreateFolder(QStringLiteral("Kept"));
        made.SaveTo(keys, QString());
    }
    testsupport::MakeKeystore(PathOf(QStringLiteral("box/other.drvn")));
    for (const char* name : {"keys.drvn", "other.drvn", "new.drvn"}) {
        testsupport::MakeKeystore(PathOf(QStringLiteral("spare/") + QLatin1String(name)),
                                  QString::fromUtf8(c.otherPassword));
        testsupport::WriteBytes(
            PathOf(QStringLiteral("spare/.") + QLatin1String(name) + QStringLiteral(".lock")), "");
    }
    const QMap<QString, QByteArray> spare = Files(QStringLiteral("spare"));
    auto document = testsupport::OpenKeystore(keys, QString());

    auto work = std::make_shared<Replacing>(PathOf(QStringLiteral("box")), PathOf(QStringLiteral("spare")),
                                            PathOf(QStringLiteral("moved")));
    work->mAtRename = targetName;
    {
        testsupport::FailingFileWorkScope scope(work);
        c.save.act(*document, target);
    }
    ASSERT_TRUE(work->mReplaced);

    // Named as it was given; written where it is.
    EXPECT_EQ(document->File(), c.save.ownFile ? keys : target);
    EXPECT_TRUE(document->HasPassword());
    document->CreateFolder(QStringLiteral("After"));
    document.reset();
    EXPECT_EQ(Files(QStringLiteral("box")), spare);
    EXPECT_EQ(testsupport::CopiesIn(PathOf(QStringLiteral("moved"))), QStringList());
    EXPECT_EQ(testsupport::OpenKeystore(PathOf(QStringLiteral("moved/") + targetName), QStringLiteral("pw"))
                  ->Folders(QString(), true),
              (QStringList{QStringLiteral("After"), QStringLiteral("Kept")}));
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveFolderReplacedAtTheRename, testing::ValuesIn(AtRenameCases()),
                         [](const testing::TestParamInfo<AtRenameCase>& info) { return info.param.name; });

// The file under the target's name moved away, and another file put under
// the name, at the last step before the rename (the removal of the target's
// rollback journal, the last side name): that file is not replaced, and the
// keystore moved away keeps what it held.
const ReplacedCase kFileReplacedCases[] = {kReplacedCases[0], kReplacedCases[1]};

class FileReplacedBeforeTheRename : public FolderSwapTest,
                                    public testing::WithParamInterface<ReplacedCase> {};

TEST_P(FileReplacedBeforeTheRename, IsNeverReplaced) {
    const QString keys = PathOf(QStringLiteral("keys.drvn"));
    const QString target = PathOf(QLatin1String(GetParam().target));
    {
        Document made;
        made.CreateFolder(QStringLiteral("Kept"));
        made.SaveTo(keys, QString());
    }
    {
        Document other;
        other.CreateFolder(QStringLiteral("Other"));
        other.SaveTo(PathOf(QStringLiteral("other.drvn")), QString());
    }
    const QString stranger =
        testsupport::MakeKeystore(PathOf(QStringLiteral("stranger.drvn")), QStringLiteral("pw"));
    const QByteArray strangerBytes = testsupport::ReadBytes(stranger);
    auto document = testsupport::OpenKeystore(keys, QString());

    auto work = std::make_shared<Replacing>(target, stranger, PathOf(QStringLiteral("moved.drvn")));
    work->mAtRemoval = QLatin1String(GetParam().target) + QStringLiteral("-journal");
    ExpectRefusedAsTaken(GetParam().act, *document, target, work);
    ASSERT_TRUE(work->mReplaced);
    EXPECT_EQ(testsupport::ReadBytes(target), strangerBytes);
    EXPECT_EQ(testsupport::CopiesIn(mFolder.path()), QStringList());
    if (!GetParam().ownFile) {
        // The document goes on with its own file.
        EXPECT_EQ(document->File(), keys);
        document->CreateFolder(QStringLiteral("After"));
    }
    document.reset();
    EXPECT_EQ(
        testsupport::OpenKeystore(PathOf(QStringLiteral("moved.drvn")), QString())->Folders(QString(), true),
        QStringList{QLatin1String(GetParam().ownFile ? "Kept" : "Other")});
    if (!GetParam().ownFile) {
        EXPECT_EQ(testsupport::OpenKeystore(keys, QString())->Folders(QString(), true),
                  (QStringList{QStringLiteral("After"), QStringLiteral("Kept")}));
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, FileReplacedBeforeTheRename, testing::ValuesIn(kFileReplacedCases),
                         [](const testing::TestParamInfo<ReplacedCase>& info) {
                             return std::string(info.param.name);
                         });

// A file put under a new name after the save's last look, just before the
// copy takes that name: it stays, and the save is refused as one whose name
// another file took.
TEST_F(FolderSwapTest, AFileThatTakesANewNameJustBeforeTheSaveStays) {
    const QString target = PathOf(QStringLiteral("new.drvn"));
    const QByteArray theirs("a file of someone else's\n");
    // Puts the file there at the save's last removal of a side file.
    class Arriving : public files::FileWork {
      public:
        Arriving(QString at, QByteArray bytes) : mAt(std::move(at)), mBytes(std::move(bytes)) {}
        bool Remove(int folder, const QString& name) override {
            if (!mArrived && name.endsWith(QStringLiteral("new.drvn-journal"))) {
                QFile file(mAt);
                mArrived = file.open(QIODevice::NewOnly) && file.write(mBytes) == mBytes.size();
            }
            return FileWork::Remove(folder, name);
        }
        bool mArrived = false;

      private:
        QString mAt;
        QByteArray mBytes;
    };
    Document document;
    document.CreateFolder(QStringLiteral("Mine"));
    auto work = std::make_shared<Arriving>(target, theirs);
    ExpectRefusedAsTaken([](Document& saved, const QString& name) { saved.SaveTo(name, QString()); },
                         document, target, work);
    ASSERT_TRUE(work->mArrived);
    EXPECT_EQ(testsupport::ReadBytes(target), theirs);
    EXPECT_EQ(QDir(mFolder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("new.drvn")});
    // The untitled keystore goes on in memory, whole.
    EXPECT_TRUE(document.File().isEmpty());
    EXPECT_EQ(document.Folders(QString(), true), QStringList{QStringLiteral("Mine")});
}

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
