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
    DocumentWindow::NewDocument();
    Activate(DocumentWindow::Windows().constFirst());

    Item(QStringLiteral("FileNew"))->trigger();

    ASSERT_EQ(DocumentWindow::Windows().size(), 2);
    EXPECT_EQ(DocumentWindow::Windows().constLast()->windowTitle(), QStringLiteral("Untitled"));
    EXPECT_TRUE(DocumentWindow::Windows().constLast()->isVisible());
}

TEST_F(AppTest, FileOpenAsksForAKeystoreAndOpensIt) {
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("Work.drvn")));
    mServices->openAnswers.push_back(file);

    Item(QStringLiteral("FileOpen"))->trigger();

    ASSERT_EQ(mServices->openDialogs.size(), 1);
    EXPECT_EQ(mServices->openDialogs[0].parent, nullptr);
    EXPECT_EQ(mServices->openDialogs[0].nameFilters, QStringList{QStringLiteral("Dravon Document (*.drvn)")});
    ASSERT_EQ(DocumentWindow::Windows().size(), 1);
    EXPECT_EQ(DocumentWindow::Windows().constFirst()->windowTitle(), QStringLiteral("Work"));
}

TEST_F(AppTest, FileOpenOfAnOpenKeystoreBringsItsWindowForward) {
    const QString file = testsupport::MakeKeystore(PathOf(QStringLiteral("Work.drvn")));
    DocumentWindow::OpenDocument(file);
    DocumentWindow* work = DocumentWindow::Windows().constFirst();
    DocumentWindow::NewDocument();
    Activate(DocumentWindow::Windows().constLast());
    mServices->openAnswers.push_back(file);

    Item(QStringLiteral("FileOpen"))->trigger();
    QCoreApplication::processEvents();

    EXPECT_EQ(DocumentWindow::Windows().size(), 2);
    EXPECT_EQ(QApplication::activeWindow(), work);
}

TEST_F(AppTest, CancellingFileOpenChangesNothing) {
    DocumentWindow::NewDocument();
    ModalAnswer unexpected(AnswerPassword(QString()));

    Item(QStringLiteral("FileOpen"))->trigger();

    EXPECT_EQ(mServices->openDialogs.size(), 1);
    EXPECT_FALSE(unexpected.Answered());
    EXPECT_EQ(DocumentWindow::Windows().size(), 1);
    EXPECT_TRUE(mServices->messages.isEmpty());
}

TEST_F(AppTest, PurchaseCertificateOpensTheVendorsPage) {
    Item(QStringLiteral("FilePurchaseCertificate"))->trigger();

    ASSERT_EQ(mServices->urls.size(), 1);
    EXPECT_EQ(mServices->urls[0].scheme(), QStringLiteral("https"));
    EXPECT_TRUE(mServices->urls[0].host().endsWith(QStringLiteral(".example")));
}

// A failure inside a command must not end the application: the user sees the
// error and the windows stay usable.
TEST_F(AppTest, ACommandThatFailsShowsTheErrorAndTheApplicationGoesOn) {
    DocumentWindow::NewDocument();
    DocumentWindow* window = DocumentWindow::Windows().constFirst();
    Activate(window);
    // Without its schema scripts no keystore can be made.
    QTemporaryDir empty;
    resources::SetResourcesFolderOverride(empty.path());

    Item(QStringLiteral("FileNew"))->trigger();
    resources::SetResourcesFolderOverride(QString());

    ASSERT_EQ(mServices->messages.size(), 1);
    EXPECT_FALSE(mServices->messages[0].isEmpty());
    EXPECT_EQ(DocumentWindow::Windows(), QList<DocumentWindow*>{window});
    EXPECT_TRUE(window->isVisible());
    // The same command works again.
    Item(QStringLiteral("FileNew"))->trigger();
    EXPECT_EQ(DocumentWindow::Windows().size(), 2);
}

TEST_F(AppTest, LaunchReportsWhenNoWindowCanBeMadeAtAll) {
    QTemporaryDir empty;
    resources::SetResourcesFolderOverride(empty.path());
    const bool launched = App::Launch({});
    resources::SetResourcesFolderOverride(QString());

    EXPECT_FALSE(launched);
    EXPECT_EQ(mServices->messages.size(), 1);
    EXPECT_TRUE(DocumentWindow::Windows().isEmpty());
}

TEST(AppFolders, ApplicationSupportIsMadeOnRequestAndThenKept) {
    QTemporaryDir data;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const QString expected = data.path() + QStringLiteral("/Ombrel/Velloran");

    EXPECT_EQ(App::ApplicationSupport(false), QString());
    EXPECT_FALSE(QFileInfo::exists(data.path() + QStringLiteral("/Ombrel")));

    EXPECT_EQ(App::ApplicationSupport(true), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());

    // Kept, even when it has gone from the disk since.
    QDir(data.path() + QStringLiteral("/Ombrel")).removeRecursively();
    EXPECT_EQ(App::ApplicationSupport(false), expected);
    qputenv("XDG_DATA_HOME", previous);
}

struct FolderCase {
    const char* name;
    int present;  // 0 nothing, 1 a folder, 2 a file
    bool create;
    bool result;
    bool folderAfter;
};

void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

class CheckIsFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(CheckIsFolder, FollowsTheTable) {
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("Velloran"));
    if (GetParam().present == 1) {
        QDir(root.path()).mkdir(QStringLiteral("Velloran"));
        testsupport::WriteBytes(path + QStringLiteral("/kept"), "x");
    } else if (GetParam().present == 2) {
        testsupport::WriteBytes(path, "plain file");
    }

    EXPECT_EQ(FrameworkExtensions::CheckIsFolder(path, GetParam().create), GetParam().result);
    EXPECT_EQ(QFileInfo(path).isDir(), GetParam().folderAfter);
    if (GetParam().present == 1) {
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/kept")));
    }
    if (GetParam().present == 2 && !GetParam().create) {
        EXPECT_EQ(testsupport::ReadBytes(path), QByteArray("plain file"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckIsFolder,
                         testing::Values(FolderCase{"MissingLookedAt", 0, false, false, false},
                                         FolderCase{"MissingCreated", 0, true, true, true},
                                         FolderCase{"FolderLookedAt", 1, false, true, true},
                                         FolderCase{"FolderCreateKeepsIt", 1, true, true, true},
                                         FolderCase{"FileLookedAt", 2, false, false, false},
                                         FolderCase{"FileReplaced", 2, true, true, true}),
                         [](const testing::TestParamInfo<FolderCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
