/*
 * Tests the certificate view window: how it shows a certificate's fields, that each owner window
 * keeps one view per thumbprint, that Save is enabled only while the text differs from the stored
 * description, that typed and pasted text is held to kDescriptionLimit, and that every exit except
 * a successful Save leaves the certificate untouched. The fixture opens views through
 * EditCertificateView::Present with a callback that records what is saved. It then looks each view
 * up with Find by owner and thumbprint. Tests count visible views among the top-level widgets, so
 * the fixture deletes leftover views after each test.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "model/Certificate.h"
#include "support/ChainIsolation.h"
#include "support/FakeServices.h"
#include "support/Items.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"
#include "windows/certificates/EditCertificateView.h"

using namespace testsupport;
using CertificatePtr = std::shared_ptr<Certificate>;

namespace {

class EditCertificateViewTest : public testing::Test {
  protected:
    // Views show up among the application's top-level widgets, so a view left from one test would
    // be counted by Views() in the next; each one is deleted here, visible or not.
    void TearDown() override {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<EditCertificateView*>(window) != nullptr) {
                delete window;
            }
        }
    }

    // Opens (or brings up) the view of `cert` in `owner`'s keystore (the
    // fixture's by default); each Save is recorded in `saved`.
    EditCertificateView* Open(const CertificatePtr& cert, QWidget* owner = nullptr) {
        // A null owner stands for the fixture's own widget, so most tests share mOwner while the
        // per-keystore test can pass a second owner.
        owner = owner != nullptr ? owner : &mOwner;
        // The description is copied at the moment of saving, so a later change to the same object
        // cannot alter what the test compares.
        EditCertificateView::Present(owner, cert, [this](const CertificatePtr& edited) {
            saved.push_back(edited);
            savedDescriptions.append(edited->Description());
        });
        // The view is looked up afterwards by owner and thumbprint, which yields the already-open
        // view when Present only brought one forward.
        return EditCertificateView::Find(owner, cert->Thumbprint());
    }

    // Only visible views count, so a view that Save or Cancel has closed but not yet deleted is
    // left out of the tallies.
    static QList<EditCertificateView*> Views() {
        QList<EditCertificateView*> views;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* view = qobject_cast<EditCertificateView*>(window);
                view != nullptr && view->isVisible()) {
                views.append(view);
            }
        }
        return views;
    }

    // These helpers depend on the object names the view gives its widgets; renaming a widget there
    // breaks every test that uses them.
    static QPlainTextEdit* Area(QWidget* view) { return view->findChild<QPlainTextEdit*>("DescriptionArea"); }
    static QPushButton* Save(QWidget* view) { return view->findChild<QPushButton*>("SaveButton"); }
    static QString Field(QWidget* view, const char* name) { return view->findChild<QLabel*>(name)->text(); }

    ChainIsolation mChains;
    // Collects the alerts the view would show; the failing-callback test reads them from messages.
    ScopedFakeServices mServices;
    // Stands for the keystore window that opens views.
    QWidget mOwner;
    std::vector<CertificatePtr> saved;
    QStringList savedDescriptions;
};

// The common name holds tags and an ampersand, so the title, the labels and the label's PlainText
// format together show that it is displayed literally and not as markup.
TEST_F(EditCertificateViewTest, ShowsTheCertificateAsPlainText) {
    // A name that would be markup in a rich-text label.
    const TestIdentity tagged = Issue({.commonName = QStringLiteral("<b>bold</b> & co")});
    CertificatePtr cert = Certificate::FromPEM(tagged.certPem);
    cert->SetDescription(QStringLiteral("kept"));
    EditCertificateView* view = Open(cert);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("<b>bold</b> & co"));
    EXPECT_EQ(Field(view, "CommonNameField"), QStringLiteral("<b>bold</b> & co"));
    EXPECT_EQ(view->findChild<QLabel*>("CommonNameField")->textFormat(), Qt::PlainText);
    // Issued without an issuer, the certificate names itself as issuer, so the issuer field shows
    // the same text.
    EXPECT_EQ(Field(view, "IssuerCommonNameField"), QStringLiteral("<b>bold</b> & co"));
    EXPECT_TRUE(Field(view, "ValidFromField").contains(QLatin1String("24")))
        << Field(view, "ValidFromField").toStdString();
    EXPECT_TRUE(Field(view, "ValidToField").contains(QLatin1String("49")))
        << Field(view, "ValidToField").toStdString();
    EXPECT_EQ(Area(view)->toPlainText(), QStringLiteral("kept"));
    // An untouched stored description is not an edit, so Save starts disabled even though text is
    // present.
    EXPECT_FALSE(Save(view)->isEnabled());
}

TEST_F(EditCertificateViewTest, OneViewPerThumbprintKeepsItsEditsAndCallback) {
    CertificatePtr first = Load(TestPki::Get().ecLeaf);
    EditCertificateView* view = Open(first);
    QTest::keyClicks(Area(view), QStringLiteral("draft"));

    // Another object of the same certificate, with another callback: the open view comes up unchanged.
    bool otherCalled = false;
    // A second Present for the same thumbprint must neither replace the draft nor swap in its
    // callback; otherCalled staying false after Save shows that the first callback was kept.
    EditCertificateView::Present(&mOwner, Load(TestPki::Get().ecLeaf),
                                 [&](const CertificatePtr&) { otherCalled = true; });
    ASSERT_EQ(Views().size(), 1);
    EXPECT_EQ(Area(view)->toPlainText(), QStringLiteral("draft"));
    EXPECT_TRUE(Save(view)->isEnabled());

    // A different certificate of the same name gets its own view.
    const TestIdentity twin = Issue({.commonName = QStringLiteral("ec.dravon.example")});
    // Same common name but a different key and thumbprint: views are keyed by thumbprint, so this
    // one gets a second window.
    Open(Certificate::FromPEM(twin.certPem));
    EXPECT_EQ(Views().size(), 2);

    // Save passes the edit to the first callback, writes "draft" into the object first given, and
    // closes this view, leaving only the twin's.
    Save(view)->click();
    EXPECT_FALSE(otherCalled);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.front()->Thumbprint(), first->Thumbprint());
    EXPECT_EQ(savedDescriptions, QStringList{QStringLiteral("draft")});
    EXPECT_EQ(first->Description(), QStringLiteral("draft"));
    EXPECT_EQ(Views().size(), 1);

    // Closed: the next Present opens a fresh view from the object it is given.
    EditCertificateView* fresh = Open(Load(TestPki::Get().ecLeaf));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Area(fresh)->toPlainText(), QString());
}

// Save follows a comparison with the stored text, not the keys pressed: adding and then deleting
// "x" turns it off again, "web" differs from "Web" because case counts, and clearing the area is a
// real edit that saves an empty description.
TEST_F(EditCertificateViewTest, SaveFollowsWhetherTheTextDiffers) {
    CertificatePtr cert = Load(TestPki::Get().ecLeaf);
    cert->SetDescription(QStringLiteral("Web"));
    EditCertificateView* view = Open(cert);
    QPlainTextEdit* area = Area(view);
    area->setFocus();
    QTest::keyClick(area, Qt::Key_End);
    QTest::keyClicks(area, QStringLiteral("x"));
    EXPECT_TRUE(Save(view)->isEnabled());
    QTest::keyClick(area, Qt::Key_Backspace);
    EXPECT_FALSE(Save(view)->isEnabled());
    area->setPlainText(QStringLiteral("web"));
    EXPECT_TRUE(Save(view)->isEnabled());
    area->clear();
    EXPECT_TRUE(Save(view)->isEnabled());

    Save(view)->click();
    EXPECT_EQ(savedDescriptions, QStringList{QString()});
    EXPECT_TRUE(Views().isEmpty());
}

// With limit L, typing L-2 letters "a" and then "bcde" leaves room for two more characters, so
// "bc" goes in and "de" is dropped, and the text ends in "abc".
TEST_F(EditCertificateViewTest, DescriptionTakesNoMoreThanItsLimit) {
    EditCertificateView* view = Open(Load(TestPki::Get().ecLeaf));
    QPlainTextEdit* area = Area(view);
    area->setFocus();
    QTest::keyClicks(area, QString(EditCertificateView::kDescriptionLimit - 2, QLatin1Char('a')));
    QTest::keyClicks(area, QStringLiteral("bcde"));
    EXPECT_EQ(area->toPlainText().size(), EditCertificateView::kDescriptionLimit);
    EXPECT_TRUE(area->toPlainText().endsWith(QLatin1String("abc")));

    // A paste in the middle is cut where it goes in; the text after it stays.
    area->moveCursor(QTextCursor::Start);
    // Deleting the first three letters frees three places, so the paste keeps only "XYZ" at the
    // cursor, and the rest of the letters "a" and the final "abc" stay as they were.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(area, Qt::Key_Delete);
    }
    QApplication::clipboard()->setText(QStringLiteral("XYZW"));
    area->paste();
    EXPECT_EQ(area->toPlainText().size(), EditCertificateView::kDescriptionLimit);
    EXPECT_TRUE(area->toPlainText().startsWith(QLatin1String("XYZa")));
    EXPECT_TRUE(area->toPlainText().endsWith(QLatin1String("abc")));
}

// Every way out but Save leaves the certificate as it was: the view has no
// close box of its own, so the window manager's close is its Cancel.
struct EndingCase {
    // Also names each instantiated test, through the name generator below.
    const char* name;
    std::function<void(EditCertificateView* view)> end;
};

using testsupport::PrintTo;

class EditCertificateViewEnding : public EditCertificateViewTest,
                                  public testing::WithParamInterface<EndingCase> {};

// After a real change, each ending must record no save, keep "before" in the shared object and
// leave no visible view.
TEST_P(EditCertificateViewEnding, LeavesTheCertificateAlone) {
    CertificatePtr cert = Load(TestPki::Get().ecLeaf);
    cert->SetDescription(QStringLiteral("before"));
    EditCertificateView* view = Open(cert);
    // Asks the window manager for no buttons of its own.
    EXPECT_TRUE(view->windowFlags().testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(view->windowFlags() &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint));
    QTest::keyClicks(Area(view), QStringLiteral("changed"));
    GetParam().end(view);
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(cert->Description(), QStringLiteral("before"));
    EXPECT_TRUE(Views().isEmpty());
}

// Three endings are covered: the Cancel button, Escape pressed in the text area, and close()
// standing for the window manager's close.
INSTANTIATE_TEST_SUITE_P(
    Endings, EditCertificateViewEnding,
    testing::Values(EndingCase{"CancelButton",
                               [](EditCertificateView* view) {
                                   view->findChild<QPushButton*>("CancelButton")->click();
                               }},
                    EndingCase{"Escape",
                               [](EditCertificateView* view) {
                                   QTest::keyClick(view->findChild<QPlainTextEdit*>("DescriptionArea"),
                                                   Qt::Key_Escape);
                               }},
                    EndingCase{"WindowManagerClose", [](EditCertificateView* view) { view->close(); }}),
    [](const testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// The callback receives an edited copy: it is offered "stored note" while cert still holds
// "stored" after the throw, so the shared object changes only when the callback returns. The
// exception's text becomes the alert, and the view stays open with the draft and Save enabled so
// the user can try again.
TEST_F(EditCertificateViewTest, ACallbackThatFailsKeepsTheViewOpenAndTheCertificateUnchanged) {
    CertificatePtr cert = Load(TestPki::Get().ecLeaf);
    cert->SetDescription(QStringLiteral("stored"));
    QStringList offered;
    EditCertificateView::Present(&mOwner, cert, [&](const CertificatePtr& edited) {
        offered.append(edited->Description());
        throw std::runtime_error("disk full");
    });
    EditCertificateView* view = EditCertificateView::Find(&mOwner, cert->Thumbprint());
    Area(view)->moveCursor(QTextCursor::End);
    QTest::keyClicks(Area(view), QStringLiteral(" note"));
    Save(view)->click();
    EXPECT_EQ(offered, QStringList{QStringLiteral("stored note")});
    EXPECT_EQ(mServices->messages, QStringList{QStringLiteral("disk full")});
    // The object the lists share still holds what the keystore holds.
    EXPECT_EQ(cert->Description(), QStringLiteral("stored"));
    EXPECT_EQ(Views().size(), 1);
    EXPECT_EQ(Area(view)->toPlainText(), QStringLiteral("stored note"));
    EXPECT_TRUE(Save(view)->isEnabled());
}

TEST_F(EditCertificateViewTest, TheFirstKeysGoIntoTheDescription) {
    EditCertificateView* view = Open(Load(TestPki::Get().ecLeaf));
    // The view must be the active window for its initial focus to apply; that focus has to be the
    // description area.
    QApplication::setActiveWindow(view);
    ASSERT_EQ(QApplication::focusWidget(), Area(view));
    // A space on a focused button would press it.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("a b"));
    EXPECT_EQ(Area(view)->toPlainText(), QStringLiteral("a b"));
    EXPECT_EQ(Views().size(), 1);
    EXPECT_TRUE(Save(view)->isEnabled());
}

// Stored elsewhere, a description can be longer than the user may type: it is
// shown whole, unchanged is not an edit, and an edit never lengthens it.
TEST_F(EditCertificateViewTest, ALongStoredDescriptionIsShownAndSavedWhole) {
    // The stored description is L+100 characters and ends in "!", so the checks can tell whether
    // its last character was kept, replaced or added to.
    const int stored = EditCertificateView::kDescriptionLimit + 100;
    const QString description = QString(stored - 1, QLatin1Char('d')) + QLatin1Char('!');
    CertificatePtr cert = Load(TestPki::Get().ecLeaf);
    cert->SetDescription(description);
    EditCertificateView* view = Open(cert);
    QPlainTextEdit* area = Area(view);
    EXPECT_EQ(area->toPlainText(), description);
    EXPECT_FALSE(Save(view)->isEnabled());

    area->moveCursor(QTextCursor::End);
    // The text is already over the limit, so the typed "x" is refused. Backspace then brings it to
    // L+99, and of "?x" only "?" fits back in, so an edit can restore the stored length but never
    // exceed it.
    QTest::keyClicks(area, QStringLiteral("x"));
    EXPECT_EQ(area->toPlainText(), description);
    QTest::keyClick(area, Qt::Key_Backspace);
    QTest::keyClicks(area, QStringLiteral("?x"));
    Save(view)->click();
    EXPECT_EQ(savedDescriptions, QStringList{QString(stored - 1, QLatin1Char('d')) + QLatin1Char('?')});
}

// A certificate is viewed once per keystore: the same certificate in another
// keystore's window has its own view, whose Save goes to that keystore, and a
// keystore's views close with its window.
TEST_F(EditCertificateViewTest, OneViewPerKeystoreWindowClosingWithIt) {
    // This widget plays a second keystore window; the same certificate opened under it gets its
    // own view and callback, so saving there reaches only otherSaved.
    auto other = std::make_unique<QWidget>();
    EditCertificateView* here = Open(Load(TestPki::Get().ecLeaf));
    QStringList otherSaved;
    EditCertificateView::Present(other.get(), Load(TestPki::Get().ecLeaf), [&](const CertificatePtr& edited) {
        otherSaved.append(edited->Description());
    });
    EditCertificateView* there =
        EditCertificateView::Find(other.get(), Load(TestPki::Get().ecLeaf)->Thumbprint());
    ASSERT_NE(there, nullptr);
    EXPECT_NE(there, here);
    EXPECT_EQ(Views().size(), 2);

    QTest::keyClicks(Area(there), QStringLiteral("other"));
    Save(there)->click();
    EXPECT_EQ(otherSaved, QStringList{QStringLiteral("other")});
    EXPECT_TRUE(saved.empty());

    // Reopening under the second owner gives a fresh view. Destroying that owner removes it
    // without a save, while the fixture's view with its unsaved "unsaved" draft stays open.
    Open(Load(TestPki::Get().ecLeaf), other.get());
    QTest::keyClicks(Area(here), QStringLiteral("unsaved"));
    other.reset();
    EXPECT_EQ(Views(), QList<EditCertificateView*>{here});
    EXPECT_EQ(otherSaved.size(), 1);
}

}  // namespace
