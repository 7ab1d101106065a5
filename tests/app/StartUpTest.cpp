/*
 * Checks what the application does at launch and how its menu bar is laid out, using the AppTest
 * fixture's document set, temporary folder and fake services. Each launch test passes a list of
 * paths to App::Launch and then inspects the windows the document set holds, their titles and
 * files, and any messages or password prompts that were recorded. testsupport::MakeKeystore writes
 * keystores to disk. ModalAnswer supplies the password answer and counts how often the prompt
 * appeared. The two menu tables give the expected order, object names, texts and shortcuts of
 * every item, and an empty text marks a separator.
 */
#include "AppTestFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "support/Keystores.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"

using testsupport::ModalAnswer;

namespace {

// One expected menu entry, which ExpectMenu compares with the action at the same position in the
// real menu.
struct ItemRow {
    QString name;
    QString text;  // empty for a separator
    QKeySequence shortcut;
};

// Expected File menu in order: ten entries, two of them separators. Each separator has its own
// object name, so it is matched by position and by name.
const QList<ItemRow> kFileMenu = {
    {"FileNew", "New", QKeySequence(Qt::CTRL | Qt::Key_N)},
    {"FileNewFolder", "New Folder", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
    {"FileOpen", "Open…", QKeySequence(Qt::CTRL | Qt::Key_O)},
    {"FileClose", "Close", QKeySequence(Qt::CTRL | Qt::Key_W)},
    {"UntitledSeparator", "", {}},
    {"FilePurchaseCertificate", "Purchase Certificate", {}},
    {"FileChangePassword", "Change Password…", {}},
    {"UntitledSeparator0", "", {}},
    {"FileSaveAs", "Save As…", QKeySequence(Qt::CTRL | Qt::Key_S)},
    {"FileQuit", "&Quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
};

const QList<ItemRow> kEditMenu = {
    {"EditUndo", "&Undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
    {"EditSeparator1", "", {}},
    {"EditCut", "Cu&t", QKeySequence(Qt::CTRL | Qt::Key_X)},
    {"EditCopy", "&Copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
    {"EditPaste", "&Paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
    {"EditClear", "&Delete", {}},
    {"EditSeparator2", "", {}},
    {"EditSelectAll", "Select &All", QKeySequence(Qt::CTRL | Qt::Key_A)},
};

// Stops at once on a null menu or a wrong item count, so the indexed loop never reads past either
// list. For each row it checks the object name and the separator state, and for non-separators
// also the text and the shortcut. It requires every action to be visible.
void ExpectMenu(QMenu* menu, const QString& name, const QString& title, const QList<ItemRow>& rows) {
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), name);
    EXPECT_EQ(menu->title(), title);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), rows.size()) << name.toStdString();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name.toStdString());
        EXPECT_EQ(actions[i]->objectName(), rows[i].name);
        // A row with an empty text must be a separator, and a row with a text must not be one.
        EXPECT_EQ(actions[i]->isSeparator(), rows[i].text.isEmpty());
        if (!rows[i].text.isEmpty()) {
            EXPECT_EQ(actions[i]->text(), rows[i].text);
            EXPECT_EQ(actions[i]->shortcut(), rows[i].shortcut);
        }
        EXPECT_TRUE(actions[i]->isVisible());
    }
}

// Collects the submenu of each menu bar action in bar order. An action without a submenu adds a
// null entry, which ExpectMenu then stops on.
QList<QMenu*> MenusOf(QMainWindow* window) {
    QList<QMenu*> menus;
    if (window->menuBar() == nullptr) {
        return menus;
    }
    for (QAction* action : window->menuBar()->actions()) {
        menus.append(action->menu());
    }
    return menus;
}

// With no paths, App::Launch must leave exactly one visible untitled window, with the File menu
// and then the Edit menu.
TEST_F(AppTest, LaunchWithoutFilesLeavesOneUntitledWindowWithTheFullMenuBar) {
    ASSERT_TRUE(App::Launch(mDocuments, {}));

    ASSERT_EQ(mDocuments.Windows().size(), 1);
    DocumentWindow* window = mDocuments.Windows().constFirst();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled"));
    // The untitled document has no file path.
    EXPECT_EQ(window->Doc()->File(), QString());
    const QList<QMenu*> menus = MenusOf(window);
    ASSERT_EQ(menus.size(), 2);
    ExpectMenu(menus[0], QStringLiteral("FileMenu"), QStringLiteral("&File"), kFileMenu);
    ExpectMenu(menus[1], QStringLiteral("EditMenu"), QStringLiteral("&Edit"), kEditMenu);
    // The version Dravon is released as; the collection request sends it.
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("1.0.2"));
}

// Two new windows get distinct QMenu objects that hold the same QAction pointers. Enabling or
// disabling an item therefore shows in every window at once.
TEST_F(AppTest, EveryWindowShowsTheSameSharedItems) {
    mDocuments.NewDocument();
    mDocuments.NewDocument();
    const QList<QMenu*> first = MenusOf(mDocuments.Windows()[0]);
    const QList<QMenu*> second = MenusOf(mDocuments.Windows()[1]);

    ASSERT_EQ(first.size(), 2);
    ASSERT_EQ(second.size(), 2);
    EXPECT_NE(first[0], second[0]);
    EXPECT_EQ(first[0]->actions(), second[0]->actions());
    EXPECT_EQ(first[1]->actions(), second[1]->actions());
    EXPECT_EQ(first[0]->actions().constFirst(), Item(QStringLiteral("FileNew")));
    // The list controls reach the Edit items through these.
    EXPECT_EQ(MenuCommands::EditClear(), Item(QStringLiteral("EditClear")));
    EXPECT_EQ(MenuCommands::EditCut()->text(), QStringLiteral("Cu&t"));
    // The menu bar singleton is the object MenuCommands reports as current.
    EXPECT_EQ(MainMenuBar::Instance(), MenuCommands::Current());
}

// Each named file opens its own window, in the order given, titled with the file's base name. No
// untitled window is added.
TEST_F(AppTest, LaunchOpensTheNamedKeystoresInsteadOfAnUntitledWindow) {
    const QString work = testsupport::MakeKeystore(PathOf(QStringLiteral("Work.drvn")));
    const QString home = testsupport::MakeKeystore(PathOf(QStringLiteral("Home.drvn")));

    ASSERT_TRUE(App::Launch(mDocuments, {work, home}));

    ASSERT_EQ(mDocuments.Windows().size(), 2);
    EXPECT_EQ(mDocuments.Windows()[0]->windowTitle(), QStringLiteral("Work"));
    EXPECT_EQ(mDocuments.Windows()[1]->windowTitle(), QStringLiteral("Home"));
}

// "x/y" leads to "z/w", so the system reads "x/y/../k.drvn" as "z/k.drvn";
// read by its spelling it would be "x/k.drvn", another keystore.
TEST_F(AppTest, ANameAtLaunchLeadsWhereTheSystemReadsIt) {
    // Sets up the layout: x/y is a link to ../z/w, the real keystore at z/k.drvn holds a folder
    // "Meant", and x/k.drvn is a decoy.
    const QDir root(mFolder.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("x")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("z/w")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../z/w"), PathOf(QStringLiteral("x/y"))));
    Document meant;
    meant.CreateFolder(QStringLiteral("Meant"));
    meant.SaveTo(PathOf(QStringLiteral("z/k.drvn")), QString());
    testsupport::MakeKeystore(PathOf(QStringLiteral("x/k.drvn")));
    const QString current = QDir::currentPath();
    // The name is relative, so App::NamedFiles turns it into a path while the test folder is the
    // working directory. The old directory is restored before the launch.
    QDir::setCurrent(mFolder.path());
    const QStringList files = App::NamedFiles({QStringLiteral("x/y/../k.drvn")});
    QDir::setCurrent(current);

    ASSERT_TRUE(App::Launch(mDocuments, files));

    ASSERT_EQ(mDocuments.Windows().size(), 1);
    DocumentWindow* window = mDocuments.Windows().constFirst();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("k"));
    // The document keeps the path with its ".." as given, while the "Meant" folder shows that the
    // content came from z/k.drvn.
    EXPECT_EQ(window->Doc()->File(), mFolder.path() + QStringLiteral("/x/y/../k.drvn"));
    EXPECT_TRUE(window->Doc()->Folders(QString(), false).contains(QStringLiteral("Meant")));
}

// A file named at launch that is not there: the message names it, no password is asked for it, and
// nothing is made in its place.
TEST_F(AppTest, AMissingFileAtLaunchIsNamedWithoutAPasswordQuestion) {
    // The prompt would answer any question with "anything", so a zero count proves no password was
    // asked for.
    const QString missing = PathOf(QStringLiteral("Missing.drvn"));
    ModalAnswer prompt(AnswerPassword(QStringLiteral("anything")), true);

    ASSERT_TRUE(App::Launch(mDocuments, {missing}));

    EXPECT_EQ(prompt.Count(), 0);
    ASSERT_EQ(mServices->messages.size(), 1);
    EXPECT_TRUE(mServices->messages[0].contains(QStringLiteral("Missing.drvn")))
        << mServices->messages[0].toStdString();
    // The launch must not create the missing file.
    EXPECT_FALSE(QFileInfo::exists(missing));
    ASSERT_EQ(mDocuments.Windows().size(), 1);
    // When nothing opens, the launch falls back to one untitled window.
    EXPECT_EQ(mDocuments.Windows().constFirst()->windowTitle(), QStringLiteral("Untitled"));
}

// One way the password prompt can end: a wrong answer that the user is told about, or a cancel
// that gets no message.
struct FailedLaunchCase {
    const char* name;
    const char* password;  // answer to the prompt; "" cancels
    bool toldUser;
};

using testsupport::PrintTo;

class AppFailedLaunch : public AppTest, public testing::WithParamInterface<FailedLaunchCase> {};

// The keystore's password is "right". Either answer shows the prompt once and still ends with a
// visible untitled window. Only the wrong password adds a message.
TEST_P(AppFailedLaunch, OpensAnUntitledWindowInstead) {
    const QString vault =
        testsupport::MakeKeystore(PathOf(QStringLiteral("Vault.drvn")), QStringLiteral("right"));
    ModalAnswer prompt(AnswerPassword(QString::fromUtf8(GetParam().password)), true);

    ASSERT_TRUE(App::Launch(mDocuments, {vault}));

    EXPECT_EQ(prompt.Count(), 1);
    EXPECT_EQ(mServices->messages.size(), GetParam().toldUser ? 1 : 0);
    ASSERT_EQ(mDocuments.Windows().size(), 1);
    EXPECT_EQ(mDocuments.Windows().constFirst()->windowTitle(), QStringLiteral("Untitled"));
    EXPECT_TRUE(mDocuments.Windows().constFirst()->isVisible());
}

// The case name becomes the test name, for example
// AppFailedLaunch.OpensAnUntitledWindowInstead/WrongPassword.
INSTANTIATE_TEST_SUITE_P(Answers, AppFailedLaunch,
                         testing::Values(FailedLaunchCase{"WrongPassword", "wrong", true},
                                         FailedLaunchCase{"Cancelled", "", false}),
                         [](const testing::TestParamInfo<FailedLaunchCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
