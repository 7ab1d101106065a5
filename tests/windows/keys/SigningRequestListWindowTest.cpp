/*
 * Tests the modal list of one key's signing requests. The fixture stores two keys and four
 * requests made one day apart under a pinned clock, so newest-first order is known, and opens the
 * list for the first key. mServices records every save dialog, question and message the window
 * raises and hands back queued answers. AnswerSubjectSheet answers each subject sheet as it opens.
 * The tests then drive filtering, selection-driven buttons, export, confirmed deletion, new
 * requests and refused subjects, checking both the rows shown and what the document stores.
 */
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "controls/BaseListbox.h"
#include "controls/SearchField.h"
#include "document/Document.h"
#include "document/ListSearches.h"
#include "model/KeyPair.h"
#include "model/MutableSigningRequestTemplate.h"
#include "model/SigningRequest.h"
#include "support/Buttons.h"
#include "support/FakeServices.h"
#include "support/Files.h"
#include "support/FixedSecondsNow.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "support/TestMenus.h"
#include "support/TestPki.h"
#include "ui/AppFileTypes.h"
#include "windows/document/WindowFixture.h"
#include "windows/keys/SigningRequestInputWindow.h"
#include "windows/keys/SigningRequestListWindow.h"

using testsupport::ModalAnswer;
using testsupport::ReadBytes;

namespace {

using AnswerSubjectSheet = testsupport::EachModalOf<SigningRequestInputWindow>;

// Inserts at the caret of the alternate-name field, which is empty when the sheet opens, then
// presses the button with the given object name.
void TypeSubjectAndPress(QWidget* sheet, const QString& alternateNames, const char* button) {
    sheet->findChild<QLineEdit*>(QStringLiteral("SANField"))->insert(alternateNames);
    testsupport::Press(sheet, button);
}

// A keystore with requests of two keys, made on days apart so that their order
// is known; the list is opened for the first key.
class SigningRequestListWindowTest : public WindowFixture {
  protected:
    // File types are registered once for the suite; the export test compares name filters built
    // from them.
    static void SetUpTestSuite() { AppFileTypes::Initialize(); }

    void SetUp() override {
        WindowFixture::SetUp();
        mParent.resize(874, 640);
        mParent.show();
        QApplication::setActiveWindow(&mParent);
        // Keys are parsed from test PEM with an empty password string; only the first gets a
        // label, which the subject sheet later shows as the suggested common name.
        mKey = KeyPair::FromPEM(testsupport::TestPki::Get().ecLeaf.keyPem, QString());
        mKey->SetLabel(QStringLiteral("API key"));
        mOther = KeyPair::FromPEM(testsupport::TestPki::Get().rsaLeaf.keyPem, QString());
        // Both keys must parse before they are saved or requests are made for them.
        ASSERT_TRUE(mKey && mOther);
        mDoc->SaveKey(mKey);
        mDoc->SaveKey(mOther);
        // Days 1 to 4 give creation times 86400 seconds apart, so newest first for mKey is
        // "<b>50%_off</b>" (day 3), "beta.example" (day 2), "alpha.example" (day 1); the day-4
        // request belongs to mOther and must never be listed.
        AddRequest(mKey, "alpha.example", "ops@alpha.example", "Acme Org", 1);
        AddRequest(mKey, "beta.example", "admin@corp.example", "", 2);
        // A common name holding markup, percent and underscore characters, which filters and rows
        // must treat as plain text.
        AddRequest(mKey, "<b>50%_off</b>", "", "", 3);
        AddRequest(mOther, "alpha.other", "", "", 4);
    }

    std::shared_ptr<SigningRequest> AddRequest(const std::shared_ptr<KeyPair>& key, const char* commonName,
                                               const char* email, const char* organization, int day) {
        auto subject = std::make_shared<MutableSigningRequestTemplate>();
        subject->CommonName(QString::fromUtf8(commonName));
        subject->EmailAddress(QLatin1String(email));
        subject->Organization(QLatin1String(organization));
        // The request is made under a pinned clock; for day 2 that is 1700000000 + 2 × 86400 =
        // 1700172800 seconds.
        testsupport::FixedSecondsNow madeThatDay(1700000000.0 + day * 86400.0);
        const auto request = mDoc->GenerateSigningRequest(key, subject);
        EXPECT_NE(request, nullptr);
        return request;
    }

    // Present does not block; the window is then found as a child of mParent and waited on until
    // exposed, and a missing window yields null after a failed expectation.
    SigningRequestListWindow* Open(const QString& search = {}) {
        SigningRequestListWindow::Present(&mParent, mDoc, mKey, search);
        auto* window = mParent.findChild<SigningRequestListWindow*>();
        EXPECT_NE(window, nullptr);
        if (window != nullptr) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }

    static BaseListbox* List(QWidget* w) { return Control<BaseListbox>(w, "RequestsList"); }
    static QPushButton* Button(QWidget* w, const char* name) { return Control<QPushButton>(w, name); }
    static QAction* Action(QWidget* w, const char* name) { return Control<QAction>(w, name); }

    // Collects the first-column text of each selected row, top to bottom.
    static QStringList SelectedNames(BaseListbox* list) {
        QStringList names;
        for (int row = 0; row <= list->LastRowIndex(); ++row) {
            if (list->Selected(row)) {
                names.append(list->RowAt(row)->text(0));
            }
        }
        return names;
    }
    // Reads the store rather than the window, for one key's requests matched on its thumbprint and
    // ordered on the created column, so deletions and additions can be checked at both ends.
    QStringList StoredNames(const std::shared_ptr<KeyPair>& key) const {
        QStringList names;
        for (const auto& request : mDoc->GetSigningRequests(
                 QString(),
                 std::make_shared<QueryMatch>(QStringLiteral("key_thumbprint"), QueryMatch::Operators::Equals,
                                              key->Thumbprint()),
                 QStringLiteral("created"), false, -1, 0)) {
            names.append(request->Template()->CommonName());
        }
        return names;
    }

    // Folder for exported files; QTemporaryDir removes it when the fixture is destroyed.
    QTemporaryDir mFolder;
    QMainWindow mParent;
    // A fresh document for each test.
    std::shared_ptr<Document> mDoc = std::make_shared<Document>();
    std::shared_ptr<KeyPair> mKey;
    std::shared_ptr<KeyPair> mOther;
};

TEST_F(SigningRequestListWindowTest, OpensOverItsParentWithoutHoldingUpTheCaller) {
    SigningRequestListWindow* window = Open();
    ASSERT_NE(window, nullptr);
    // Present has returned with the window up.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Signing Requests"));
    // Window modality blocks only the parent, not the whole application.
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    EXPECT_EQ(window->parentWidget(), &mParent);
    // Nothing is selected at first, so export is off.
    EXPECT_FALSE(Button(window, "ExportButton")->isEnabled());
    BaseListbox* list = List(window);
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Common Name"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Created"));
    EXPECT_EQ(list->EditCaption(), QStringLiteral("Export Signing Request…"));
    // The creation day, as the locale writes a short date, on the right.
    const QDate day = QDateTime::fromSecsSinceEpoch(1700000000 + 3 * 86400).toLocalTime().date();
    EXPECT_EQ(list->RowAt(0)->text(1), QLocale().toString(day, QLocale::ShortFormat));
    EXPECT_EQ(list->RowAt(0)->textAlignment(1) & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    // Escape leaves it open; "Done" closes it.
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    // The window is expected to delete itself after Done; the QPointer turns null once it is gone,
    // which qWaitFor polls for.
    QPointer<SigningRequestListWindow> closing(window);
    Button(window, "DoneButton")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }));
}

// name is the test suffix, search the text the window opens with, and rows the common names
// expected from top to bottom.
struct FilterCase {
    const char* name;
    const char* search;
    QStringList rows;
};

using testsupport::PrintTo;

class FilterTest : public SigningRequestListWindowTest, public testing::WithParamInterface<FilterCase> {};

// The key's requests only, newest first, whose common name or e-mail address
// holds the search text as typed; the text is a bound value, never SQL.
TEST_P(FilterTest, ListsTheKeysRequestsWhoseNameOrAddressHoldsTheText) {
    // The search given to Present is shown in the filter field and already applied to the rows.
    const QString search = QString::fromUtf8(GetParam().search);
    SigningRequestListWindow* window = Open(search);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Control<SearchField>(window, "FilterField")->text(), search);
    EXPECT_EQ(Names(List(window)), GetParam().rows);

    // Typed afresh, the same text gives the same rows.
    Control<SearchField>(window, "FilterField")->clear();
    // Clearing the field lists all three of mKey's requests again, newest first.
    EXPECT_EQ(Names(List(window)), QStringList({"<b>50%_off</b>", "beta.example", "alpha.example"}));
    // Typing character by character goes through the field's change handling instead of the
    // initial search passed to Present.
    QTest::keyClicks(Control<SearchField>(window, "FilterField"), search);
    EXPECT_EQ(Names(List(window)), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Searches, FilterTest,
    testing::Values(FilterCase{"None", "", {"<b>50%_off</b>", "beta.example", "alpha.example"}},
                    FilterCase{"CommonName", "alpha", {"alpha.example"}},
                    FilterCase{"EmailAddress", "corp", {"beta.example"}},
                    FilterCase{"EitherOne", "example", {"beta.example", "alpha.example"}},
                    FilterCase{"OrganizationIsNotSearched", "Acme", {}},
                    FilterCase{"MarkupIsText", "<b>", {"<b>50%_off</b>"}},
                    FilterCase{"QuotesAreText", "' OR '1'='1", {}},
                    FilterCase{"BlanksAreKept", " alpha", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SigningRequestListWindowTest, SelectionSurvivesARebuildAndExportFollowsIt) {
    SigningRequestListWindow* window = Open();
    ASSERT_NE(window, nullptr);
    BaseListbox* list = List(window);
    QPushButton* exportButton = Button(window, "ExportButton");
    QAction* clear = Action(window, "EditClear");

    // Rows 1 and 2 are beta.example and alpha.example; with two selected, export and edit stay off
    // while Edit Clear is on, since deletion works on several rows.
    SelectRows(list, {1, 2});
    EXPECT_FALSE(exportButton->isEnabled());
    EXPECT_FALSE(list->CanEdit());
    EXPECT_TRUE(clear->isEnabled());

    // "beta.example" stays listed and selected; "alpha.example" goes.
    QTest::keyClicks(Control<SearchField>(window, "FilterField"), QStringLiteral("beta"));
    // The rebuilt list keeps the surviving row selected, leaving exactly one selection, which
    // turns export and edit back on.
    EXPECT_EQ(SelectedNames(list), QStringList{"beta.example"});
    EXPECT_TRUE(exportButton->isEnabled());
    EXPECT_TRUE(list->CanEdit());

    list->clearSelection();
    EXPECT_FALSE(exportButton->isEnabled());
    // With nothing selected, Edit Clear turns off too.
    EXPECT_FALSE(clear->isEnabled());
    // Cut, copy and paste have nothing to act on here.
    SelectRows(list, {0});
    EXPECT_FALSE(Action(window, "EditCut")->isEnabled());
    EXPECT_FALSE(Action(window, "EditCopy")->isEnabled());
    EXPECT_FALSE(Action(window, "EditPaste")->isEnabled());
}

TEST_F(SigningRequestListWindowTest, ExportWritesExactlyTheStoredPem) {
    SigningRequestListWindow* window = Open();
    ASSERT_NE(window, nullptr);
    BaseListbox* list = List(window);
    // Fetches beta.example's stored PEM to compare byte for byte with each written file.
    const auto stored = mDoc->GetSigningRequests(
        QString(),
        std::make_shared<QueryMatch>(QStringLiteral("common_name"), QueryMatch::Operators::Equals,
                                     QStringLiteral("beta.example")),
        QStringLiteral("created"), false, 1, 0);
    ASSERT_EQ(stored.size(), 1U);
    const QByteArray pem = stored.front()->PEM().toUtf8();

    // An existing file is replaced.
    const QString byButton = mFolder.filePath(QStringLiteral("by-button.csr"));
    // The file to be replaced is first filled with 4096 x bytes, so anything left over from it
    // would break the exact match below.
    QFile old(byButton);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(4096, 'x'));
    old.close();
    const QString byReturn = mFolder.filePath(QStringLiteral("by-return.csr"));
    // Answers for three save dialogs in order: button, Return key, double-click; the empty third
    // answer cancels that save.
    mServices->saveAnswers = {byButton, byReturn, QString()};

    // Row 1 is beta.example, the request all three exports act on.
    SelectRows(list, {1});
    Button(window, "ExportButton")->click();
    QTest::keyClick(list, Qt::Key_Return);
    // Cancelled: nothing is written.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->RowAt(1)).center());

    EXPECT_EQ(ReadBytes(byButton), pem);
    EXPECT_EQ(ReadBytes(byReturn), pem);
    // Three save dialogs were shown, the first over the window with no suggested name and with
    // filters built from the short and long CSR file types.
    ASSERT_EQ(mServices->saveDialogs.size(), 3);
    EXPECT_EQ(mServices->saveDialogs[0].parent, window);
    EXPECT_EQ(mServices->saveDialogs[0].suggestedName, QString());
    EXPECT_EQ(mServices->saveDialogs[0].nameFilters,
              AppFileTypes::NameFilters(*AppFileTypes::CertificateSigningRequestShort() +
                                        *AppFileTypes::CertificateSigningRequestLong()));
    // Only two files exist, so the cancelled third save wrote nothing.
    EXPECT_EQ(QDir(mFolder.path()).entryList(QDir::Files).size(), 2);
}

// rows are indices selected before the gesture, answer the reply to the question, question the
// exact message expected and left the common names that remain, newest first.
struct DeleteCase {
    const char* name;
    QList<int> rows;
    // How the delete starts: the Delete key, Backspace, or the window's Edit command.
    std::function<void(QWidget* window, BaseListbox* list)> gesture;
    MessageDialog::Button answer;
    const char* question;
    QStringList left;
};

class DeleteTest : public SigningRequestListWindowTest, public testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteTest, AsksAndDeletesOnlyOnDelete) {
    const DeleteCase& c = GetParam();
    SigningRequestListWindow* window = Open();
    ASSERT_NE(window, nullptr);
    BaseListbox* list = List(window);
    list->setFocus();
    // The list gets focus first, as the Delete and Backspace gestures are key clicks on it.
    SelectRows(list, c.rows);
    // One queued reply for the single confirmation expected.
    mServices->questionAnswers = {c.answer};
    c.gesture(window, list);

    ASSERT_EQ(mServices->questions.size(), 1);
    EXPECT_EQ(mServices->questions[0].Message, QLatin1String(c.question));
    EXPECT_EQ(mServices->questions[0].Explanation, QStringLiteral("This cannot be undone."));
    EXPECT_EQ(mServices->questions[0].ActionCaption, QStringLiteral("Delete"));
    // The rows shown and the stored requests must both equal left, and mOther's request must
    // survive every case.
    EXPECT_EQ(Names(list), c.left);
    EXPECT_EQ(StoredNames(mKey), c.left);
    EXPECT_EQ(StoredNames(mOther), QStringList{"alpha.other"});
}

// One selected row gives the singular message; two or more give the plural.
const char kOne[] = "Are you sure you want to delete the selected signing request?";
const char kSeveral[] = "Are you sure you want to delete the selected signing requests?";
const QStringList kAll{"<b>50%_off</b>", "beta.example", "alpha.example"};

// Against the order "<b>50%_off</b>", beta, alpha: deleting row 1 removes beta; rows 0 and 2 leave
// beta; rows 0 and 1 leave alpha; declining with all three selected keeps kAll.
INSTANTIATE_TEST_SUITE_P(
    Deletes, DeleteTest,
    testing::Values(DeleteCase{"OneByDeleteKey",
                               {1},
                               [](QWidget*, BaseListbox* list) { QTest::keyClick(list, Qt::Key_Delete); },
                               MessageDialog::Button::Action,
                               kOne,
                               {"<b>50%_off</b>", "alpha.example"}},
                    DeleteCase{"TwoByBackspace",
                               {0, 2},
                               [](QWidget*, BaseListbox* list) { QTest::keyClick(list, Qt::Key_Backspace); },
                               MessageDialog::Button::Action,
                               kSeveral,
                               {"beta.example"}},
                    DeleteCase{"TwoByEditCommand",
                               {0, 1},
                               [](QWidget* window, BaseListbox*) {
                                   // EditClear is the window's Edit command, triggered directly
                                   // with no key press.
                                   window->findChild<QAction*>("EditClear")->trigger();
                               },
                               MessageDialog::Button::Action,
                               kSeveral,
                               {"alpha.example"}},
                    DeleteCase{"Declined",
                               {0, 1, 2},
                               [](QWidget*, BaseListbox* list) { QTest::keyClick(list, Qt::Key_Delete); },
                               MessageDialog::Button::Cancel,
                               kSeveral,
                               kAll}),
    [](const auto& info) { return std::string(info.param.name); });

// A new request is stored and listed first, unselected, before the user is
// asked where to save it; the saved file holds the stored PEM.
TEST_F(SigningRequestListWindowTest, NewCsrIsStoredListedFirstAndSaved) {
    SigningRequestListWindow* window = Open();
    ASSERT_NE(window, nullptr);
    BaseListbox* list = List(window);
    // Row 2, alpha.example, is selected before the new request so the test can show the selection
    // stays on it.
    SelectRows(list, {2});
    const QString file = mFolder.filePath(QStringLiteral("new.csr"));
    // One save answer, for the new request's file.
    mServices->saveAnswers = {file};

    QStringList shownSubject;
    // The sheet is answered as it opens: the first three fields are recorded, then alternate names
    // are typed and OK is pressed.
    AnswerSubjectSheet answer([&](QWidget* sheet) {
        for (const char* name : {"CNField", "SANField", "EField"}) {
            shownSubject.append(sheet->findChild<QLineEdit*>(QLatin1String(name))->text());
        }
        TypeSubjectAndPress(sheet, QStringLiteral("api.example, www.api.example"), "ActionButton");
    });
    Button(window, "NewCSRButton")->click();

    EXPECT_EQ(answer.Count(), 1);
    // The common name starts from the key's label "API key"; alternate names and address start
    // empty.
    EXPECT_EQ(shownSubject, QStringList({"API key", "", ""}));
    // The new request heads the list, and alpha.example, now in row 3, is still the only
    // selection.
    EXPECT_EQ(Names(list), QStringList({"API key", "<b>50%_off</b>", "beta.example", "alpha.example"}));
    EXPECT_EQ(SelectedNames(list), QStringList{"alpha.example"});
    // listsearch::SigningRequests with an empty search gives the key's newest request first, here
    // the one just made.
    const auto newest = listsearch::SigningRequests(*mDoc, *mKey, QString()).front();
    EXPECT_EQ(newest->Template()->AlternateNames(), QStringLiteral("api.example, www.api.example"));
    EXPECT_EQ(ReadBytes(file), newest->PEM().toUtf8());
}

TEST_F(SigningRequestListWindowTest, ACancelledSubjectStoresNothingAndACancelledSaveKeepsTheRequest) {
    SigningRequestListWindow* window = Open();
    ASSERT_NE(window, nullptr);
    {
        // Scoped so this handler is gone before the OK handler below is set up.
        AnswerSubjectSheet cancel(
            [](QWidget* sheet) { TypeSubjectAndPress(sheet, "x.example", "CancelButton"); });
        Button(window, "NewCSRButton")->click();
        EXPECT_EQ(cancel.Count(), 1);
    }
    // Cancelling the subject sheet stores nothing and asks for no file.
    EXPECT_EQ(StoredNames(mKey).size(), 3);
    EXPECT_TRUE(mServices->saveDialogs.isEmpty());

    AnswerSubjectSheet ok([](QWidget* sheet) { TypeSubjectAndPress(sheet, "x.example", "ActionButton"); });
    Button(window, "NewCSRButton")->click();
    // After OK the save dialog is shown once, and the request is stored and listed first.
    EXPECT_EQ(mServices->saveDialogs.size(), 1);
    EXPECT_EQ(StoredNames(mKey).size(), 4);
    EXPECT_EQ(Names(List(window)).value(0), QStringLiteral("API key"));
}

// A subject the request cannot be made for is named to the user, who is asked
// again with what was typed and the caret at the end of the field at fault, its
// text not selected; nothing is stored and no file is asked for.
struct RefusedCase {
    // field is the object name of the line edit that gets the text, and typed is the text that
    // must be refused.
    const char* name;
    const char* field;
    const char* typed;
};

class RefusedTest : public SigningRequestListWindowTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, IsReportedAndAskedAgainAtTheFieldAtFault) {
    const RefusedCase& c = GetParam();
    const QString typed = QString::fromUtf8(c.typed);
    SigningRequestListWindow* window = Open();
    ASSERT_NE(window, nullptr);
    QStringList messagesBeforeSecond;
    QString focused;
    QString typedAgain;
    // Starting values that fail the expectations below if the sheet is never shown a second time.
    QString selected = QStringLiteral("(not asked)");
    int caret = -1;
    AnswerSubjectSheet answer([&](QWidget* sheet) {
        auto* field = sheet->findChild<QLineEdit*>(QLatin1String(c.field));
        // The first showing, before any message, types the text and presses OK; after the refusal
        // is reported the sheet opens again, and this second pass records its state and cancels.
        if (messagesBeforeSecond.isEmpty() && mServices->messages.isEmpty()) {
            field->insert(typed);
            sheet->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click();
            return;
        }
        messagesBeforeSecond = mServices->messages;
        focused = sheet->focusWidget() != nullptr ? sheet->focusWidget()->objectName() : QString();
        typedAgain = field->text();
        selected = field->selectedText();
        caret = field->cursorPosition();
        sheet->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    });
    Button(window, "NewCSRButton")->click();
    // Exactly two showings: the refused one and the one asked again.
    EXPECT_EQ(answer.Count(), 2);
    ASSERT_EQ(messagesBeforeSecond.size(), 1);
    // The message quotes the typed text, for example "Germany" in double quotes.
    EXPECT_TRUE(messagesBeforeSecond[0].contains(QLatin1Char('"') + typed + QLatin1Char('"')))
        << messagesBeforeSecond[0].toStdString();
    EXPECT_EQ(mServices->messageParents.value(0), window);
    EXPECT_EQ(typedAgain, typed);
    EXPECT_EQ(focused, QLatin1String(c.field));
    EXPECT_EQ(selected, QString());
    // The caret sits after the last character, for example at 7 for "Germany".
    EXPECT_EQ(caret, typed.size());
    EXPECT_EQ(StoredNames(mKey).size(), 3);
    EXPECT_TRUE(mServices->saveDialogs.isEmpty());
}

// One refused text for each of two fields.
INSTANTIATE_TEST_SUITE_P(Fields, RefusedTest,
                         testing::Values(RefusedCase{"AlternateName", "SANField", "bü cher.example"},
                                         RefusedCase{"Country", "CField", "Germany"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
