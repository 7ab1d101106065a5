// Windows that close while a question, sheet or dialog runs its own event loop:
// quitting reads the windows that stand at each step, and a window is never
// closed (nor deleted) while a dialog of its own, or of a window that goes with
// it, is up.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>

#include "AppTestFixture.h"
#include "document/Document.h"
#include "model/Certificate.h"
#include "platform/core/Exceptions.h"
#include "support/Keystores.h"
#include "support/TestPki.h"
#include "windows/certificates/EditCertificateView.h"

using testsupport::ModalAnswer;
using testsupport::TestPki;

namespace {

class ClosingTest : public AppTest {
  protected:
    DocumentWindow* NewWindow() {
        mDocuments.NewDocument();
        DocumentWindow* window = mDocuments.Windows().constLast();
        Activate(window);
        return window;
    }

    // An untitled window with something to lose: it asks before it closes.
    DocumentWindow* NewWindowWithAFolder() {
        DocumentWindow* window = NewWindow();
        window->Doc()->CreateFolder(QStringLiteral("Mine"));
        return window;
    }

    DocumentWindow* OpenKeystoreFile(const QString& name) {
        const QString file = testsupport::MakeKeystore(PathOf(name));
        mDocuments.OpenDocument(file);
        DocumentWindow* window = mDocuments.Windows().constLast();
        EXPECT_EQ(window->Doc()->File(), file);
        return window;
    }

    // What a user's Ctrl+W does to `window`, with the window gone at once when
    // it closes (as it would be once the loop it was closed in went on).
    static bool CloseNow(DocumentWindow* window) {
        const bool closed = window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return closed;
    }
};

// The other window closes while the first one asks; then the first is answered.
struct QuitCase {
    const char* name;
    MessageDialog::Button answer;
    bool quits;
};

using testsupport::PrintTo;

class QuitWhileAnotherWindowCloses : public ClosingTest, public testing::WithParamInterface<QuitCase> {};

TEST_P(QuitWhileAnotherWindowCloses, AsksTheWindowsThatStandAtEachStep) {
    DocumentWindow* asking = NewWindowWithAFolder();
    QPointer<DocumentWindow> other = NewWindow();
    QPointer<DocumentWindow> later = NewWindowWithAFolder();
    mServices->meanwhile.push_back([&] { EXPECT_TRUE(CloseNow(other)); });
    mServices->questionAnswers = {GetParam().answer, MessageDialog::Button::Alternate};

    EXPECT_EQ(App::FileQuit_Action(mDocuments), GetParam().quits);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_TRUE(other.isNull());
    if (GetParam().quits) {
        // The window that was never closed by the user was asked in its turn.
        EXPECT_EQ(mServices->questions.size(), 2);
        EXPECT_TRUE(mDocuments.Windows().isEmpty());
    } else {
        // Cancel stops the quit: what is still open stays open.
        EXPECT_EQ(mServices->questions.size(), 1);
        EXPECT_EQ(mDocuments.Windows(), (QList<DocumentWindow*>{asking, later.data()}));
        EXPECT_TRUE(asking->isVisible());
        EXPECT_TRUE(later->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, QuitWhileAnotherWindowCloses,
                         testing::Values(QuitCase{"DontSave", MessageDialog::Button::Alternate, true},
                                         QuitCase{"Cancel", MessageDialog::Button::Cancel, false}),
                         [](const testing::TestParamInfo<QuitCase>& info) {
                             return std::string(info.param.name);
                         });

// The Save branch runs the save dialog and the password prompt; the other
// window closes during the save dialog.
TEST_F(ClosingTest, QuitThatSavesReadsTheWindowsAgainAfterTheSaveDialog) {
    NewWindowWithAFolder();
    QPointer<DocumentWindow> other = NewWindow();
    const QString target = PathOf(QStringLiteral("Saved.drvn"));
    mServices->questionAnswers.push_back(MessageDialog::Button::Action);
    mServices->saveAnswers.push_back(target);
    mServices->meanwhile.push_back([] {});  // the question
    mServices->meanwhile.push_back([&] { EXPECT_TRUE(CloseNow(other)); });
    ModalAnswer noPassword(
        [](QWidget* prompt) { prompt->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click(); });

    EXPECT_TRUE(App::FileQuit_Action(mDocuments));

    EXPECT_TRUE(noPassword.Answered());
    EXPECT_TRUE(other.isNull());
    EXPECT_TRUE(testsupport::KeystoreOpensWith(target, QString()));
}

// A window whose sheet is up is neither closed nor deleted by a quit started
// in another window: the quit stops there and brings it forward.
TEST_F(ClosingTest, QuitStopsAtAWindowWhoseSheetIsUp) {
    DocumentWindow* keystore = OpenKeystoreFile(QStringLiteral("K.drvn"));
    DocumentWindow* untitled = NewWindowWithAFolder();
    Activate(keystore);
    bool quit = true;
    bool stillOpen = false;
    ModalAnswer newFolder([&](QWidget* sheet) {
        quit = App::FileQuit_Action(mDocuments);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        stillOpen = mDocuments.Windows().contains(keystore) && !keystore->IsClosed();
        sheet->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    });

    Item(QStringLiteral("FileNewFolder"))->trigger();

    ASSERT_TRUE(newFolder.Answered());
    EXPECT_FALSE(quit);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(mServices->questions.isEmpty());
    EXPECT_EQ(mDocuments.Windows(), (QList<DocumentWindow*>{keystore, untitled}));
    EXPECT_TRUE(keystore->isVisible());
    EXPECT_EQ(untitled->Doc()->Folders(QString(), true), QStringList{QStringLiteral("Mine")});
}

// File > Close and the window manager's close box (both close()) meet the
// same rule while the window's sheet is up.
TEST_F(ClosingTest, AWindowStaysOpenWhileItsSheetIsUp) {
    DocumentWindow* keystore = OpenKeystoreFile(QStringLiteral("K.drvn"));
    Activate(keystore);
    bool closed = true;
    ModalAnswer newFolder([&](QWidget* sheet) {
        closed = CloseNow(keystore);
        sheet->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    });
    Item(QStringLiteral("FileNewFolder"))->trigger();
    ASSERT_TRUE(newFolder.Answered());
    EXPECT_FALSE(closed);
    EXPECT_EQ(mDocuments.Windows(), QList<DocumentWindow*>{keystore});
    EXPECT_TRUE(keystore->isVisible());
}

// A quit begun in another window while a window asks its own close question
// stops at that window; once answered, only that window goes.
TEST_F(ClosingTest, AQuitDuringAWindowsOwnQuestionStopsThere) {
    DocumentWindow* asking = NewWindowWithAFolder();
    DocumentWindow* other = NewWindow();
    bool quit = true;
    mServices->meanwhile.push_back([&] {
        quit = App::FileQuit_Action(mDocuments);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    mServices->questionAnswers = {MessageDialog::Button::Alternate, MessageDialog::Button::Alternate};

    EXPECT_TRUE(CloseNow(asking));

    EXPECT_FALSE(quit);
    EXPECT_EQ(mServices->questions.size(), 1);
    EXPECT_EQ(mDocuments.Windows(), QList<DocumentWindow*>{other});
}

// While the quit asks its last window, File > Open asks for a keystore whose
// window this quit has already closed (its deletion still to come): the
// request waits for that window to go. The quit stops rather than end the
// application with the file unopened, and the file is opened anew.
TEST_F(ClosingTest, AQuitStopsForAFileAskedForDuringItsLastQuestion) {
    DocumentWindow* keystore = OpenKeystoreFile(QStringLiteral("K.drvn"));
    const QString file = keystore->Doc()->File();
    QPointer<DocumentWindow> closing = keystore;
    NewWindowWithAFolder();
    mServices->meanwhile.push_back([&] {
        ASSERT_FALSE(closing.isNull());
        EXPECT_TRUE(closing->IsClosed());
        mDocuments.OpenDocument(file);
        EXPECT_TRUE(mDocuments.RequestsWaiting());
    });
    mServices->questionAnswers = {MessageDialog::Button::Alternate};

    EXPECT_FALSE(App::FileQuit_Action(mDocuments));

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull());
    for (int pass = 0; pass < 10 && mDocuments.RequestsWaiting(); ++pass) {
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(mDocuments.RequestsWaiting());
    DocumentWindow* opened = mDocuments.WindowOn(file);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->isVisible());
    EXPECT_EQ(mDocuments.Windows(), QList<DocumentWindow*>{opened});
}

// A later launch while Quit asks "save before quitting?" brings a window
// forward (the window of the keystore it hands over, or with no file the
// newest window, which may be the one asked); the question stays the active
// window in front of it, and the quit stops after it was answered.
struct LaunchDuringQuitCase {
    const char* name;
    bool askedWindowFirst;  // else the keystore's window is older, closed first
    bool handsOverTheKeystore;
};

class LaunchDuringQuitQuestion : public ClosingTest,
                                 public testing::WithParamInterface<LaunchDuringQuitCase> {};

TEST_P(LaunchDuringQuitQuestion, KeepsTheQuestionInFront) {
    DocumentWindow* asked = nullptr;
    DocumentWindow* keystore = nullptr;
    if (GetParam().askedWindowFirst) {
        asked = NewWindowWithAFolder();
        keystore = OpenKeystoreFile(QStringLiteral("K.drvn"));
    } else {
        keystore = OpenKeystoreFile(QStringLiteral("K.drvn"));
        asked = NewWindowWithAFolder();
    }
    const QString file = keystore->Doc()->File();
    const QPointer<DocumentWindow> keystoreWindow = keystore;
    Activate(asked);
    // The question as the user sees it: the standard dialog, modal to its window.
    const struct StandardServices {
        std::shared_ptr<Services> fakes = Services::Install(nullptr);
        ~StandardServices() { Services::Install(fakes); }
    } standard;
    // Read while the question is up: it is gone once answered.
    QWidget* activeAfterLaunch = nullptr;
    QWidget* modalAfterLaunch = nullptr;
    QWidget* question = nullptr;
    ModalAnswer answer([&](QWidget* box) {
        question = box;
        ASSERT_TRUE(mDocuments.Receive(GetParam().handsOverTheKeystore ? QStringList{file} : QStringList{}));
        for (int pass = 0; pass < 10 && mDocuments.RequestsWaiting(); ++pass) {
            QCoreApplication::processEvents();
        }
        EXPECT_FALSE(mDocuments.RequestsWaiting());
        // The window system's activation arrives as an event.
        for (int pass = 0; pass < 5; ++pass) {
            QCoreApplication::processEvents();
        }
        activeAfterLaunch = QApplication::activeWindow();
        modalAfterLaunch = QApplication::activeModalWidget();
        EXPECT_TRUE(box->isVisible());
        for (QPushButton* button : box->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Don't Save")) {
                button->click();
            }
        }
    });

    EXPECT_FALSE(App::FileQuit_Action(mDocuments));

    ASSERT_TRUE(answer.Answered());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(activeAfterLaunch, question);
    EXPECT_EQ(modalAfterLaunch, question);
    if (GetParam().askedWindowFirst) {
        // Not asked yet when the launch came: it stays open, as the launch was told.
        ASSERT_FALSE(keystoreWindow.isNull());
        EXPECT_FALSE(keystoreWindow->IsClosed());
        EXPECT_TRUE(keystoreWindow->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Launches, LaunchDuringQuitQuestion,
    testing::Values(LaunchDuringQuitCase{"TheKeystoreOfAWindowNotAskedYet", true, true},
                    LaunchDuringQuitCase{"NoFileWithANewerWindowOpen", true, false},
                    LaunchDuringQuitCase{"NoFileWithTheAskedWindowNewest", false, false}),
    [](const testing::TestParamInfo<LaunchDuringQuitCase>& info) { return std::string(info.param.name); });

// The certificate view goes with its keystore's window: while the view shows
// why its Save failed, that window does not close under it.
TEST_F(ClosingTest, ACertificateViewsMessageKeepsItAndItsOwnerOpen) {
    DocumentWindow* owner = NewWindow();
    const TestPki& pki = TestPki::Get();
    const auto cert = Certificate::FromPEM(testsupport::JoinPem({&pki.rsaLeaf}));
    ASSERT_TRUE(cert);
    EditCertificateView::Present(owner, cert, [](const std::shared_ptr<Certificate>&) {
        throw RuntimeException(QStringLiteral("The disk is full."));
    });
    QPointer<EditCertificateView> view = EditCertificateView::Find(owner, cert->Thumbprint());
    ASSERT_FALSE(view.isNull());
    bool ownerClosed = true;
    mServices->meanwhile.push_back([&] {
        ownerClosed = CloseNow(owner);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });

    QTest::keyClicks(view->findChild<QPlainTextEdit*>(), QStringLiteral("kept"));
    view->findChild<QPushButton*>(QStringLiteral("SaveButton"))->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(mServices->messages, QStringList{QStringLiteral("The disk is full.")});
    EXPECT_FALSE(ownerClosed);
    ASSERT_FALSE(view.isNull());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(mDocuments.Windows(), QList<DocumentWindow*>{owner});

    // With the message answered, the owner closes and takes the view along.
    EXPECT_TRUE(CloseNow(owner));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());
}

// Save As asks for the new password after it looked for a window on the
// target; a keystore opened there meanwhile (a later launch's) is not
// replaced under its window.
TEST_F(ClosingTest, SaveAsOntoAKeystoreOpenedWhileItsPromptIsUpIsRefused) {
    DocumentWindow* untitled = NewWindowWithAFolder();
    const QString target = testsupport::MakeKeystore(PathOf(QStringLiteral("Target.drvn")));
    mServices->saveAnswers.push_back(target);
    ModalAnswer password([&](QWidget* prompt) {
        mDocuments.OpenDocument(target);
        prompt->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click();
    });
    Activate(untitled);

    Item(QStringLiteral("FileSaveAs"))->trigger();

    ASSERT_TRUE(password.Answered());
    EXPECT_EQ(
        mServices->messages,
        QStringList{QStringLiteral("\"Target.drvn\" is open in another window. Close that window first, or "
                                   "save under another name.")});
    EXPECT_TRUE(untitled->Doc()->File().isEmpty());
    ASSERT_EQ(mDocuments.Windows().size(), 2);
    DocumentWindow* opened = mDocuments.Windows().constLast();
    EXPECT_EQ(opened->Doc()->File(), target);
    EXPECT_TRUE(opened->Doc()->Folders(QString(), true).isEmpty());
}

}  // namespace
