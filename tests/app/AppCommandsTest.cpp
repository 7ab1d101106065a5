/*
 * Tests the File menu commands through the shared menu bar, with the dialogs answered by the
 * fixture's fake services: New, Open (including an already open keystore and a cancelled choice),
 * Purchase Certificate with and without a browser, and how a failing command or launch is
 * reported. Each test triggers a menu item by its object name, then checks the windows the
 * controller holds and the dialogs, messages and URLs the fake services recorded.
 */
#include <QDir>
#include <QFile>

#include "AppTestFixture.h"
#include "platform/core/Resources.h"
#include "support/Files.h"
#include "support/Keystores.h"
#include "support/ModalAnswer.h"

using testsupport::ModalAnswer;

namespace {

TEST_F(AppTest, FileNewOpensAnotherUntitledWindow) {
    mDocuments.NewDocument();
    // A document window is active first, as it would be when the user picks File > New.
    Activate(mDocuments.Windows().constFirst());

    Item(QStringLiteral("FileNew"))->trigger();

    ASSERT_EQ(mDocuments.Windows().size(), 2);
    EXPECT_EQ(mDocuments.Windows().constLast()->windowTitle(), QStringLiteral("Untitled"));
    EXPECT_TRUE(mDocuments.Windows().constLast()->isVisible());
}

TEST_F(AppTest, FileOpenAsksForAKeystoreAndOpensIt) {
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("Work.drvn")));
    // The answer the fake open dialog gives; it is queued before the command runs.
    mServices->openAnswers.push_back(file);

    Item(QStringLiteral("FileOpen"))->trigger();

    ASSERT_EQ(mServices->openDialogs.size(), 1);
    // The open dialog is expected to have no parent window.
    EXPECT_EQ(mServices->openDialogs[0].parent, nullptr);
    EXPECT_EQ(mServices->openDialogs[0].nameFilters, QStringList{QStringLiteral("Dravon Document (*.drvn)")});
    ASSERT_EQ(mDocuments.Windows().size(), 1);
    EXPECT_EQ(mDocuments.Windows().constFirst()->windowTitle(), QStringLiteral("Work"));
}

TEST_F(AppTest, FileOpenOfAnOpenKeystoreBringsItsWindowForward) {
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("Work.drvn")));
    mDocuments.OpenDocument(file);
    DocumentWindow* work = mDocuments.Windows().constFirst();
    mDocuments.NewDocument();
    Activate(mDocuments.Windows().constLast());
    mServices->openAnswers.push_back(file);

    Item(QStringLiteral("FileOpen"))->trigger();
    // The activation is checked only after queued events have been handled.
    QCoreApplication::processEvents();

    EXPECT_EQ(mDocuments.Windows().size(), 2);
    EXPECT_EQ(QApplication::activeWindow(), work);
}

TEST_F(AppTest, CancellingFileOpenChangesNothing) {
    mDocuments.NewDocument();
    // No open answer is queued, so the open dialog is cancelled; if a password prompt appeared,
    // the command would have gone on anyway.
    ModalAnswer unexpected(AnswerPassword(QString()));

    Item(QStringLiteral("FileOpen"))->trigger();

    EXPECT_EQ(mServices->openDialogs.size(), 1);
    EXPECT_FALSE(unexpected.Answered());
    EXPECT_EQ(mDocuments.Windows().size(), 1);
    EXPECT_TRUE(mServices->messages.isEmpty());
}

// The vendor's page opens in the browser; without one the user learns where
// to go.
class PurchaseCertificateTest : public AppTest, public testing::WithParamInterface<bool> {};

TEST_P(PurchaseCertificateTest, OpensTheVendorsPageOrSaysWhereItIs) {
    // Whether the fake browser starts is the parameter; the URL is recorded either way.
    mServices->browserStarts = GetParam();
    Item(QStringLiteral("FilePurchaseCertificate"))->trigger();

    ASSERT_EQ(mServices->urls.size(), 1);
    EXPECT_EQ(mServices->urls[0].scheme(), QStringLiteral("https"));
    EXPECT_TRUE(mServices->urls[0].host().endsWith(QStringLiteral(".example")));
    if (GetParam()) {
        EXPECT_TRUE(mServices->messages.isEmpty());
    } else {
        ASSERT_EQ(mServices->messages.size(), 1);
        EXPECT_TRUE(mServices->messages[0].contains(mServices->urls[0].toString()))
            << mServices->messages[0].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Browser, PurchaseCertificateTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Gives the two runs the suffixes "Starts" and "Missing" instead of 0
                             // and 1.
                             return std::string(info.param ? "Starts" : "Missing");
                         });

// A failure inside a command must not end the application: the user sees the
// error and the windows stay usable.
TEST_F(AppTest, ACommandThatFailsShowsTheErrorAndTheApplicationGoesOn) {
    mDocuments.NewDocument();
    DocumentWindow* window = mDocuments.Windows().constFirst();
    Activate(window);
    // Without its schema scripts no keystore can be made.
    QTemporaryDir empty;
    // The resources folder is pointed at an empty temporary folder.
    resources::SetResourcesFolderOverride(empty.path());

    Item(QStringLiteral("FileNew"))->trigger();
    // Cleared before the assertions: an ASSERT that fails returns early and would otherwise leave
    // the override set for later tests.
    resources::SetResourcesFolderOverride(QString());

    ASSERT_EQ(mServices->messages.size(), 1);
    EXPECT_FALSE(mServices->messages[0].isEmpty());
    // Still just the original window: the failed New left no half-made window behind.
    EXPECT_EQ(mDocuments.Windows(), QList<DocumentWindow*>{window});
    EXPECT_TRUE(window->isVisible());
    // The same command works again.
    Item(QStringLiteral("FileNew"))->trigger();
    EXPECT_EQ(mDocuments.Windows().size(), 2);
}

TEST_F(AppTest, LaunchReportsWhenNoWindowCanBeMadeAtAll) {
    QTemporaryDir empty;
    resources::SetResourcesFolderOverride(empty.path());
    // A launch with no files handed over, which has to make an untitled window and cannot; it
    // returns false after one message.
    const bool launched = App::Launch(mDocuments, {});
    resources::SetResourcesFolderOverride(QString());

    EXPECT_FALSE(launched);
    EXPECT_EQ(mServices->messages.size(), 1);
    EXPECT_TRUE(mDocuments.Windows().isEmpty());
}

}  // namespace
