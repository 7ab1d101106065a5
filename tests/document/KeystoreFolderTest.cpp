// A keystore is not kept in a folder where another user may remove or replace
// the user's names: the folder it really lies in and every folder above it must
// be the user's (or root's) and writable by nobody else, unless sticky. Opening,
// Save As and a password change say so before any password, naming the folder
// and why, and nothing is written; sticky shared folders stay usable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <ostream>
#include <string>

#include "document/Document.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/AnotherUser.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "support/QtPrinters.h"

namespace {

using testsupport::kAnotherUser;
using testsupport::kAnotherUsersGroup;

// Where the keystore lies: "<root>/outer/inner/k.drvn", the user's own
// folders at first; then `outer` or `inner` is given these permissions, and
// these owners where they are not root (which needs root).
struct FolderCase {
    const char* name;
    bool outer;  // the folder changed is the one above the keystore's
    mode_t mode;
    uid_t owner;
    gid_t group;
    // The reason, given the folder's path; empty when the folder is fine.
    std::function<QString(const QString& folder)> reason;
};

void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

const QString kAdvice = QStringLiteral(": keep keystores in a folder that only you can change");

QString ForEveryone(const QString& folder) {
    return QStringLiteral(
               "the folder \"%1\" may be changed by every user (it is writable by all and not sticky), so "
               "another user could remove or replace the names in it")
               .arg(folder) +
           kAdvice;
}

const FolderCase kFolderCases[] = {
    {"WritableByEveryone", false, 0777, 0, 0, ForEveryone},
    {"AFolderAboveWritableByEveryone", true, 0777, 0, 0, ForEveryone},
    {"WritableByAnotherGroup", false, 0775, 0, kAnotherUsersGroup,
     [](const QString& folder) {
         return QStringLiteral(
                    "the folder \"%1\" may be changed by the members of its group \"%2\" (it is writable by "
                    "the group and not sticky), so another user could remove or replace the names in it")
                    .arg(folder, testsupport::GroupNameOf(kAnotherUsersGroup)) +
                kAdvice;
     }},
    // Its owner may make it writable, or remove the user's names, at will.
    {"AnotherUsersFolder", false, 0755, kAnotherUser, kAnotherUsersGroup,
     [](const QString& folder) {
         return QStringLiteral(
                    "the folder \"%1\" belongs to another user, \"%2\", who can remove or replace the "
                    "names in it")
                    .arg(folder, testsupport::UserNameOf(kAnotherUser)) +
                kAdvice;
     }},
    {"StickyForEveryone", false, 01777, 0, 0, nullptr},
    {"StickyForTheGroup", false, 03770, 0, kAnotherUsersGroup, nullptr},
    {"AFolderAboveOpenToReading", true, 0755, 0, 0, nullptr},
};

// Whether the group is the user's alone as far as the system's lists tell:
// nobody else listed in it, and nobody else's primary group.
bool GroupOfNoOtherUser(gid_t gid) {
    const group* const entry = ::getgrgid(gid);
    if (entry == nullptr) {
        return false;
    }
    const QString user = testsupport::UserNameOf(::geteuid());
    for (char* const* member = entry->gr_mem; *member != nullptr; ++member) {
        if (QString::fromLocal8Bit(*member) != user) {
            return false;
        }
    }
    ::setpwent();
    bool alone = true;
    while (const passwd* other = ::getpwent()) {
        alone = alone && (other->pw_gid != gid || other->pw_uid == ::geteuid());
    }
    ::endpwent();
    return alone;
}

// A folder writable by the user's own group, of no other member, is the
// user's alone; writable by the user's primary group that is also another
// user's own (listed in no member list), it is not.
TEST(KeystoreFolderOfTheUsersGroup, IsTheUsersAloneOnlyWhenNoOtherUserHasTheGroup) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("team")));
    const QString folder = root.filePath(QStringLiteral("team"));
    const QString keystore = testsupport::MakeKeystore(folder + QStringLiteral("/k.drvn"));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0770), 0);
    if (!GroupOfNoOtherUser(::getegid())) {
        GTEST_SKIP() << "the user's primary group has other members here";
    }
    EXPECT_EQ(files::UnsafeFolderReason(keystore), QString());
    EXPECT_TRUE(testsupport::KeystoreOpensWith(keystore, QString()));

    // The other user's group as the user's primary group: listed with no
    // member, but the other user's own.
    if (!testsupport::CanActAsAnotherUser()) {
        return;
    }
    ASSERT_TRUE(GroupOfNoOtherUser(kAnotherUsersGroup) == false &&
                ::getgrgid(kAnotherUsersGroup) != nullptr &&
                *::getgrgid(kAnotherUsersGroup)->gr_mem == nullptr)
        << "the other user's group is expected to list no member";
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 0, kAnotherUsersGroup), 0);
    const gid_t own = ::getegid();
    ASSERT_EQ(::setegid(kAnotherUsersGroup), 0);
    const QString reason = files::UnsafeFolderReason(keystore);
    ASSERT_EQ(::setegid(own), 0);
    EXPECT_EQ(reason,
              QStringLiteral("the folder \"%1\" may be changed by the members of its group \"%2\" (it is "
                             "writable by the group and not sticky), so another user could remove or "
                             "replace the names in it")
                      .arg(folder, testsupport::GroupNameOf(kAnotherUsersGroup)) +
                  kAdvice);

    // A group that lists another user as a member, as the user's primary
    // group: where the system has one.
    gid_t listed = 0;
    bool found = false;
    ::setgrent();
    const QString user = testsupport::UserNameOf(::geteuid());
    while (!found) {
        const group* const entry = ::getgrent();
        if (entry == nullptr) {
            break;
        }
        for (char* const* member = entry->gr_mem; *member != nullptr && !found; ++member) {
            found = QString::fromLocal8Bit(*member) != user;
        }
        listed = entry->gr_gid;
    }
    ::endgrent();
    if (!found) {
        return;
    }
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 0, listed), 0);
    ASSERT_EQ(::setegid(listed), 0);
    const QString listedReason = files::UnsafeFolderReason(keystore);
    ASSERT_EQ(::setegid(own), 0);
    EXPECT_EQ(listedReason,
              QStringLiteral("the folder \"%1\" may be changed by the members of its group \"%2\" (it is "
                             "writable by the group and not sticky), so another user could remove or "
                             "replace the names in it")
                      .arg(folder, testsupport::GroupNameOf(listed)) +
                  kAdvice);
}

class KeystoreFolder : public testing::TestWithParam<FolderCase> {
  protected:
    void SetUp() override {
        if ((GetParam().owner != 0 || GetParam().group != 0) && !testsupport::CanActAsAnotherUser()) {
            GTEST_SKIP() << "giving a folder to another user needs root";
        }
        ASSERT_TRUE(QDir(mRoot.path()).mkpath(QStringLiteral("outer/inner")));
        mKeystore = testsupport::MakeKeystore(mRoot.filePath(QStringLiteral("outer/inner/k.drvn")));
    }

    QString Changed() const {
        return mRoot.filePath(GetParam().outer ? QStringLiteral("outer") : QStringLiteral("outer/inner"));
    }

    void ChangeTheFolder() const {
        const QByteArray folder = QFile::encodeName(Changed());
        if (GetParam().owner != 0 || GetParam().group != 0) {
            ASSERT_EQ(::chown(folder.constData(), GetParam().owner, GetParam().group), 0);
        }
        ASSERT_EQ(::chmod(folder.constData(), GetParam().mode), 0);
    }

    QStringList Entries() const {
        return QDir(mRoot.filePath(QStringLiteral("outer/inner")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    static QString Refusal(const std::function<void()>& act) {
        try {
            act();
        } catch (const RuntimeException& error) {
            return error.Message();
        }
        return {};
    }

    QTemporaryDir mRoot;
    QString mKeystore;
};

TEST_P(KeystoreFolder, IsRefusedBeforeAnyPasswordNamingTheFolderOrServesAsBefore) {
    const FolderCase& c = GetParam();
    // Open while the folder was the user's alone; then it changed.
    auto open = testsupport::OpenKeystore(mKeystore, QString());
    ChangeTheFolder();
    ASSERT_FALSE(HasFatalFailure());
    const QString target = mRoot.filePath(QStringLiteral("outer/inner/new.drvn"));
    const QByteArray bytes = testsupport::ReadBytes(mKeystore);

    const QString checkOpen = Refusal([&] { Document::CheckCanOpen(mKeystore); });
    const QString opening = Refusal([&] { testsupport::OpenKeystore(mKeystore, QString()); });
    const QString connecting = Refusal([&] {
        SQLiteDatabase database;
        database.SetDatabaseFile(mKeystore);
        database.Connect();
    });
    const QString created = mRoot.filePath(QStringLiteral("outer/inner/created.drvn"));
    const QString creating = Refusal([&] {
        SQLiteDatabase database;
        database.SetDatabaseFile(created);
        database.CreateDatabase();
    });
    const QString checkSave = Refusal([&] { Document::CheckCanSaveTo(target); });
    const QString saving = Refusal([&] { Document().SaveTo(target, QString()); });
    const QString passwordChange = Refusal([&] { open->SetPassword(QStringLiteral("pw")); });
    open.reset();

    if (!c.reason) {
        for (const QString& refusal :
             {passwordChange, checkOpen, opening, connecting, creating, checkSave, saving}) {
            EXPECT_EQ(refusal, QString());
        }
        EXPECT_TRUE(testsupport::KeystoreOpensWith(mKeystore, QStringLiteral("pw")));
        EXPECT_TRUE(testsupport::KeystoreOpensWith(target, QString()));
        return;
    }
    const QString reason = c.reason(Changed());
    const QString notOpened =
        QStringLiteral("The keystore \"%1\" cannot be opened: %2.").arg(mKeystore, reason);
    EXPECT_EQ(passwordChange,
              QStringLiteral("The password could not be changed: \"%1\" cannot be written: %2.")
                  .arg(mKeystore, reason));
    EXPECT_EQ(checkOpen, notOpened);
    EXPECT_EQ(opening, notOpened);
    EXPECT_EQ(connecting, notOpened);
    EXPECT_EQ(creating, QStringLiteral("The keystore \"%1\" cannot be created: %2.").arg(created, reason));
    const QString notSaved =
        QStringLiteral("The keystore cannot be saved as \"%1\": %2.").arg(target, reason);
    EXPECT_EQ(checkSave, notSaved);
    EXPECT_EQ(saving, notSaved);
    // Nothing was written: the keystore is as it was, alone in its folder.
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("k.drvn")});
    EXPECT_EQ(testsupport::ReadBytes(mKeystore), bytes);
}

INSTANTIATE_TEST_SUITE_P(Folders, KeystoreFolder, testing::ValuesIn(kFolderCases),
                         [](const testing::TestParamInfo<FolderCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
