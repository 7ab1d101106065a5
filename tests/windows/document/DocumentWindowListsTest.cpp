/*
 * Checks what the document window's certificate and key lists show. It covers the rows for the
 * selected folder, how the search text filters both lists, how selection and scroll position
 * survive a refresh, and the limit of a hundred rows per list. The fixture fills mDoc in SetUp
 * before any test opens a window on it with Open. Tests read the lists through Rows, which gives
 * every column joined by '|', or through Names, which gives the first column only. The search
 * cases are SearchCase values whose text is a function of the fixture, so a thumbprint known only
 * after SetUp can be typed as a search.
 */
#include <QClipboard>
#include <QTemporaryDir>

#include "WindowFixture.h"
#include "support/QtPrinters.h"

namespace {

using testsupport::Issue;
using testsupport::IssueOptions;
using testsupport::TestIdentity;

// Noon UTC of a day, so that the local date is that day wherever the test runs.
qint64 Noon(int year, int month, int day) {
    return QDateTime(QDate(year, month, day), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
}

// The issuer is always the shared test root, so the issuer column shows the root's name rather
// than the certificate's own, unlike gamma. The key handle defaults to an empty one and is passed
// on to Issue as is.
TestIdentity IssueByRoot(const QString& commonName, qint64 notAfter, testsupport::KeyHandle key = {}) {
    IssueOptions options;
    options.commonName = commonName;
    options.issuer = &testsupport::TestPki::Get().root;
    options.notAfter = notAfter;
    options.key = std::move(key);
    return Issue(options);
}

// Certificates that expire in a known order, their keys, and folders:
//   beta.example   2029-03-01, RSA key "Web server key", in Work/Servers (the key too)
//   alpha.example  2030-06-15, EC key "API key", in Work
//   gamma.example  2031-01-01, self-signed, no stored key
// and an EC P-384 key "Spare key" without certificates.
class DocumentWindowListsTest : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        mApiKey = testsupport::NewEcKey();
        mAlpha = IssueByRoot(QStringLiteral("alpha.example"), Noon(2030, 6, 15), mApiKey);
        mBeta = IssueByRoot(QStringLiteral("beta.example"), Noon(2029, 3, 1), Pki().rsaLeaf.key);
        // No issuer is set here, so the issuer column of gamma's row shows its own common name, as
        // the first test expects.
        IssueOptions gamma;
        gamma.commonName = QStringLiteral("gamma.example");
        gamma.notAfter = Noon(2031, 1, 1);
        mGamma = Issue(gamma);

        mDoc = std::make_shared<Document>();
        CertificatePtr alpha = Load(mAlpha);
        // The markup is stored as plain text, and the first test expects the row to show it
        // literally as "first <i>one</i>".
        alpha->SetDescription(QStringLiteral("first <i>one</i>"));
        mDoc->SaveCertificate(alpha);
        mDoc->AddToFolder(alpha, QStringLiteral("Work"));
        CertificatePtr beta = Load(mBeta);
        mDoc->SaveCertificate(beta);
        mDoc->AddToFolder(beta, QStringLiteral("Work/Servers"));
        // gamma is put in no folder, so it shows only while the root path is selected.
        mDoc->SaveCertificate(Load(mGamma));

        mApi = KeyPair::FromPEM(testsupport::KeyToPkcs8Pem(mApiKey.get()), QString());
        mApi->SetLabel(QStringLiteral("API key"));
        mApi->SetDescription(QStringLiteral("for the API"));
        mDoc->SaveKey(mApi);
        KeyPairPtr web = KeyOf(Pki().rsaLeaf, QStringLiteral("Web server key"));
        mDoc->SaveKey(web);
        mDoc->AddToFolder(web, QStringLiteral("Work/Servers"));
        // No certificate uses this P-384 key, so its row shows a count of 0 and a size of 384.
        KeyPairPtr spare =
            KeyPair::FromPEM(testsupport::KeyToPkcs8Pem(testsupport::NewEcKey("P-384").get()), {});
        spare->SetLabel(QStringLiteral("Spare key"));
        mDoc->SaveKey(spare);
    }

    // The field is cleared first so that each call replaces the search instead of appending to it.
    // keyClicks sends each character as a key event, so the window reacts as it does to typing.
    void Type(DocumentWindow* window, const QString& text) {
        Search(window)->clear();
        QTest::keyClicks(Search(window), text);
    }

    // The key handle is kept because alpha's certificate and mApi's PEM are both built from it.
    // mApi is kept for its thumbprint.
    testsupport::KeyHandle mApiKey;
    TestIdentity mAlpha;
    TestIdentity mBeta;
    TestIdentity mGamma;
    KeyPairPtr mApi;
    std::shared_ptr<Document> mDoc;
};

// Certificate rows are ordered by expiry (3/1/29, 6/15/30, 1/1/31), and key rows by label. A
// certificate row holds name|description|issuer|expiry, and a key row holds
// label|description|certificate count|algorithm|bits. The empty path is the root.
TEST_F(DocumentWindowListsTest, ShowTheItemsOfTheSelectedFolderAndItsSubfolders) {
    DocumentWindow* window = Open(mDoc);

    EXPECT_EQ(window->CurrentPath(), QString());
    EXPECT_EQ(Control<QStackedWidget>(window, "PagePanel1")->currentIndex(), 1);
    EXPECT_EQ(Rows(CertificatesList(window)),
              QStringList({"beta.example||Dravon Test Root CA|3/1/29",
                           "alpha.example|first <i>one</i>|Dravon Test Root CA|6/15/30",
                           "gamma.example||gamma.example|1/1/31"}));
    EXPECT_EQ(Rows(KeysList(window)), QStringList({"API key|for the API|1|ECC|256", "Spare key||0|ECC|384",
                                                   "Web server key||1|RSA|2048"}));

    // Selecting Work also shows the items of Work/Servers, so beta is listed and still sorts
    // before alpha.
    SelectFolder(window, QStringLiteral("Work"));
    EXPECT_EQ(window->CurrentPath(), QStringLiteral("Work"));
    EXPECT_EQ(Names(CertificatesList(window)), QStringList({"beta.example", "alpha.example"}));
    // The count of a key's certificates covers the whole keystore.
    EXPECT_EQ(Rows(KeysList(window)), QStringList{"Web server key||1|RSA|2048"});

    // The Servers row is selected only after its parent row is expanded.
    FolderRow(window, QStringLiteral("Work"))->setExpanded(true);
    SelectFolder(window, QStringLiteral("Work/Servers"));
    EXPECT_EQ(Names(CertificatesList(window)), QStringList{"beta.example"});
    EXPECT_EQ(Names(KeysList(window)), QStringList{"Web server key"});

    // Each row carries its item.
    const auto cert = CertificatesList(window)->RowTagAt(0).value<CertificatePtr>();
    ASSERT_TRUE(cert);
    EXPECT_EQ(cert->CommonName(), QStringLiteral("beta.example"));
    const auto key = KeysList(window)->RowTagAt(0).value<KeyPairPtr>();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->Label(), QStringLiteral("Web server key"));
}

// certificates and keys are the names expected in list order. text takes the fixture so that it
// can read values made in SetUp.
struct SearchCase {
    const char* name;
    std::function<QString(const DocumentWindowListsTest&)> text;
    QStringList certificates;
    QStringList keys;
};

using testsupport::PrintTo;

// Adds thumbprint getters that the SearchCase lambdas reach by casting the fixture they are given
// down to this class.
class DocumentWindowSearch : public DocumentWindowListsTest, public testing::WithParamInterface<SearchCase> {
  public:
    QString ApiKeyThumbprint() const { return mApi->Thumbprint(); }
    QString BetaThumbprint() const { return Certificate::FromPEM(mBeta.certPem)->Thumbprint(); }
};

TEST_P(DocumentWindowSearch, FiltersBothLists) {
    DocumentWindow* window = Open(mDoc);
    Type(window, GetParam().text(*this));

    EXPECT_EQ(Names(CertificatesList(window)), GetParam().certificates);
    EXPECT_EQ(Names(KeysList(window)), GetParam().keys);
}

// The expected lists follow the fixture's data. "key" is in all three labels and no common name.
// The space appears only in key labels. "first" appears only in alpha's description, so nothing
// matches it. The API key's thumbprint also finds alpha, whose certificate uses that key. beta's
// thumbprint finds no key, because the Web server key's match is not by certificate.
INSTANTIATE_TEST_SUITE_P(
    Texts, DocumentWindowSearch,
    testing::Values(
        SearchCase{"CommonName", [](auto&) { return QStringLiteral("alpha"); }, {"alpha.example"}, {}},
        SearchCase{"PartOfEveryCommonName",
                   [](auto&) { return QStringLiteral(".example"); },
                   {"beta.example", "alpha.example", "gamma.example"},
                   {}},
        SearchCase{"KeyLabels",
                   [](auto&) { return QStringLiteral("key"); },
                   {},
                   {"API key", "Spare key", "Web server key"}},
        SearchCase{"KeyDescription", [](auto&) { return QStringLiteral("the API"); }, {}, {"API key"}},
        SearchCase{
            "CertificateDescriptionIsNotSearched", [](auto&) { return QStringLiteral("first"); }, {}, {}},
        SearchCase{"BlanksAreText",
                   [](auto&) { return QStringLiteral(" "); },
                   {},
                   {"API key", "Spare key", "Web server key"}},
        SearchCase{
            "KeyThumbprint",
            [](auto& test) { return static_cast<const DocumentWindowSearch&>(test).ApiKeyThumbprint(); },
            {"alpha.example"},
            {"API key"}},
        SearchCase{"CertificateThumbprint",
                   [](auto& test) { return static_cast<const DocumentWindowSearch&>(test).BetaThumbprint(); },
                   {"beta.example"},
                   {}}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// A pasted search far longer than the 32,767 characters at which a plain text
// field cuts its text: wildcards, then the text that decides what matches. Cut
// short, it would be wildcards alone and list every item.
class DocumentWindowLongPastedSearch : public DocumentWindowListsTest,
                                       public testing::WithParamInterface<SearchCase> {};

// 49,999 '%' characters come before the deciding text, and the whole string arrives by a Ctrl+V
// paste from the clipboard. The length check shows the field kept every character instead of
// stopping at 32,767.
TEST_P(DocumentWindowLongPastedSearch, IsKeptWholeAndFiltersBothLists) {
    DocumentWindow* window = Open(mDoc);
    const QString text = QString(49'999, QLatin1Char('%')) + GetParam().text(*this);
    QApplication::clipboard()->setText(text);
    Search(window)->setFocus();
    QTest::keyClick(Search(window), Qt::Key_V, Qt::ControlModifier);

    EXPECT_EQ(Search(window)->text().size(), text.size());
    EXPECT_EQ(Names(CertificatesList(window)), GetParam().certificates);
    EXPECT_EQ(Names(KeysList(window)), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DocumentWindowLongPastedSearch,
    testing::Values(
        SearchCase{"NothingHoldsIt", [](auto&) { return QStringLiteral("z"); }, {}, {}},
        SearchCase{"CommonName", [](auto&) { return QStringLiteral("alpha"); }, {"alpha.example"}, {}},
        SearchCase{"KeyLabel", [](auto&) { return QStringLiteral("server"); }, {}, {"Web server key"}}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// "e" matches all three certificates and all three keys. Choosing Work then narrows the lists to
// beta, alpha and the Web server key with the search still in force. "gamma" then finds nothing,
// because gamma lies outside Work. Clearing the search shows Work's two certificates again, so the
// folder stayed selected.
TEST_F(DocumentWindowListsTest, TheSearchAppliesWithinTheSelectedFolderAndToEveryLaterRefresh) {
    DocumentWindow* window = Open(mDoc);
    Type(window, QStringLiteral("e"));
    EXPECT_EQ(Names(CertificatesList(window)),
              QStringList({"beta.example", "alpha.example", "gamma.example"}));
    EXPECT_EQ(Names(KeysList(window)).size(), 3);

    SelectFolder(window, QStringLiteral("Work"));
    EXPECT_EQ(Names(CertificatesList(window)), QStringList({"beta.example", "alpha.example"}));
    EXPECT_EQ(Names(KeysList(window)), QStringList{"Web server key"});

    Type(window, QStringLiteral("gamma"));
    EXPECT_TRUE(Names(CertificatesList(window)).isEmpty());
    Search(window)->clear();
    EXPECT_EQ(Names(CertificatesList(window)).size(), 2);
}

// Selection is kept by item, not by row number. early.example expires in 2026 and so takes row 0,
// moving alpha from row 1 to 2 and gamma from row 2 to 3. The key list does not change, so the Web
// server key stays at row 2.
TEST_F(DocumentWindowListsTest, SelectionFollowsItsItemsAcrossARefresh) {
    DocumentWindow* window = Open(mDoc);
    BaseListbox* certificates = CertificatesList(window);
    certificates->SetSelected(1, true);      // alpha
    certificates->SetSelected(2, true);      // gamma
    KeysList(window)->SetSelected(2, true);  // Web server key

    // A certificate that sorts first moves every row down by one.
    mDoc->SaveCertificate(Load(IssueByRoot(QStringLiteral("early.example"), Noon(2026, 1, 1))));
    window->UpdateLists();

    EXPECT_EQ(Names(certificates).constFirst(), QStringLiteral("early.example"));
    QStringList selected;
    for (int row = 0; row <= certificates->LastRowIndex(); ++row) {
        if (certificates->Selected(row)) {
            selected.append(certificates->RowAt(row)->text(0));
        }
    }
    EXPECT_EQ(selected, QStringList({"alpha.example", "gamma.example"}));
    EXPECT_EQ(KeysList(window)->SelectedRowCount(), 1);
    EXPECT_TRUE(KeysList(window)->Selected(2));

    // An item that no longer matches is gone, and nothing takes its place.
    Type(window, QStringLiteral("gamma"));
    EXPECT_EQ(Names(certificates), QStringList{"gamma.example"});
    EXPECT_TRUE(certificates->Selected(0));
    EXPECT_EQ(KeysList(window)->SelectedRowCount(), 0);
    Search(window)->clear();
    EXPECT_EQ(certificates->SelectedRowCount(), 1);
}

TEST_F(DocumentWindowListsTest, OpeningAKeystoreFileShowsItsItems) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Work.drvn"));
    // The empty password saves the file without encryption, so it opens without a password
    // question.
    mDoc->SaveTo(file, QString());

    mDocuments.OpenDocument(file);

    ASSERT_EQ(mDocuments.Windows().size(), 1);
    DocumentWindow* window = mDocuments.Windows().constFirst();
    EXPECT_EQ(Names(CertificatesList(window)).size(), 3);
    EXPECT_EQ(Names(KeysList(window)).size(), 3);
    // The folder rows are the root, a title row and Work, with no separate row for Work/Servers.
    EXPECT_EQ(FolderRows(window), QStringList({"", "#internal-title-folders", "Work"}));
}

// 101 certificates of one key, expiring a day apart, and 100 more keys.
class DocumentWindowLongListsTest : public WindowFixture {
  protected:
    // All 101 certificates, host000 to host100, share one key, and their expiry dates step by
    // 86,400 seconds, one day each. The 3-digit zero padding makes text order match number order.
    // The label "aaa shared" sorts that key before "key 001" to "key 100".
    void SetUp() override {
        WindowFixture::SetUp();
        mDoc = std::make_shared<Document>();
        const testsupport::KeyHandle shared = testsupport::NewEcKey();
        for (int i = 0; i <= 100; ++i) {
            mDoc->SaveCertificate(
                Load(IssueByRoot(QStringLiteral("host%1.example").arg(i, 3, 10, QLatin1Char('0')),
                                 Noon(2030, 1, 1) + i * 86400, shared)));
        }
        KeyPairPtr sharedKey = KeyPair::FromPEM(testsupport::KeyToPkcs8Pem(shared.get()), QString());
        sharedKey->SetLabel(QStringLiteral("aaa shared"));
        mDoc->SaveKey(sharedKey);
        for (int i = 1; i <= 100; ++i) {
            KeyPairPtr key =
                KeyPair::FromPEM(testsupport::KeyToPkcs8Pem(testsupport::NewEcKey().get()), QString());
            key->SetLabel(QStringLiteral("key %1").arg(i, 3, 10, QLatin1Char('0')));
            mDoc->SaveKey(key);
        }
    }

    std::shared_ptr<Document> mDoc;
};

// Each list holds 101 items, and only the first 100 in order are shown: host100 and "key 100" fall
// off the end. 101 certificates use the shared key, yet its count is 100.
TEST_F(DocumentWindowLongListsTest, EachListShowsTheFirstHundredRowsOfItsOrder) {
    DocumentWindow* window = Open(mDoc);

    const QStringList certificates = Names(CertificatesList(window));
    ASSERT_EQ(certificates.size(), 100);
    EXPECT_EQ(certificates.constFirst(), QStringLiteral("host000.example"));
    EXPECT_EQ(certificates.constLast(), QStringLiteral("host099.example"));
    const QStringList keys = Rows(KeysList(window));
    ASSERT_EQ(keys.size(), 100);
    // The count is that of a list of at most a hundred.
    EXPECT_EQ(keys.constFirst(), QStringLiteral("aaa shared||100|ECC|256"));
    EXPECT_EQ(keys.constLast(), QStringLiteral("key 099||0|ECC|256"));
}

// Row 45 lies within the scrolled region. The test checks that UpdateLists restores both scroll
// offsets and that one row is still selected.
TEST_F(DocumentWindowLongListsTest, TheScrollPositionSurvivesARefresh) {
    DocumentWindow* window = Open(mDoc);
    BaseListbox* certificates = CertificatesList(window);
    BaseListbox* keys = KeysList(window);
    certificates->SetScrollPosition(40);
    keys->SetScrollPosition(70);
    certificates->SetSelected(45, true);
    ASSERT_EQ(certificates->ScrollPosition(), 40);
    ASSERT_EQ(keys->ScrollPosition(), 70);

    window->UpdateLists();

    EXPECT_EQ(certificates->ScrollPosition(), 40);
    EXPECT_EQ(keys->ScrollPosition(), 70);
    EXPECT_TRUE(certificates->Selected(45));
    EXPECT_EQ(certificates->SelectedRowCount(), 1);
}

}  // namespace
