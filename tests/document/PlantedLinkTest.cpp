// Links in a shared folder (sticky, everyone may write) are followed as the
// system's rule for such folders follows them: only the user's own and the
// folder owner's. The other user's part is done by a child process that drops
// to uid and gid 65534.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "document/Document.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "platform/core/Exceptions.h"
#include "support/Files.h"
#include "support/Items.h"
#include "support/Keystores.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"

namespace {

using testsupport::PrintTo;

// The uid, and in the child also the gid, that the other user's process takes; tests compare link
// owners against it to tell the other user's links from the root-owned links the test process
// makes itself.
constexpr uid_t kOtherUser = 65534;

// Makes the link `at` -> `target`, as the other user when `other`.
bool MakeLink(const QString& target, const QString& at, bool other) {
    // Both paths are encoded before the fork, so the child only has to call system functions on
    // buffers that are already made.
    const QByteArray from = QFile::encodeName(target);
    const QByteArray to = QFile::encodeName(at);
    // Without `other` the test process makes the link itself, so it belongs to root, the only user
    // these tests run as once SetUp has passed.
    if (!other) {
        return ::symlink(from.constData(), to.constData()) == 0;
    }
    // The other user's part runs in a child because giving up root cannot be undone; the parent
    // must stay root for the rest of the test.
    const pid_t child = ::fork();
    if (child == 0) {
        // Order matters: the supplementary groups and the gid are dropped while still root, since
        // setgroups and setgid fail once setuid has left root. The && chain stops at the first
        // failure, so no link is ever made while still root.
        const bool made = ::setgroups(0, nullptr) == 0 && ::setgid(kOtherUser) == 0 &&
                          ::setuid(kOtherUser) == 0 && ::symlink(from.constData(), to.constData()) == 0;
        ::_exit(made ? 0 : 1);
    }
    // True only if the fork worked (child > 0), the child was waited for, and it exited normally
    // with 0; a failed fork (-1) or a child ended by a signal gives false.
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Gives the owner of the link itself, since lstat does not follow it. A missing entry or one that
// is not a link gives (uid_t)-1, which matches neither 0 nor kOtherUser, so a link replaced by a
// plain file fails the owner checks.
uid_t LinkOwner(const QString& path) {
    struct stat info {};
    // EXPECT instead of ASSERT so the function can still return a value; a failed lstat is
    // reported and leaves info zeroed, which is not a link and so gives -1.
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    return S_ISLNK(info.st_mode) ? info.st_uid : static_cast<uid_t>(-1);
}

// A shared folder ("shared", 1777) beside a folder of the user's own ("home",
// 0700) with the user's notes in it (victim.txt, 0640).
class PlantedLinkTest : public testing::Test {
  protected:
    // Every test here needs root, because only root can fork a child that becomes kOtherUser.
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "another user's links are made by a child process that becomes that user, "
                            "which needs root";
        }
        // Owner rwx and others r-x (0705): the other user, who is not in the group, must pass
        // through the temporary folder to make a link in "shared".
        ASSERT_TRUE(QFile::setPermissions(mRoot.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                            QFile::ExeOwner | QFile::ReadOther |
                                                            QFile::ExeOther));
        ASSERT_TRUE(QDir(mRoot.path()).mkdir(QStringLiteral("shared")));
        ASSERT_TRUE(QDir(mRoot.path()).mkdir(QStringLiteral("home")));
        // 01777: anyone may add names to "shared", and the sticky bit keeps them from removing or
        // renaming each other's.
        ASSERT_EQ(::chmod(QFile::encodeName(Shared()).constData(), 01777), 0);
        // 0700 keeps the other user out of "home", so anything that reaches it through a link was
        // done by the test process.
        ASSERT_EQ(::chmod(QFile::encodeName(Home()).constData(), 0700), 0);
        testsupport::WriteBytes(Victim(), kNotes);
        // ExpectHomeUntouched checks that this 0640 mode is kept, so a chmod made through the link
        // also fails the test.
        ASSERT_EQ(::chmod(QFile::encodeName(Victim()).constData(), 0640), 0);
    }

    QString Shared() const { return mRoot.filePath(QStringLiteral("shared")); }
    QString Home() const { return mRoot.filePath(QStringLiteral("home")); }
    QString Victim() const { return mRoot.filePath(QStringLiteral("home/victim.txt")); }

    // The user's notes are as they were, and nothing else came into their folder.
    void ExpectHomeUntouched() const {
        EXPECT_EQ(testsupport::ReadBytes(Victim()), kNotes);
        EXPECT_EQ(testsupport::FileMode(Victim()), 0640);
        // Only victim.txt may be in "home"; a file that a refused use still created there, for
        // example through the folder link "d", fails this check.
        EXPECT_EQ(
            QDir(Home()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("victim.txt")});
    }

    static inline const QByteArray kNotes = QByteArrayLiteral("the user's own notes\n");
    QTemporaryDir mRoot;
};

// Each way a name reaches the file system is refused, before any password,
// at a link the other user put in the shared folder: opening, Save As, and
// the exports.
enum class Use { Open, SaveAs, ExportKey, ExportCertificate };

// `name` becomes the suffix of the test's name in the instantiation below.
struct PlantedCase {
    const char* name;
    Use use;
    bool throughFolder;  // the link is a folder on the way ("d" -> home), not the name itself
};

class PlantedLink : public PlantedLinkTest, public testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedLink, IsRefusedInWordsThatSaySoAndNothingIsWrittenThroughIt) {
    const PlantedCase& planted = GetParam();
    // With throughFolder the link is "shared/d" to "home" and the name used is
    // "shared/d/victim.txt"; without it, "shared/x.drvn" leads straight to victim.txt.
    const QString link =
        QDir(Shared()).filePath(planted.throughFolder ? QStringLiteral("d") : QStringLiteral("x.drvn"));
    ASSERT_TRUE(MakeLink(planted.throughFolder ? Home() : Victim(), link, true));
    // Confirms that the child made the link. A root-owned link in "shared" would be the user's
    // own, which is followed, so the case would not test a refusal.
    ASSERT_EQ(LinkOwner(link), kOtherUser);
    const QString name = planted.throughFolder ? link + QStringLiteral("/victim.txt") : link;
    // For OpenThroughAFolderLink this reads: "<root>/shared/d" on its way is a link that another
    // user put in the shared folder "<root>/shared", and such a link is not followed.
    const QString reason =
        (planted.throughFolder ? QStringLiteral("\"%1\" on its way").arg(link) : QStringLiteral("it")) +
        QStringLiteral(
            " is a link that another user put in the shared folder \"%1\", and such a link is not "
            "followed")
            .arg(Shared());

    // The in-memory document holds a key and a certificate, so Save As and both exports have
    // something to write.
    Document document;
    const KeyPairPtr key = testsupport::KeyOf(testsupport::TestPki::Get().rsaLeaf, QStringLiteral("Server"));
    const CertificatePtr cert = testsupport::Load(testsupport::TestPki::Get().rsaLeaf);
    document.SaveKey(key);
    document.SaveCertificate(cert);
    // Returns the IOException's message, or "(not refused)" so that EXPECT_EQ shows a use that
    // went through. Any other exception type passes through and fails the test.
    const auto refused = [](const std::function<void()>& use) {
        try {
            use();
        } catch (const IOException& error) {
            return error.Message();
        }
        return QStringLiteral("(not refused)");
    };

    // Where a Check… pre-check exists, both it and the real call must give the same words.
    switch (planted.use) {
        case Use::Open: {
            const QString words =
                QStringLiteral("The keystore \"%1\" cannot be opened: %2.").arg(name, reason);
            EXPECT_EQ(refused([&] { Document::CheckCanOpen(name); }), words);
            EXPECT_EQ(refused([&] { Document{name, QStringLiteral("pw")}; }), words);
            break;
        }
        case Use::SaveAs: {
            const QString words =
                QStringLiteral("The keystore cannot be saved as \"%1\": %2.").arg(name, reason);
            EXPECT_EQ(refused([&] { Document::CheckCanSaveTo(name); }), words);
            EXPECT_EQ(refused([&] { document.SaveTo(name, QStringLiteral("pw")); }), words);
            break;
        }
        case Use::ExportKey: {
            bool asked = false;
            // The password callback sets `asked`, so this shows the refusal comes before any
            // password is asked for.
            EXPECT_EQ(refused([&] {
                          document.ExportKey(key, name, false, [&asked]() -> std::optional<QString> {
                              asked = true;
                              return QStringLiteral("pw");
                          });
                      }),
                      QStringLiteral("\"%1\" cannot be written: %2.").arg(name, reason));
            EXPECT_FALSE(asked) << "a password was asked for a name that is refused";
            break;
        }
        case Use::ExportCertificate:
            EXPECT_EQ(refused([&] {
                          document.ExportCertificate(cert, name, document.ExportOptionsForCertificate(cert));
                      }),
                      QStringLiteral("\"%1\" cannot be written: %2.").arg(name, reason));
            break;
    }
    // The checks after the switch hold for every case: the notes are unchanged, the link is still
    // the other user's, and nothing new stands beside it in "shared".
    ExpectHomeUntouched();
    EXPECT_EQ(LinkOwner(link), kOtherUser);
    EXPECT_EQ(QDir(Shared()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(link).fileName()});
}

INSTANTIATE_TEST_SUITE_P(Uses, PlantedLink,
                         testing::Values(PlantedCase{"Open", Use::Open, false},
                                         PlantedCase{"SaveAs", Use::SaveAs, false},
                                         PlantedCase{"ExportKey", Use::ExportKey, false},
                                         PlantedCase{"ExportCertificate", Use::ExportCertificate, false},
                                         PlantedCase{"OpenThroughAFolderLink", Use::Open, true},
                                         PlantedCase{"SaveAsThroughAFolderLink", Use::SaveAs, true}),
                         [](const testing::TestParamInfo<PlantedCase>& info) {
                             return std::string(info.param.name);
                         });

// The links the system's rule follows work as before: the user's own, and the
// shared folder's owner's (whoever the user is).
class FollowedLink : public PlantedLinkTest, public testing::WithParamInterface<bool> {};

// true: "shared" is given to kOtherUser, who makes the links, so they are the folder owner's.
// false: root makes them in its own folder, so they are the user's own.
TEST_P(FollowedLink, LeadsSaveAsOpeningAndExportToItsTarget) {
    const bool folderOwners = GetParam();
    if (folderOwners) {
        ASSERT_EQ(::chown(QFile::encodeName(Shared()).constData(), kOtherUser, kOtherUser), 0);
    }
    const QString keystore = QDir(Shared()).filePath(QStringLiteral("k.drvn"));
    const QString exported = QDir(Shared()).filePath(QStringLiteral("k.pem"));
    // Both links lead to names in "home" that do not exist yet, so the save and the export must
    // create their targets through the links.
    ASSERT_TRUE(MakeLink(QDir(Home()).filePath(QStringLiteral("k.drvn")), keystore, folderOwners));
    ASSERT_TRUE(MakeLink(QDir(Home()).filePath(QStringLiteral("k.pem")), exported, folderOwners));

    {
        Document document;
        document.SaveKey(testsupport::KeyOf(testsupport::TestPki::Get().rsaLeaf, QStringLiteral("Server")));
        document.SaveTo(keystore, QStringLiteral("pw"));
    }
    {
        Document document(keystore, QStringLiteral("pw"));
        const auto keys = document.GetKeys(QString(), nullptr, QStringLiteral("label"), true, 10, 0);
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_TRUE(document.ExportKey(keys.front(), exported, true, nullptr));
    }

    // The real file in "home" opens with "pw", so the save went to the link's target.
    EXPECT_TRUE(testsupport::KeystoreOpensWith(QDir(Home()).filePath(QStringLiteral("k.drvn")),
                                               QStringLiteral("pw")));
    EXPECT_TRUE(testsupport::ReadBytes(QDir(Home()).filePath(QStringLiteral("k.pem")))
                    .startsWith("-----BEGIN PUBLIC KEY"));
    // Still a link with the same owner: a save that renamed a copy over the name itself would
    // leave a plain file here, and LinkOwner would give -1.
    EXPECT_EQ(LinkOwner(keystore), folderOwners ? kOtherUser : 0);
    EXPECT_EQ(LinkOwner(exported), folderOwners ? kOtherUser : 0);
}

INSTANTIATE_TEST_SUITE_P(Owners, FollowedLink, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "TheFolderOwners" : "TheUsersOwn");
});

}  // namespace
