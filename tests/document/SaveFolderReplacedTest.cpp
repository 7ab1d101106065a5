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
#include "platform/database/SQLiteDatabase.h"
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

// Swapped between any two steps of the file work ---------------------------

// A keystore like one whose writer was killed: its write-ahead journal holds
// a committed write, beside its index.
QString MakeKilledWritersKeystore(const QString& path) {
    testsupport::MakeKeystore(path);
    SQLiteDatabase writer;
    writer.SetDatabaseFile(path);
    writer.Connect();
    writer.ExecuteSQL(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"));
    writer.ExecuteSQL(QStringLiteral("INSERT INTO folders (folder_uuid, path) VALUES ('u', 'Theirs/');"));
    QMap<QString, QByteArray> open;
    for (const QString& name : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        open.insert(name, testsupport::ReadBytes(name));
    }
    writer.Close();
    for (auto file = open.constBegin(); file != open.constEnd(); ++file) {
        testsupport::WriteBytes(file.key(), file.value());
    }
    EXPECT_FALSE(open.value(path + QStringLiteral("-wal")).isEmpty());
    return path;
}

// The real file work, with `mSwap` run once, right after the `mCall`-th step
// of `mStep` whose name ends with `mEnding` (every one, when it is empty).
class SwappingAfter : public files::FileWork {
  public:
    enum class Step { Sync, Remove, Rename };

    int Sync(const QString& path) override { return After(Step::Sync, path, FileWork::Sync(path)); }
    bool Remove(int folder, const QString& name) override {
        return After(Step::Remove, name, FileWork::Remove(folder, name));
    }
    int Rename(int folder, const QString& from, const QString& to) override {
        return After(Step::Rename, to, FileWork::Rename(folder, from, to));
    }
    int RenameNoReplace(int folder, const QString& from, const QString& to) override {
        return After(Step::Rename, to, FileWork::RenameNoReplace(folder, from, to));
    }

    Step mStep = Step::Sync;
    QString mEnding;
    int mCall = 1;
    std::function<bool()> mSwap;
    bool mSwapped = false;

  private:
    template <typename Result>
    Result After(Step step, const QString& name, Result result) {
        if (!mSwapped && step == mStep && name.endsWith(mEnding) && --mCall == 0) {
            mSwapped = mSwap();
        }
        return result;
    }
};

enum class Swapped {
    Folder,  // the keystore's folder moved away, another put in its place
    File,    // the target moved away, another keystore with its journals put in its place
};

struct StepCase {
    std::string name;
    bool passwordChange;  // otherwise Save As over another keystore
    Swapped swapped;
    SwappingAfter::Step step;
    const char* ending;  // after the target's name
    int call;
    bool renamed;  // the copy has taken the target's place by then
};

void PrintTo(const StepCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<StepCase> StepCases() {
    using Step = SwappingAfter::Step;
    struct At {
        const char* name;
        Step step;
        const char* ending;
        int call;  // for a password change; a Save As has no closing of the target
        bool renamed;
        bool passwordChangeOnly;
    };
    const At steps[] = {
        {"AfterTheCopyIsFlushed", Step::Sync, "", 1, false, false},
        {"AfterTheClosingRemovesTheJournal", Step::Remove, "-wal", 1, false, true},
        {"AfterTheClosingRemovesTheIndex", Step::Remove, "-shm", 1, false, true},
        {"AfterTheJournalIsRemoved", Step::Remove, "-wal", 2, false, false},
        {"AfterTheIndexIsRemoved", Step::Remove, "-shm", 2, false, false},
        {"AfterTheRollbackJournalIsRemoved", Step::Remove, "-journal", 1, false, false},
        {"AfterTheRename", Step::Rename, "", 1, true, false},
        {"AfterTheFolderIsFlushed", Step::Sync, "", 2, true, false},
    };
    std::vector<StepCase> cases;
    for (const bool passwordChange : {true, false}) {
        for (const Swapped swapped : {Swapped::Folder, Swapped::File}) {
            for (const At& at : steps) {
                // A file moved once the copy has its name is a move of the new
                // keystore itself.
                if ((at.passwordChangeOnly && !passwordChange) || (at.renamed && swapped == Swapped::File)) {
                    continue;
                }
                const int call = passwordChange || at.step != Step::Remove ? at.call : 1;
                cases.push_back({std::string(passwordChange ? "PasswordChange_" : "SaveAs_") +
                                     (swapped == Swapped::Folder ? "FolderSwapped" : "FileSwapped") + at.name,
                                 passwordChange, swapped, at.step, at.ending, call, at.renamed});
            }
        }
    }
    return cases;
}

class SwappedAtAStep : public FolderSwapTest, public testing::WithParamInterface<StepCase> {};

// The other keystore, with the journal and index its killed writer left, stays
// byte for byte, whichever step the swap follows; before the rename the save is
// refused in its own words, after it the keystore goes on with the new file
// where it was put.
TEST_P(SwappedAtAStep, LeavesTheOtherKeystoreAndItsJournalsAsTheyWere) {
    const StepCase& c = GetParam();
    ASSERT_TRUE(QDir(mFolder.path()).mkpath(QStringLiteral("box")));
    ASSERT_TRUE(QDir(mFolder.path()).mkpath(QStringLiteral("spare")));
    const QString targetName = QLatin1String(c.passwordChange ? "keys.drvn" : "other.drvn");
    const QString keys = PathOf(QStringLiteral("box/keys.drvn"));
    const QString target = PathOf(QStringLiteral("box/") + targetName);
    {
        Document made;
        made.CreateFolder(QStringLiteral("Kept"));
        made.SaveTo(keys, QString());
    }
    testsupport::MakeKeystore(PathOf(QStringLiteral("box/other.drvn")));
    for (const char* name : {"keys.drvn", "other.drvn"}) {
        MakeKilledWritersKeystore(PathOf(QStringLiteral("spare/") + QLatin1String(name)));
    }
    QMap<QString, QByteArray> theirs = Files(QStringLiteral("spare"));
    if (c.swapped == Swapped::File) {
        theirs = {};
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            theirs.insert(targetName + suffix,
                          testsupport::ReadBytes(PathOf(QStringLiteral("spare/") + targetName + suffix)));
        }
    }
    auto document = testsupport::OpenKeystore(keys, QString());
    document->CreateFolder(QStringLiteral("Before"));

    auto work = std::make_shared<SwappingAfter>();
    work->mStep = c.step;
    work->mEnding = c.ending[0] == 0 ? QString() : targetName + QLatin1String(c.ending);
    work->mCall = c.call;
    const QString moved =
        PathOf(c.swapped == Swapped::Folder ? QStringLiteral("moved") : QStringLiteral("moved.drvn"));
    work->mSwap = [&] {
        if (c.swapped == Swapped::Folder) {
            return Replace(PathOf(QStringLiteral("box")), PathOf(QStringLiteral("spare")), moved);
        }
        bool swapped = Replace(target, PathOf(QStringLiteral("spare/") + targetName), moved);
        for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            swapped =
                swapped &&
                std::rename(
                    QFile::encodeName(PathOf(QStringLiteral("spare/") + targetName + suffix)).constData(),
                    QFile::encodeName(target + suffix).constData()) == 0;
        }
        return swapped;
    };
    const auto act = [&] {
        if (c.passwordChange) {
            document->SetPassword(QStringLiteral("pw"));
        } else {
            document->SaveTo(target, QStringLiteral("pw"));
        }
    };
    {
        testsupport::FailingFileWorkScope scope(work);
        if (c.renamed) {
            act();
        } else {
            const QString taken = QStringLiteral(
                                      "\"%1\" was not replaced: another file has taken its name "
                                      "meanwhile.")
                                      .arg(QDir::toNativeSeparators(target));
            try {
                act();
                ADD_FAILURE() << "saved";
            } catch (const RuntimeException& error) {
                EXPECT_EQ(error.Message(), c.passwordChange
                                               ? QStringLiteral("The password could not be changed: ") + taken
                                               : taken);
            }
        }
    }
    ASSERT_TRUE(work->mSwapped);
    const bool goesOn = c.swapped == Swapped::Folder || !c.passwordChange;
    if (goesOn) {
        EXPECT_EQ(document->HasPassword(), c.renamed);
        document->CreateFolder(QStringLiteral("After"));
    }
    document.reset();

    if (c.swapped == Swapped::Folder) {
        EXPECT_EQ(Files(QStringLiteral("box")), theirs);
        EXPECT_EQ(Files(QStringLiteral("moved")).keys().filter(QStringLiteral("dravon-copy")), QStringList());
        const QString written =
            PathOf(QStringLiteral("moved/") + (c.renamed ? targetName : QStringLiteral("keys.drvn")));
        EXPECT_EQ(testsupport::OpenKeystore(written, c.renamed ? QStringLiteral("pw") : QString())
                      ->Folders(QString(), true),
                  (QStringList{QStringLiteral("After"), QStringLiteral("Before"), QStringLiteral("Kept")}));
    } else {
        QMap<QString, QByteArray> atTheName;
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            atTheName.insert(targetName + suffix, testsupport::ReadBytes(target + suffix));
        }
        EXPECT_EQ(atTheName, theirs);
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("-journal")));
        // What was moved away keeps what it held.
        EXPECT_EQ(testsupport::OpenKeystore(moved, QString())->Folders(QString(), true),
                  c.passwordChange ? (QStringList{QStringLiteral("Before"), QStringLiteral("Kept")})
                                   : QStringList());
        if (!c.passwordChange) {
            EXPECT_EQ(
                testsupport::OpenKeystore(keys, QString())->Folders(QString(), true),
                (QStringList{QStringLiteral("After"), QStringLiteral("Before"), QStringLiteral("Kept")}));
        }
    }
    EXPECT_EQ(
        QDir(mFolder.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("dravon-copy")),
        QStringList());
}

INSTANTIATE_TEST_SUITE_P(Saves, SwappedAtAStep, testing::ValuesIn(StepCases()),
                         [](const testing::TestParamInfo<StepCase>& info) { return info.param.name; });

// Put in place, and then the keystore cannot be opened there (its folder was
// swapped after the rename, and a file of someone else's lies where the new
// file's journal goes): the words say where the keystore is now, under which
// password, and what the window goes on with.
struct NotReopenedCase {
    const char* name;
    bool passwordChange;
    const char* expected;  // %1: the file where it is now; %2: the file at its journal's name
};

const NotReopenedCase kNotReopenedCases[] = {
    {"PasswordChange", true,
     "The password was changed: the keystore is now \"%1\", under the new password. This window cannot go on "
     "with it (nothing is lost by closing it): The keystore \"%1\" cannot be opened: \"%2\" lies where the "
     "keystore's write-ahead journal goes, and it is not one. Nothing was changed. Move that file elsewhere "
     "(or remove it), then open the keystore again."},
    {"SaveAs", false,
     "The keystore was saved as \"%1\", under the password given. This window cannot go on with that file, "
     "and goes on with the keystore as it was before the save: The keystore \"%1\" cannot be opened: \"%2\" "
     "lies where the keystore's write-ahead journal goes, and it is not one. Nothing was changed. Move that "
     "file elsewhere (or remove it), then open the keystore again."},
};

class NotReopened : public FolderSwapTest, public testing::WithParamInterface<NotReopenedCase> {};

TEST_P(NotReopened, SaysWhereTheKeystoreIsAndUnderWhichPassword) {
    const NotReopenedCase& c = GetParam();
    ASSERT_TRUE(QDir(mFolder.path()).mkpath(QStringLiteral("box")));
    ASSERT_TRUE(QDir(mFolder.path()).mkpath(QStringLiteral("spare")));
    const QString keys = PathOf(QStringLiteral("box/keys.drvn"));
    const QString targetName = QLatin1String(c.passwordChange ? "keys.drvn" : "new.drvn");
    {
        Document made;
        made.CreateFolder(QStringLiteral("Kept"));
        made.SaveTo(keys, QString());
    }
    auto document = testsupport::OpenKeystore(keys, QString());
    const QString where = PathOf(QStringLiteral("moved/") + targetName);
    const QString lying = where + QStringLiteral("-wal");
    auto work = std::make_shared<SwappingAfter>();
    work->mStep = SwappingAfter::Step::Rename;
    work->mSwap = [&] {
        return Replace(PathOf(QStringLiteral("box")), PathOf(QStringLiteral("spare")),
                       PathOf(QStringLiteral("moved"))) &&
               (testsupport::WriteBytes(lying, "notes\n"), QFileInfo::exists(lying));
    };
    {
        testsupport::FailingFileWorkScope scope(work);
        try {
            if (c.passwordChange) {
                document->SetPassword(QStringLiteral("pw"));
            } else {
                document->SaveTo(PathOf(QStringLiteral("box/") + targetName), QStringLiteral("pw"));
            }
            ADD_FAILURE() << "opened";
        } catch (const RuntimeException& error) {
            EXPECT_EQ(error.Message(),
                      QString::fromUtf8(c.expected)
                          .arg(QDir::toNativeSeparators(where), QDir::toNativeSeparators(lying)));
        }
    }
    ASSERT_TRUE(work->mSwapped);
    if (!c.passwordChange) {
        // The window goes on with the keystore it had.
        EXPECT_EQ(document->File(), keys);
        document->CreateFolder(QStringLiteral("After"));
    }
    document.reset();
    ASSERT_TRUE(QFile::remove(lying));
    EXPECT_EQ(testsupport::OpenKeystore(where, QStringLiteral("pw"))->Folders(QString(), true),
              QStringList{QStringLiteral("Kept")});
    if (!c.passwordChange) {
        EXPECT_EQ(testsupport::OpenKeystore(PathOf(QStringLiteral("moved/keys.drvn")), QString())
                      ->Folders(QString(), true),
                  (QStringList{QStringLiteral("After"), QStringLiteral("Kept")}));
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, NotReopened, testing::ValuesIn(kNotReopenedCases),
                         [](const testing::TestParamInfo<NotReopenedCase>& info) {
                             return std::string(info.param.name);
                         });

// The open keystore moved away, and another keystore put under its name,
// while a password change writes its copy: the look before the keystore is
// closed refuses the change, the other keystore is left as it was, and the
// keystore goes on open where it was moved.
TEST_F(FolderSwapTest, AKeystoreMovedWhileItsCopyIsWrittenGoesOnOpenWhereItIs) {
    const QString keys = PathOf(QStringLiteral("keys.drvn"));
    const QString moved = PathOf(QStringLiteral("moved.drvn"));
    {
        Document made;
        made.CreateFolder(QStringLiteral("Kept"));
        made.SaveTo(keys, QString());
    }
    const QString stranger = testsupport::MakeKeystore(PathOf(QStringLiteral("stranger.drvn")));
    const QByteArray theirs = testsupport::ReadBytes(stranger);
    auto document = testsupport::OpenKeystore(keys, QString());
    auto work = std::make_shared<SwappingAfter>();
    work->mStep = SwappingAfter::Step::Sync;
    work->mSwap = [&] { return Replace(keys, stranger, moved); };
    ExpectRefusedAsTaken([](Document& changed, const QString&) { changed.SetPassword(QStringLiteral("pw")); },
                         *document, keys, work);
    ASSERT_TRUE(work->mSwapped);
    EXPECT_FALSE(document->HasPassword());
    EXPECT_NO_THROW(document->CreateFolder(QStringLiteral("After")));
    document.reset();
    EXPECT_EQ(testsupport::ReadBytes(keys), theirs);
    EXPECT_EQ(testsupport::CopiesIn(mFolder.path()), QStringList());
    EXPECT_EQ(testsupport::OpenKeystore(moved, QString())->Folders(QString(), true),
              (QStringList{QStringLiteral("After"), QStringLiteral("Kept")}));
}

// Put in place, and then moved away at once, another keystore put under its
// name: the words never name that name as where the keystore is (it holds the
// other keystore), they say where it is cannot be told; nothing is written to
// the other keystore, and the one saved keeps what it holds where it was
// moved.
struct MovedAfterTheRenameCase {
    const char* name;
    const char* target;
    bool passwordChange;
    const char* expected;  // %1: the name the keystore was put in place by
};

const MovedAfterTheRenameCase kMovedAfterTheRenameCases[] = {
    {"PasswordChange", "keys.drvn", true,
     "The password was changed: the keystore was saved under the new password, but has been moved or removed "
     "since, so where it is now cannot be told. This window cannot go on with it (nothing is lost by closing "
     "it): The keystore \"%1\" cannot be opened: another file has taken its name, and the keystore is no "
     "longer where it was put."},
    {"SaveAsToANewName", "new.drvn", false,
     "The keystore was saved, under the password given, but has been moved or removed since, so where it is "
     "now cannot be told. This window cannot go on with that file, and goes on with the keystore as it was "
     "before the save: The keystore \"%1\" cannot be opened: another file has taken its name, and the "
     "keystore is no longer where it was put."},
    {"SaveAsOverAnotherKeystore", "other.drvn", false,
     "The keystore was saved, under the password given, but has been moved or removed since, so where it is "
     "now cannot be told. This window cannot go on with that file, and goes on with the keystore as it was "
     "before the save: The keystore \"%1\" cannot be opened: another file has taken its name, and the "
     "keystore is no longer where it was put."},
};

class MovedAfterTheRename : public FolderSwapTest,
                            public testing::WithParamInterface<MovedAfterTheRenameCase> {};

TEST_P(MovedAfterTheRename, NamesNoFileThatHoldsAnotherKeystore) {
    const MovedAfterTheRenameCase& c = GetParam();
    const QString keys = PathOf(QStringLiteral("keys.drvn"));
    const QString target = PathOf(QLatin1String(c.target));
    const QString moved = PathOf(QStringLiteral("moved.drvn"));
    {
        Document made;
        made.CreateFolder(QStringLiteral("Kept"));
        made.SaveTo(keys, QString());
    }
    testsupport::MakeKeystore(PathOf(QStringLiteral("other.drvn")));
    const QString stranger = MakeKilledWritersKeystore(PathOf(QStringLiteral("stranger.drvn")));
    QMap<QString, QByteArray> theirs;
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        theirs.insert(suffix, testsupport::ReadBytes(stranger + suffix));
    }
    auto document = testsupport::OpenKeystore(keys, QString());
    auto work = std::make_shared<SwappingAfter>();
    work->mStep = SwappingAfter::Step::Rename;
    work->mSwap = [&] {
        bool swapped = Replace(target, stranger, moved);
        for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            swapped = swapped && std::rename(QFile::encodeName(stranger + suffix).constData(),
                                             QFile::encodeName(target + suffix).constData()) == 0;
        }
        return swapped;
    };
    {
        testsupport::FailingFileWorkScope scope(work);
        try {
            if (c.passwordChange) {
                document->SetPassword(QStringLiteral("pw"));
            } else {
                document->SaveTo(target, QStringLiteral("pw"));
            }
            ADD_FAILURE() << "opened";
        } catch (const RuntimeException& error) {
            EXPECT_EQ(error.Message(), QString::fromUtf8(c.expected).arg(QDir::toNativeSeparators(target)));
        }
    }
    ASSERT_TRUE(work->mSwapped);
    if (!c.passwordChange) {
        // The window goes on with the keystore it had.
        EXPECT_EQ(document->File(), keys);
        document->CreateFolder(QStringLiteral("After"));
    }
    document.reset();
    QMap<QString, QByteArray> atTheName;
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        atTheName.insert(suffix, testsupport::ReadBytes(target + suffix));
    }
    EXPECT_EQ(atTheName, theirs);
    EXPECT_EQ(testsupport::OpenKeystore(moved, QStringLiteral("pw"))->Folders(QString(), true),
              QStringList{QStringLiteral("Kept")});
    if (!c.passwordChange) {
        EXPECT_EQ(testsupport::OpenKeystore(keys, QString())->Folders(QString(), true),
                  (QStringList{QStringLiteral("After"), QStringLiteral("Kept")}));
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, MovedAfterTheRename, testing::ValuesIn(kMovedAfterTheRenameCases),
                         [](const testing::TestParamInfo<MovedAfterTheRenameCase>& info) {
                             return std::string(info.param.name);
                         });

// A file of someone else's put at a side name of the target after the save's
// looks, while the target's side files are being removed: it is not the
// engine's own, so it stays, and the save is refused naming it.
class ForeignFileArrivesDuringTheRemovals : public FolderSwapTest,
                                            public testing::WithParamInterface<ReplacedCase> {};

TEST_P(ForeignFileArrivesDuringTheRemovals, StaysAndTheSaveIsRefused) {
    const QString keys = PathOf(QStringLiteral("keys.drvn"));
    const QString target = PathOf(QLatin1String(GetParam().target));
    {
        Document made;
        made.CreateFolder(QStringLiteral("Kept"));
        made.SaveTo(keys, QString());
    }
    testsupport::MakeKeystore(PathOf(QStringLiteral("other.drvn")));
    auto document = testsupport::OpenKeystore(keys, QString());
    const QString lying = target + QStringLiteral("-journal");
    const QByteArray notes("notes of someone else's\n");
    auto work = std::make_shared<SwappingAfter>();
    work->mStep = SwappingAfter::Step::Remove;
    work->mEnding = QLatin1String(GetParam().target) + QStringLiteral("-wal");
    work->mSwap = [&] {
        testsupport::WriteBytes(lying, notes);
        return QFileInfo::exists(lying);
    };
    {
        testsupport::FailingFileWorkScope scope(work);
        const QString refusal = QStringLiteral(
                                    "\"%1\" was not replaced: \"%2\" lies where its rollback journal "
                                    "goes, and it is not one. Move that file elsewhere (or remove "
                                    "it), then try again.")
                                    .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(lying));
        // A password change has closed the keystore by then, and opening it
        // again is refused for the same file.
        const QString expected =
            GetParam().ownFile
                ? QStringLiteral(
                      "The password could not be changed: %1 The keystore, unchanged, cannot be "
                      "opened again: The keystore \"%2\" cannot be opened: \"%3\" lies where the "
                      "keystore's rollback journal goes, and it is not one. Nothing was changed. "
                      "Move that file elsewhere (or remove it), then open the keystore again.")
                      .arg(refusal, QDir::toNativeSeparators(keys), QDir::toNativeSeparators(lying))
                : refusal;
        try {
            GetParam().act(*document, target);
            ADD_FAILURE() << "saved";
        } catch (const RuntimeException& error) {
            EXPECT_EQ(error.Message(), expected);
        }
    }
    ASSERT_TRUE(work->mSwapped);
    EXPECT_EQ(testsupport::ReadBytes(lying), notes);
    EXPECT_FALSE(document->HasPassword());
    if (!GetParam().ownFile) {
        // The document goes on with its file as it was.
        document->CreateFolder(QStringLiteral("After"));
    }
    document.reset();
    ASSERT_TRUE(QFile::remove(lying));
    EXPECT_EQ(testsupport::OpenKeystore(keys, QString())->Folders(QString(), true),
              GetParam().ownFile ? QStringList{QStringLiteral("Kept")}
                                 : (QStringList{QStringLiteral("After"), QStringLiteral("Kept")}));
}

INSTANTIATE_TEST_SUITE_P(Saves, ForeignFileArrivesDuringTheRemovals, testing::ValuesIn(kFileReplacedCases),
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
