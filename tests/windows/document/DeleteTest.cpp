/*
 * Tests how a document window's certificate and key lists confirm and carry out clearing a
 * selection, either deleting items from the keystore or removing them from a folder. The
 * DeleteTest fixture opens a window on a sample keystore that has a second key filed in
 * Work/Servers. Its helpers pick rows, trigger a clear by the Delete key, by the Edit menu opened
 * from the keyboard, or by a list's DoClear with a tag, and read back what is stored. Each test
 * queues an answer in mServices->questionAnswers before clearing, then checks the questions and
 * messages recorded in mServices, the keystore, the folder and the list rows.
 */
#include "WindowFixture.h"

#include <gtest/gtest.h>
#include <QMenu>
#include <QTest>

#include "ui/Services.h"

using Button = MessageDialog::Button;

namespace {

// A question as one text: message, explanation, action and alternate captions.
QString Describe(const MessageDialog& question) {
    // Empty parts still get their separator, so a question with no alternate caption ends in '|',
    // as in "...|Delete|" for a plain delete question.
    return QStringList{question.Message, question.Explanation, question.ActionCaption,
                       question.AlternateActionCaption}
        .join(QLatin1Char('|'));
}

// Takes a copy and sorts it, so comparisons ignore the order in which lists or the keystore return
// names.
QStringList Sorted(QStringList names) {
    names.sort();
    return names;
}

class DeleteTest : public WindowFixture {
  protected:
    void SetUp() override {
        // The base fixture is set up first because mDoc and mWindow are built on what it provides.
        WindowFixture::SetUp();
        mDoc = SampleKeystore();
        // Two keys in one folder, for the plural questions.
        mDoc->AddToFolder(mDoc->GetKey(KeyOf(Pki().rsaLeaf)->Thumbprint()), QStringLiteral("Work/Servers"));
        // The window is opened only after the extra filing, so its folder tree and lists already
        // include it.
        mWindow = Open(mDoc);
    }

    // The common names of the certificates, or the labels of the keys, filed in
    // `folder` or below it ("" for the whole keystore).
    QStringList Stored(bool keys, const QString& folder) {
        // Both the whole keystore and a folder are read through the same call, with an empty
        // folder meaning everything, and the result is sorted for order-free comparison.
        return Sorted(
            keys ? testsupport::Labels(mDoc->GetKeys(folder, nullptr, QStringLiteral("label"), true, 1000, 0))
                 : testsupport::CommonNames(
                       mDoc->GetCertificates(folder, nullptr, QStringLiteral("expires"), true, 1000, 0)));
    }

    BaseListbox* List(bool keys) { return keys ? KeysList(mWindow) : CertificatesList(mWindow); }

    // Selects the rows whose first cell is one of `names`, and only those.
    void Select(bool keys, const QStringList& names) {
        // Any earlier selection is cleared first, so only rows matching `names` end up selected.
        BaseListbox* list = List(keys);
        list->SetSelectedRowIndex(-1);
        for (int row = 0; row <= list->LastRowIndex(); ++row) {
            if (names.contains(list->RowAt(row)->text(0))) {
                list->SetSelected(row, true);
            }
        }
        // A name with no visible row, such as one outside the selected folder, leaves the count
        // short and fails here.
        ASSERT_EQ(list->SelectedRowCount(), names.size());
    }

    // The list's own Delete key, the Edit menu's Delete opened from the keyboard
    // (Alt+E), or an Actions item's tag.
    void Clear(bool keys, const QString& gesture) {
        BaseListbox* list = List(keys);
        // Focus goes to the list first so the Delete key reaches the list's own handling.
        if (gesture == QLatin1String("key")) {
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Delete);
        } else if (gesture == QLatin1String("editmenu")) {
            list->setFocus();
            // Alt+E is sent to the window, which opens the Edit menu as a popup; the popup must be
            // a QMenu for the next steps.
            QTest::keyClick(mWindow, Qt::Key_E, Qt::AltModifier);
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            QAction* clear = mMenus.Item(QStringLiteral("EditClear"));
            // A disabled EditClear would make the Return press do nothing, so it must be enabled
            // for the chosen list and selection.
            ASSERT_TRUE(clear->isEnabled());
            menu->setActiveAction(clear);
            // Making the item active and pressing Return triggers it as a keyboard user would.
            QTest::keyClick(menu, Qt::Key_Return);
            // Focus must return to the list after the menu closes, since the clear acts on the
            // focused list.
            EXPECT_EQ(QApplication::focusWidget(), list);
        } else {
            // Any other gesture is passed to DoClear as a tag, for example "delete" or "remove".
            list->DoClear(gesture);
        }
    }

    // The document the window shows; the tests read its stored keys and certificates directly.
    std::shared_ptr<Document> mDoc;
    DocumentWindow* mWindow = nullptr;
};

// One table row: which list and folder, the selected names, the gesture, the queued answer, the
// expected question text as built by Describe, and the expected sorted contents afterwards.
struct ClearCase {
    const char* name;
    bool keys;
    // Empty for no folder; a path such as "Work/Servers" names a subfolder.
    const char* folder;
    QStringList selected;
    const char* gesture;  // "key" (the Delete key), or the Actions item's tag
    Button answer;
    const char* question;
    QStringList keystoreAfter;  // the whole keystore, of the list's kind
    QStringList folderAfter;    // the folder's items (and the list's rows)
};

using testsupport::PrintTo;

// Runs the DeleteTest fixture once for each ClearCase.
class ClearTest : public DeleteTest, public testing::WithParamInterface<ClearCase> {};

TEST_P(ClearTest, AsksThenDeletesOrRemoves) {
    const ClearCase& c = GetParam();
    const QString folder = QString::fromUtf8(c.folder);
    if (!folder.isEmpty()) {
        // A subfolder's row is reachable only after its top-level parent is expanded:
        // "Work/Servers" expands "Work", the section before the first '/'.
        if (folder.contains(QLatin1Char('/'))) {
            FolderRow(mWindow, folder.section(QLatin1Char('/'), 0, 0))->setExpanded(true);
        }
        SelectFolder(mWindow, folder);
    }
    Select(c.keys, c.selected);
    // The answer is queued before the gesture because the question is asked and answered during
    // Clear.
    mServices->questionAnswers.push_back(c.answer);
    Clear(c.keys, QString::fromUtf8(c.gesture));

    // Each gesture asks exactly one question.
    ASSERT_EQ(mServices->questions.size(), 1);
    EXPECT_EQ(Describe(mServices->questions[0]), QString::fromUtf8(c.question));
    EXPECT_EQ(Stored(c.keys, QString()), Sorted(c.keystoreAfter));
    EXPECT_EQ(Stored(c.keys, folder), Sorted(c.folderAfter));
    // The list's rows must match the folder's stored contents after the change.
    EXPECT_EQ(Sorted(Names(List(c.keys))), Sorted(c.folderAfter));
    // None of these cases ends with a message to the user.
    EXPECT_TRUE(mServices->messages.isEmpty());
    if (c.answer == Button::Cancel) {
        // Cancel keeps the selection as it was.
        EXPECT_EQ(List(c.keys)->SelectedRowCount(), c.selected.size());
    }
}

// Common names of the sample certificates and labels of its keys, matched against the lists' first
// cells.
const char* const kRsa = "rsa.dravon.example";
const char* const kEc = "ec.dravon.example";
const char* const kSelf = "self-signed.dravon.example";
const char* const kRoot = "Dravon Test Root CA";
const char* const kIntermediate = "Dravon Test Intermediate CA";
const char* const kWebKey = "Web server key";
const char* const kApiKey = "API key";

// Expected Describe output: message, explanation, action caption, and an empty alternate caption
// for a single-choice question.
const char* const kDeleteCertificate =
    "Are you sure you want to delete the selected certificate?|This cannot be undone.|Delete|";
const char* const kDeleteCertificates =
    "Are you sure you want to delete the selected certificates?|This cannot be undone.|Delete|";
const char* const kDeleteKeys =
    "Are you sure you want to delete the selected keys?|This cannot be undone.|Delete|";
const char* const kRemoveCertificate =
    "Are you sure you want to remove the selected certificate from the folder?|This cannot be "
    "undone.|Remove|";
const char* const kRemoveKey =
    "Are you sure you want to remove the selected key from the folder?|This cannot be undone.|Remove|";
const char* const kRemoveKeys =
    "Are you sure you want to remove the selected keys from the folder?|This cannot be undone.|Remove|";
// In a choice question the action is Remove from Folder and the alternate is Delete, so
// Button::Action removes and Button::Alternate deletes.
const char* const kChooseCertificate =
    "Do you want to delete the selected certificate or remove it from this folder?|Removing it from the "
    "folder "
    "will keep it in this file. Deleting it will remove it entirely.|Remove from Folder|Delete";
const char* const kChooseCertificates =
    "Do you want to delete the selected certificates or remove them from this folder?|Removing them from the "
    "folder will keep them in this file. Deleting them will remove them entirely.|Remove from Folder|Delete";
const char* const kChooseKey =
    "Do you want to delete the selected key or remove it from this folder?|Removing it from the folder will "
    "keep "
    "it in this file. Deleting it will remove it entirely.|Remove from Folder|Delete";

// The sample keystore's five certificates and two keys, the full contents when nothing is deleted.
const QStringList kAllCertificates{kRsa, kEc, kSelf, kRoot, kIntermediate};
const QStringList kAllKeys{kWebKey, kApiKey};

// Folder Work lists kRsa and kEc, and Work/Servers lists both keys. The "delete" tag deletes even
// inside a folder, for example kRsa goes from Work and the keystore, leaving {kEc} in both views;
// "remove" without a folder asks the delete question. Removing leaves the keystore unchanged and
// empties only the folder view. Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(
    Questions, ClearTest,
    testing::Values(
        // Without a folder every gesture asks about deleting; a certificate's key stays.
        ClearCase{"DeleteKeyWithoutFolder",
                  false,
                  "",
                  {kRsa},
                  "key",
                  Button::Action,
                  kDeleteCertificate,
                  {kEc, kSelf, kRoot, kIntermediate},
                  {kEc, kSelf, kRoot, kIntermediate}},
        ClearCase{"RemoveWithoutFolderDeletes",
                  false,
                  "",
                  {kRsa, kSelf},
                  "remove",
                  Button::Action,
                  kDeleteCertificates,
                  {kEc, kRoot, kIntermediate},
                  {kEc, kRoot, kIntermediate}},
        ClearCase{"DeleteItemInFolder",
                  false,
                  "Work",
                  {kRsa},
                  "delete",
                  Button::Action,
                  kDeleteCertificate,
                  {kEc, kSelf, kRoot, kIntermediate},
                  {kEc}},
        // In a folder the list's own gestures offer the choice.
        ClearCase{"ChoiceRemoves",
                  false,
                  "Work",
                  {kRsa},
                  "key",
                  Button::Action,
                  kChooseCertificate,
                  kAllCertificates,
                  {kEc}},
        ClearCase{"ChoiceDeletes",
                  false,
                  "Work",
                  {kRsa, kEc},
                  "key",
                  Button::Alternate,
                  kChooseCertificates,
                  {kSelf, kRoot, kIntermediate},
                  {}},
        ClearCase{"ChoiceCancelled",
                  false,
                  "Work",
                  {kRsa},
                  "key",
                  Button::Cancel,
                  kChooseCertificate,
                  kAllCertificates,
                  {kRsa, kEc}},
        ClearCase{"RemoveCancelled",
                  false,
                  "Work",
                  {kRsa},
                  "remove",
                  Button::Cancel,
                  kRemoveCertificate,
                  kAllCertificates,
                  {kRsa, kEc}},
        ClearCase{"RemoveCertificate",
                  false,
                  "Work",
                  {kRsa},
                  "remove",
                  Button::Action,
                  kRemoveCertificate,
                  kAllCertificates,
                  {kEc}},
        ClearCase{"ChoiceFromTheEditMenu",
                  false,
                  "Work",
                  {kRsa},
                  "editmenu",
                  Button::Action,
                  kChooseCertificate,
                  kAllCertificates,
                  {kEc}},
        // Keys: deleting leaves their certificates; removing keeps them stored.
        ClearCase{"DeleteKeys", true, "", {kWebKey, kApiKey}, "delete", Button::Action, kDeleteKeys, {}, {}},
        ClearCase{"DeleteKeysFromTheEditMenu",
                  true,
                  "",
                  {kWebKey, kApiKey},
                  "editmenu",
                  Button::Action,
                  kDeleteKeys,
                  {},
                  {}},
        ClearCase{"RemoveKey",
                  true,
                  "Work/Servers",
                  {kApiKey},
                  "remove",
                  Button::Action,
                  kRemoveKey,
                  kAllKeys,
                  {kWebKey}},
        ClearCase{"RemoveKeys",
                  true,
                  "Work/Servers",
                  {kWebKey, kApiKey},
                  "remove",
                  Button::Action,
                  kRemoveKeys,
                  kAllKeys,
                  {}},
        ClearCase{"KeyChoiceCancelled",
                  true,
                  "Work/Servers",
                  {kApiKey},
                  "key",
                  Button::Cancel,
                  kChooseKey,
                  kAllKeys,
                  {kWebKey, kApiKey}}),
    [](const testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

// Deleting both keys must leave all five certificates in the keystore.
TEST_F(DeleteTest, DeletingKeysLeavesTheirCertificates) {
    Select(true, {kWebKey, kApiKey});
    mServices->questionAnswers.push_back(Button::Action);
    Clear(true, QStringLiteral("delete"));
    EXPECT_EQ(Stored(false, QString()), Sorted(kAllCertificates));
}

// Opened from the keyboard, the Edit menu offers Delete as it does when opened
// with the mouse: for the focused list, while it has a selection.
TEST_F(DeleteTest, TheEditMenuFromTheKeyboardOffersDeleteForTheFocusedListsSelection) {
    // Each list is checked with no selection and with row 0 selected, four combinations in all.
    for (const bool keys : {false, true}) {
        BaseListbox* list = List(keys);
        for (const bool selected : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (keys ? "keys" : "certificates") << (selected ? " selected" : ""));
            // With -1 nothing is selected, so EditClear must be disabled.
            list->SetSelectedRowIndex(selected ? 0 : -1);
            list->setFocus();

            QTest::keyClick(mWindow, Qt::Key_E, Qt::AltModifier);

            QWidget* menu = QApplication::activePopupWidget();
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(mMenus.Item(QStringLiteral("EditClear"))->isEnabled(), selected);
            // The first Escape closes the popup; the second goes to whatever then has focus, after
            // which focus must be back on the list.
            QTest::keyClick(menu, Qt::Key_Escape);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            EXPECT_EQ(QApplication::focusWidget(), list);
        }
    }
    // Opening and closing the menu must never ask a question.
    EXPECT_TRUE(mServices->questions.isEmpty());
}

// With nothing selected, DoClear and DoCut must ask nothing and leave every key and certificate
// stored.
TEST_F(DeleteTest, NothingSelectedDeletesNothing) {
    for (const bool keys : {false, true}) {
        List(keys)->SetSelectedRowIndex(-1);
        List(keys)->DoClear(QStringLiteral("delete"));
        // DoCut is given an empty QVariant as its argument.
        List(keys)->DoCut(QVariant());
    }
    EXPECT_TRUE(mServices->questions.isEmpty());
    EXPECT_EQ(Stored(false, QString()), Sorted(kAllCertificates));
    EXPECT_EQ(Stored(true, QString()), Sorted(kAllKeys));
}

// An item listed under a folder only because it is filed in a folder inside it
// is not in the folder itself: the removal changes nothing, and says so.
TEST_F(DeleteTest, RemovingWhatIsOnlyInASubfolderTellsTheUser) {
    // kEc is listed under Work only through a subfolder, so removing it from Work cannot take
    // effect.
    SelectFolder(mWindow, QStringLiteral("Work"));
    Select(false, {kEc});
    mServices->questionAnswers.push_back(Button::Action);
    Clear(false, QStringLiteral("remove"));
    // Both rows stay, and one message names the reason for the single certificate.
    EXPECT_EQ(Sorted(Names(CertificatesList(mWindow))), Sorted({kRsa, kEc}));
    EXPECT_EQ(mServices->messages,
              QStringList{QStringLiteral("The selected certificate was not removed: it is filed in a folder "
                                         "inside this folder, not in the folder itself.")});

    // Of several, those filed in the folder itself go; the others are named.
    mServices->messages.clear();
    // With kRsa, filed in Work itself, also selected, kRsa is removed and kEc stays, with the
    // plural message.
    Select(false, {kRsa, kEc});
    mServices->questionAnswers.push_back(Button::Action);
    Clear(false, QStringLiteral("remove"));
    EXPECT_EQ(Names(CertificatesList(mWindow)), QStringList{kEc});
    EXPECT_EQ(
        mServices->messages,
        QStringList{QStringLiteral("Some of the selected certificates were not removed: they are filed in "
                                   "folders inside this folder, not in the folder itself.")});
}

// The lists show at most 100 rows; all of them selected go at once.
TEST_F(DeleteTest, DeletesAFullListAtOnce) {
    // Adds 120 keys labelled "bulk 000" to "bulk 119", the zero padding to width 3 keeping label
    // order numeric, for 122 keys in all.
    for (int i = 0; i < 120; ++i) {
        auto key = KeyPair::GenerateECC(KeyPair::Curves::Secp256r1);
        ASSERT_TRUE(key);
        key->SetLabel(QStringLiteral("bulk %1").arg(i, 3, 10, QLatin1Char('0')));
        mDoc->SaveKey(key);
    }
    // The window does not show the new keys until its lists are updated.
    mWindow->UpdateLists();
    BaseListbox* list = KeysList(mWindow);
    // The list is capped at 100 rows, below the 122 stored keys.
    ASSERT_EQ(list->RowCount(), 100);
    for (int row = 0; row < list->RowCount(); ++row) {
        list->SetSelected(row, true);
    }
    mServices->questionAnswers.push_back(Button::Action);
    Clear(true, QStringLiteral("delete"));
    // Only the 100 selected rows go: 122 - 100 = 22 keys remain, and the list then shows all 22.
    EXPECT_EQ(Stored(true, QString()).size(), 122 - 100);
    EXPECT_EQ(list->RowCount(), 22);
}

}  // namespace
