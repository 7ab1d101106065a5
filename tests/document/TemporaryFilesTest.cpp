// The temporary files of a save, a password change and the look before
// opening (the copy and every side file the engine makes beside it) live in an
// owner-only folder made for them. Another user who may write the keystore's
// folder watches it and puts links at every name of them it can see or
// foresee: nothing is written through them, no key lands where that user can
// read it, and the keystore's words name the user's file. Such folders that a
// killed process left go at the next opening, and nothing at their names that
// is not plainly ours does.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "document/Document.h"
#include "document/DocumentStorage.h"
#include "model/KeyPair.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "support/AnotherUser.h"
#include "support/FailingFileWork.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "support/QtPrinters.h"

namespace {

constexpr uid_t kOtherUser = 65534;

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* entries = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(entries)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(entries);
    }
    return names;
}

// What the other user does, in the child: a link to `victim` at each side name
// of every temporary name it sees in `folder` (where the copy of earlier
// versions kept its journals), and at the copy's names inside each folder of
// copies it sees (the copy is named after its keystore). Its status: 1 when it
// saw temporary files and put links beside them, 2 more when a link got into a
// folder of copies.
int PlantLinks(const std::string& folder, const std::string& victim) {
    const std::string mark = ".dravon-copy-";
    int status = 0;
    for (const std::string& name : Entries(folder)) {
        const std::string::size_type at = name.find(mark);
        if (at == std::string::npos || at == 0 || name.front() != '.' ||
            name.find('-', at + mark.size()) != std::string::npos) {
            continue;
        }
        const std::string copy = name.substr(1, at - 1);
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            if (::symlink(victim.c_str(), (folder + '/' + name + suffix).c_str()) == 0) {
                status |= 1;
            }
            for (const std::string& inside : {copy + suffix, name + suffix}) {
                if (::symlink(victim.c_str(), (folder + '/' + name + '/' + inside).c_str()) == 0) {
                    status |= 2;
                }
            }
        }
    }
    return status;
}

// In the child: 1 when a file the other user can read, in `folder` (and the
// folders in it that it may open) or among `more`, holds a private key.
int ReadsAKey(const std::string& folder, const std::vector<std::string>& more) {
    std::vector<std::string> files = more;
    std::vector<std::string> folders{folder};
    while (!folders.empty()) {
        const std::string at = folders.back();
        folders.pop_back();
        for (const std::string& name : Entries(at)) {
            struct stat info {};
            const std::string path = at + '/' + name;
            if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                folders.push_back(path);
            } else {
                files.push_back(path);
            }
        }
    }
    for (const std::string& path : files) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) {
            continue;
        }
        std::string bytes;
        char buffer[65536];
        for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;) {
            bytes.append(buffer, static_cast<size_t>(got));
        }
        ::close(descriptor);
        if (bytes.find("PRIVATE KEY") != std::string::npos) {
            return 1;
        }
    }
    return 0;
}

// The real file work, with the other user's links put in place when the copy
// has just been made and again at the first step of writing it.
class Watched : public files::FileWork {
  public:
    Watched(std::string folder, std::string victim)
        : mFolder(std::move(folder)), mVictim(std::move(victim)) {}

    void Made(const QString& path) override {
        Plant();
        FileWork::Made(path);
    }
    bool ContinueCopy(const QString& path) override {
        if (mSteps++ == 0) {
            Plant();
        }
        return FileWork::ContinueCopy(path);
    }

    int mSeen = 0;  // what the other user's part reported, or-ed

  private:
    void Plant() {
        const int status = testsupport::AsAnotherUser([this] { return PlantLinks(mFolder, mVictim); });
        EXPECT_GE(status, 0) << "the other user's part did not run";
        mSeen |= status < 0 ? 0 : status;
    }

    std::string mFolder;
    std::string mVictim;
    int mSteps = 0;
};

// The keystore `path` with the key in it, left with the key in its write-ahead
// journal as a killed writer leaves it (owner-only, as the engine makes it):
// opening it takes a look at a copy first.
void LeaveKeyInTheJournal(const QString& path, const KeyPairPtr& key) {
    testsupport::MakeKeystore(path);
    QMap<QString, QByteArray> open;
    {
        auto writer = testsupport::OpenKeystore(path, QString());
        DocumentStorage::Connection(*writer).ExecuteSQL(QStringLiteral("PRAGMA wal_autocheckpoint = 0;"));
        writer->SaveKey(key);
        for (const QString& name : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
            open.insert(name, testsupport::ReadBytes(name));
        }
    }
    for (auto file = open.constBegin(); file != open.constEnd(); ++file) {
        testsupport::WriteBytes(file.key(), file.value());
        ASSERT_EQ(::chmod(QFile::encodeName(file.key()).constData(), 0600), 0);
    }
    ASSERT_TRUE(QFileInfo::exists(path + QStringLiteral("-wal")));
}

using testsupport::PrintTo;

// An operation on a keystore holding a private key in the clear (no password
// at the end), in the folder `shared`.
struct Operation {
    const char* name;
    // Makes what the act works on, its document in `opened` where it has one;
    // gives the file the act leaves the key in.
    std::function<QString(const QString& shared, const KeyPairPtr& key, std::unique_ptr<Document>& opened)>
        prepare;
    std::function<void(const QString& file, std::unique_ptr<Document>& opened)> act;
};

const Operation kOperations[] = {
    {"LookBeforeOpening",
     [](const QString& shared, const KeyPairPtr& key, std::unique_ptr<Document>&) {
         const QString path = shared + QStringLiteral("/store.drvn");
         LeaveKeyInTheJournal(path, key);
         return path;
     },
     [](const QString& file, std::unique_ptr<Document>& opened) {
         opened = testsupport::OpenKeystore(file, QString());
     }},
    {"SaveAs",
     [](const QString& shared, const KeyPairPtr& key, std::unique_ptr<Document>& opened) {
         opened = std::make_unique<Document>();
         opened->SaveKey(key);
         return shared + QStringLiteral("/saved.drvn");
     },
     [](const QString& file, std::unique_ptr<Document>& opened) { opened->SaveTo(file, QString()); }},
    // The removal of a password writes its copy in the clear.
    {"PasswordRemoval",
     [](const QString& shared, const KeyPairPtr& key, std::unique_ptr<Document>& opened) {
         const QString path =
             testsupport::MakeKeystore(shared + QStringLiteral("/store.drvn"), QStringLiteral("pw"));
         opened = testsupport::OpenKeystore(path, QStringLiteral("pw"));
         opened->SaveKey(key);
         return path;
     },
     [](const QString&, std::unique_ptr<Document>& opened) { opened->SetPassword(QString()); }},
};

struct Victim {
    const char* name;
    bool theirs;  // the other user's own file, which that user may read; else one of the user's
};

const Victim kVictims[] = {
    {"ThroughToAFileOfTheUsersElsewhere", false},
    {"ThroughToAFileOfTheOtherUsers", true},
};

using testsupport::PrintTo;

class LinksOfAnotherUser : public testing::TestWithParam<std::tuple<Operation, Victim>> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the other user's part needs root to become that user";
        }
        // The other user may pass through the test's folder and write the
        // shared one; the user's own file elsewhere it may only read.
        ASSERT_EQ(::chmod(QFile::encodeName(mRoot.path()).constData(), 0755), 0);
        QDir root(mRoot.path());
        ASSERT_TRUE(root.mkdir(QStringLiteral("shared")) && root.mkdir(QStringLiteral("mine")) &&
                    root.mkdir(QStringLiteral("theirs")));
        ASSERT_EQ(::chmod(QFile::encodeName(Shared()).constData(), 01777), 0);
        ASSERT_EQ(::chown(QFile::encodeName(root.filePath(QStringLiteral("theirs"))).constData(), kOtherUser,
                          kOtherUser),
                  0);
        mUsers = root.filePath(QStringLiteral("mine/notes.txt"));
        mTheirs = root.filePath(QStringLiteral("theirs/collected"));
        testsupport::WriteBytes(mUsers, "the user's notes\n");
        testsupport::WriteBytes(mTheirs, "");
        ASSERT_EQ(::chown(QFile::encodeName(mTheirs).constData(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(mTheirs).constData(), 0666), 0);
    }

    QString Shared() const { return mRoot.filePath(QStringLiteral("shared")); }

    QTemporaryDir mRoot;
    QString mUsers;
    QString mTheirs;
};

TEST_P(LinksOfAnotherUser, GetNothingWrittenThroughThemNorAKeyToRead) {
    const auto& [operation, victim] = GetParam();
    const KeyPairPtr key = KeyPair::GenerateECC(KeyPair::Curves::Secp256r1);
    ASSERT_TRUE(key);
    std::unique_ptr<Document> opened;
    const QString file = operation.prepare(Shared(), key, opened);
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray usersBefore = testsupport::ReadBytes(mUsers);
    const QByteArray theirsBefore = testsupport::ReadBytes(mTheirs);

    auto work = std::make_shared<Watched>(QFile::encodeName(Shared()).toStdString(),
                                          QFile::encodeName(victim.theirs ? mTheirs : mUsers).toStdString());
    {
        testsupport::FailingFileWorkScope scope(work);
        try {
            operation.act(file, opened);
        } catch (const RuntimeException& error) {
            // Refused, then in words that name the user's file.
            EXPECT_THAT(error.Message().toStdString(),
                        testing::HasSubstr(QFile::encodeName(file).toStdString()));
            EXPECT_THAT(error.Message().toStdString(), testing::Not(testing::HasSubstr("/proc/self/fd")));
        }
    }
    opened.reset();
    // The other user saw the temporary files and put links beside them, but
    // none among them.
    EXPECT_EQ(work->mSeen, 1);
    EXPECT_EQ(testsupport::ReadBytes(mUsers), usersBefore);
    EXPECT_EQ(testsupport::ReadBytes(mTheirs), theirsBefore);
    const std::string shared = QFile::encodeName(Shared()).toStdString();
    const std::vector<std::string> victims{QFile::encodeName(mUsers).toStdString(),
                                           QFile::encodeName(mTheirs).toStdString()};
    EXPECT_EQ(testsupport::AsAnotherUser([&] { return ReadsAKey(shared, victims); }), 0)
        << "a key stands where the other user can read it";
    // What the operation wrote opens, with the key.
    EXPECT_TRUE(testsupport::OpenKeystore(file, QString())->GetKey(key->Thumbprint()));
}

INSTANTIATE_TEST_SUITE_P(Operations, LinksOfAnotherUser,
                         testing::Combine(testing::ValuesIn(kOperations), testing::ValuesIn(kVictims)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// The user's own process puts a link to a file of its own at a journal's name
// of the copy, in the copy's folder, as the copy is made (no other user can
// reach there): at the rollback journal, which the engine would open, and at
// the write-ahead journal, which the look copies the keystore's own journal to;
// a symbolic link, or a hard link, which no rule about links stops. Nothing is
// written to that file, the look refuses the opening, and names the user's
// file, never the copy through a descriptor.
struct CopysJournalCase {
    const char* name;
    const char* suffix;
    bool hard;
};

class LinkAtTheCopysJournal : public files::FileWork {
  public:
    LinkAtTheCopysJournal(QString victim, const CopysJournalCase& c) : mVictim(std::move(victim)), mCase(c) {}
    void Made(const QString& path) override {
        const QString at = path + QLatin1String(mCase.suffix);
        mLinked = mCase.hard
                      ? ::link(QFile::encodeName(mVictim).constData(), QFile::encodeName(at).constData()) == 0
                      : QFile::link(mVictim, at);
        FileWork::Made(path);
    }
    bool mLinked = false;

  private:
    QString mVictim;
    CopysJournalCase mCase;
};

class LookBeforeOpening : public testing::TestWithParam<CopysJournalCase> {};

TEST_P(LookBeforeOpening, RefusesALinkAtTheCopysJournalWritingNothingThroughIt) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("store.drvn"));
    const KeyPairPtr key = KeyPair::GenerateECC(KeyPair::Curves::Secp256r1);
    LeaveKeyInTheJournal(path, key);
    ASSERT_FALSE(HasFatalFailure());
    const QString notes = folder.filePath(QStringLiteral("notes.txt"));
    testsupport::WriteBytes(notes, "the user's notes\n");

    auto work = std::make_shared<LinkAtTheCopysJournal>(notes, GetParam());
    {
        testsupport::FailingFileWorkScope scope(work);
        try {
            testsupport::OpenKeystore(path, QString());
            ADD_FAILURE() << "opened";
        } catch (const RuntimeException& error) {
            EXPECT_THAT(error.Message().toStdString(),
                        testing::StartsWith("The keystore \"" + QFile::encodeName(path).toStdString() +
                                            "\" cannot be opened: "));
            EXPECT_THAT(error.Message().toStdString(), testing::Not(testing::HasSubstr("/proc/self/fd")));
        }
    }
    EXPECT_TRUE(work->mLinked);
    EXPECT_EQ(testsupport::ReadBytes(notes), QByteArray("the user's notes\n"));
    EXPECT_EQ(testsupport::CopiesIn(folder.path()), QStringList());
    EXPECT_TRUE(testsupport::OpenKeystore(path, QString())->GetKey(key->Thumbprint()));
}

INSTANTIATE_TEST_SUITE_P(Journals, LookBeforeOpening,
                         testing::Values(CopysJournalCase{"ALinkAtTheRollbackJournal", "-journal", false},
                                         CopysJournalCase{"ALinkAtTheWriteAheadJournal", "-wal", false},
                                         CopysJournalCase{"AHardLinkAtTheWriteAheadJournal", "-wal", true}),
                         [](const testing::TestParamInfo<CopysJournalCase>& info) {
                             return std::string(info.param.name);
                         });

// A file of another name put in a save's folder of copies while the save
// runs (by the user's own process: no other user can reach there) is not the
// save's: the save removes what it made and leaves that file, and with it the
// folder.
class FileBesideTheCopy : public files::FileWork {
  public:
    void Made(const QString& path) override {
        mFolder = QFileInfo(path).path();
        QFile file(mFolder + QStringLiteral("/notes.txt"));
        mPut = file.open(QIODevice::NewOnly) && file.write("the user's notes\n") > 0;
        FileWork::Made(path);
    }
    QString mFolder;
    bool mPut = false;
};

TEST(SaveFolderOfCopies, KeepsAFileItDidNotMake) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("store.drvn"));
    Document document;
    document.CreateFolder(QStringLiteral("Mine"));
    auto work = std::make_shared<FileBesideTheCopy>();
    {
        testsupport::FailingFileWorkScope scope(work);
        document.SaveTo(path, QString());
    }
    ASSERT_TRUE(work->mPut);
    const QStringList copies = testsupport::CopiesIn(folder.path());
    ASSERT_EQ(copies.size(), 1);
    const QDir left(folder.filePath(copies.value(0)));
    EXPECT_EQ(left.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("notes.txt")});
    EXPECT_EQ(testsupport::ReadBytes(left.filePath(QStringLiteral("notes.txt"))),
              QByteArray("the user's notes\n"));
    EXPECT_EQ(testsupport::OpenKeystore(path, QString())->Folders(QString(), true),
              QStringList{QStringLiteral("Mine")});
}

// The clearing away of what killed processes left -------------------------

// Every entry below `root`, by its path there: a link by its target, a folder
// by its owner, a file by its owner and bytes; links are not followed.
QMap<QString, QByteArray> Tree(const QString& root, const QString& under = {}) {
    QMap<QString, QByteArray> tree;
    const QDir folder(under.isEmpty() ? root : root + QLatin1Char('/') + under);
    for (const QString& name :
         folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString relative = under.isEmpty() ? name : under + QLatin1Char('/') + name;
        const QString path = folder.filePath(name);
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        const QByteArray owner = "owner " + QByteArray::number(info.st_uid) + ": ";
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

void Chown(const QString& path) {
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
}

void MakeFolder(const QString& path) {
    ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
}

struct StaleCase {
    const char* name;
    bool removed;
    bool otherUser;  // the row needs root, to give a file to the other user
    // Makes what lies at `at`, a name of the form of temporary copies in the
    // folder `folder`.
    std::function<void(const QString& folder, const QString& at)> make;
    // What a running operation holds locked while the keystore is opened:
    // below `at` ("" for `at` itself); nothing when null.
    const char* held;
};

// A copy as a killed save leaves it, in the clear.
const char kCopyBytes[] = "SQLite format 3\0... PRIVATE KEY ...";
const QByteArray kCopy(kCopyBytes, sizeof kCopyBytes - 1);

const StaleCase kStaleCases[] = {
    {"AFolderOfOursThatAKilledSaveLeft", true, false,
     [](const QString&, const QString& at) {
         MakeFolder(at);
         testsupport::WriteBytes(at + QStringLiteral("/store.drvn"), kCopy);
         testsupport::WriteBytes(at + QStringLiteral("/store.drvn-journal"), "journal");
     },
     nullptr},
    // Killed between the folder's making and the copy's, or after the copy
    // took its place.
    {"AnEmptyFolderOfOurs", true, false, [](const QString&, const QString& at) { MakeFolder(at); }, nullptr},
    {"AFolderOfAnotherUser", false, true,
     [](const QString&, const QString& at) {
         MakeFolder(at);
         testsupport::WriteBytes(at + QStringLiteral("/store.drvn"), kCopy);
         Chown(at + QStringLiteral("/store.drvn"));
         Chown(at);
     },
     nullptr},
    {"AFolderOfOursHoldingAFileOfAnotherName", false, false,
     [](const QString&, const QString& at) {
         MakeFolder(at);
         testsupport::WriteBytes(at + QStringLiteral("/store.drvn"), kCopy);
         testsupport::WriteBytes(at + QStringLiteral("/notes.txt"), "notes");
     },
     nullptr},
    {"ALinkToAFolder", false, false,
     [](const QString& folder, const QString& at) {
         MakeFolder(folder + QStringLiteral("/elsewhere"));
         testsupport::WriteBytes(folder + QStringLiteral("/elsewhere/store.drvn"), kCopy);
         ASSERT_TRUE(QFile::link(QStringLiteral("elsewhere"), at));
     },
     nullptr},
    // What earlier versions left: the copy itself at that name.
    {"ACopyOfAnEarlierVersion", true, false,
     [](const QString&, const QString& at) {
         testsupport::WriteBytes(at, kCopy);
         testsupport::WriteBytes(at + QStringLiteral("-journal"), "journal");
     },
     nullptr},
    {"ACopyOfAnEarlierVersionOfAnotherUser", false, true,
     [](const QString&, const QString& at) {
         testsupport::WriteBytes(at, kCopy);
         Chown(at);
     },
     nullptr},
    {"ALinkToAFile", false, false,
     [](const QString& folder, const QString& at) {
         testsupport::WriteBytes(folder + QStringLiteral("/notes.txt"), "notes");
         ASSERT_TRUE(QFile::link(QStringLiteral("notes.txt"), at));
     },
     nullptr},
    // Not of the form this program makes its folders in: owner-only.
    {"AFolderOfOursThatOthersMayOpen", false, false,
     [](const QString&, const QString& at) {
         MakeFolder(at);
         testsupport::WriteBytes(at + QStringLiteral("/store.drvn"), kCopy);
         ASSERT_EQ(::chmod(QFile::encodeName(at).constData(), 0755), 0);
     },
     nullptr},
    {"AnEmptyFolderOfAnotherUser", false, true,
     [](const QString&, const QString& at) {
         MakeFolder(at);
         Chown(at);
     },
     nullptr},
    {"AFolderOfOursHoldingACopyOfAnotherUser", false, true,
     [](const QString&, const QString& at) {
         MakeFolder(at);
         testsupport::WriteBytes(at + QStringLiteral("/store.drvn"), kCopy);
         Chown(at + QStringLiteral("/store.drvn"));
     },
     nullptr},
    // What a running save holds: its folder from the making on, and its copy
    // from the copy's making on; and an earlier version's copy.
    {"AnEmptyFolderARunningSaveHolds", false, false,
     [](const QString&, const QString& at) { MakeFolder(at); }, ""},
    {"AFolderWhoseCopyARunningSaveHolds", false, false,
     [](const QString&, const QString& at) {
         MakeFolder(at);
         testsupport::WriteBytes(at + QStringLiteral("/store.drvn"), kCopy);
     },
     "store.drvn"},
    {"ACopyOfAnEarlierVersionARunningSaveHolds", false, false,
     [](const QString&, const QString& at) { testsupport::WriteBytes(at, kCopy); }, ""},
};

class StaleCopies : public testing::TestWithParam<StaleCase> {};

TEST_P(StaleCopies, GoWhenPlainlyOursAndNobodysElseEverDoes) {
    if (GetParam().otherUser && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    QTemporaryDir folder;
    const QString store = testsupport::MakeKeystore(folder.filePath(QStringLiteral("store.drvn")));
    const QString name = QStringLiteral(".store.drvn.dravon-copy-Ab12Cd");
    GetParam().make(folder.path(), folder.filePath(name));
    ASSERT_FALSE(HasFatalFailure());
    const auto others = [&folder] {
        QMap<QString, QByteArray> tree = Tree(folder.path());
        tree.removeIf([](QMap<QString, QByteArray>::iterator entry) {
            return entry.key().startsWith(QStringLiteral("store.drvn"));
        });
        return tree;
    };
    QMap<QString, QByteArray> expected = others();
    if (GetParam().removed) {
        expected.removeIf(
            [&name](QMap<QString, QByteArray>::iterator entry) { return entry.key().startsWith(name); });
    }

    // Held as another process holds it: by a descriptor of its own.
    int held = -1;
    if (const char* below = GetParam().held) {
        const QString path = *below == 0 ? folder.filePath(name)
                                         : folder.filePath(name) + QLatin1Char('/') + QLatin1String(below);
        held = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }

    testsupport::OpenKeystore(store, QString());
    if (held >= 0) {
        ::close(held);
    }
    EXPECT_EQ(others(), expected);
}

INSTANTIATE_TEST_SUITE_P(Left, StaleCopies, testing::ValuesIn(kStaleCases),
                         [](const testing::TestParamInfo<StaleCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
