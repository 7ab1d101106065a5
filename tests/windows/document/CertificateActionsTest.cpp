/*
 * Drives the keystore window's certificate pane through its buttons and Actions menu: which
 * controls and items a selection enables, where each item leads, viewing a certificate's key and
 * CSRs, saving a description through the certificate view, and collecting a chain from the
 * collection service. Each test opens a Document in a window through WindowFixture, picks a folder
 * and rows, and acts on controls by object name. It then checks both the window's lists and the
 * Document itself. Modal sheets are answered by ModalAnswer callbacks, while alerts and questions
 * land in the fake services' messages and questions. Collection tests start a
 * ScopedCollectionService whose local HTTPS server returns each case's reply.
 */
#include "WindowFixture.h"

#include <gtest/gtest.h>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "controls/CustomButton.h"
#include "document/Document.h"
#include "document/DocumentStorage.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/ModalAnswer.h"
#include "windows/certificates/CertificateExportWindow.h"
#include "windows/certificates/CollectionFixture.h"
#include "windows/certificates/EditCertificateView.h"

using namespace testsupport;

namespace {

class CertificateActionsTest : public WindowFixture {
  protected:
    // Certificate views are separate top-level windows; deleting them here keeps one test's views
    // out of the next before the base fixture does its own cleanup.
    void TearDown() override {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<EditCertificateView*>(window) != nullptr) {
                delete window;
            }
        }
        WindowFixture::TearDown();
    }

    static CustomButton* Button(QWidget* w, const char* name) { return Control<CustomButton>(w, name); }
    // Captions come back in menu order, so the expected lists check the order of the items as well
    // as their presence.
    static QStringList ActionCaptions(QWidget* w) {
        QStringList captions;
        for (QAction* action : Button(w, "CertActionsButton")->Menu()->actions()) {
            captions.append(action->text());
        }
        return captions;
    }
    // The action is triggered directly, without popping the menu up; an unknown caption records a
    // non-fatal failure and the test goes on.
    static void ChooseAction(QWidget* w, const QString& caption) {
        for (QAction* action : Button(w, "CertActionsButton")->Menu()->actions()) {
            if (action->text() == caption) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no action " << caption.toStdString();
    }
    // Rows are matched on the exact text of column 0 and the first match is selected; LastRowIndex
    // is the last valid row, hence the inclusive bound.
    static void SelectCertificate(QWidget* w, const QString& commonName) {
        BaseListbox* list = CertificatesList(w);
        for (int row = 0; row <= list->LastRowIndex(); ++row) {
            if (list->RowAt(row)->text(0) == commonName) {
                list->SetSelectedRowIndex(row);
                return;
            }
        }
        ADD_FAILURE() << "no certificate " << commonName.toStdString();
    }
    // An empty folder name stands for the whole keystore, so an empty result here means the
    // keystore holds no certificates; names come back ordered by the subject_cn column.
    static QStringList InFolder(Document& doc, const QString& folder) {
        return testsupport::CommonNames(
            doc.GetCertificates(folder, nullptr, QStringLiteral("subject_cn"), true, 100, 0));
    }
};

// The buttons and the Actions menu follow the selection and the folder.
struct SelectionCase {
    const char* name;
    QString folder;
    // How many rows to select, from the top of the list.
    int rows;
    bool viewEnabled;
    QStringList actions;
};

using testsupport::PrintTo;

class CertificateSelection : public CertificateActionsTest,
                             public testing::WithParamInterface<SelectionCase> {};

// Row 0 is selected first, or the selection is cleared with -1, and further rows are added one by
// one, so rows = 2 selects rows 0 and 1.
TEST_P(CertificateSelection, EnablesTheButtonsAndBuildsTheMenu) {
    DocumentWindow* window = Open(SampleKeystore());
    SelectFolder(window, GetParam().folder);
    BaseListbox* list = CertificatesList(window);
    ASSERT_GE(list->RowCount(), GetParam().rows);
    list->SetSelectedRowIndex(GetParam().rows > 0 ? 0 : -1);
    for (int row = 1; row < GetParam().rows; ++row) {
        list->SetSelected(row, true);
    }
    EXPECT_EQ(Button(window, "ViewCertButton")->isEnabled(), GetParam().viewEnabled);
    EXPECT_EQ(Button(window, "CertActionsButton")->isEnabled(), GetParam().rows > 0);
    EXPECT_EQ(ActionCaptions(window), GetParam().actions);
}

const QStringList kOneRowActions{QStringLiteral("Export"), QStringLiteral("View Key"),
                                 QStringLiteral("View CSRs")};

// View is enabled only for exactly one row; with two rows only the items that work on many remain;
// "Remove from Folder" appears only inside a folder, ahead of Delete.
INSTANTIATE_TEST_SUITE_P(
    Selections, CertificateSelection,
    testing::Values(SelectionCase{"NoRowAll", QString(), 0, false, {}},
                    SelectionCase{"NoRowFolder", QStringLiteral("Work"), 0, false, {}},
                    SelectionCase{"OneRowAll", QString(), 1, true, kOneRowActions + QStringList{"Delete"}},
                    SelectionCase{"OneRowFolder", QStringLiteral("Work"), 1, true,
                                  kOneRowActions + QStringList{"Remove from Folder", "Delete"}},
                    SelectionCase{"TwoRowsAll", QString(), 2, false, {QStringLiteral("Delete")}},
                    SelectionCase{"TwoRowsFolder",
                                  QStringLiteral("Work"),
                                  2,
                                  false,
                                  {QStringLiteral("Remove from Folder"), QStringLiteral("Delete")}}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

// The Actions items that other flows carry out reach them: the export sheet,
// and the delete and remove questions.
struct ActionRouteCase {
    const char* name;
    QString folder;
    QString action;
    // The question the fake services must have been asked, checked word for word.
    QString question;  // empty: the export sheet opens instead
};

class CertificateActionRoute : public CertificateActionsTest,
                               public testing::WithParamInterface<ActionRouteCase> {};

TEST_P(CertificateActionRoute, ReachesItsFlow) {
    std::shared_ptr<Document> doc = SampleKeystore();
    DocumentWindow* window = Open(doc);
    SelectFolder(window, GetParam().folder);
    SelectCertificate(window, QStringLiteral("rsa.dravon.example"));
    bool exportSheet = false;
    // Whatever sheet opens is cancelled, noting whether it was the export sheet; questions are
    // answered by the fake services, and here those answers change nothing.
    ModalAnswer answer([&](QWidget* sheet) {
        exportSheet = qobject_cast<CertificateExportWindow*>(sheet) != nullptr;
        sheet->findChild<QPushButton*>("CancelButton")->click();
    });
    ChooseAction(window, GetParam().action);

    EXPECT_EQ(exportSheet, GetParam().question.isEmpty());
    ASSERT_EQ(mServices->questions.size(), GetParam().question.isEmpty() ? 0 : 1);
    if (!GetParam().question.isEmpty()) {
        EXPECT_EQ(mServices->questions.front().Message, GetParam().question);
    }
    // Every answer here was Cancel: the keystore is as it was.
    EXPECT_EQ(InFolder(*doc, GetParam().folder).size(), GetParam().folder.isEmpty() ? 5 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, CertificateActionRoute,
    testing::Values(
        ActionRouteCase{"Export", QString(), QStringLiteral("Export"), {}},
        ActionRouteCase{"Delete", QString(), QStringLiteral("Delete"),
                        QStringLiteral("Are you sure you want to delete the selected certificate?")},
        ActionRouteCase{
            "Remove", QStringLiteral("Work"), QStringLiteral("Remove from Folder"),
            QStringLiteral("Are you sure you want to remove the selected certificate from the folder?")}),
    [](const testing::TestParamInfo<ActionRouteCase>& info) { return std::string(info.param.name); });

// A certificate whose key has no thumbprint (an Ed25519 key, say) has no key in
// the keystore: "View Key" says so and leaves the search as it is, where the
// empty thumbprint would have listed every key.
TEST_F(CertificateActionsTest, ViewKeyOfACertificateWhoseKeyHasNoThumbprintSaysItIsNotThere) {
    // The Ed25519 certificate is added before the window opens, so it is listed from the start.
    std::shared_ptr<Document> doc = SampleKeystore();
    const CertificatePtr keyless =
        Certificate::FromPEM(testsupport::Issue({.commonName = QStringLiteral("keyless.dravon.example"),
                                                 .issuer = &Pki().intermediate,
                                                 .key = testsupport::NewKeyOf("ED25519")})
                                 .certPem);
    ASSERT_TRUE(keyless);
    doc->SaveCertificate(keyless);
    DocumentWindow* window = Open(doc);
    // The key list is taken before the action, so the check below can show that it was not
    // filtered.
    const QStringList keys = Names(KeysList(window));
    SelectCertificate(window, QStringLiteral("keyless.dravon.example"));

    ChooseAction(window, QStringLiteral("View Key"));

    EXPECT_EQ(
        mServices->messages,
        QStringList{"The certificate's private key cannot be shown because it is not in the keystore."});
    // Neither the search field nor the key list changes; only the alert is shown.
    EXPECT_EQ(Search(window)->text(), QString());
    EXPECT_EQ(Names(KeysList(window)), keys);
}

// Chosen from the menu that a press on the Actions button opens, an item's
// sheet does not find the button still drawn pressed behind it.
TEST_F(CertificateActionsTest, TheActionsButtonIsUpWhileTheChosenItemsSheetIsOpen) {
    DocumentWindow* window = Open(SampleKeystore());
    SelectCertificate(window, QStringLiteral("ec.dravon.example"));
    CustomButton* actions = Button(window, "CertActionsButton");
    bool exportSheet = false;
    // Starting true means a sheet that never opens still fails the check below.
    bool downBehindTheSheet = true;
    ModalAnswer answer([&](QWidget* sheet) {
        exportSheet = qobject_cast<CertificateExportWindow*>(sheet) != nullptr;
        downBehindTheSheet = actions->isDown();
        sheet->findChild<QPushButton*>("CancelButton")->click();
    });
    // Chooses "Export" from the menu that the mouse press pops up, so the sheet opens while the
    // press is still being handled.
    PopupMenuChoice chooser(QStringLiteral("Export"));
    QTest::mouseClick(actions, Qt::LeftButton);

    EXPECT_TRUE(exportSheet);
    EXPECT_FALSE(downBehindTheSheet);
    EXPECT_FALSE(actions->isDown());
}

TEST_F(CertificateActionsTest, TheViewSavesTheDescriptionIntoTheKeystore) {
    std::shared_ptr<Document> doc = SampleKeystore();
    DocumentWindow* window = Open(doc);
    SelectCertificate(window, QStringLiteral("ec.dravon.example"));
    Button(window, "ViewCertButton")->click();
    // The view is found under the keystore window itself, which owns it.
    EditCertificateView* view = EditCertificateView::Find(window, Load(Pki().ecLeaf)->Thumbprint());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("ec.dravon.example"));
    QTest::keyClicks(view->findChild<QPlainTextEdit*>("DescriptionArea"), QStringLiteral("API gateway"));
    view->findChild<QPushButton*>("SaveButton")->click();

    // Rows joins each row's columns with "|"; exactly one row must carry the new description right
    // after the name.
    const QStringList rows = Rows(CertificatesList(window));
    EXPECT_EQ(rows.filter(QStringLiteral("ec.dravon.example|API gateway|")).size(), 1)
        << rows.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(doc->GetCertificate(Load(Pki().ecLeaf)->Thumbprint())->Description(),
              QStringLiteral("API gateway"));
}

// The same certificate in two keystores: each window views and saves its own,
// and a window's views close with it.
TEST_F(CertificateActionsTest, EachKeystoreViewsItsOwnCopyOfACertificate) {
    std::shared_ptr<Document> firstDoc = SampleKeystore();
    std::shared_ptr<Document> secondDoc = SampleKeystore();
    // Held through QPointer because the window is deleted later in the test.
    QPointer<DocumentWindow> first = Open(firstDoc);
    DocumentWindow* second = Open(secondDoc);
    const QString thumbprint = Load(Pki().ecLeaf)->Thumbprint();
    for (DocumentWindow* window : {first.data(), second}) {
        SelectCertificate(window, QStringLiteral("ec.dravon.example"));
        Button(window, "ViewCertButton")->click();
    }
    EditCertificateView* firstView = EditCertificateView::Find(first, thumbprint);
    QPointer<EditCertificateView> secondView = EditCertificateView::Find(second, thumbprint);
    ASSERT_NE(firstView, nullptr);
    ASSERT_NE(secondView, nullptr);
    EXPECT_NE(firstView, secondView.data());

    QTest::keyClicks(secondView->findChild<QPlainTextEdit*>("DescriptionArea"), QStringLiteral("second"));
    secondView->findChild<QPushButton*>("SaveButton")->click();
    EXPECT_EQ(secondDoc->GetCertificate(thumbprint)->Description(), QStringLiteral("second"));
    EXPECT_EQ(firstDoc->GetCertificate(thumbprint)->Description(), QString());
    // The saved view is deleted through a deferred delete; flushing those events turns the pointer
    // null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(secondView.isNull());

    // Viewing it again in the second keystore does not bring up the first's view.
    Button(second, "ViewCertButton")->click();
    EditCertificateView* again = EditCertificateView::Find(second, thumbprint);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, firstView);

    QTest::keyClicks(firstView->findChild<QPlainTextEdit*>("DescriptionArea"), QStringLiteral("unsaved"));
    // Deleting the first window takes its view and the unsaved draft with it: no save, no alert,
    // and the second window's view remains the only one.
    delete first.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(EditCertificateView::Find(second, thumbprint), again);
    // All views are counted here, hidden or not, so none may survive its window.
    int openViews = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        openViews += qobject_cast<EditCertificateView*>(window) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(openViews, 1);
    EXPECT_EQ(firstDoc->GetCertificate(thumbprint)->Description(), QString());
    EXPECT_TRUE(mServices->messages.isEmpty());
}

TEST_F(CertificateActionsTest, ViewKeySearchesForTheCertificatesKey) {
    DocumentWindow* window = Open(SampleKeystore());
    SelectCertificate(window, QStringLiteral("ec.dravon.example"));
    ChooseAction(window, QStringLiteral("View Key"));
    // View Key puts the key's thumbprint into the search field, and both lists filter by it down
    // to the key and its one certificate.
    EXPECT_EQ(Search(window)->text(), Load(Pki().ecLeaf)->KeyThumbprint());
    EXPECT_EQ(Names(KeysList(window)), QStringList{QStringLiteral("API key")});
    EXPECT_EQ(Names(CertificatesList(window)), QStringList{QStringLiteral("ec.dravon.example")});
}

TEST_F(CertificateActionsTest, ViewCsrsWithoutTheKeyExplains) {
    DocumentWindow* window = Open(SampleKeystore());
    // The sample keystore has no key for the self-signed certificate, so View CSRs only explains.
    SelectCertificate(window, QStringLiteral("self-signed.dravon.example"));
    ChooseAction(window, QStringLiteral("View CSRs"));
    EXPECT_EQ(mServices->messages,
              QStringList{QStringLiteral(
                  "CSRs for the selected certificate cannot be shown because the certificate's "
                  "private key is not in the keystore.")});
}

// Common names of the test leaf, intermediate and root, as the lists and folders show them.
const QString kLeaf = QStringLiteral("ec.dravon.example");
const QString kIntermediateCa = QStringLiteral("Dravon Test Intermediate CA");
const QString kRootCa = QStringLiteral("Dravon Test Root CA");

// Collecting: what the reply holds, and where each certificate is filed.
struct CollectCase {
    const char* name;
    // The reply is built when its case runs, not when the suite is instantiated.
    std::function<QByteArray()> reply;
    // Expected names in the selected Servers folder; the other two lists name the Intermediates
    // and Roots folders.
    QStringList inServers;
    QStringList inIntermediates;
    QStringList inRoots;
};

class CollectCertificates : public CertificateActionsTest, public testing::WithParamInterface<CollectCase> {};

TEST_P(CollectCertificates, FilesEachCertificateByWhatItIs) {
    ScopedCollectionService service;
    service.server.Answer(200, GetParam().reply());
    auto doc = std::make_shared<Document>();
    // The keystore already holds the leaf's key under a generic label, which collection renames
    // once the leaf is stored.
    KeyPairPtr key = KeyOf(Pki().ecLeaf, QStringLiteral("Imported private key"));
    doc->SaveKey(key);
    doc->CreateFolder(QStringLiteral("Servers"));
    DocumentWindow* window = Open(doc);
    SelectFolder(window, QStringLiteral("Servers"));

    // AnswerToken pastes the token and presses OK, then waits for the sheet to close or an alert
    // to appear.
    ModalAnswer answer(AnswerToken(QStringLiteral("12/34/abc"), *mServices));
    Button(window, "CollectCertsButton")->click();
    // Answered shows that the collection sheet actually opened.
    EXPECT_TRUE(answer.Answered());
    EXPECT_TRUE(mServices->messages.isEmpty()) << mServices->messages.join('\n').toStdString();

    EXPECT_EQ(InFolder(*doc, QStringLiteral("Servers")), GetParam().inServers);
    EXPECT_EQ(InFolder(*doc, QStringLiteral("Intermediates")), GetParam().inIntermediates);
    EXPECT_EQ(InFolder(*doc, QStringLiteral("Roots")), GetParam().inRoots);
    // The folder list and the lists show it at once; the key is named after its certificate.
    for (const QString& folder : {QStringLiteral("Intermediates"), QStringLiteral("Roots")}) {
        // Whether Intermediates or Roots exists depends on the case; the check is that the
        // window's folder list agrees with the Document, so a new folder appears without
        // reopening.
        EXPECT_EQ(FolderRows(window).contains(folder), doc->Folders({}, false).contains(folder));
    }
    // The list still shows the selected Servers folder, now holding the leaf when one was filed.
    EXPECT_EQ(Names(CertificatesList(window)), GetParam().inServers);
    EXPECT_EQ(doc->GetKey(key->Thumbprint())->Label(),
              GetParam().inServers.isEmpty() ? QStringLiteral("Imported private key") : kLeaf);
}

// A part that does not parse is skipped without an alert: "x" as the root, or an empty leaf, which
// also leaves the key's label and Servers alone.
INSTANTIATE_TEST_SUITE_P(
    Replies, CollectCertificates,
    testing::Values(CollectCase{"FullChain",
                                [] {
                                    return ChainReply(TestPki::Get().ecLeaf.certPem,
                                                      {TestPki::Get().intermediate.certPem},
                                                      TestPki::Get().root.certPem);
                                },
                                {kLeaf},
                                {kIntermediateCa},
                                {kRootCa}},
                    CollectCase{"RootDidNotParse",
                                [] {
                                    return ChainReply(TestPki::Get().ecLeaf.certPem,
                                                      {TestPki::Get().intermediate.certPem},
                                                      QStringLiteral("x"));
                                },
                                {kLeaf},
                                {kIntermediateCa},
                                {}},
                    CollectCase{"LeafDidNotParse",
                                [] {
                                    return ChainReply(QString(), {TestPki::Get().intermediate.certPem},
                                                      TestPki::Get().root.certPem);
                                },
                                {},
                                {kIntermediateCa},
                                {kRootCa}},
                    CollectCase{"LeafAlone",
                                [] { return ChainReply(TestPki::Get().ecLeaf.certPem, {}, QString()); },
                                {kLeaf},
                                {},
                                {}}),
    [](const testing::TestParamInfo<CollectCase>& info) { return std::string(info.param.name); });

// A failure half-way through filing the chain is told, and nothing of the
// chain is kept: no certificate, no folder, no renamed key.
TEST_F(CertificateActionsTest, CollectionThatFailsHalfWayStoresNothing) {
    // Unlike the cases above, here the reply is built when the test runs.
    ScopedCollectionService service;
    service.server.Answer(200,
                          ChainReply(TestPki::Get().ecLeaf.certPem, {TestPki::Get().intermediate.certPem},
                                     TestPki::Get().root.certPem));
    auto doc = std::make_shared<Document>();
    KeyPairPtr key = KeyOf(Pki().ecLeaf, QStringLiteral("Imported private key"));
    doc->SaveKey(key);
    doc->CreateFolder(QStringLiteral("Servers"));
    // A temporary trigger on the keystore's own connection aborts the root's insert; its message
    // must reach the alert, and the checks below show that the chain's other writes were undone
    // with it.
    DocumentStorage::Connection(*doc).ExecuteSQL(QStringLiteral(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON certificates WHEN new.subject_cn = "
        "'Dravon Test Root CA' BEGIN SELECT RAISE(ABORT, 'The disk refused the root.'); END;"));
    DocumentWindow* window = Open(doc);
    SelectFolder(window, QStringLiteral("Servers"));

    ModalAnswer answer(AnswerToken(QStringLiteral("12/34/abc"), *mServices));
    Button(window, "CollectCertsButton")->click();
    EXPECT_TRUE(answer.Answered());

    ASSERT_EQ(mServices->messages.size(), 1);
    EXPECT_TRUE(mServices->messages.front().contains(QStringLiteral("The disk refused the root.")))
        << mServices->messages.front().toStdString();
    // Nothing remains: no certificate anywhere, Servers is still the only folder, and the key
    // keeps its first label.
    EXPECT_TRUE(InFolder(*doc, QString()).isEmpty());
    EXPECT_EQ(doc->Folders({}, false), QStringList{QStringLiteral("Servers")});
    EXPECT_EQ(doc->GetKey(key->Thumbprint())->Label(), QStringLiteral("Imported private key"));
}

// The leaf is stored with a description before collection; the collected copy must not overwrite
// it, while the root is still filed under Roots.
TEST_F(CertificateActionsTest, CollectingAStoredCertificateAgainKeepsItsDescription) {
    ScopedCollectionService service;
    service.server.Answer(200, ChainReply(TestPki::Get().ecLeaf.certPem, {}, TestPki::Get().root.certPem));
    auto doc = std::make_shared<Document>();
    CertificatePtr stored = Load(Pki().ecLeaf);
    stored->SetDescription(QStringLiteral("API server"));
    doc->SaveCertificate(stored);
    DocumentWindow* window = Open(doc);

    ModalAnswer answer(AnswerToken(QStringLiteral("12/34/abc"), *mServices));
    Button(window, "CollectCertsButton")->click();
    EXPECT_TRUE(answer.Answered());

    EXPECT_TRUE(mServices->messages.isEmpty()) << mServices->messages.join('\n').toStdString();
    EXPECT_EQ(doc->GetCertificate(stored->Thumbprint())->Description(), QStringLiteral("API server"));
    EXPECT_EQ(InFolder(*doc, QStringLiteral("Roots")), QStringList{kRootCa});
}

// Cancelling the sheet sends no request to the server and stores nothing.
TEST_F(CertificateActionsTest, CancelledCollectionStoresNothing) {
    ScopedCollectionService service;
    auto doc = std::make_shared<Document>();
    DocumentWindow* window = Open(doc);
    ModalAnswer answer([](QWidget* sheet) { sheet->findChild<QPushButton*>("CancelButton")->click(); });
    Button(window, "CollectCertsButton")->click();
    EXPECT_TRUE(answer.Answered());
    EXPECT_TRUE(InFolder(*doc, QString()).isEmpty());
    EXPECT_TRUE(service.server.requests.isEmpty());
}

}  // namespace
