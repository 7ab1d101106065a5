// The keys pane's buttons and Actions menu in the document window.
#include "WindowFixture.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "controls/CustomButton.h"
#include "document/ListSearches.h"
#include "model/MutableSigningRequestTemplate.h"
#include "model/SigningRequest.h"
#include "support/Files.h"
#include "support/FixedSecondsNow.h"
#include "support/Items.h"
#include "support/Keystores.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"
#include "ui/AppFileTypes.h"
#include "windows/keys/PrivateKeyCreationWindow.h"
#include "windows/keys/SigningRequestInputWindow.h"
#include "windows/keys/SigningRequestListWindow.h"

using testsupport::ModalAnswer;
using testsupport::ReadBytes;

namespace {

using testsupport::Labels;

// Fixture for the keys pane: it keeps the opened keystore in mDoc so tests can query it after
// acting through the window, and a temporary folder for the files that export and CSR saving
// write.
class KeyActionsTest : public WindowFixture {
  protected:
    // Registers the application's file types once, before any test of the suite opens a window.
    static void SetUpTestSuite() { AppFileTypes::Initialize(); }

    // The sample keystore with the web server key filed in "Work" too, so that
    // "Work" (which shows "Work/Servers" as well) lists both keys.
    DocumentWindow* OpenSample() {
        mDoc = SampleKeystore();
        // Key() searches mDoc, so the document has to be assigned before this lookup, and before
        // Open shows it.
        mDoc->AddToFolder(Key(QStringLiteral("Web server key")), QStringLiteral("Work"));
        return Open(mDoc);
    }

    // Walks every key of mDoc in label order, using the same query the tests use to list all
    // labels, and returns the first one whose label matches. When none matches, it records a
    // non-fatal failure and returns null, so callers that dereference the result assert on it
    // first.
    KeyPairPtr Key(const QString& label) const {
        for (const KeyPairPtr& key :
             mDoc->GetKeys(QString(), nullptr, QStringLiteral("label"), true, -1, 0)) {
            if (key->Label() == label) {
                return key;
            }
        }
        ADD_FAILURE() << "no key " << label.toStdString();
        return nullptr;
    }

    // Finds the window's keys pane by its object name, which is how its buttons and Actions menu
    // are reached.
    static KeyControls* Pane(QWidget* window) { return Control<KeyControls>(window, "KeyControls1"); }

    static void SelectKeys(QWidget* window, const QList<int>& rows) { SelectRows(KeysList(window), rows); }

    // Returns the Actions menu captions in menu order, so a comparison checks both which items are
    // present and where they sit.
    static QStringList MenuCaptions(QWidget* window) {
        QStringList captions;
        for (QAction* item : Pane(window)->KeyActionsButton()->Menu()->actions()) {
            captions.append(item->text());
        }
        return captions;
    }

    // Chooses the Actions item with this tag, as a click on it does.
    static void Choose(QWidget* window, const QString& tag) {
        // Matches on each item's data tag rather than its caption. Only the first match is
        // triggered; a missing tag records a non-fatal failure and does nothing.
        for (QAction* item : Pane(window)->KeyActionsButton()->Menu()->actions()) {
            if (item->data().toString() == tag) {
                item->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no Actions item " << tag.toStdString();
    }

    // The document under test, shared with the window that shows it; set either by OpenSample or
    // directly before Open.
    std::shared_ptr<Document> mDoc;
    // Holds the files the save dialogs are answered with; QTemporaryDir removes it with the
    // fixture.
    QTemporaryDir mFolder;
};

// One row of the menu table: the test-name suffix, the folder to select (empty for none), the key
// rows to select, whether View and Actions should be enabled, and the exact Actions captions.
struct MenuCase {
    const char* name;
    const char* folder;
    QList<int> rows;
    bool view;
    bool actions;
    QStringList items;
};

using testsupport::PrintTo;

class KeyActionsMenuTest : public KeyActionsTest, public testing::WithParamInterface<MenuCase> {};

TEST_P(KeyActionsMenuTest, FollowsTheSelectionAndTheFolder) {
    const MenuCase& c = GetParam();
    DocumentWindow* window = OpenSample();
    SelectFolder(window, QLatin1String(c.folder));
    // Both the unfiled view and "Work" must list exactly these two keys; "Work" does so only
    // because OpenSample files the web server key there.
    ASSERT_EQ(Names(KeysList(window)), QStringList({"API key", "Web server key"}));
    // From a different selection, so that the change is seen.
    SelectKeys(window, c.rows.isEmpty() ? QList<int>{0} : QList<int>{});
    SelectKeys(window, c.rows);

    EXPECT_EQ(Pane(window)->ViewKeyButton()->isEnabled(), c.view);
    EXPECT_EQ(Pane(window)->KeyActionsButton()->isEnabled(), c.actions);
    EXPECT_EQ(MenuCaptions(window), c.items);
}

// Captions shared by every single-key case; the folder cases insert "Remove from Folder" just
// before "Delete".
const QStringList kOneKey{"Export Public Key", "Export Private Key", "Show Certificates", "Generate New CSR",
                          "View CSRs"};

// With no key, both buttons are off and the menu is empty. View needs exactly one key, and with
// two keys only folder removal and Delete remain.
INSTANTIATE_TEST_SUITE_P(
    Selections, KeyActionsMenuTest,
    testing::Values(MenuCase{"NoKey", "", {}, false, false, {}},
                    MenuCase{"OneKey", "", {1}, true, true, kOneKey + QStringList{"Delete"}},
                    MenuCase{"TwoKeys", "", {0, 1}, false, true, {"Delete"}},
                    MenuCase{"OneKeyInAFolder",
                             "Work",
                             {0},
                             true,
                             true,
                             kOneKey + QStringList{"Remove from Folder", "Delete"}},
                    MenuCase{
                        "TwoKeysInAFolder", "Work", {0, 1}, false, true, {"Remove from Folder", "Delete"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameter is the folder to select before generating; the empty string selects none.
class GenerateKeyTest : public KeyActionsTest, public testing::WithParamInterface<const char*> {};

// "Generate" stores the new key, files it in the selected folder, if any, and
// lists it.
TEST_P(GenerateKeyTest, StoresTheNewKeyInTheSelectedFolder) {
    const QString folder = QLatin1String(GetParam());
    DocumentWindow* window = OpenSample();
    SelectFolder(window, folder);
    // Answers the creation sheet as a user would: it picks "ECC 256" by its text, types the name
    // and presses the action button.
    ModalAnswer answer([](QWidget* sheet) {
        QComboBox* menu = sheet->findChild<QComboBox*>(QStringLiteral("TypeMenu"));
        menu->setCurrentIndex(menu->findText(QStringLiteral("ECC 256")));
        QTest::keyClicks(sheet->findChild<QLineEdit*>(QStringLiteral("NameField")),
                         QStringLiteral("New key"));
        sheet->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click();
    });
    Pane(window)->NewKeyButton()->click();
    // Without this, the checks below would fail for a less obvious reason if the sheet never
    // appeared.
    ASSERT_TRUE(answer.Answered());

    EXPECT_TRUE(Names(KeysList(window)).contains(QStringLiteral("New key")));
    const KeyPairPtr key = Key(QStringLiteral("New key"));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->KeyType(), QStringLiteral("ECC"));
    EXPECT_EQ(key->KeySize(), 256);
    // Only the selected folder should receive the new key; with nothing selected, "Home" must stay
    // empty.
    const QStringList inHome =
        Labels(mDoc->GetKeys(QStringLiteral("Home"), nullptr, QStringLiteral("label"), true, -1, 0));
    EXPECT_EQ(inHome, folder.isEmpty() ? QStringList() : QStringList{"New key"});
}

INSTANTIATE_TEST_SUITE_P(Folders, GenerateKeyTest, testing::Values("", "Home"), [](const auto& info) {
    // Looks at the parameter's first character, so "" is named WithAllSelected and "Home"
    // InAFolder.
    return std::string(*info.param ? "InAFolder" : "WithAllSelected");
});

// Generating a key holds its window, letting other events in so that the busy
// cursor shows: a keystore handed over meanwhile waits until the key is made.
TEST_F(KeyActionsTest, AKeystoreHandedOverDuringKeyGenerationWaitsForIt) {
    DocumentWindow* window = OpenSample();
    const QTemporaryDir folder;
    const QString file = testsupport::MakeKeystore(folder.filePath(QStringLiteral("handed.drvn")));
    bool openedDuringGeneration = false;
    // Swaps in a generator that, mid-generation, hands the window manager a keystore file and
    // pumps events five times to show whether its window opens early. It then calls
    // keytypes::Generate, so a real key is still made.
    PrivateKeyCreationWindow::SetGenerator([&](const keytypes::KeyTypeRow& row) {
        EXPECT_TRUE(mDocuments.Receive({file}));
        for (int pass = 0; pass < 5; ++pass) {
            QCoreApplication::processEvents();
        }
        openedDuringGeneration = mDocuments.WindowOn(file) != nullptr;
        return keytypes::Generate(row);
    });
    ModalAnswer answer([](QWidget* sheet) {
        QComboBox* menu = sheet->findChild<QComboBox*>(QStringLiteral("TypeMenu"));
        menu->setCurrentIndex(menu->findText(QStringLiteral("ECC 256")));
        QTest::keyClicks(sheet->findChild<QLineEdit*>(QStringLiteral("NameField")),
                         QStringLiteral("New key"));
        sheet->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click();
    });

    Pane(window)->NewKeyButton()->click();
    // Puts the normal generator back so that later tests are not affected by this lambda.
    PrivateKeyCreationWindow::SetGenerator(nullptr);

    ASSERT_TRUE(answer.Answered());
    EXPECT_FALSE(openedDuringGeneration);
    EXPECT_NE(Key(QStringLiteral("New key")), nullptr);
    // The handed-over keystore opens only after generation finishes, so events are pumped for up
    // to ten passes until its window appears.
    for (int pass = 0; pass < 10 && mDocuments.WindowOn(file) == nullptr; ++pass) {
        QCoreApplication::processEvents();
    }
    // Nothing may stay queued once the waiting request has been served.
    EXPECT_FALSE(mDocuments.RequestsWaiting());
    EXPECT_NE(mDocuments.WindowOn(file), nullptr);
}

TEST_F(KeyActionsTest, CancelledSheetsStoreNothing) {
    DocumentWindow* window = OpenSample();
    // The true flag keeps answering every sheet with Escape. The three sheets are new key, view
    // key and new CSR.
    ModalAnswer cancel([](QWidget* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }, true);
    Pane(window)->NewKeyButton()->click();
    SelectKeys(window, {0});
    Pane(window)->ViewKeyButton()->click();
    Choose(window, QStringLiteral("newcsr"));
    EXPECT_EQ(cancel.Count(), 3);

    EXPECT_EQ(Labels(mDoc->GetKeys(QString(), nullptr, QStringLiteral("label"), true, -1, 0)),
              QStringList({"API key", "Web server key"}));
    // Cancelling the CSR sheet must leave the key with no stored request and must not open a save
    // dialog.
    EXPECT_TRUE(listsearch::SigningRequests(*mDoc, *Key(QStringLiteral("API key")), QString()).empty());
    EXPECT_TRUE(mServices->saveDialogs.isEmpty());
}

// "View" opens the key's own name and description; the stored key takes the
// new ones and keeps its identity and material.
TEST_F(KeyActionsTest, ViewRenamesTheStoredKey) {
    DocumentWindow* window = OpenSample();
    const KeyPairPtr before = Key(QStringLiteral("API key"));
    SelectKeys(window, {0});
    QString shownType;
    // Starts out true, so the check below proves that the sheet disabled the type menu.
    bool typeEnabled = true;
    ModalAnswer answer([&](QWidget* sheet) {
        QComboBox* menu = sheet->findChild<QComboBox*>(QStringLiteral("TypeMenu"));
        shownType = menu->currentText();
        typeEnabled = menu->isEnabled();
        auto* name = sheet->findChild<QLineEdit*>(QStringLiteral("NameField"));
        name->clear();
        QTest::keyClicks(name, QStringLiteral("Payments API key"));
        sheet->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click();
    });
    Pane(window)->ViewKeyButton()->click();
    ASSERT_TRUE(answer.Answered());

    EXPECT_EQ(shownType, QStringLiteral("ECC 256"));
    EXPECT_FALSE(typeEnabled);
    // Looked up by UUID, since the label has changed; the unchanged description and thumbprint
    // show the rename touched nothing else.
    const KeyPairPtr after = mDoc->GetKey(before->UUID());
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->Label(), QStringLiteral("Payments API key"));
    EXPECT_EQ(after->Description(), QStringLiteral("for the API"));
    EXPECT_EQ(after->Thumbprint(), before->Thumbprint());
    EXPECT_EQ(Names(KeysList(window)), QStringList({"Payments API key", "Web server key"}));
}

// A CSR made from the Actions menu is stored and saved; the key's list of CSRs
// then shows it, and one made there above it.
TEST_F(KeyActionsTest, CsrsFromThePaneAndFromTheListAreStoredAndListedNewestFirst) {
    DocumentWindow* window = OpenSample();
    const KeyPairPtr key = Key(QStringLiteral("API key"));
    SelectKeys(window, {0});
    const QString file = mFolder.filePath(QStringLiteral("api.csr"));
    // Answers the first save dialog with this path. It is the only answer queued, so the second
    // CSR's save dialog goes unanswered.
    mServices->saveAnswers = {file};
    QString shownCommonName;
    {
        // Made a day earlier, and named apart, so that the order below is known.
        testsupport::FixedSecondsNow dayEarlier(SecondsNow() - 86400);
        // Answers each CSR input sheet opened while in scope. It records the prefilled common
        // name, which is expected to be the key's label, then replaces it and adds two SANs.
        testsupport::EachModalOf<SigningRequestInputWindow> answer([&](QWidget* sheet) {
            auto* commonName = sheet->findChild<QLineEdit*>(QStringLiteral("CNField"));
            shownCommonName = commonName->text();
            commonName->setText(QStringLiteral("first"));
            sheet->findChild<QLineEdit*>(QStringLiteral("SANField"))
                ->insert(QStringLiteral("a.example, b.example"));
            sheet->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click();
        });
        Choose(window, QStringLiteral("newcsr"));
        // The clock override ends with this block, so the next request is dated now and sorts
        // above this one.
        EXPECT_EQ(answer.Count(), 1);
    }
    EXPECT_EQ(shownCommonName, QStringLiteral("API key"));
    const auto stored = listsearch::SigningRequests(*mDoc, *key, QString());
    ASSERT_EQ(stored.size(), 1U);
    // The saved file holds exactly the stored request's PEM, and its dialog is parented on the
    // document window.
    EXPECT_EQ(ReadBytes(file), stored.front()->PEM().toUtf8());
    ASSERT_EQ(mServices->saveDialogs.size(), 1);
    EXPECT_EQ(mServices->saveDialogs[0].parent, window);

    Choose(window, QStringLiteral("viewcsr"));
    auto* list = window->findChild<SigningRequestListWindow*>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    // Opened from the key rather than from a certificate, the list starts unfiltered.
    EXPECT_EQ(Control<SearchField>(list, "FilterField")->text(), QString());
    EXPECT_EQ(Names(Control<BaseListbox>(list, "RequestsList")), QStringList{"first"});

    // Saving is declined this time: the request stays stored all the same.
    testsupport::EachModalOf<SigningRequestInputWindow> answer(
        [](QWidget* sheet) { sheet->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click(); });
    Control<QPushButton>(list, "NewCSRButton")->click();
    EXPECT_EQ(answer.Count(), 1);
    EXPECT_EQ(Names(Control<BaseListbox>(list, "RequestsList")), QStringList({"API key", "first"}));
    EXPECT_EQ(listsearch::SigningRequests(*mDoc, *key, QString()).size(), 2U);
    // The save dialog still appears for the second request, even though it gets no path.
    EXPECT_EQ(mServices->saveDialogs.size(), 2);
}

TEST_F(KeyActionsTest, ShowCertificatesSearchesForTheKeysThumbprint) {
    DocumentWindow* window = OpenSample();
    const KeyPairPtr key = Key(QStringLiteral("API key"));
    SelectKeys(window, {0});
    // Choosing "focus" must refresh the lists exactly once. The search field then holds the
    // thumbprint, and both lists narrow to this key and its certificate.
    EXPECT_EQ(ListRefreshes(window, [&] { Choose(window, QStringLiteral("focus")); }), 1);
    EXPECT_EQ(Search(window)->text(), key->Thumbprint());
    EXPECT_EQ(Names(CertificatesList(window)), QStringList{Pki().ecLeaf.commonName});
    EXPECT_EQ(Names(KeysList(window)), QStringList{"API key"});
}

// A key row stored by an earlier version without a thumbprint (a brainpool key,
// say) ties nothing: "Show Certificates" says it has none instead of listing
// every certificate, and "Generate New CSR" says why no request can be kept
// before any subject is asked for, instead of asking again and again.
TEST_F(KeyActionsTest, AKeyStoredWithoutAThumbprintIsToldApartFromTheOthers) {
    mDoc = SampleKeystore();
    // The label starts with "AAA" so that, in label order, this key is row 0 above the sample
    // keys.
    testsupport::StoreKeyWithoutThumbprint(*mDoc, testsupport::NewEcKey("brainpoolP256r1"),
                                           QStringLiteral("AAA old key"));
    DocumentWindow* window = Open(mDoc);
    ASSERT_EQ(Names(KeysList(window)).value(0), QStringLiteral("AAA old key"));
    // Captured beforehand to prove that the failed search leaves the certificate list as it was.
    const QStringList certificates = Names(CertificatesList(window));
    SelectKeys(window, {0});

    Choose(window, QStringLiteral("focus"));
    EXPECT_EQ(mServices->messages, QStringList{"The keystore holds no certificates of the selected key."});
    EXPECT_EQ(Search(window)->text(), QString());
    EXPECT_EQ(Names(CertificatesList(window)), certificates);

    mServices->messages.clear();
    // Escape is ready for any subject sheet, and a count of 0 proves that none was opened.
    ModalAnswer subject([](QWidget* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }, true);
    Choose(window, QStringLiteral("newcsr"));
    EXPECT_EQ(subject.Count(), 0);
    ASSERT_EQ(mServices->messages.size(), 1);
    EXPECT_TRUE(mServices->messages.front().startsWith(QStringLiteral("No signing request can be kept")));
    EXPECT_TRUE(mServices->saveDialogs.isEmpty());
}

}  // namespace

// A certificate's "View CSRs" opens its key's requests, searched by its name.
TEST_F(KeyActionsTest, ACertificatesCsrsAreItsKeysSearchedByItsName) {
    DocumentWindow* window = OpenSample();
    const KeyPairPtr key = Key(QStringLiteral("API key"));
    // Two requests on the same key, one named after the certificate's common name, so the search
    // is seen to drop the other.
    for (const QString& name : {Pki().ecLeaf.commonName, QStringLiteral("other.example")}) {
        auto subject = std::make_shared<MutableSigningRequestTemplate>();
        subject->CommonName(name);
        ASSERT_NE(mDoc->GenerateSigningRequest(key, subject), nullptr);
    }
    BaseListbox* certificates = CertificatesList(window);
    // Selects the certificate by its name, since its row number depends on the list's order.
    SelectRows(certificates, {static_cast<int>(Names(certificates).indexOf(Pki().ecLeaf.commonName))});
    // Unlike Choose, this does not stop at the first match: every item tagged "viewcsr" is
    // triggered.
    for (QAction* item : Control<CustomButton>(window, "CertActionsButton")->Menu()->actions()) {
        if (item->data().toString() == QLatin1String("viewcsr")) {
            item->trigger();
        }
    }
    auto* list = window->findChild<SigningRequestListWindow*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Control<SearchField>(list, "FilterField")->text(), Pki().ecLeaf.commonName);
    EXPECT_EQ(Names(Control<BaseListbox>(list, "RequestsList")), QStringList{Pki().ecLeaf.commonName});
}

// The export and delete items reach the window's export and delete flows.
TEST_F(KeyActionsTest, ExportAndDeleteItemsRunTheirFlows) {
    DocumentWindow* window = OpenSample();
    const KeyPairPtr key = Key(QStringLiteral("API key"));
    const QString publicFile = mFolder.filePath(QStringLiteral("public.pem"));
    const QString privateFile = mFolder.filePath(QStringLiteral("private.pem"));
    // Save answers are used in order: the public key export takes the first path and the private
    // key export the second.
    mServices->saveAnswers = {publicFile, privateFile};
    SelectKeys(window, {0});
    Choose(window, QStringLiteral("exportpublic"));
    // No password: the private key is written in the clear.
    ModalAnswer noPassword(
        [](QWidget* prompt) { prompt->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click(); });
    Choose(window, QStringLiteral("exportprivate"));
    EXPECT_TRUE(noPassword.Answered());
    EXPECT_EQ(ReadBytes(publicFile), key->ExportPublicKeyPEM().toUtf8());
    // The expected bytes come from the key's own export with an empty password, which matches the
    // clear-text file.
    EXPECT_EQ(ReadBytes(privateFile), key->ExportPrivateKeyPEM(QString()).toUtf8());

    // Confirms the deletion question with its action button; the question's text is checked, along
    // with the removal from both the list and the document.
    mServices->questionAnswers = {MessageDialog::Button::Action};
    Choose(window, QStringLiteral("delete"));
    ASSERT_EQ(mServices->questions.size(), 1);
    EXPECT_EQ(mServices->questions[0].Message,
              QStringLiteral("Are you sure you want to delete the selected key?"));
    EXPECT_EQ(Names(KeysList(window)), QStringList{"Web server key"});
    EXPECT_EQ(mDoc->GetKey(key->UUID()), nullptr);
}
