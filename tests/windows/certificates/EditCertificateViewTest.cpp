#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "model/Certificate.h"
#include "support/ChainIsolation.h"
#include "support/FakeServices.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"
#include "windows/certificates/EditCertificateView.h"

using namespace testsupport;
using CertificatePtr = std::shared_ptr<Certificate>;

namespace {

class EditCertificateViewTest : public testing::Test {
  protected:
    void TearDown() override {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<EditCertificateView*>(window) != nullptr) {
                delete window;
            }
        }
    }

    static CertificatePtr Load(const TestIdentity& identity) {
        return Certificate::FromPEM(identity.certPem);
    }

    // Opens (or brings up) the view of `cert`; each Save is recorded in `saved`.
    EditCertificateView* Open(const CertificatePtr& cert) {
        EditCertificateView::Present(cert, [this](const CertificatePtr& edited) {
            saved.push_back(edited);
            savedDescriptions.append(edited->Description());
        });
        return EditCertificateView::Find(cert->Thumbprint());
    }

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

    static QPlainTextEdit* Area(QWidget* view) { return view->findChild<QPlainTextEdit*>("DescriptionArea"); }
    static QPushButton* Save(QWidget* view) { return view->findChild<QPushButton*>("SaveButton"); }
    static QString Field(QWidget* view, const char* name) { return view->findChild<QLabel*>(name)->text(); }

    ChainIsolation mChains;
    ScopedFakeServices mServices;
    std::vector<CertificatePtr> saved;
    QStringList savedDescriptions;
};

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
    EXPECT_EQ(Field(view, "IssuerCommonNameField"), QStringLiteral("<b>bold</b> & co"));
    EXPECT_TRUE(Field(view, "ValidFromField").contains(QLatin1String("24")))
        << Field(view, "ValidFromField").toStdString();
    EXPECT_TRUE(Field(view, "ValidToField").contains(QLatin1String("49")))
        << Field(view, "ValidToField").toStdString();
    EXPECT_EQ(Area(view)->toPlainText(), QStringLiteral("kept"));
    EXPECT_FALSE(Save(view)->isEnabled());
}

TEST_F(EditCertificateViewTest, OneViewPerThumbprintKeepsItsEditsAndCallback) {
    CertificatePtr first = Load(TestPki::Get().ecLeaf);
    EditCertificateView* view = Open(first);
    QTest::keyClicks(Area(view), QStringLiteral("draft"));

    // Another object of the same certificate, with another callback: the open view comes up unchanged.
    bool otherCalled = false;
    EditCertificateView::Present(Load(TestPki::Get().ecLeaf),
                                 [&](const CertificatePtr&) { otherCalled = true; });
    ASSERT_EQ(Views().size(), 1);
    EXPECT_EQ(Area(view)->toPlainText(), QStringLiteral("draft"));
    EXPECT_TRUE(Save(view)->isEnabled());

    // A different certificate of the same name gets its own view.
    const TestIdentity twin = Issue({.commonName = QStringLiteral("ec.dravon.example")});
    Open(Certificate::FromPEM(twin.certPem));
    EXPECT_EQ(Views().size(), 2);

    Save(view)->click();
    EXPECT_FALSE(otherCalled);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.front(), first);
    EXPECT_EQ(first->Description(), QStringLiteral("draft"));
    EXPECT_EQ(Views().size(), 1);

    // Closed: the next Present opens a fresh view from the object it is given.
    EditCertificateView* fresh = Open(Load(TestPki::Get().ecLeaf));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Area(fresh)->toPlainText(), QString());
}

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
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(area, Qt::Key_Delete);
    }
    QApplication::clipboard()->setText(QStringLiteral("XYZW"));
    area->paste();
    EXPECT_EQ(area->toPlainText().size(), EditCertificateView::kDescriptionLimit);
    EXPECT_TRUE(area->toPlainText().startsWith(QLatin1String("XYZa")));
    EXPECT_TRUE(area->toPlainText().endsWith(QLatin1String("abc")));
}

TEST_F(EditCertificateViewTest, CancelLeavesTheCertificateAlone) {
    CertificatePtr cert = Load(TestPki::Get().ecLeaf);
    cert->SetDescription(QStringLiteral("before"));
    EditCertificateView* view = Open(cert);
    QTest::keyClicks(Area(view), QStringLiteral("changed"));
    view->findChild<QPushButton*>("CancelButton")->click();
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(cert->Description(), QStringLiteral("before"));
    EXPECT_TRUE(Views().isEmpty());
}

TEST_F(EditCertificateViewTest, ACallbackThatFailsKeepsTheViewOpen) {
    CertificatePtr cert = Load(TestPki::Get().ecLeaf);
    int calls = 0;
    EditCertificateView::Present(cert, [&](const CertificatePtr&) {
        ++calls;
        throw std::runtime_error("disk full");
    });
    EditCertificateView* view = EditCertificateView::Find(cert->Thumbprint());
    QTest::keyClicks(Area(view), QStringLiteral("note"));
    Save(view)->click();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(mServices->messages, QStringList{QStringLiteral("disk full")});
    EXPECT_EQ(Views().size(), 1);
    EXPECT_TRUE(Save(view)->isEnabled());
}

}  // namespace
