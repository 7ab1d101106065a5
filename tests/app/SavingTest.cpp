/*
 * These tests drive the application's Save As, Change Password and close flows through its menu
 * items and modal prompts, the way a user would. The fixture's mServices records each save dialog,
 * message and question, and it hands back answers that the test queued beforehand. Fill puts a
 * fixed chain, key and folders into a document, and Read turns a document back into a sorted
 * Contents. A round trip through a file is then one comparison with kFilled. Most refusal tests
 * also check that no password prompt was answered and that the test folder gained no files.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/file.h>
#include <unistd.h>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <functional>
#include <string>

#include "AppTestFixture.h"
#include "document/Document.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "platform/core/Exceptions.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"

using testsupport::ModalAnswer;
using testsupport::TestPki;

namespace {

// These are the prompt texts the tests expect. Save As of any document shows the first. Change
// Password shows the second when the file already has a password and the third when it has none,
// where a blank entry is not offered as an option.
const QString kCreatePassword = QStringLiteral("Choose a password. Leave blank to skip encryption.");
const QString kChangePassword = QStringLiteral("Choose a new password. Leave blank to remove encryption.");
const QString kRequiredPassword = QStringLiteral("Choose a password.");
// The name is the last part of the path as it was typed. For the hard-link case that is
// "Link.drvn", even though the file another window holds is "Work.drvn".
QString OpenElsewhere(const QString& name) {
    return QStringLiteral(
               "\"%1\" is open in another window. Close that window first, or save under another name.")
        .arg(name);
}

// Answers a password prompt: types `password`, which may be empty, and presses
// OK. `message` receives the prompt's message.
std::function<void(QWidget*)> Confirm(const QString& password, QString* message = nullptr) {
    // Both values are captured by copy, so the lambda still works after Confirm returns. The
    // `message` target must outlive the prompt, though. Controls are found by object name, so
    // those names are part of what these tests pin down.
    return [password, message](QWidget* prompt) {
        if (message != nullptr) {
            *message = prompt->findChild<QLabel*>(QStringLiteral("MessageLabel"))->text();
        }
        // An empty password types nothing, and OK is still pressed. The tests use this to choose
        // "no encryption" on Save As and "remove the password" on a change.
        QTest::keyClicks(prompt->findChild<QLineEdit*>(QStringLiteral("PasswordField")), password);
        prompt->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click();
    };
}

// This has two uses: to decline a prompt, and as a tripwire. Tests that expect no prompt at all
// check afterwards that its Answered() stayed false.
std::function<void(QWidget*)> CancelPrompt() {
    return [](QWidget* prompt) { prompt->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click(); };
}

// What a keystore holds, in a form that compares across files.
struct Contents {
    // Read asks for these by expiry but then sorts them by name, so the comparison does not depend
    // on the dates in the test chain.
    QStringList certificates;  // common names, by expiry
    QStringList keys;          // labels
    QStringList folders;       // every folder path
    // This holds both certificate common names and key labels. Fill files one certificate and its
    // key under the same name, which is why kFilled lists that name twice here.
    QStringList inServers;     // common names and labels filed in "Work/Servers"

    // The defaulted equality compares all four lists element by element, in order. This is why
    // Read sorts every list before returning it.
    bool operator==(const Contents&) const = default;
};

// gtest finds this overload by argument-dependent lookup. Failure output then shows the four lists
// as text instead of raw object bytes.
void PrintTo(const Contents& c, std::ostream* out) {
    *out << "certificates " << c.certificates.join(", ").toStdString() << "; keys "
         << c.keys.join(", ").toStdString() << "; folders " << c.folders.join(", ").toStdString()
         << "; in Work/Servers " << c.inServers.join(", ").toStdString();
}

Contents Read(Document& doc) {
    Contents contents;
    // An empty folder name lists the whole keystore. kFilled expects three certificates here,
    // although Fill saves only one chained certificate. The certificates from the chain are
    // therefore counted as part of the keystore.
    for (const auto& cert :
         doc.GetCertificates(QString(), nullptr, QStringLiteral("expires"), true, 100, 0)) {
        contents.certificates.append(cert->CommonName());
    }
    for (const auto& key : doc.GetKeys(QString(), nullptr, QStringLiteral("label"), true, 100, 0)) {
        contents.keys.append(key->Label());
    }
    // kFilled expects "Intermediates" and "Roots" besides the two folders Fill makes. The
    // document's own filing of the chain is therefore part of every round-trip comparison.
    contents.folders = doc.Folders(QString(), true);
    contents.folders.sort();
    const QString servers = QStringLiteral("Work/Servers");
    // This repeats the two listings for the single folder "Work/Servers", so that folder
    // membership survives a save and a reopen as well as the items do.
    for (const auto& cert : doc.GetCertificates(servers, nullptr, QStringLiteral("expires"), true, 100, 0)) {
        contents.inServers.append(cert->CommonName());
    }
    for (const auto& key : doc.GetKeys(servers, nullptr, QStringLiteral("label"), true, 100, 0)) {
        contents.inServers.append(key->Label());
    }
    // Sorting after listing makes the result independent of the order the listing calls return.
    contents.certificates.sort();
    contents.inServers.sort();
    return contents;
}

// A certificate with its chain and key, filed in a folder, and an empty folder.
void Fill(Document& doc) {
    const TestPki& pki = TestPki::Get();
    const auto key = KeyPair::FromPEM(pki.rsaLeaf.keyPem, QString());
    // The PEM is joined as leaf, then intermediate, then root. That is the order a chain file
    // lists them in.
    const auto cert =
        Certificate::FromPEM(testsupport::JoinPem({&pki.rsaLeaf, &pki.intermediate, &pki.root}));
    // An ASSERT inside a void helper returns only from Fill, not from the test. The test's
    // following comparison with kFilled then reports the failure.
    ASSERT_TRUE(key && cert);
    doc.SaveKey(key);
    doc.SaveCertificate(cert);
    // Both the certificate and its key go into the same folder. This is what gives inServers its
    // two entries.
    doc.AddToFolder(cert, QStringLiteral("Work/Servers"));
    doc.AddToFolder(key, QStringLiteral("Work/Servers"));
    // A folder with nothing in it checks that empty folders are kept too, not only folders that
    // hold items.
    doc.CreateFolder(QStringLiteral("Empty"));
}

// The rows follow the field order of Contents: certificates, keys, all folders, then the contents
// of "Work/Servers".
const Contents kFilled = {
    {"Dravon Test Intermediate CA", "Dravon Test Root CA", "rsa.dravon.example"},
    {"rsa.dravon.example"},
    {"Empty", "Intermediates", "Roots", "Work/Servers"},
    {"rsa.dravon.example", "rsa.dravon.example"},
};

bool IsPlainDatabase(const QString& file) {
    // An unencrypted SQLite database file begins with this header text. The tests use it to tell
    // whether the saved bytes are plain or encrypted.
    return testsupport::ReadBytes(file).startsWith("SQLite format 3");
}

class SavingTest : public AppTest {
  protected:
    DocumentWindow* NewWindow() {
        // NewDocument appends a window, so the last one in the list is the new one. It is
        // activated so that menu items act on it.
        App::Documents().NewDocument();
        DocumentWindow* window = App::Documents().Windows().constLast();
        Activate(window);
        return window;
    }

    // Opens `file`, answering the password question with `password` when one
    // comes; the window, or nullptr when none opened.
    DocumentWindow* Open(const QString& file, const QString& password = {}, int* questions = nullptr) {
        // With no password given, any prompt is cancelled. That lets the tests check which files
        // open without a password.
        ModalAnswer prompt(password.isEmpty() ? CancelPrompt() : Confirm(password), true);
        // Success is judged by whether the window count grew, not by a result from OpenDocument. A
        // refused or cancelled open leaves the count as it was and yields nullptr.
        const qsizetype before = App::Documents().Windows().size();
        App::Documents().OpenDocument(file);
        // The prompt count is 0 for a plain file and 1 when a password was asked for. The tests
        // compare it after saving with and without a password.
        if (questions != nullptr) {
            *questions = prompt.Count();
        }
        if (App::Documents().Windows().size() == before) {
            return nullptr;
        }
        DocumentWindow* window = App::Documents().Windows().constLast();
        Activate(window);
        return window;
    }

    // Chooses the menu item with `window` active, as a user would.
    static void Choose(DocumentWindow* window, const char* item) {
        Activate(window);
        // Item finds the action by its object name, and trigger() runs it just as picking it from
        // the menu would, for the active window.
        Item(QString::fromLatin1(item))->trigger();
    }

    // File > Close; true when the window went.
    static bool CloseByMenu(DocumentWindow* window) {
        Choose(window, "FileClose");
        // This flushes pending deferred deletions, so a window closed through deleteLater is
        // already gone when the list is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !App::Documents().Windows().contains(window);
    }

    static QString PasswordCaption(DocumentWindow* window) {
        Activate(window);
        // Emitting aboutToShow lets the menu update its captions, as it would just before opening.
        // Only then is the caption read.
        Q_EMIT window->menuBar()->findChild<QMenu*>(QStringLiteral("FileMenu"))->aboutToShow();
        return Item(QStringLiteral("FileChangePassword"))->text();
    }

    // The same window keeps its document object; its connection may change.
    static Document& Doc(DocumentWindow* window) { return *window->Doc(); }
};

// The parameter is the password text. The non-blank one contains a space and both kinds of quote,
// so the test can check that they pass into and out of the file unaltered.
class SaveAsWithPassword : public SavingTest, public testing::WithParamInterface<const char*> {};

TEST_P(SaveAsWithPassword, WritesTheKeystoreThatReopensWithEverything) {
    const QString password = QString::fromUtf8(GetParam());
    const QString file = PathOf(QStringLiteral("Vault.drvn"));
    DocumentWindow* window = NewWindow();
    Fill(Doc(window));
    ASSERT_EQ(Read(Doc(window)), kFilled);
    // This queues the answer the save dialog returns. The dialog records its parent, filters and
    // suggestion in saveDialogs.
    mServices->saveAnswers.push_back(file);
    QString message;
    // The prompt stays armed until the end of the test. It answers the Save As prompt and records
    // that prompt's message.
    ModalAnswer prompt(Confirm(password, &message));

    Choose(window, "FileSaveAs");

    ASSERT_EQ(mServices->saveDialogs.size(), 1);
    EXPECT_EQ(mServices->saveDialogs[0].parent, window);
    EXPECT_EQ(mServices->saveDialogs[0].nameFilters, QStringList{QStringLiteral("Dravon Document (*.drvn)")});
    // A document that was never saved suggests a bare "Untitled", with no folder and no extension.
    EXPECT_EQ(mServices->saveDialogs[0].suggestedName, QStringLiteral("Untitled"));
    EXPECT_EQ(prompt.Count(), 1);
    EXPECT_EQ(message, kCreatePassword);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vault"));
    EXPECT_EQ(Doc(window).File(), file);
    // A blank password leaves the file unencrypted, so the file check and the menu caption both
    // follow from whether the parameter is empty.
    EXPECT_EQ(Doc(window).HasPassword(), !password.isEmpty());
    EXPECT_EQ(IsPlainDatabase(file), password.isEmpty());
    EXPECT_EQ(PasswordCaption(window),
              password.isEmpty() ? QStringLiteral("Set Password…") : QStringLiteral("Change Password…"));

    // Saved once, the window suggests its own name, in its own folder.
    Choose(window, "FileSaveAs");
    ASSERT_EQ(mServices->saveDialogs.size(), 2);
    // After the first save, the suggestion is the file's full path without ".drvn", here the test
    // folder plus "/Vault".
    EXPECT_EQ(mServices->saveDialogs[1].suggestedName, PathOf(QStringLiteral("Vault")));

    ASSERT_TRUE(CloseByMenu(window));
    // A document that was just saved closes without the "save changes" question.
    EXPECT_TRUE(mServices->questions.isEmpty());
    int questions = -1;
    DocumentWindow* reopened = Open(file, password, &questions);
    ASSERT_NE(reopened, nullptr);
    // Reopening asks for a password exactly once when one was set, and not at all for the blank
    // case.
    EXPECT_EQ(questions, password.isEmpty() ? 0 : 1);
    EXPECT_EQ(Read(Doc(reopened)), kFilled);
}

INSTANTIATE_TEST_SUITE_P(Passwords, SaveAsWithPassword, testing::Values("", "s3cret 'quoted\""),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // The parameters contain spaces and quotes, which are not allowed in
                             // test names. The index picks a readable name instead.
                             return std::string(info.index == 0 ? "Blank" : "Given");
                         });

// A keystore opened as "x/y/../k.drvn", where "x/y" leads to "z/w": the file is
// "z/k.drvn", and the save dialog, which reads ".." by its spelling, is shown
// the folder "z", not "x".
TEST_F(SavingTest, SaveAsSuggestsTheFolderTheSystemReadsAfterALinkedFolder) {
    const QDir root(mFolder.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("x")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("z/w")));
    // The link target is relative to "x", so "x/y" resolves to "z/w". The system then reads
    // "x/y/.." as "z", while cleaning the path by its spelling alone would give "x".
    ASSERT_TRUE(QFile::link(QStringLiteral("../z/w"), PathOf(QStringLiteral("x/y"))));
    testsupport::MakeKeystore(PathOf(QStringLiteral("z/k.drvn")));
    DocumentWindow* window = Open(PathOf(QStringLiteral("x/y/../k.drvn")));
    ASSERT_NE(window, nullptr);

    Choose(window, "FileSaveAs");

    ASSERT_EQ(mServices->saveDialogs.size(), 1);
    EXPECT_EQ(mServices->saveDialogs[0].suggestedName,
              QFileInfo(mFolder.path()).canonicalFilePath() + QStringLiteral("/z/k"));
}

TEST_F(SavingTest, SaveAsOfAKeystoreFileMovesTheWindowToTheNewFile) {
    const QString first =
        testsupport::MakeKeystore(PathOf(QStringLiteral("First.drvn")), QStringLiteral("old"));
    DocumentWindow* window = Open(first, QStringLiteral("old"));
    ASSERT_NE(window, nullptr);
    Fill(Doc(window));
    const QString second = PathOf(QStringLiteral("Second.drvn"));
    mServices->saveAnswers.push_back(second);
    ModalAnswer prompt(Confirm(QString()));

    Choose(window, "FileSaveAs");
    // A folder made after the Save As has to land in the second file. This proves that the
    // window's connection moved there.
    Doc(window).CreateFolder(QStringLiteral("Later"));

    // The suggestion comes from the file the window had before the move, without its extension.
    EXPECT_EQ(mServices->saveDialogs.at(0).suggestedName, PathOf(QStringLiteral("First")));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Second"));
    // The old password plays no part in the new file.
    EXPECT_FALSE(Doc(window).HasPassword());
    ASSERT_TRUE(CloseByMenu(window));

    DocumentWindow* old = Open(first, QStringLiteral("old"));
    ASSERT_NE(old, nullptr);
    // The first file still opens with "old" and holds everything Fill added. Edits made before
    // Save As were already in the original file.
    EXPECT_EQ(Read(Doc(old)), kFilled);
    DocumentWindow* moved = Open(second);
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(Read(Doc(moved)).folders.contains(QStringLiteral("Later")));
}

TEST_F(SavingTest, SaveAsOntoItsOwnFileLosesNothing) {
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("Work.drvn")));
    DocumentWindow* window = Open(file);
    ASSERT_NE(window, nullptr);
    Fill(Doc(window));
    // Another spelling of the same file, through a folder and back out of it.
    ASSERT_TRUE(QDir(mFolder.path()).mkdir(QStringLiteral("sub")));
    // "sub/../Work.drvn" resolves to the same file as the window's own, with a different spelling.
    mServices->saveAnswers.push_back(mFolder.path() + QStringLiteral("/sub/../Work.drvn"));
    ModalAnswer prompt(Confirm(QStringLiteral("new")));

    Choose(window, "FileSaveAs");

    // No refusal is shown. Saving onto the window's own file is allowed, unlike saving onto a file
    // another window holds.
    EXPECT_TRUE(mServices->messages.isEmpty());
    EXPECT_TRUE(Doc(window).HasPassword());
    EXPECT_EQ(Read(Doc(window)), kFilled);
    ASSERT_TRUE(CloseByMenu(window));
    // The file now needs the password chosen in this Save As.
    DocumentWindow* reopened = Open(file, QStringLiteral("new"));
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(Read(Doc(reopened)), kFilled);
}

// Another spelling of the file, or another name of it: one file all the same.
class SaveAsOntoAnOpenFile : public SavingTest, public testing::WithParamInterface<bool> {};

TEST_P(SaveAsOntoAnOpenFile, IsRefusedWhenAnotherWindowUsesIt) {
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("Work.drvn")));
    DocumentWindow* owner = Open(file);
    ASSERT_NE(owner, nullptr);
    Fill(Doc(owner));
    DocumentWindow* window = NewWindow();
    Doc(window).CreateFolder(QStringLiteral("Mine"));
    QString name = QStringLiteral("Work.drvn");
    if (GetParam()) {
        name = QStringLiteral("Link.drvn");
        // A hard link gives a second name for the same file. With false, the same path is reached
        // through "/./" instead.
        ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(PathOf(name)).constData()),
                  0);
        mServices->saveAnswers.push_back(PathOf(name));
    } else {
        mServices->saveAnswers.push_back(mFolder.path() + QStringLiteral("/./Work.drvn"));
    }
    ModalAnswer unexpected(CancelPrompt());

    Choose(window, "FileSaveAs");

    // The message names the file as typed, and it is parented on the window that asked.
    EXPECT_EQ(mServices->messages, QStringList{OpenElsewhere(name)});
    EXPECT_EQ(mServices->messageParents, QList<QWidget*>{window});
    // The refusal comes before any password prompt, so this tripwire was never answered.
    EXPECT_FALSE(unexpected.Answered());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled"));
    EXPECT_TRUE(Doc(window).File().isEmpty());
    // The owner's file keeps everything Fill added, because the refused save wrote nothing into
    // it.
    EXPECT_EQ(Read(Doc(owner)), kFilled);
}

INSTANTIATE_TEST_SUITE_P(Names, SaveAsOntoAnOpenFile, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "HardLink" : "OtherSpelling");
                         });

// A folder that cannot take the file is named in plain words before any
// password is asked for, and nothing is written.
struct UnwritableCase {
    const char* name;
    // Owner permission bits do not stop root, so these cases are skipped when running as root.
    bool needsPermissions;  // file permissions, which do not hold back root
    // This builds the target folder under the test folder, given its path, and returns it.
    std::function<QString(const QString& base)> folder;
};

using testsupport::PrintTo;

class SaveAsIntoAnUnwritableFolder : public SavingTest, public testing::WithParamInterface<UnwritableCase> {};

TEST_P(SaveAsIntoAnUnwritableFolder, SaysSoAndWritesNothing) {
    if (GetParam().needsPermissions && ::geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not apply to root";
    }
    const QString folder = GetParam().folder(mFolder.path());
    DocumentWindow* window = NewWindow();
    Doc(window).CreateFolder(QStringLiteral("Mine"));
    mServices->saveAnswers.push_back(folder + QStringLiteral("/Vault.drvn"));
    ModalAnswer unexpected(CancelPrompt());

    Choose(window, "FileSaveAs");

    EXPECT_EQ(
        mServices->messages,
        QStringList{QStringLiteral("\"Vault.drvn\" cannot be saved: the folder \"%1\" cannot be written.")
                        .arg(QDir::toNativeSeparators(folder))});
    EXPECT_EQ(mServices->messageParents, QList<QWidget*>{window});
    EXPECT_FALSE(unexpected.Answered());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled"));
    EXPECT_TRUE(Doc(window).File().isEmpty());
    // No file, hidden or not, appears in the test folder. The "locked" folder itself is not a
    // file, so it is not counted.
    EXPECT_TRUE(QDir(mFolder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SaveAsIntoAnUnwritableFolder,
    testing::Values(UnwritableCase{"Missing", false,
                                   [](const QString& base) { return base + QStringLiteral("/gone"); }},
                    UnwritableCase{"ReadOnly", true,
                                   [](const QString& base) {
                                       const QString folder = base + QStringLiteral("/locked");
                                       QDir(base).mkdir(QStringLiteral("locked"));
                                       // The owner can read and enter the folder but not write to
                                       // it, so creating a file inside it fails for anyone but
                                       // root.
                                       QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
                                       return folder;
                                   }}),
    [](const testing::TestParamInfo<UnwritableCase>& info) { return std::string(info.param.name); });

// The journal of a keystore beside the chosen name is refused before a password
// is asked for in vain.
TEST_F(SavingTest, SaveAsOntoAJournalsNameSaysSoBeforeAnyPassword) {
    const QString other = testsupport::MakeKeystore(PathOf(QStringLiteral("other.drvn")));
    const QByteArray bytes = testsupport::ReadBytes(other);
    DocumentWindow* window = NewWindow();
    Doc(window).CreateFolder(QStringLiteral("Mine"));
    // The chosen name is the write-ahead journal name of the existing keystore beside it, formed
    // by adding "-wal".
    mServices->saveAnswers.push_back(other + QStringLiteral("-wal"));
    ModalAnswer unexpected(CancelPrompt());

    Choose(window, "FileSaveAs");

    ASSERT_EQ(mServices->messages.size(), 1);
    EXPECT_THAT(
        mServices->messages.front().toStdString(),
        testing::HasSubstr("cannot be saved as \"other.drvn-wal\": that name belongs to the write-ahead "
                           "journal of the file \"other.drvn\""));
    EXPECT_FALSE(unexpected.Answered());
    EXPECT_TRUE(Doc(window).File().isEmpty());
    // Only the existing keystore remains, and no journal or new file was created next to it.
    EXPECT_EQ(QDir(mFolder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("other.drvn")});
    // The neighbouring keystore's bytes are unchanged.
    EXPECT_EQ(testsupport::ReadBytes(other), bytes);
}

// Save As over an existing keystore with a folder where its write-ahead
// journal goes: refused in the save's words before a password is asked for,
// and the keystore and the folder stay.
TEST_F(SavingTest, SaveAsOverAKeystoreWithAForeignSideFileSaysSoBeforeAnyPassword) {
    const QString existing = testsupport::MakeKeystore(PathOf(QStringLiteral("B.drvn")));
    const QByteArray bytes = testsupport::ReadBytes(existing);
    const QString lying = existing + QStringLiteral("-wal");
    // A directory is made where B.drvn's write-ahead journal would go. It is the obstacle the Save
    // As must report.
    ASSERT_TRUE(QDir().mkdir(lying));
    DocumentWindow* window = NewWindow();
    Doc(window).CreateFolder(QStringLiteral("Mine"));
    mServices->saveAnswers.push_back(existing);
    ModalAnswer unexpected(CancelPrompt());

    Choose(window, "FileSaveAs");

    EXPECT_EQ(
        mServices->messages,
        QStringList{QStringLiteral("The keystore cannot be saved as \"B.drvn\": \"%1\" lies where its "
                                   "write-ahead journal goes, and it is a folder. Move that file elsewhere "
                                   "(or remove it), or choose another name.")
                        .arg(QDir::toNativeSeparators(lying))});
    EXPECT_EQ(mServices->messageParents, QList<QWidget*>{window});
    EXPECT_FALSE(unexpected.Answered());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled"));
    EXPECT_TRUE(Doc(window).File().isEmpty());
    EXPECT_EQ(testsupport::ReadBytes(existing), bytes);
    EXPECT_TRUE(QFileInfo(lying).isDir());
    // AllEntries lists folders too, so both the keystore and the blocking folder are shown to have
    // stayed.
    EXPECT_EQ(QDir(mFolder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("B.drvn"), QStringLiteral("B.drvn-wal")}));
}

// A user's file copied to the open keystore's rollback-journal name (which the
// engine leaves alone in write-ahead mode): a password change says so before a
// password is asked for, and the file and the keystore stay as they are.
TEST_F(SavingTest, APasswordChangeOverAForeignSideFileSaysSoBeforeAnyPassword) {
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("B.drvn")));
    DocumentWindow* window = Open(file);
    ASSERT_NE(window, nullptr);
    Fill(Doc(window));
    const QString lying = file + QStringLiteral("-journal");
    const QByteArray mine("a note of my own\n");
    {
        // The scope closes the QFile before the change is tried, so the note's bytes are on disk
        // when the application looks.
        QFile note(lying);
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write(mine);
    }
    ModalAnswer unexpected(CancelPrompt());

    Choose(window, "FileChangePassword");

    EXPECT_EQ(
        mServices->messages,
        QStringList{QStringLiteral("The password cannot be changed: \"%1\" lies where the keystore's "
                                   "rollback journal goes, and it is not one, and changing the password "
                                   "would remove it. Move that file elsewhere (or remove it), then try "
                                   "again.")
                        .arg(QDir::toNativeSeparators(lying))});
    EXPECT_FALSE(unexpected.Answered());
    // The foreign file was not removed or overwritten by the refused change.
    EXPECT_EQ(testsupport::ReadBytes(lying), mine);
    EXPECT_FALSE(Doc(window).HasPassword());
    EXPECT_EQ(Read(Doc(window)), kFilled);
}

// A keystore opens under a name whose write-ahead journal's name fits (up to
// 251 bytes), but a password change puts a new file in its place, which the
// change refuses for a name whose rollback journal's name would not fit (over
// 247 bytes). Such a name is refused before the password is asked for, in the
// change's own words, and nothing changes; a name the change takes is not
// refused: the prompt comes and the change is made.
struct PasswordChangeNameCase {
    // This is the whole file name length, ".drvn" included. The rollback suffix "-journal" adds 8
    // bytes, so 247 + 8 = 255 is the largest that fits. The suffix "-wal" adds 4, so names up to
    // 251 still open.
    int bytes;
    bool changed;
};

void PrintTo(const PasswordChangeNameCase& c, std::ostream* out) {
    *out << c.bytes << (c.changed ? " bytes, changed" : " bytes, refused");
}

class PasswordChangeNameLength : public SavingTest,
                                 public testing::WithParamInterface<PasswordChangeNameCase> {};

TEST_P(PasswordChangeNameLength, IsRefusedBeforeThePromptExactlyWhenTheChangeWouldRefuseIt) {
    const int bytes = GetParam().bytes;
    // Made under a short name: a save refuses the long ones a change refuses.
    const QString made = testsupport::MakeKeystore(PathOf(QStringLiteral("k.drvn")));
    // This uses `bytes` - 5 copies of 'k' plus the 5 bytes of ".drvn". For example, 248 gives 243
    // 'k' characters, and the name is exactly 248 bytes.
    const QString file = PathOf(QString(bytes - 5, QLatin1Char('k')) + QStringLiteral(".drvn"));
    // Renaming keeps the keystore's content while giving it the long name, which a save would have
    // refused.
    ASSERT_TRUE(QFile::rename(made, file));
    DocumentWindow* window = Open(file);
    ASSERT_NE(window, nullptr);
    Fill(Doc(window));
    ModalAnswer prompt(Confirm(QStringLiteral("pw")));

    Choose(window, "FileChangePassword");

    if (GetParam().changed) {
        EXPECT_EQ(prompt.Count(), 1);
        EXPECT_EQ(mServices->messages, QStringList());
        EXPECT_TRUE(Doc(window).HasPassword());
        // The change took effect: the file on disk is now encrypted.
        EXPECT_FALSE(IsPlainDatabase(file));
    } else {
        const QString reason =
            QStringLiteral(
                "the name is too long: it has %1 bytes, and at most 247 leave room for the names "
                "of its journals")
                .arg(bytes);
        // The refusal comes before the prompt, so the prepared answer "pw" was never used.
        EXPECT_FALSE(prompt.Answered());
        EXPECT_EQ(mServices->messages,
                  QStringList{QStringLiteral("The password cannot be changed: \"%1\" cannot be written: %2.")
                                  .arg(QDir::toNativeSeparators(file), reason)});
        EXPECT_FALSE(Doc(window).HasPassword());
        EXPECT_TRUE(IsPlainDatabase(file));
        // The change itself refuses the name by the same rule.
        try {
            Doc(window).SetPassword(QStringLiteral("pw"));
            ADD_FAILURE() << "the password was set";
        } catch (const RuntimeException& e) {
            EXPECT_EQ(e.Message(),
                      QStringLiteral("The password could not be changed: \"%1\" cannot be written: %2.")
                          .arg(QDir::toNativeSeparators(file), reason));
        }
        EXPECT_FALSE(Doc(window).HasPassword());
    }
    EXPECT_EQ(Read(Doc(window)), kFilled);
    // A change of either outcome leaves no temporary copy files behind in the folder.
    EXPECT_EQ(QDir(mFolder.path()).entryList({QStringLiteral("*dravon-copy*")}, QDir::Files | QDir::Hidden),
              QStringList());
}

// Longer names do not open at all: their write-ahead journal's name would not
// fit either.
INSTANTIATE_TEST_SUITE_P(Bytes, PasswordChangeNameLength,
                         testing::Values(PasswordChangeNameCase{240, true}, PasswordChangeNameCase{247, true},
                                         PasswordChangeNameCase{248, false},
                                         PasswordChangeNameCase{249, false},
                                         PasswordChangeNameCase{251, false}),
                         [](const testing::TestParamInfo<PasswordChangeNameCase>& info) {
                             // This gives names such as "248BytesAreRefused" and
                             // "247BytesAreChanged".
                             return std::to_string(info.param.bytes) +
                                    (info.param.changed ? "BytesAreChanged" : "BytesAreRefused");
                         });

// Every refusal the chosen name brings comes before a password is asked for in
// vain, with its real cause, and nothing is written: a keystore another copy of
// the application holds (an exclusive flock of its own on the file), a part of
// the folder path that is a file, a name that ends with a slash (each naming
// the whole path as typed), a name longer than the system takes, a read-only
// keystore.
struct RefusedNameCase {
    const char* name;
    // This is joined to the test folder with a slash, so a trailing slash or a sub-path stays
    // exactly as typed.
    std::string typed;    // in the test's folder
    // Every "%1" is replaced with the raw test folder path. This is a plain replace, with no
    // conversion to native separators.
    std::string message;  // "%1": the folder
    // This prepares the folder before the shared setup. By default it does nothing.
    std::function<void(const QString& folder)> make = [](const QString&) {};
    bool needsPermissions = false;  // permissions do not stop root
};

// 295 'k' characters plus ".drvn" make 300 bytes, above the 255 a name may have.
const std::string kName300 = std::string(300 - 5, 'k') + ".drvn";

class SaveAsRefusedName : public SavingTest, public testing::WithParamInterface<RefusedNameCase> {
  protected:
    void TearDown() override {
        // The locking descriptor is closed even when a test ended early through an ASSERT or a
        // skip, and it is closed before the base teardown runs.
        if (mHolder >= 0) {
            ::close(mHolder);
        }
        SavingTest::TearDown();
    }
    int mHolder = -1;
};

TEST_P(SaveAsRefusedName, SaysWhyBeforeAnyPasswordAndWritesNothing) {
    if (GetParam().needsPermissions && ::geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not apply to root";
    }
    // The case's own setup runs first, so the "before" listing below already includes what it
    // made.
    GetParam().make(mFolder.path());
    const QString held = testsupport::MakeKeystore(PathOf(QStringLiteral("Held.drvn")));
    mHolder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(mHolder, 0);
    // Every case holds Held.drvn under an exclusive, non-blocking flock on a descriptor of its
    // own. A flock belongs to its open file description, so the application's own attempt
    // conflicts just as one by another process would.
    ASSERT_EQ(::flock(mHolder, LOCK_EX | LOCK_NB), 0);
    // The plain file "afile" is what the folder-part-is-a-file case types through.
    testsupport::WriteBytes(PathOf(QStringLiteral("afile")), "x");
    const QByteArray bytes = testsupport::ReadBytes(held);
    // The listing includes hidden and system entries, so any created or removed entry shows up in
    // the comparison.
    const QStringList before = QDir(mFolder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    DocumentWindow* window = NewWindow();
    Doc(window).CreateFolder(QStringLiteral("Mine"));
    mServices->saveAnswers.push_back(mFolder.path() + QLatin1Char('/') +
                                     QString::fromStdString(GetParam().typed));
    ModalAnswer unexpected(CancelPrompt());

    Choose(window, "FileSaveAs");

    // Exactly one message is expected, and it is the case's own text.
    EXPECT_EQ(mServices->messages,
              QStringList{
                  QString::fromStdString(GetParam().message).replace(QStringLiteral("%1"), mFolder.path())});
    EXPECT_FALSE(unexpected.Answered());
    EXPECT_TRUE(Doc(window).File().isEmpty());
    EXPECT_EQ(QDir(mFolder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
    EXPECT_EQ(testsupport::ReadBytes(held), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SaveAsRefusedName,
    testing::Values(
        RefusedNameCase{"AKeystoreAnotherCopyHolds", "Held.drvn",
                        "\"Held.drvn\" is open in another copy of Dravon. Close it there, or work on it in "
                        "that copy."},
        RefusedNameCase{
            "AFolderPartThatIsAFile", "afile/Vault.drvn",
            "The keystore cannot be saved as \"%1/afile/Vault.drvn\": a part of the folder path is a file."},
        RefusedNameCase{"ANameEndingWithASlash", "Vault.drvn/",
                        "The keystore cannot be saved as \"%1/Vault.drvn/\": the name ends with \"/\", so it "
                        "names a folder, not a file."},
        RefusedNameCase{"ANameOf300Bytes", kName300,
                        "The keystore cannot be saved as \"%1/" + kName300 +
                            "\": the name is too long: it has 300 bytes, more than the 255 a name may have."},
        RefusedNameCase{
            "AReadOnlyKeystore", "ReadOnly.drvn",
            "The keystore cannot be saved as \"ReadOnly.drvn\": it is read-only. Make it writable, "
            "or choose another name.",
            [](const QString& folder) {
                const QString file = testsupport::MakeKeystore(folder + QStringLiteral("/ReadOnly.drvn"));
                // With only owner read left, a non-root user cannot open the keystore for writing.
                EXPECT_TRUE(QFile::setPermissions(file, QFile::ReadOwner));
            },
            true}),
    [](const testing::TestParamInfo<RefusedNameCase>& info) { return std::string(info.param.name); });

struct CancelCase {
    const char* name;
    // With no name queued for the dialog, the save dialog is cancelled. With a name queued, the
    // dialog goes through, and the password prompt is cancelled instead.
    bool chooseFile;  // false: cancel the save dialog; true: cancel the password prompt
};

class SaveAsCancelled : public SavingTest, public testing::WithParamInterface<CancelCase> {};

TEST_P(SaveAsCancelled, WritesNothingAndKeepsTheWindowAsItWas) {
    const QString file = PathOf(QStringLiteral("Vault.drvn"));
    DocumentWindow* window = NewWindow();
    Doc(window).CreateFolder(QStringLiteral("Mine"));
    if (GetParam().chooseFile) {
        mServices->saveAnswers.push_back(file);
    }
    ModalAnswer prompt(CancelPrompt());

    Choose(window, "FileSaveAs");

    // The password prompt appears only after a file has been chosen.
    EXPECT_EQ(prompt.Count(), GetParam().chooseFile ? 1 : 0);
    EXPECT_FALSE(QFileInfo::exists(file));
    // Not even a hidden journal or temporary file may be left behind.
    EXPECT_TRUE(QDir(mFolder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled"));
    EXPECT_TRUE(Doc(window).File().isEmpty());
    EXPECT_TRUE(mServices->messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Steps, SaveAsCancelled,
                         testing::Values(CancelCase{"SaveDialog", false}, CancelCase{"PasswordPrompt", true}),
                         [](const testing::TestParamInfo<CancelCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SavingTest, ThePasswordIsSetChangedAndRemovedOnTheFileItself) {
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("Work.drvn")));
    DocumentWindow* window = Open(file);
    ASSERT_NE(window, nullptr);
    Fill(Doc(window));
    // The file has no password yet, so the menu offers to set one.
    EXPECT_EQ(PasswordCaption(window), QStringLiteral("Set Password…"));

    // Set: a password is required.
    QString message;
    {
        ModalAnswer prompt(Confirm(QStringLiteral("one"), &message));
        Choose(window, "FileChangePassword");
        EXPECT_EQ(prompt.Count(), 1);
    }
    // The first password on an open file shows the "required" text, because a blank entry would
    // have nothing to remove.
    EXPECT_EQ(message, kRequiredPassword);
    EXPECT_FALSE(IsPlainDatabase(file));
    EXPECT_EQ(PasswordCaption(window), QStringLiteral("Change Password…"));
    ASSERT_TRUE(CloseByMenu(window));
    window = Open(file, QStringLiteral("one"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Read(Doc(window)), kFilled);

    // Cancel changes nothing.
    {
        // Cancelling must leave the existing password in place.
        ModalAnswer prompt(CancelPrompt());
        Choose(window, "FileChangePassword");
        EXPECT_EQ(prompt.Count(), 1);
    }
    EXPECT_TRUE(Doc(window).HasPassword());

    // Change.
    {
        ModalAnswer prompt(Confirm(QStringLiteral("two"), &message));
        Choose(window, "FileChangePassword");
    }
    EXPECT_EQ(message, kChangePassword);
    ASSERT_TRUE(CloseByMenu(window));
    // The old password no longer opens the file, which shows that the change rewrote it.
    EXPECT_EQ(Open(file, QStringLiteral("one")), nullptr);
    window = Open(file, QStringLiteral("two"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Read(Doc(window)), kFilled);

    // Remove: a blank password.
    {
        // A blank entry on a file that has a password removes it, as the unencrypted header check
        // then confirms.
        ModalAnswer prompt(Confirm(QString()));
        Choose(window, "FileChangePassword");
    }
    EXPECT_TRUE(IsPlainDatabase(file));
    EXPECT_EQ(PasswordCaption(window), QStringLiteral("Set Password…"));
    ASSERT_TRUE(CloseByMenu(window));
    int questions = -1;
    window = Open(file, QString(), &questions);
    ASSERT_NE(window, nullptr);
    // Without a password the file opens with no prompt at all.
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(Read(Doc(window)), kFilled);
}

struct CloseCase {
    const char* name;
    // This is the answer given to the "save this document?" question: save, don't save or cancel.
    MessageDialog::Button answer;
    bool chooseFile;  // for "Save": a file is chosen in the save dialog
    // This is whether window->close() must accept the close.
    bool closes;
};

class CloseQuestion : public SavingTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseQuestion, AnUntitledKeystoreWithContentIsAskedAbout) {
    const QString file = PathOf(QStringLiteral("Kept.drvn"));
    DocumentWindow* window = NewWindow();
    Fill(Doc(window));
    // The close question takes its answer from this queue. Save As then takes the file name from
    // saveAnswers.
    mServices->questionAnswers.push_back(GetParam().answer);
    if (GetParam().chooseFile) {
        mServices->saveAnswers.push_back(file);
    }
    // This answers the password prompt that follows a chosen file, so the saved file needs "kept".
    ModalAnswer prompt(Confirm(QStringLiteral("kept")));

    // In "SaveThenCancel", Save is answered but no file is queued. The save dialog is cancelled,
    // and the close is refused.
    EXPECT_EQ(window->close(), GetParam().closes);

    ASSERT_EQ(mServices->questions.size(), 1);
    const MessageDialog& question = mServices->questions[0];
    EXPECT_EQ(question.Message, QStringLiteral("Do you want to save this document?"));
    EXPECT_EQ(question.Explanation,
              QStringLiteral("You have made changes to this document that will be lost if you do not save."));
    EXPECT_EQ(question.ActionCaption, QStringLiteral("Save"));
    EXPECT_EQ(question.AlternateActionCaption, QStringLiteral("Don't Save"));
    EXPECT_EQ(window->isVisible(), !GetParam().closes);
    // A file exists only when Save was answered and a name was chosen.
    const bool saved = GetParam().answer == MessageDialog::Button::Action && GetParam().chooseFile;
    EXPECT_EQ(QFileInfo::exists(file), saved);
    if (saved) {
        // This deletes the closed window before the same file is opened again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DocumentWindow* reopened = Open(file, QStringLiteral("kept"));
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(Read(Doc(reopened)), kFilled);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CloseQuestion,
    testing::Values(CloseCase{"Save", MessageDialog::Button::Action, true, true},
                    CloseCase{"SaveThenCancel", MessageDialog::Button::Action, false, false},
                    CloseCase{"DontSave", MessageDialog::Button::Alternate, false, true},
                    CloseCase{"Cancel", MessageDialog::Button::Cancel, false, false}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(SavingTest, ASaveThatFailsOnClosingTellsWhyAndKeepsTheWindow) {
    DocumentWindow* window = NewWindow();
    Fill(Doc(window));
    mServices->questionAnswers.push_back(MessageDialog::Button::Action);
    // The folder does not exist, so the save after Save is chosen cannot be written.
    mServices->saveAnswers.push_back(PathOf(QStringLiteral("no such folder/Kept.drvn")));
    ModalAnswer prompt(Confirm(QStringLiteral("kept")));

    // The failed save stops the close, and exactly one message explains it on the same window.
    EXPECT_FALSE(window->close());

    EXPECT_EQ(mServices->messages.size(), 1);
    EXPECT_EQ(mServices->messageParents, QList<QWidget*>{window});
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled"));
    EXPECT_TRUE(Doc(window).File().isEmpty());
    // The unsaved content is still in the window for another try.
    EXPECT_EQ(Read(Doc(window)), kFilled);
}

TEST_F(SavingTest, QuittingAsksWithItsOwnMessage) {
    DocumentWindow* window = NewWindow();
    Doc(window).CreateFolder(QStringLiteral("Mine"));

    // Close(true) is the quitting path, and it asks its own question. No answer is queued here,
    // and the window stays open.
    EXPECT_FALSE(window->Close(true));

    ASSERT_EQ(mServices->questions.size(), 1);
    EXPECT_EQ(mServices->questions[0].Message,
              QStringLiteral("Do you want to save this document before quitting?"));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(SavingTest, NoQuestionForAnEmptyUntitledKeystoreOrAKeystoreFile) {
    // An untitled window with nothing in it has nothing to lose, so it closes without a question.
    DocumentWindow* empty = NewWindow();
    EXPECT_TRUE(empty->close());

    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("Work.drvn")));
    DocumentWindow* opened = Open(file);
    ASSERT_NE(opened, nullptr);
    Fill(Doc(opened));
    // A window on a file closes without a question even after Fill. Its edits are already in the
    // file, as the Save As move test also shows.
    EXPECT_TRUE(opened->close());

    EXPECT_TRUE(mServices->questions.isEmpty());
}

}  // namespace
