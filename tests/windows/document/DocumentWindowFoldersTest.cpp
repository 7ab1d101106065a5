/*
 * Tests the document window's folder tree: how stored folder paths become rows, how subfolders are
 * read only when their parent expands, how a rebuild keeps state, and how the new-folder, rename
 * and delete prompts, the selection rules and the keyboard walks behave. Each test builds a
 * Document with KeystoreWithFolders and opens it through the fixture's Open. It then drives the
 * window with clicks, keys, menu dispatch or direct calls, answering prompts with ModalAnswer
 * callbacks that PathAnswer builds. Rows are compared as the strings FolderRows gives, where "" is
 * the row for all items and two leading spaces mark each level of depth.
 */
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "WindowFixture.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"

namespace {

using testsupport::ModalAnswer;

// Tag that FolderRows reports for the title row between the chain folders and the user's own
// folders; it only appears when the user has folders of their own, as the TreeCase data shows.
const QString kTitle = QStringLiteral("#internal-title-folders");

// Only the listed paths are created, and each is created in order; a parent such as "Work" for
// "Work/Servers" still gets a row, as the ParentOfAStoredPath case shows.
std::shared_ptr<Document> KeystoreWithFolders(const QStringList& paths) {
    auto doc = std::make_shared<Document>();
    for (const QString& path : paths) {
        doc->CreateFolder(path);
    }
    return doc;
}

// Answers the folder path prompt: records the path it offered, then types
// `answer` over it and presses OK ("" cancels).
struct PathAnswer {
    QString offered;
    // The callback captures this, so the PathAnswer must outlive every ModalAnswer built from it;
    // offered is overwritten by each prompt it answers.
    std::function<void(QWidget*)> operator()(const QString& answer) {
        return [this, answer](QWidget* prompt) {
            auto* field = prompt->findChild<QLineEdit*>(QStringLiteral("PathField"));
            offered = field->text();
            if (answer.isEmpty()) {
                prompt->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
                return;
            }
            field->setText(answer);
            prompt->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click();
        };
    }
};

class DocumentWindowFoldersTest : public WindowFixture {
  protected:
    // With true the result includes nested paths, and the expected lists show it comes back
    // sorted, e.g. {"Home", "Work/Lab", "Work/Servers"}.
    QStringList StoredFolders(const std::shared_ptr<Document>& doc) { return doc->Folders(QString(), true); }
};

// One folder-tree case: the paths to store, the rows FolderRows must then give, and a name that
// becomes the test name.
struct TreeCase {
    const char* name;
    QStringList folders;
    QStringList rows;
};

using testsupport::PrintTo;

class DocumentWindowTree : public DocumentWindowFoldersTest, public testing::WithParamInterface<TreeCase> {};

// A freshly opened window selects row 0, the all-items row, so CurrentPath is empty.
TEST_P(DocumentWindowTree, ListsAllTheChainFoldersThenTheUsersUnderTheirTitle) {
    DocumentWindow* window = Open(KeystoreWithFolders(GetParam().folders));

    EXPECT_EQ(FolderRows(window), GetParam().rows);
    EXPECT_EQ(FolderList(window)->SelectedRowIndex(), 0);
    EXPECT_EQ(window->CurrentPath(), QString());
}

// Chain folders ("Intermediates", "Roots", and also "Rootstock") sort first, then the title, then
// the rest alphabetically. "Roots/Old" shows only its top row because subfolders are read on
// expansion, and with no user folders there is no title row.
INSTANTIATE_TEST_SUITE_P(
    Keystores, DocumentWindowTree,
    testing::Values(
        TreeCase{"Empty", {}, {""}},
        TreeCase{"ChainFoldersOnly", {"Roots", "Roots/Old", "Intermediates"}, {"", "Intermediates", "Roots"}},
        TreeCase{"ChainFoldersFirst",
                 {"Work", "Roots", "Intermediates"},
                 {"", "Intermediates", "Roots", kTitle, "Work"}},
        TreeCase{"TwoFoldersKeepPathOrder", {"Roots", "Alpha"}, {"", kTitle, "Alpha", "Roots"}},
        TreeCase{"TitleAfterRoots", {"Zeta", "Roots"}, {"", "Roots", kTitle, "Zeta"}},
        TreeCase{"RootstockCountsAsAChainFolder", {"Work", "Rootstock"}, {"", "Rootstock", kTitle, "Work"}},
        TreeCase{"ParentOfAStoredPath", {"Work/Servers"}, {"", kTitle, "Work"}}),
    [](const testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

TEST_F(DocumentWindowFoldersTest, SubfoldersAreReadWhenTheirParentIsExpanded) {
    DocumentWindow* window = Open(KeystoreWithFolders({"Work/Servers/Web", "Work/Mail", "Home"}));
    QTreeWidgetItem* work = FolderRow(window, QStringLiteral("Work"));
    // Work has an indicator before its children are read, while Home, which has no subfolders,
    // does not.
    EXPECT_EQ(work->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(work->childCount(), 0);
    EXPECT_NE(FolderRow(window, QStringLiteral("Home"))->childIndicatorPolicy(),
              QTreeWidgetItem::ShowIndicator);

    // Expanding reads one level only: Work/Servers/Web appears only after Work/Servers is expanded
    // too.
    work->setExpanded(true);
    EXPECT_EQ(FolderRows(window), QStringList({"", kTitle, "Home", "Work", "  Work/Mail", "  Work/Servers"}));
    FolderRow(window, QStringLiteral("Work/Servers"))->setExpanded(true);
    EXPECT_EQ(FolderRows(window).constLast(), QStringLiteral("    Work/Servers/Web"));

    // Collapsing forgets the rows; expanding reads them anew.
    work->setExpanded(false);
    EXPECT_EQ(work->childCount(), 0);
    // Work/Lab is created while Work is collapsed; it shows up only because expanding reads the
    // document again.
    window->Doc()->CreateFolder(QStringLiteral("Work/Lab"));
    work->setExpanded(true);
    EXPECT_EQ(FolderRows(window),
              QStringList({"", kTitle, "Home", "Work", "  Work/Lab", "  Work/Mail", "  Work/Servers"}));
}

TEST_F(DocumentWindowFoldersTest, ARebuildKeepsTheExpandedRowsAndTheSelection) {
    DocumentWindow* window = Open(KeystoreWithFolders({"Work/Servers/Web", "Work/Mail", "Home"}));
    FolderRow(window, QStringLiteral("Work"))->setExpanded(true);
    FolderRow(window, QStringLiteral("Work/Servers"))->setExpanded(true);
    SelectFolder(window, QStringLiteral("Work/Servers/Web"));
    const QStringList before = FolderRows(window);

    // UpdateFolders rebuilds the tree; the checks below require the expanded rows, the deep
    // selection and a single selected row to survive it.
    window->UpdateFolders();

    EXPECT_EQ(FolderRows(window), before);
    EXPECT_EQ(window->CurrentPath(), QStringLiteral("Work/Servers/Web"));
    EXPECT_EQ(FolderList(window)->SelectedRowCount(), 1);
}

// Collects the lines of the debug log while it lives.
class DebugLog {
  public:
    // The captured lines are static because Qt takes the filter and the handler as plain function
    // pointers, so only one DebugLog should live at a time; constructing one clears what an
    // earlier one captured.
    DebugLog() {
        sLines.clear();
        sPreviousFilter = QLoggingCategory::installFilter(&Filter);
        sPreviousHandler = qInstallMessageHandler(&Handler);
    }
    // Restores the handler and the filter in the reverse order of their installation.
    ~DebugLog() {
        qInstallMessageHandler(sPreviousHandler);
        QLoggingCategory::installFilter(sPreviousFilter);
    }
    QStringList Lines() const { return sLines; }

  private:
    // Runs the previous filter first so other categories keep its settings, then turns debug
    // output on for the one category this log watches.
    static void Filter(QLoggingCategory* category) {
        if (sPreviousFilter != nullptr) {
            sPreviousFilter(category);
        }
        if (qstrcmp(category->categoryName(), "dravon") == 0) {
            category->setEnabled(QtDebugMsg, true);
        }
    }
    // Keeps only debug messages of the watched category; while the log lives, no message is passed
    // on to the previous handler.
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtDebugMsg && qstrcmp(context.category, "dravon") == 0) {
            sLines.append(text);
        }
    }

    static inline QStringList sLines;
    static inline QLoggingCategory::CategoryFilter sPreviousFilter = nullptr;
    static inline QtMessageHandler sPreviousHandler = nullptr;
};

// The log starts after Open, so it holds only what the two rebuilds list.
TEST_F(DocumentWindowFoldersTest, EveryListedPathGoesToTheDebugLog) {
    DocumentWindow* window = Open(KeystoreWithFolders({"Work/Servers", "Roots"}));
    DebugLog log;

    window->UpdateFolders();
    FolderRow(window, QStringLiteral("Work"))->setExpanded(true);
    window->UpdateFolders();

    // Both rebuilds log the same three paths, including Work/Servers before Work was expanded, so
    // the log follows the stored paths rather than the shown rows.
    EXPECT_EQ(log.Lines(), QStringList({"Roots", "Work", "Work/Servers", "Roots", "Work", "Work/Servers"}));
}

TEST_F(DocumentWindowFoldersTest, NewFolderStartsBelowTheSelectedFolder) {
    auto doc = KeystoreWithFolders({"Work/Servers"});
    DocumentWindow* window = Open(doc);
    PathAnswer prompt;

    {
        // Each ModalAnswer lives only in its braces, so the second prompt gets its own answer.
        ModalAnswer answer(prompt(QStringLiteral("Home")));
        EXPECT_TRUE(mMenus->Dispatch(QStringLiteral("FileNewFolder")));
    }
    // With the all-items row selected the prompt offers an empty path; the "Home" typed over it is
    // stored.
    EXPECT_EQ(prompt.offered, QString());

    SelectFolder(window, QStringLiteral("Work"));
    // Whichever control has the focus.
    QApplication::setActiveWindow(window);
    // Focus is put on the search field to show that File > New Folder uses the selected folder
    // whatever control has the focus.
    Search(window)->setFocus();
    {
        ModalAnswer answer(prompt(QStringLiteral("Work/Lab")));
        EXPECT_TRUE(mMenus->Dispatch(QStringLiteral("FileNewFolder")));
    }
    // With Work selected, the offered path is the folder's path plus a trailing slash, ready for a
    // child name.
    EXPECT_EQ(prompt.offered, QStringLiteral("Work/"));
    EXPECT_EQ(StoredFolders(doc), QStringList({"Home", "Work/Lab", "Work/Servers"}));
    // The new folder is not selected; its parent stays collapsed.
    EXPECT_EQ(window->CurrentPath(), QStringLiteral("Work"));
    EXPECT_FALSE(FolderRow(window, QStringLiteral("Work"))->isExpanded());
    EXPECT_EQ(FolderRows(window), QStringList({"", kTitle, "Home", "Work"}));
}

TEST_F(DocumentWindowFoldersTest, AddFolderFromTheContextualMenu) {
    auto doc = KeystoreWithFolders({"Work"});
    DocumentWindow* window = Open(doc);
    SelectFolder(window, QStringLiteral("Work"));
    QMenu menu;
    // The menu is built as for a click at 0,0 in the list, and the test relies on Add Folder being
    // its last action.
    FolderList(window)->Event_ConstructContextualMenu(&menu, 0, 0);
    QAction* add = menu.actions().constLast();
    ASSERT_EQ(add->text(), QStringLiteral("Add Folder…"));

    PathAnswer prompt;
    ModalAnswer answer(prompt(QStringLiteral("Work/Lab")));
    EXPECT_TRUE(FolderList(window)->Event_ContextualMenuAction(add));

    EXPECT_EQ(prompt.offered, QStringLiteral("Work/"));
    EXPECT_EQ(StoredFolders(doc), QStringList({"Work", "Work/Lab"}));
}

// One typed path and the folders that must be stored afterwards, where "" means the prompt is
// cancelled.
struct NewPathCase {
    const char* name;
    const char* typed;
    QStringList stored;
};

class DocumentWindowNewFolder : public DocumentWindowFoldersTest,
                                public testing::WithParamInterface<NewPathCase> {};

TEST_P(DocumentWindowNewFolder, StoresThePathTyped) {
    auto doc = KeystoreWithFolders({"Work"});
    Open(doc);
    PathAnswer prompt;
    ModalAnswer answer(prompt(QString::fromUtf8(GetParam().typed)));

    // The result of Dispatch is not checked here; what matters is the stored list and that no
    // message was shown in any case.
    mMenus->Dispatch(QStringLiteral("FileNewFolder"));

    EXPECT_EQ(StoredFolders(doc), GetParam().stored);
    EXPECT_TRUE(mServices->messages.isEmpty());
}

// Blanks inside names are kept. A path already stored, even with a trailing slash or in other
// letters, adds nothing. Empty names between slashes are dropped, so "/Lab//Bench/" stores
// "Lab/Bench", and "//" stores nothing.
INSTANTIATE_TEST_SUITE_P(
    Paths, DocumentWindowNewFolder,
    testing::Values(NewPathCase{"Cancelled", "", {"Work"}},
                    NewPathCase{"Nested", "Lab/Bench", {"Lab/Bench", "Work"}},
                    NewPathCase{"BlanksKept", " Lab ", {" Lab ", "Work"}},
                    NewPathCase{"ExistingPathAddsNothing", "Work/", {"Work"}},
                    NewPathCase{"OtherCaseAddsNothing", "work", {"Work"}},
                    // An empty name would make a row that stands for all items.
                    NewPathCase{"EmptyNamesLeftOut", "/Lab//Bench/", {"Lab/Bench", "Work"}},
                    NewPathCase{"OnlySlashes", "//", {"Work"}}),
    [](const testing::TestParamInfo<NewPathCase>& info) { return std::string(info.param.name); });

TEST_F(DocumentWindowFoldersTest, RenamingMovesTheFolderWithItsSubfoldersAndItems) {
    auto doc = KeystoreWithFolders({"Work/Servers/Web", "Work/Mail", "Home"});
    CertificatePtr cert = Load(Pki().selfSigned);
    doc->SaveCertificate(cert);
    // The certificate is filed in a subfolder so the test can check that items move with a renamed
    // parent.
    doc->AddToFolder(cert, QStringLiteral("Work/Servers"));
    DocumentWindow* window = Open(doc);
    SelectFolder(window, QStringLiteral("Work"));
    FolderList(window)->setFocus();
    PathAnswer prompt;

    {
        ModalAnswer answer(prompt(QStringLiteral("Projects/Old")));
        // Return on the focused folder list opens the rename prompt for the selected folder.
        QTest::keyClick(FolderList(window), Qt::Key_Return);
    }

    // Renaming offers the current path without a trailing slash, unlike a new folder.
    EXPECT_EQ(prompt.offered, QStringLiteral("Work"));
    EXPECT_EQ(StoredFolders(doc),
              QStringList({"Home", "Projects/Old/Mail", "Projects/Old/Servers", "Projects/Old/Servers/Web"}));
    // After a rename the selection goes back to the all-items row, and the new top folder Projects
    // appears collapsed.
    EXPECT_EQ(window->CurrentPath(), QString());
    EXPECT_EQ(FolderRows(window), QStringList({"", kTitle, "Home", "Projects"}));
    FolderRow(window, QStringLiteral("Projects"))->setExpanded(true);
    FolderRow(window, QStringLiteral("Projects/Old"))->setExpanded(true);
    SelectFolder(window, QStringLiteral("Projects/Old/Servers"));
    // The certificate filed under Work/Servers is now found under Projects/Old/Servers.
    EXPECT_EQ(Names(CertificatesList(window)), QStringList{"self-signed.dravon.example"});
}

// A path another folder has is said, and the prompt opens again with what was
// typed, the caret at its end and nothing selected; answering it with a free
// path then renames, and Cancel leaves everything as it was.
struct TakenCase {
    const char* name;
    const char* typed;
    const char* said;  // the path the message names
    const char* then;  // the second answer; "" cancels
    // Stored folders expected after the second answer; an empty list means the rename was
    // cancelled and nothing changed.
    QStringList after;
};

class DocumentWindowRenameTaken : public DocumentWindowFoldersTest,
                                  public testing::WithParamInterface<TakenCase> {};

TEST_P(DocumentWindowRenameTaken, SaysSoAndAsksAgainWithWhatWasTyped) {
    const TakenCase& c = GetParam();
    const QStringList folders = {"Home", "Lab/Bench", "Work", "Work/Servers"};
    auto doc = KeystoreWithFolders(folders);
    DocumentWindow* window = Open(doc);
    SelectFolder(window, QStringLiteral("Work"));
    // State recorded when the second prompt opens; the "(not asked)" and -1 defaults make the
    // checks fail if no second prompt comes.
    struct Second {
        QString offered;
        QString selected = QStringLiteral("(not asked)");
        int caret = -1;
        QStringList messages;
        QStringList folders;
    } second;
    int prompts = 0;
    ModalAnswer answer(
        [&](QWidget* prompt) {
            auto* field = prompt->findChild<QLineEdit*>(QStringLiteral("PathField"));
            const auto press = [prompt](const char* button) {
                prompt->findChild<QPushButton*>(QLatin1String(button))->click();
            };
            // The first prompt gets the taken path and OK; every later prompt is treated as the
            // reopened one.
            if (++prompts == 1) {
                field->setText(QString::fromUtf8(c.typed));
                press("ActionButton");
                return;
            }
            // Once the prompt has placed its caret.
            auto* timer = prompt->findChild<QTimer*>(QStringLiteral("FocusDelayTimer"));
            // The reopened prompt places its caret through FocusDelayTimer, so the field is read
            // only after that timer has stopped.
            EXPECT_TRUE(QTest::qWaitFor([timer] { return !timer->isActive(); }));
            second = {field->text(), field->selectedText(), field->cursorPosition(), mServices->messages,
                      StoredFolders(doc)};
            if (QString::fromUtf8(c.then).isEmpty()) {
                press("CancelButton");
                return;
            }
            field->setText(QString::fromUtf8(c.then));
            press("ActionButton");
        },
        true);

    // DoEdit renames the selected folder, Work, without going through a key or the menu.
    FolderList(window)->DoEdit({});

    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(second.messages,
              QStringList{QStringLiteral("A folder named \"%1\" already exists. Choose another path.")
                              .arg(QString::fromUtf8(c.said))});
    EXPECT_EQ(second.folders, folders);
    EXPECT_EQ(second.offered, QString::fromUtf8(c.typed));
    EXPECT_EQ(second.selected, QString());
    // For "/Home//" the caret must sit at 7, the end of the text as typed, not of the path the
    // message names.
    EXPECT_EQ(second.caret, QString::fromUtf8(c.typed).size());
    EXPECT_EQ(mServices->messages.size(), 1);
    // An empty after means Cancel: folders stay as they were and Work stays selected; a rename
    // sends the selection to the all-items row.
    EXPECT_EQ(StoredFolders(doc), c.after.isEmpty() ? folders : c.after);
    EXPECT_EQ(window->CurrentPath(), c.after.isEmpty() ? QStringLiteral("Work") : QString());
}

// "home" is taken by Home in other letters; "Lab" is taken though it exists only as the parent of
// Lab/Bench; Work cannot become its own subfolder; and "/Home//" is named in the message as "Home"
// once its empty names are dropped.
INSTANTIATE_TEST_SUITE_P(Paths, DocumentWindowRenameTaken,
                         testing::Values(TakenCase{"AnotherFolder",
                                                   "Home",
                                                   "Home",
                                                   "Projects",
                                                   {"Home", "Lab/Bench", "Projects", "Projects/Servers"}},
                                         TakenCase{"OtherCase", "home", "home", "", {}},
                                         TakenCase{"AShownParent",
                                                   "Lab",
                                                   "Lab",
                                                   "Lab/Work",
                                                   {"Home", "Lab/Bench", "Lab/Work", "Lab/Work/Servers"}},
                                         TakenCase{"ItsOwnSubfolder", "Work/Servers", "Work/Servers", "", {}},
                                         TakenCase{"TypedWithEmptyNames", "/Home//", "Home", "", {}}),
                         [](const testing::TestParamInfo<TakenCase>& info) {
                             return std::string(info.param.name);
                         });

// Unlike OtherCase above, a change of letters in the folder's own path is no clash, and the
// subfolder is renamed along with it.
TEST_F(DocumentWindowFoldersTest, RenamingToTheSamePathInOtherLettersIsAllowed) {
    auto doc = KeystoreWithFolders({"Work", "Work/Servers"});
    DocumentWindow* window = Open(doc);
    SelectFolder(window, QStringLiteral("Work"));
    PathAnswer prompt;
    ModalAnswer answer(prompt(QStringLiteral("WORK")));

    FolderList(window)->DoEdit({});

    EXPECT_TRUE(mServices->messages.isEmpty());
    EXPECT_EQ(StoredFolders(doc), QStringList({"WORK", "WORK/Servers"}));
}

TEST_F(DocumentWindowFoldersTest, DeletingAsksFirstAndKeepsTheItems) {
    auto doc = KeystoreWithFolders({"Work/Servers", "Home"});
    CertificatePtr cert = Load(Pki().selfSigned);
    doc->SaveCertificate(cert);
    doc->AddToFolder(cert, QStringLiteral("Work/Servers"));
    DocumentWindow* window = Open(doc);
    SelectFolder(window, QStringLiteral("Work"));
    FolderList(window)->setFocus();

    // Cancelled: nothing changes.
    QTest::keyClick(FolderList(window), Qt::Key_Delete);
    ASSERT_EQ(mServices->questions.size(), 1);
    const MessageDialog& question = mServices->questions.constFirst();
    EXPECT_EQ(question.Message, QStringLiteral("Are you sure you want to delete the selected folder?"));
    EXPECT_EQ(question.Explanation, QStringLiteral("Deleting the folder will not delete the items inside the "
                                                   "folder. This cannot be undone."));
    EXPECT_EQ(question.ActionCaption, QStringLiteral("Delete"));
    EXPECT_TRUE(question.AlternateActionCaption.isEmpty());
    EXPECT_EQ(StoredFolders(doc), QStringList({"Home", "Work/Servers"}));
    EXPECT_EQ(window->CurrentPath(), QStringLiteral("Work"));

    // Edit > Delete asks the same, and "Delete" removes the folder and its subfolders.
    mServices->questionAnswers.push_back(MessageDialog::Button::Action);
    EXPECT_TRUE(mMenus->Dispatch(QStringLiteral("EditClear")));
    EXPECT_EQ(mServices->questions.size(), 2);
    EXPECT_EQ(StoredFolders(doc), QStringList{"Home"});
    EXPECT_EQ(window->CurrentPath(), QString());
    // The certificate filed in Work/Servers is still listed under the all-items row after its
    // folder is gone.
    EXPECT_EQ(Names(CertificatesList(window)), QStringList{"self-signed.dravon.example"});
}

TEST_F(DocumentWindowFoldersTest, RenameAndDeleteNeedAFolderRow) {
    DocumentWindow* window = Open(KeystoreWithFolders({"Roots", "Work"}));
    BaseListbox* list = FolderList(window);
    list->setFocus();
    // The all-items row is selected when the window opens, and it can be neither renamed nor
    // deleted, so Delete and Return do nothing and ask nothing.
    EXPECT_FALSE(list->CanEdit());
    EXPECT_FALSE(list->CanDelete());
    QTest::keyClick(list, Qt::Key_Delete);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(mServices->questions.isEmpty());

    SelectFolder(window, QStringLiteral("Roots"));
    EXPECT_TRUE(list->CanEdit());
    EXPECT_TRUE(list->CanDelete());
    EXPECT_TRUE(mMenus.Item(QStringLiteral("EditClear"))->isEnabled());
}

// The window always has one folder selected, and it is the one the lists show.
class DocumentWindowFolderSelection : public DocumentWindowFoldersTest {
  protected:
    // Only the self-signed certificate is filed in Work/Servers; the EC leaf lies in no folder, so
    // the certificate list tells which folder is shown. The ASSERT checks that starting state.
    void SetUp() override {
        DocumentWindowFoldersTest::SetUp();
        auto doc = KeystoreWithFolders({"Roots", "Work/Servers"});
        CertificatePtr cert = Load(Pki().selfSigned);
        doc->SaveCertificate(cert);
        doc->AddToFolder(cert, QStringLiteral("Work/Servers"));
        doc->SaveCertificate(Load(Pki().ecLeaf));
        mWindow = Open(doc);
        FolderRow(mWindow, QStringLiteral("Work"))->setExpanded(true);
        SelectFolder(mWindow, QStringLiteral("Work/Servers"));
        ASSERT_EQ(Names(CertificatesList(mWindow)), QStringList{"self-signed.dravon.example"});
    }

    // Clicks the centre of the row's rectangle in the viewport, as a user would.
    void Click(const QString& tag, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        BaseListbox* list = FolderList(mWindow);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                          list->visualItemRect(FolderRow(mWindow, tag)).center());
    }

    DocumentWindow* mWindow = nullptr;
};

TEST_F(DocumentWindowFolderSelection, ClickingTheTitleKeepsTheShownFolderSelected) {
    Click(kTitle);

    EXPECT_EQ(mWindow->CurrentPath(), QStringLiteral("Work/Servers"));
    EXPECT_EQ(FolderList(mWindow)->SelectedRowCount(), 1);
    EXPECT_EQ(Names(CertificatesList(mWindow)), QStringList{"self-signed.dravon.example"});
}

TEST_F(DocumentWindowFolderSelection, TheSelectedFolderCannotBeDeselected) {
    // A Control-click on the selected row would normally clear it in a tree widget; here the
    // folder stays selected.
    Click(QStringLiteral("Work/Servers"), Qt::ControlModifier);

    EXPECT_EQ(mWindow->CurrentPath(), QStringLiteral("Work/Servers"));
    EXPECT_EQ(Names(CertificatesList(mWindow)), QStringList{"self-signed.dravon.example"});
}

TEST_F(DocumentWindowFolderSelection, CollapsingAroundTheSelectedFolderSelectsItsParent) {
    // Collapsing Work hides the selected Work/Servers, so the selection moves to Work, whose list
    // still shows the certificate filed in its subfolder.
    FolderRow(mWindow, QStringLiteral("Work"))->setExpanded(false);

    EXPECT_EQ(mWindow->CurrentPath(), QStringLiteral("Work"));
    EXPECT_EQ(Names(CertificatesList(mWindow)), QStringList{"self-signed.dravon.example"});
    SelectFolder(mWindow, QStringLiteral("Roots"));
    // Roots holds nothing, so its list is empty, unlike the lists for Work and Work/Servers.
    EXPECT_TRUE(Names(CertificatesList(mWindow)).isEmpty());
}

}  // namespace

namespace {

// Keyboard walks over the folder tree: the title row is never selected nor
// current, and Qt's current row follows the selected folder, so that Right and
// Left act on the folder the user sees selected.
struct WalkCase {
    const char* name;
    bool chainFolders;
    const char* start;
    std::vector<Qt::Key> keys;
    const char* selected;
    // Tags of the rows that must end up expanded, from top to bottom.
    QStringList expanded;
};

class DocumentWindowKeyboardWalk : public DocumentWindowFoldersTest,
                                   public testing::WithParamInterface<WalkCase> {};

TEST_P(DocumentWindowKeyboardWalk, StepsOverTheTitleAndKeepsTheCurrentRowOnTheSelection) {
    const WalkCase& c = GetParam();
    // Without chain folders the rows are "", title, Alpha, Beta; with them they are "",
    // Intermediates, Roots, title, Alpha, Beta.
    QStringList folders{"Alpha", "Beta/Sub"};
    if (c.chainFolders) {
        folders << "Intermediates/CA"
                << "Roots/Old";
    }
    DocumentWindow* window = Open(KeystoreWithFolders(folders));
    BaseListbox* list = FolderList(window);
    SelectFolder(window, QString::fromUtf8(c.start));
    list->setFocus();

    for (const Qt::Key key : c.keys) {
        QTest::keyClick(list, key);
    }

    const QString selected = QString::fromUtf8(c.selected);
    EXPECT_EQ(window->CurrentPath(), selected);
    EXPECT_EQ(list->SelectedRowCount(), 1);
    // Qt's current item must carry the same tag as the selected folder, so that Right and Left act
    // on it.
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(BaseListbox::RowTag(list->currentItem()).toString(), selected);
    QStringList expanded;
    // Walks every row from top to bottom and collects the tags of the expanded ones.
    for (int row = 0; row <= list->LastRowIndex(); ++row) {
        if (list->RowAt(row)->isExpanded()) {
            expanded.append(list->RowTagAt(row).toString());
        }
    }
    EXPECT_EQ(expanded, c.expanded);
}

using K = Qt::Key;

// In the last case, Right expands Intermediates, then Down goes to Intermediates/CA, Roots, and
// Alpha, stepping over the title. Up goes back to Roots, and a further Up reaches
// Intermediates/CA. Up from the all-items row and Down from the last row both stay.
INSTANTIATE_TEST_SUITE_P(
    Walks, DocumentWindowKeyboardWalk,
    testing::Values(
        WalkCase{"DownFromAllReachesTheFirstFolder", false, "", {K::Key_Down}, "Alpha", {}},
        WalkCase{"UpFromTheFirstFolderReachesAll", false, "Alpha", {K::Key_Up}, "", {}},
        WalkCase{"UpFromAllStays", false, "", {K::Key_Up}, "", {}},
        WalkCase{"DownThroughTheFolders", false, "", {K::Key_Down, K::Key_Down}, "Beta", {}},
        WalkCase{"DownFromTheLastStays", false, "Beta", {K::Key_Down}, "Beta", {}},
        WalkCase{
            "RightExpandsAndDownEnters", false, "Beta", {K::Key_Right, K::Key_Down}, "Beta/Sub", {"Beta"}},
        WalkCase{"LeftFromAChildReturnsToItsParent",
                 false,
                 "Beta",
                 {K::Key_Right, K::Key_Down, K::Key_Left},
                 "Beta",
                 {"Beta"}},
        WalkCase{"LeftCollapses", false, "Beta", {K::Key_Right, K::Key_Left}, "Beta", {}},
        WalkCase{"DownFromAllReachesTheChainFolders", true, "", {K::Key_Down}, "Intermediates", {}},
        WalkCase{"DownFromRootsStepsOverTheTitle", true, "Roots", {K::Key_Down}, "Alpha", {}},
        WalkCase{"UpFromTheFirstOwnFolderStepsOverTheTitle", true, "Alpha", {K::Key_Up}, "Roots", {}},
        WalkCase{"RightExpandsAfterComingUpPastTheTitle",
                 true,
                 "Alpha",
                 {K::Key_Up, K::Key_Right, K::Key_Down},
                 "Roots/Old",
                 {"Roots"}},
        WalkCase{"DownFromAChainSubfolderStepsOverTheTitle",
                 true,
                 "Roots",
                 {K::Key_Right, K::Key_Down, K::Key_Down},
                 "Alpha",
                 {"Roots"}},
        WalkCase{"UpAcrossTheTitleIntoAnExpandedChainFolder",
                 true,
                 "Intermediates",
                 {K::Key_Right, K::Key_Down, K::Key_Down, K::Key_Down, K::Key_Up, K::Key_Up},
                 "Intermediates/CA",
                 {"Intermediates"}}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

TEST_F(DocumentWindowFoldersTest, AFolderClickARenameAndANewFolderFillTheListsOnceEach) {
    DocumentWindow* window = Open(KeystoreWithFolders({"Work/Servers", "Home"}));
    BaseListbox* list = FolderList(window);
    // ListRefreshes counts how often the lists are filled while the callback runs; a click, a
    // rename and a new folder must each fill them once.
    EXPECT_EQ(ListRefreshes(window,
                            [&] {
                                QTest::mouseClick(
                                    list->viewport(), Qt::LeftButton, Qt::NoModifier,
                                    list->visualItemRect(FolderRow(window, QStringLiteral("Home"))).center());
                            }),
              1);
    EXPECT_EQ(window->CurrentPath(), QStringLiteral("Home"));
    PathAnswer prompt;
    EXPECT_EQ(ListRefreshes(window,
                            [&] {
                                // Home is selected, so DoEdit renames it to House.
                                ModalAnswer answer(prompt(QStringLiteral("House")));
                                list->DoEdit({});
                            }),
              1);
    EXPECT_EQ(ListRefreshes(window,
                            [&] {
                                // File > New Folder is dispatched to the active window, so the
                                // window is activated first.
                                QApplication::setActiveWindow(window);
                                ModalAnswer answer(prompt(QStringLiteral("Lab")));
                                EXPECT_TRUE(mMenus->Dispatch(QStringLiteral("FileNewFolder")));
                            }),
              1);
    EXPECT_EQ(StoredFolders(window->Doc()), QStringList({"House", "Lab", "Work/Servers"}));
}

TEST_F(DocumentWindowFoldersTest, OnlyADoubleClickOnAFolderRowRenamesIt) {
    DocumentWindow* window = Open(KeystoreWithFolders({"Work/Servers", "Home"}));
    BaseListbox* list = FolderList(window);
    SelectFolder(window, QStringLiteral("Work"));
    const QRect work = list->visualItemRect(FolderRow(window, QStringLiteral("Work")));
    const QRect title = list->visualItemRect(FolderRow(window, kTitle));
    // A point 40 pixels below the last row, in line with Work's row; the ASSERT makes sure no row
    // lies there.
    const QPoint emptySpace(work.center().x(),
                            list->visualItemRect(list->RowAt(list->LastRowIndex())).bottom() + 40);
    ASSERT_FALSE(list->indexAt(emptySpace).isValid());
    PathAnswer prompt;

    {
        // The answer cancels, so if the one prompt does open, Work keeps its name.
        ModalAnswer answer(prompt(QString()), true);
        for (const QPoint& at :
             {emptySpace, title.center(), QPoint(work.left() - list->indentation() / 2, work.center().y())}) {
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        }
        EXPECT_EQ(answer.Count(), 0);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, work.center());
        EXPECT_EQ(answer.Count(), 1);
    }
    EXPECT_EQ(prompt.offered, QStringLiteral("Work"));
    EXPECT_EQ(window->CurrentPath(), QStringLiteral("Work"));
}

}  // namespace
