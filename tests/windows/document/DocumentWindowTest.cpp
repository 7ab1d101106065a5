/*
 * Checks how DocumentController opens files and makes windows. It covers fresh untitled documents,
 * titles taken from file names, bringing forward a window already showing a file under another
 * path, the password question for encrypted keystores, and the message given for each kind of file
 * that cannot be opened. Each test works in a temporary folder with fake services that collect the
 * messages shown to the user. ModalAnswer answers the password dialog and counts how often it
 * appears. TearDown deletes every window the controller lists, and DocumentWindowObjects counts
 * the window widgets still alive, so a failed open can be shown to leave none behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "document/Document.h"
#include "support/FakeServices.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "windows/document/DocumentController.h"
#include "windows/document/DocumentWindow.h"

using testsupport::ModalAnswer;

namespace {

// Shown both for a wrong password and for a file that may be encrypted but does not open with the
// password given.
const QString kCannotOpen =
    QStringLiteral("Unable to open keystore. It may not be a keystore or the password is incorrect.");

// QApplication::allWidgets includes hidden windows and windows the controller no longer lists, so
// this count catches a window that a failed open leaves behind.
int DocumentWindowObjects() {
    int count = 0;
    for (QWidget* widget : QApplication::allWidgets()) {
        count += qobject_cast<DocumentWindow*>(widget) != nullptr ? 1 : 0;
    }
    return count;
}

class DocumentWindowTest : public testing::Test {
  protected:
    // Members are destroyed in the reverse order of their declaration: mDocuments first, then
    // mServices, then mFolder. The temporary folder therefore outlives the controller and its
    // windows.
    void TearDown() override { qDeleteAll(mDocuments.Windows()); }

    QString PathOf(const QString& name) const { return mFolder.filePath(name); }

    QTemporaryDir mFolder;
    testsupport::ScopedFakeServices mServices;
    DocumentController mDocuments;
};

// Each call gives a window on its own Document, which has an empty file path and the title
// "Untitled".
TEST_F(DocumentWindowTest, NewDocumentShowsAnotherUntitledWindowEachTime) {
    mDocuments.NewDocument();
    mDocuments.NewDocument();

    const QList<DocumentWindow*> windows = mDocuments.Windows();
    ASSERT_EQ(windows.size(), 2);
    for (DocumentWindow* window : windows) {
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled"));
        EXPECT_EQ(window->Doc()->File(), QString());
    }
    EXPECT_NE(windows[0]->Doc(), windows[1]->Doc());
}

// The password answer is set up only to detect a dialog: Answered() staying false shows that no
// password was asked for a plain keystore.
TEST_F(DocumentWindowTest, APlainKeystoreOpensAtOnceTitledAfterItsFile) {
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("Work.drvn")));
    ModalAnswer unexpected(testsupport::AnswerPassword(QString()));

    mDocuments.OpenDocument(file);

    EXPECT_FALSE(unexpected.Answered());
    ASSERT_EQ(mDocuments.Windows().size(), 1);
    DocumentWindow* window = mDocuments.Windows().constFirst();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Work"));
    EXPECT_EQ(window->Doc()->File(), file);
    EXPECT_FALSE(window->Doc()->HasPassword());
    EXPECT_TRUE(mServices->messages.isEmpty());
}

struct TitleCase {
    const char* name;
    const char* fileName;
    const char* title;
};

using testsupport::PrintTo;

class DocumentWindowTitles : public DocumentWindowTest, public testing::WithParamInterface<TitleCase> {};

TEST_P(DocumentWindowTitles, OnlyTheKeystoreExtensionIsLeftOut) {
    const QString file = testsupport::MakeKeystore(PathOf(QString::fromUtf8(GetParam().fileName)));
    mDocuments.OpenDocument(file);

    ASSERT_EQ(mDocuments.Windows().size(), 1);
    EXPECT_EQ(mDocuments.Windows().constFirst()->windowTitle(), QString::fromUtf8(GetParam().title));
}

// Only a trailing lowercase ".drvn" is removed, and only once. "Old.drvn.drvn" becomes "Old.drvn",
// while "Upper.DRVN" and "Work.backup" are kept whole.
INSTANTIATE_TEST_SUITE_P(FileNames, DocumentWindowTitles,
                         testing::Values(TitleCase{"KeystoreExtension", "Work.drvn", "Work"},
                                         TitleCase{"OtherExtension", "Work.backup", "Work.backup"},
                                         TitleCase{"NoExtension", "Work", "Work"},
                                         TitleCase{"KeystoreExtensionTwice", "Old.drvn.drvn", "Old.drvn"},
                                         TitleCase{"ExtensionInCapitals", "Upper.DRVN", "Upper.DRVN"}));

// Any other name of a shown file is that file: another spelling, a hard link,
// a symbolic link.
struct OtherNameCase {
    const char* name;
    // Gets the path of the opened keystore and the temporary folder, and returns another path to
    // the same file.
    std::function<QString(const QString& file, const QString& folder)> make;
};

class DocumentWindowOtherNames : public DocumentWindowTest,
                                 public testing::WithParamInterface<OtherNameCase> {};

// The first open asks once for "secret". An untitled window is then made active and the first
// window is hidden. Opening the same file under another path must show and activate the first
// window, with no new window and no second question. processEvents lets the activation be handled
// before activeWindow is checked.
TEST_P(DocumentWindowOtherNames, OpeningAShownFileAgainBringsItsWindowForward) {
    const QString file =
        testsupport::MakeKeystore(PathOf(QStringLiteral("Work.drvn")), QStringLiteral("secret"));
    {
        ModalAnswer password(testsupport::AnswerPassword(QStringLiteral("secret")));
        mDocuments.OpenDocument(file);
        ASSERT_EQ(password.Count(), 1);
    }
    ASSERT_EQ(mDocuments.Windows().size(), 1);
    DocumentWindow* first = mDocuments.Windows().constFirst();
    mDocuments.NewDocument();
    DocumentWindow* untitled = mDocuments.Windows().constLast();
    QApplication::setActiveWindow(untitled);
    first->hide();

    // No second password question.
    ModalAnswer unexpected(testsupport::AnswerPassword(QString()));
    mDocuments.OpenDocument(GetParam().make(file, mFolder.path()));
    QCoreApplication::processEvents();

    EXPECT_FALSE(unexpected.Answered());
    EXPECT_TRUE(mServices->messages.isEmpty());
    EXPECT_EQ(mDocuments.Windows().size(), 2);
    EXPECT_EQ(DocumentWindowObjects(), 2);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), first);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DocumentWindowOtherNames,
    testing::Values(OtherNameCase{"OtherSpelling",
                                  [](const QString&, const QString& folder) {
                                      // sub is created so that the detour through it in the path
                                      // names a folder that exists.
                                      EXPECT_TRUE(QDir(folder).mkdir(QStringLiteral("sub")));
                                      return folder + QStringLiteral("/./sub/../Work.drvn");
                                  }},
                    OtherNameCase{"HardLink",
                                  [](const QString& file, const QString& folder) {
                                      const QString link = folder + QStringLiteral("/Hard.drvn");
                                      // POSIX link() makes a hard link and returns 0 on success.
                                      // encodeName converts both paths to the file system's 8-bit
                                      // encoding.
                                      EXPECT_EQ(::link(QFile::encodeName(file).constData(),
                                                       QFile::encodeName(link).constData()),
                                                0);
                                      return link;
                                  }},
                    OtherNameCase{"SymbolicLink",
                                  [](const QString& file, const QString& folder) {
                                      const QString link = folder + QStringLiteral("/Symbolic.drvn");
                                      // On Unix QFile::link makes a symbolic link.
                                      EXPECT_TRUE(QFile::link(file, link));
                                      return link;
                                  }}),
    [](const testing::TestParamInfo<OtherNameCase>& info) { return std::string(info.param.name); });

// An untitled window has an empty file path, so opening a file must add a second window instead of
// matching the untitled one.
TEST_F(DocumentWindowTest, AnUntitledWindowIsNeverTakenForAFile) {
    mDocuments.NewDocument();
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("Work.drvn")));

    mDocuments.OpenDocument(file);

    ASSERT_EQ(mDocuments.Windows().size(), 2);
    EXPECT_EQ(mDocuments.Windows().constLast()->windowTitle(), QStringLiteral("Work"));
}

// The lambda reads the dialog's message label and modality before it answers, so the test can
// check both after OpenDocument returns.
TEST_F(DocumentWindowTest, AnEncryptedKeystoreAsksOnceAndOpensWithTheRightPassword) {
    const QString file =
        testsupport::MakeKeystore(PathOf(QStringLiteral("Vault.drvn")), QStringLiteral("s3cret"));
    QString message;
    Qt::WindowModality modality = Qt::NonModal;
    ModalAnswer password(
        [&](QWidget* window) {
            message = window->findChild<QLabel*>(QStringLiteral("MessageLabel"))->text();
            modality = window->windowModality();
            testsupport::AnswerPassword(QStringLiteral("s3cret"))(window);
        },
        true);

    mDocuments.OpenDocument(file);

    EXPECT_EQ(password.Count(), 1);
    EXPECT_EQ(message, QStringLiteral("This item may be encrypted"));
    EXPECT_EQ(modality, Qt::ApplicationModal);
    ASSERT_EQ(mDocuments.Windows().size(), 1);
    DocumentWindow* window = mDocuments.Windows().constFirst();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vault"));
    EXPECT_TRUE(window->Doc()->HasPassword());
    EXPECT_TRUE(mServices->messages.isEmpty());
}

// One question, one kCannotOpen message, and no window listed or alive afterwards.
TEST_F(DocumentWindowTest, AWrongPasswordTellsTheUserAndLeavesNoWindowBehind) {
    const QString file =
        testsupport::MakeKeystore(PathOf(QStringLiteral("Vault.drvn")), QStringLiteral("s3cret"));
    ModalAnswer password(testsupport::AnswerPassword(QStringLiteral("wrong")), true);

    mDocuments.OpenDocument(file);

    EXPECT_EQ(password.Count(), 1);
    EXPECT_EQ(mServices->messages, QStringList{kCannotOpen});
    EXPECT_TRUE(mDocuments.Windows().isEmpty());
    EXPECT_EQ(DocumentWindowObjects(), 0);
}

// The empty answer ends the open with no message and no window.
TEST_F(DocumentWindowTest, CancellingThePasswordEndsQuietly) {
    const QString file =
        testsupport::MakeKeystore(PathOf(QStringLiteral("Vault.drvn")), QStringLiteral("s3cret"));
    ModalAnswer password(testsupport::AnswerPassword(QString()), true);

    mDocuments.OpenDocument(file);

    EXPECT_EQ(password.Count(), 1);
    EXPECT_TRUE(mServices->messages.isEmpty());
    EXPECT_TRUE(mDocuments.Windows().isEmpty());
}

// Only a file that may be encrypted is asked for a password; any other file
// that cannot be opened is named with the reason.
struct UnopenableCase {
    const char* name;
    std::function<QString(const QString& path)> make;
    bool asksForPassword;
    // This is a template: arg() fills %1 with the path in native separators.
    QString message;                // %1: the file's path
    // When set, the case is skipped for an effective user id of 0.
    bool needsPermissions = false;  // permissions do not stop root
};

class DocumentWindowUnopenable : public DocumentWindowTest,
                                 public testing::WithParamInterface<UnopenableCase> {};

// Before the open, the test records whether the file exists, its bytes if it is readable, and the
// folder's listing including hidden files, so that journal files made beside the keystore would
// show. All three are compared after the open.
TEST_P(DocumentWindowUnopenable, SaysWhyAndAsksForAPasswordOnlyForWhatMayBeEncrypted) {
    if (GetParam().needsPermissions && ::geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not apply to root";
    }
    const QString file = GetParam().make(PathOf(QStringLiteral("File.drvn")));
    const bool existed = QFileInfo::exists(file);
    const QByteArray bytes =
        existed && QFileInfo(file).isReadable() ? testsupport::ReadBytes(file) : QByteArray();
    const QStringList before = QDir(mFolder.path()).entryList(QDir::Files | QDir::Hidden);
    ModalAnswer password(testsupport::AnswerPassword(QStringLiteral("anything")), true);

    mDocuments.OpenDocument(file);

    // Trying to open a file never makes one, nor anything beside it, nor
    // changes the one there is.
    EXPECT_EQ(QFileInfo::exists(file), existed);
    EXPECT_EQ(QDir(mFolder.path()).entryList(QDir::Files | QDir::Hidden), before);
    if (!bytes.isEmpty()) {
        EXPECT_EQ(testsupport::ReadBytes(file), bytes);
    }

    EXPECT_EQ(password.Count(), GetParam().asksForPassword ? 1 : 0);
    EXPECT_EQ(mServices->messages, QStringList{GetParam().message.arg(QDir::toNativeSeparators(file))});
    EXPECT_TRUE(mDocuments.Windows().isEmpty());
    EXPECT_EQ(DocumentWindowObjects(), 0);
}

// {} removes every permission, and ReadOwner leaves only the owner's read permission.
QString WithPermissions(const QString& path, QFile::Permissions permissions) {
    testsupport::MakeKeystore(path);
    QFile::setPermissions(path, permissions);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DocumentWindowUnopenable,
    testing::Values(
        UnopenableCase{
            "NewerKeystore", [](const QString& path) { return testsupport::MakeNewerKeystore(path); }, false,
            QStringLiteral("The keystore \"%1\" could not be opened: Document version (2) is newer "
                           "than can be supported.")},
        // Opened with its password, it has the same reason.
        UnopenableCase{
            "NewerEncryptedKeystore",
            [](const QString& path) {
                // The password question comes before the version is seen, so asksForPassword is
                // true while the message is the same as for the unencrypted case.
                return testsupport::MakeNewerKeystore(path, QStringLiteral("anything"));
            },
            true,
            QStringLiteral("The keystore \"%1\" could not be opened: Document version (2) is newer "
                           "than can be supported.")},
        UnopenableCase{"AnotherProgramsDatabase",
                       [](const QString& path) {
                           return testsupport::MakeOtherProgramsDatabase(
                               path,
                               QStringLiteral("CREATE TABLE notes (text); INSERT INTO notes VALUES ('x');"));
                       },
                       false,
                       QStringLiteral("The keystore \"%1\" could not be opened: \"File.drvn\" is another "
                                      "program's database, not a keystore. It was left unchanged.")},
        // Said before any password is asked for: none would make it open.
        UnopenableCase{
            "EncryptedKeystoreWithALinkAtItsJournal",
            [](const QString& path) {
                testsupport::MakeKeystore(path, QStringLiteral("anything"));
                // The link's target need not exist. Its place at the "-wal" name is what gets the
                // file refused, before any password question, so the count expected is 0.
                QFile::link(QStringLiteral("elsewhere.drvn"), path + QStringLiteral("-wal"));
                return path;
            },
            false,
            QStringLiteral(
                "The keystore \"%1\" cannot be opened: \"%1-wal\" lies where the keystore's write-ahead "
                "journal goes, and it is a symbolic link, which would be written through. Nothing was "
                "changed. Move that file elsewhere (or remove it), then open the keystore again.")},
        // Its journal mode shows only to its password; then the name is
        // refused in our words, not taken for a wrong password.
        UnopenableCase{
            "EncryptedKeystoreWithARollbackJournalNamed251Bytes",
            [](const QString& path) {
                // Made under a name the engine keeps, then given the long one.
                testsupport::MakeKeystore(path, QStringLiteral("anything"));
                // The engine's journal mode is set to DELETE, a rollback journal, through a
                // connection keyed from the same password.
                SQLiteDatabase database;
                database.SetDatabaseFile(path);
                database.SetEncryptionKey(SQLiteDatabase::KeyForPassword(QStringLiteral("anything")));
                database.Connect();
                database.ExecuteSQL(QStringLiteral("PRAGMA journal_mode = DELETE;"));
                database.Close();
                // 246 'k' characters plus ".drvn" make 251 bytes. That is over the 247 the message
                // allows, so the name is refused only after the password has been asked for.
                const QString file =
                    QFileInfo(path).dir().filePath(QString(246, QLatin1Char('k')) + QStringLiteral(".drvn"));
                QFile::rename(path, file);
                return file;
            },
            true,
            QStringLiteral(
                "The keystore \"%1\" cannot be opened: the name is too long: it has 251 bytes, and "
                "at most 247 leave room for the names of its journals.")},
        UnopenableCase{"TextFile",
                       [](const QString& path) {
                           // "not a keystore\n" repeated 200 times gives 3,000 bytes. Such a file
                           // may be encrypted, so the password is asked for, and the open then
                           // fails with kCannotOpen.
                           testsupport::WriteBytes(path, QByteArray("not a keystore\n").repeated(200));
                           return path;
                       },
                       true, kCannotOpen},
        UnopenableCase{"MissingFile", [](const QString& path) { return path; }, false,
                       QStringLiteral("The keystore \"%1\" cannot be opened: there is no such file.")},
        UnopenableCase{
            "ReadOnlyFile", [](const QString& path) { return WithPermissions(path, QFile::ReadOwner); },
            false,
            QStringLiteral("The keystore \"%1\" cannot be opened: it is read-only. Make it writable, or "
                           "open a copy of it."),
            true},
        UnopenableCase{
            "UnreadableFile", [](const QString& path) { return WithPermissions(path, {}); }, false,
            QStringLiteral("The keystore \"%1\" cannot be opened: you do not have permission to read it."),
            true}),
    [](const testing::TestParamInfo<UnopenableCase>& info) { return std::string(info.param.name); });

// The file's bytes are compared before and after the open, so a refused newer keystore is not
// written to.
TEST_F(DocumentWindowTest, ANewerKeystoreIsLeftUnchanged) {
    const QString file = testsupport::MakeNewerKeystore(PathOf(QStringLiteral("Future.drvn")));
    const QByteArray before = testsupport::ReadBytes(file);
    ModalAnswer password(testsupport::AnswerPassword(QString()), true);

    mDocuments.OpenDocument(file);

    EXPECT_TRUE(mDocuments.Windows().isEmpty());
    EXPECT_EQ(testsupport::ReadBytes(file), before);
}

// An empty path brings no dialog, no window and no message.
TEST_F(DocumentWindowTest, AnEmptyFileNameDoesNothing) {
    ModalAnswer unexpected(testsupport::AnswerPassword(QString()));
    mDocuments.OpenDocument(QString());

    EXPECT_FALSE(unexpected.Answered());
    EXPECT_TRUE(mDocuments.Windows().isEmpty());
    EXPECT_TRUE(mServices->messages.isEmpty());
}

}  // namespace
