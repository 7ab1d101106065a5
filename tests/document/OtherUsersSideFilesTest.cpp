// Side files that another user puts beside a keystore, in a folder of the
// other user's group: beforehand, or at the very moment the engine opens them.
// Nothing of the keystore reaches them: the opening is refused in words that
// name the file and its owner (or, in a folder where the other user may remove
// or replace the user's names, the folder), no file changes, and no private key
// stands where the other user can read it. The other user's part is done by a
// child process that drops to uid and gid 65534.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "document/Document.h"
#include "document/DocumentStorage.h"
#include "model/KeyPair.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/AnotherUser.h"
#include "support/FailingFileWork.h"
#include "support/Files.h"
#include "support/Items.h"
#include "support/Keystores.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"

namespace {

using testsupport::kAnotherUser;
using testsupport::kAnotherUsersGroup;

// Every entry below `root`, by its path there: a link by its target, a folder
// by its mode, a file by its owner, mode and bytes.
QMap<QString, QByteArray> Tree(const QString& root, const QString& under = {}) {
    QMap<QString, QByteArray> tree;
    const QDir folder(under.isEmpty() ? root : root + QLatin1Char('/') + under);
    for (const QString& name :
         folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString relative = under.isEmpty() ? name : under + QLatin1Char('/') + name;
        const QString path = folder.filePath(name);
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        const QByteArray owner =
            QByteArray::number(info.st_uid) + " " + QByteArray::number(info.st_mode, 8) + ": ";
        if (S_ISLNK(info.st_mode)) {
            tree.insert(relative, "link to " + QFile::encodeName(QFile::symLinkTarget(path)));
        } else if (S_ISDIR(info.st_mode)) {
            tree.insert(relative, owner + "folder");
            tree.insert(Tree(root, relative));
        } else {
            tree.insert(relative, owner + testsupport::ReadBytes(path));
        }
    }
    return tree;
}

// The folder the keystore is kept in: the other user's group's, with these
// permission bits.
struct FolderKind {
    const char* name;
    mode_t mode;
};

const FolderKind kFolderKinds[] = {
    // Any member of the group may remove or replace the user's names there.
    {"GroupFolder", 02775},
    {"StickyFolderForEveryone", 01777},
    {"StickyGroupFolder", 03770},
};

void PrintTo(const FolderKind& kind, std::ostream* out) {
    *out << kind.name;
}

// What the other user puts at a side name of the keystore, and when.
enum class When { Beforehand, AsTheEngineOpensIt };

struct Planted {
    const char* name;
    const char* suffix;
    const char* what;
    When when;
    // Beforehand: the bytes of the file put there (given the other user's own
    // keystore's journal, one key in it). As the engine opens it: a link to
    // the user's notes when null, else an empty file open to everyone.
    std::function<QByteArray(const QByteArray& theirJournal)> bytes;
};

void PrintTo(const Planted& planted, std::ostream* out) {
    *out << planted.name;
}

QByteArray Empty(const QByteArray&) {
    return {};
}

const Planted kPlanted[] = {
    {"EmptyWriteAheadJournal", "-wal", "write-ahead journal", When::Beforehand, Empty},
    {"CraftedWriteAheadJournal", "-wal", "write-ahead journal", When::Beforehand,
     [](const QByteArray& theirs) { return theirs; }},
    {"Index", "-shm", "write-ahead journal's index", When::Beforehand,
     [](const QByteArray&) { return QByteArray(32768, '\0'); }},
    {"RollbackJournal", "-journal", "rollback journal", When::Beforehand,
     [](const QByteArray&) { return QByteArray(512, '\0'); }},
    {"LinkAtTheWriteAheadJournalAsTheEngineOpensIt", "-wal", "write-ahead journal", When::AsTheEngineOpensIt,
     nullptr},
    {"LinkAtTheIndexAsTheEngineOpensIt", "-shm", "write-ahead journal's index", When::AsTheEngineOpensIt,
     nullptr},
    {"EmptyWriteAheadJournalAsTheEngineOpensIt", "-wal", "write-ahead journal", When::AsTheEngineOpensIt,
     Empty},
};

using SideCase = std::tuple<FolderKind, Planted>;

// In the child: a file at `at` with the bytes, that everyone may read and write.
int PutOpenFile(const QByteArray& at, const QByteArray& bytes) {
    const int descriptor = ::open(at.constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    const bool written = descriptor >= 0 && ::fchmod(descriptor, 0666) == 0 &&
                         ::write(descriptor, bytes.constData(), bytes.size()) == bytes.size();
    return written && ::close(descriptor) == 0 ? 0 : 1;
}

// The real file work, with the other user's link (or file) put at the side
// name as the engine opens it.
class PlantAtTheEnginesOpen : public files::FileWork {
  public:
    PlantAtTheEnginesOpen(QString at, QString target, bool link)
        : mAt(std::move(at)), mTarget(std::move(target)), mLink(link) {}

    void EngineOpens(const QString& path) override {
        if (path == mAt && !planted) {
            const QByteArray target = QFile::encodeName(mTarget);
            const QByteArray at = QFile::encodeName(mAt);
            planted = testsupport::AsAnotherUser([&] {
                          return mLink ? (::symlink(target.constData(), at.constData()) == 0 ? 0 : 1)
                                       : PutOpenFile(at, QByteArray());
                      }) == 0;
        }
        FileWork::EngineOpens(path);
    }

    bool planted = false;

  private:
    QString mAt;
    QString mTarget;
    bool mLink;
};

class OtherUsersSideFile : public testing::TestWithParam<SideCase> {
  protected:
    void SetUp() override {
        if (!testsupport::CanActAsAnotherUser()) {
            GTEST_SKIP() << "the other user's part needs root to become that user";
        }
        // The other user may pass through the test's folder, write the team
        // folder (as a member of its group) and read the user's notes.
        ASSERT_EQ(::chmod(QFile::encodeName(mRoot.path()).constData(), 0755), 0);
        QDir root(mRoot.path());
        ASSERT_TRUE(root.mkdir(QStringLiteral("team")) && root.mkdir(QStringLiteral("mine")) &&
                    root.mkdir(QStringLiteral("scratch")));
        ASSERT_EQ(::chmod(QFile::encodeName(root.filePath(QStringLiteral("scratch"))).constData(), 0700), 0);
        mNotes = root.filePath(QStringLiteral("mine/notes.txt"));
        testsupport::WriteBytes(mNotes, "the user's notes\n");
        ASSERT_EQ(::chmod(QFile::encodeName(mNotes).constData(), 0644), 0);
        mKeystore = QDir(Team()).filePath(QStringLiteral("k.drvn"));
    }

    QString Team() const { return mRoot.filePath(QStringLiteral("team")); }

    // A plain keystore with a private key in it: what the engine would write
    // into a journal holds keys in the clear.
    void MakeUsersKeystore() {
        Document document;
        document.SaveKey(mKeys.front());
        document.SaveTo(mKeystore, QString());
    }

    // The write-ahead journal of a keystore of the other user's own, one key in
    // it, as a writer that ended without closing leaves it.
    QByteArray TheirJournal() const {
        const QString theirs = mRoot.filePath(QStringLiteral("scratch/theirs.drvn"));
        testsupport::MakeKeystore(theirs);
        QByteArray journal;
        {
            auto writer = testsupport::OpenKeystore(theirs, QString());
            DocumentStorage::Connection(*writer).ExecuteSQL(QStringLiteral("PRAGMA wal_autocheckpoint = 0;"));
            writer->SaveKey(
                testsupport::KeyOf(testsupport::TestPki::Get().selfSigned, QStringLiteral("Theirs")));
            journal = testsupport::ReadBytes(theirs + QStringLiteral("-wal"));
        }
        EXPECT_FALSE(journal.isEmpty());
        QDir(mRoot.filePath(QStringLiteral("scratch"))).removeRecursively();
        return journal;
    }

    QTemporaryDir mRoot;
    QString mNotes;
    QString mKeystore;
    // The user's keys: the one in the keystore, and one the user adds.
    const std::vector<KeyPairPtr> mKeys{
        testsupport::KeyOf(testsupport::TestPki::Get().rsaLeaf, QStringLiteral("Mine")),
        testsupport::KeyOf(testsupport::TestPki::Get().root, QStringLiteral("Added"))};
};

TEST_P(OtherUsersSideFile, GetsNothingOfTheKeystoreAndTheOpeningSaysWhy) {
    const auto& [folder, planted] = GetParam();
    // Made while the folder was the user's alone; then it became the team's.
    MakeUsersKeystore();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(::chown(QFile::encodeName(Team()).constData(), 0, kAnotherUsersGroup), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(Team()).constData(), folder.mode), 0);
    const QString side = mKeystore + QLatin1String(planted.suffix);
    const bool beforehand = planted.when == When::Beforehand;
    if (beforehand) {
        const QByteArray bytes = planted.bytes(TheirJournal());
        const QByteArray at = QFile::encodeName(side);
        ASSERT_EQ(testsupport::AsAnotherUser([&] { return PutOpenFile(at, bytes); }), 0);
    }
    const QMap<QString, QByteArray> before = Tree(mRoot.path());

    const QString name = QDir::toNativeSeparators(mKeystore);
    const QString theirs =
        QStringLiteral("it belongs to another user, \"%1\"").arg(testsupport::UserNameOf(kAnotherUser));
    QString expected;
    if ((folder.mode & S_ISVTX) == 0) {
        expected =
            QStringLiteral(
                "The keystore \"%1\" cannot be opened: the folder \"%2\" may be changed by the members of "
                "its group \"%3\" (it is writable by the group and not sticky), so another user could "
                "remove or replace the names in it: keep keystores in a folder that only you can change.")
                .arg(name, Team(), testsupport::GroupNameOf(kAnotherUsersGroup));
    } else if (beforehand) {
        expected =
            QStringLiteral(
                "The keystore \"%1\" cannot be opened: \"%2\" lies where the keystore's %3 goes, and %4. "
                "Nothing was changed. Move that file elsewhere (or remove it), then open the keystore "
                "again.")
                .arg(name, side, QLatin1String(planted.what), theirs);
    } else {
        expected =
            QStringLiteral(
                "The keystore \"%1\" cannot be used: \"%2\" lies where the keystore's %3 goes, and %4. "
                "Nothing was written to that file. Move it elsewhere (or remove it), then open the "
                "keystore again.")
                .arg(name, side, QLatin1String(planted.what),
                     planted.bytes ? theirs
                                   : QStringLiteral("it is a symbolic link, which would be written through"));
    }

    auto work = std::make_shared<PlantAtTheEnginesOpen>(side, mNotes, !planted.bytes);
    QString refusal = QStringLiteral("(not refused)");
    {
        testsupport::FailingFileWorkScope scope(beforehand ? nullptr : work);
        if (beforehand) {
            // Before any password is asked for.
            try {
                Document::CheckCanOpen(mKeystore);
                ADD_FAILURE() << "not refused before a password is asked for";
            } catch (const RuntimeException& error) {
                EXPECT_EQ(error.Message(), expected);
            }
        }
        try {
            // Had it opened, the key added would be written into the side file.
            auto document = testsupport::OpenKeystore(mKeystore, QString());
            document->SaveKey(mKeys.back());
        } catch (const RuntimeException& error) {
            refusal = error.Message();
        }
    }
    EXPECT_EQ(refusal, expected);
    EXPECT_EQ(work->planted, !beforehand && (folder.mode & S_ISVTX) != 0)
        << "nothing was put there at the moment the engine opens the name";

    // Nothing changed but what was put there meanwhile: a link still leading
    // to the user's notes (as they were), or the other user's empty file.
    QMap<QString, QByteArray> after = Tree(mRoot.path());
    if (work->planted) {
        EXPECT_EQ(after.take(QStringLiteral("team/k.drvn") + QLatin1String(planted.suffix)),
                  planted.bytes ? QByteArray::number(kAnotherUser) + " 100666: "
                                : "link to " + QFile::encodeName(mNotes));
        // The engine makes its journal before its index: a new, empty file of
        // the user's own, which it writes nothing into.
        if (qstrcmp(planted.suffix, files::kIndexSuffix) == 0) {
            EXPECT_EQ(after.take(QStringLiteral("team/k.drvn-wal")), "0 100600: ");
        }
    }
    EXPECT_EQ(after, before);
    // A line from the middle of each of the user's keys, as the keystore holds
    // them.
    std::vector<std::string> keys;
    for (const KeyPairPtr& key : mKeys) {
        keys.push_back(key->ExportPrivateKeyPEM(QString()).split(QLatin1Char('\n')).value(2).toStdString());
        ASSERT_GT(keys.back().size(), 40u);
    }
    EXPECT_EQ(testsupport::AsAnotherUser([root = QFile::encodeName(mRoot.path()).toStdString(), keys] {
                  return testsupport::ReadsAnyOf(root, keys);
              }),
              0)
        << "a private key of the user's stands where the other user can read it";
}

INSTANTIATE_TEST_SUITE_P(Folders, OtherUsersSideFile,
                         testing::Combine(testing::ValuesIn(kFolderKinds), testing::ValuesIn(kPlanted)),
                         [](const testing::TestParamInfo<SideCase>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
