/*
 * Tests the document's list and lookup queries for certificates, keys and signing requests,
 * working through the fixture's `mDocument`, its direct SQL access through `Database()` and its
 * statement list from `Trace()`. Each test stores rows either through the document's save and
 * folder calls or with hand-written SQL, which can reach row states the normal calls would not
 * make. It then checks what the list calls, the single-item lookups, `CountCertificatesOfKeys` and
 * the `listsearch` helpers return. Several tests count traced statements to pin how many queries
 * one call issues, and a parameterised suite feeds pattern texts to the keys search.
 */
#include <gmock/gmock.h>
#include <QCryptographicHash>
#include <algorithm>

#include "document/DocumentFixture.h"
#include "document/ListSearches.h"
#include "model/MutableSigningRequestTemplate.h"
#include "model/SigningRequest.h"
#include "platform/crypto/DecodedCertificates.h"
#include "support/Queries.h"

using testing::ElementsAre;
using testing::IsEmpty;
using Op = QueryMatch::Operators;

namespace {

using testsupport::CommonNames;
using testsupport::Labels;
using testsupport::Match;

// Adds helpers that save certificates and keys through the document, plus a far-future expiry so
// issued certificates stay valid and sort predictably by expiry.
class DocumentQueriesTest : public DocumentFixture {
  protected:
    // Certificates with their own validity periods, each saved on its own.
    CertificatePtr Issue(const char* name, qint64 notAfter, const QStringList& dns = {}) {
        testsupport::IssueOptions options;
        options.commonName = QString::fromUtf8(name);
        options.notAfter = notAfter;
        options.dnsNames = dns;
        // `EXPECT_TRUE` is used rather than `ASSERT_TRUE` because the `ASSERT` macros only compile
        // in functions returning void. A failed parse is recorded but does not stop the helper.
        auto cert = Certificate::FromPEM(testsupport::Issue(options).certPem);
        EXPECT_TRUE(cert);
        mDocument.SaveCertificate(cert);
        return cert;
    }

    // Lists one folder, or the whole document for an empty folder, sorted by `expires` ascending
    // with room for 100 rows. Callers that pass a null clause get no extra condition.
    std::vector<CertificatePtr> Certificates(const QString& folder, const QueryClausePtr& clause = nullptr) {
        return mDocument.GetCertificates(folder, clause, QStringLiteral("expires"), true, 100, 0);
    }

    KeyPairPtr StoreKey(const char* label, const char* description = "") {
        // A fresh P-256 key each call, so every stored key has its own UUID and thumbprint.
        auto key = KeyPair::GenerateECC(KeyPair::Curves::Secp256r1);
        key->SetLabel(QString::fromUtf8(label));
        key->SetDescription(QString::fromUtf8(description));
        mDocument.SaveKey(key);
        return key;
    }

    // Seconds in a 365-day year: 31,536,000.
    static constexpr qint64 kYear = 365LL * 24 * 3600;
    // Set once per fixture, ten years ahead. Certificates issued at `mFuture`, `mFuture + 1`,
    // `mFuture + 2` are valid and list in that order when sorted by expiry.
    const qint64 mFuture = QDateTime::currentSecsSinceEpoch() + 10 * kYear;
};

// Every list and lookup is one statement, whatever folder, condition, order and
// page it asks for; what it finds is what those ask for.
TEST_F(DocumentQueriesTest, EachListAndLookupIsOneStatement) {
    auto wanted = Issue("wanted", mFuture);
    auto otherKey = Issue("other key", mFuture + 1);
    Issue("outside", mFuture + 2);  // the wanted key, in no folder
    // `wanted` sits only in a subfolder of `Roots`, so finding it through `Roots` also tests that
    // subfolders are included.
    mDocument.AddToFolder(wanted, QStringLiteral("Roots/Sub"));
    mDocument.AddToFolder(otherKey, QStringLiteral("Roots"));
    // Gives every certificate `wanted`'s key thumbprint. The next statement then moves `otherKey`
    // away, leaving `wanted` as the only match inside `Roots`; "outside" still matches but is in
    // no folder.
    Database().ExecuteSQL(QStringLiteral("UPDATE certificates SET key_thumbprint = ?1;"),
                          {wanted->KeyThumbprint()});
    Database().ExecuteSQL(
        QStringLiteral("UPDATE certificates SET key_thumbprint = 'other' WHERE thumbprint = ?1;"),
        {otherKey->Thumbprint()});
    // Saved out of label order, so a label sort has something to do. Only `b` and `c` go into
    // folder `F`.
    auto b = StoreKey("b");
    StoreKey("a");
    auto c = StoreKey("c");
    mDocument.AddToFolder(b, QStringLiteral("F"));
    mDocument.AddToFolder(c, QStringLiteral("F"));
    // Eight requests created one day (86,400 s) apart. Days 0 to 6 go into `R/x`; `request-7`
    // stays in no folder, so only a lookup by UUID can reach it.
    for (int day = 0; day < 8; ++day) {
        const QString uuid = QStringLiteral("request-%1").arg(day);
        Database().ExecuteSQL(
            QStringLiteral("INSERT INTO signing_requests (request_uuid, created, pem) VALUES (?1, ?2, '');"),
            {uuid, 1700000000.0 + day * 86400.0});
        if (day < 7) {
            mDocument.AddToFolder(mDocument.GetSigningRequest(uuid), QStringLiteral("R/x"));
        }
    }

    QStringList& trace = Trace();
    // Returns how many trace entries appeared since the previous call. `counted` starts at zero,
    // so the first call counts everything `Trace()` holds at that point.
    auto statements = [&trace, counted = qsizetype(0)]() mutable {
        const qsizetype run = trace.size() - counted;
        counted = trace.size();
        return run;
    };
    // Folder filter, key condition, sort and page all go into this one call, and only `wanted`
    // passes both the folder and the condition.
    EXPECT_THAT(CommonNames(mDocument.GetCertificates(
                    QStringLiteral("Roots"), Match("key_thumbprint", Op::Equals, wanted->KeyThumbprint()),
                    QStringLiteral("expires"), true, 100, 0)),
                ElementsAre("wanted"));
    EXPECT_EQ(statements(), 1);
    // An empty folder and a null clause list every key; the label sort gives a, b, c regardless of
    // save order.
    EXPECT_THAT(Labels(mDocument.GetKeys(QString(), nullptr, QStringLiteral("label"), true, 100, 0)),
                ElementsAre("a", "b", "c"));
    EXPECT_EQ(statements(), 1);
    // A clause without a condition adds none.
    EXPECT_THAT(Labels(mDocument.GetKeys(QStringLiteral("F"), std::make_shared<QueryGroup>(true),
                                         QStringLiteral("label"), true, 1, 0)),
                ElementsAre("b"));
    // In `F` only `b` and `c` are stored, so a page of one row sorted by label gives `b`. The
    // condition-free group still costs a single statement.
    EXPECT_EQ(statements(), 1);
    QStringList oldest;
    // Sorted by `created` descending, the seven requests under `R/` run day 6 down to day 0.
    // Skipping 5 leaves days 1 and 0, and `request-7` is absent because it is in no folder.
    for (const auto& request : mDocument.GetSigningRequests(QStringLiteral("R/"), nullptr,
                                                            QStringLiteral("created"), false, -1, 5)) {
        oldest.append(request->UUID());
    }
    EXPECT_THAT(oldest, ElementsAre("request-1", "request-0"));
    EXPECT_EQ(statements(), 1);
    // `GetKey` takes either the UUID or the thumbprint, and each form resolves in one statement.
    for (const QString& id : {b->UUID(), b->Thumbprint()}) {
        const KeyPairPtr found = mDocument.GetKey(id);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->Label(), QStringLiteral("b"));
        EXPECT_EQ(statements(), 1);
    }
    // A lookup by UUID ignores folders: `request-7` is found although it was never filed.
    const SigningRequestPtr request = mDocument.GetSigningRequest(QStringLiteral("request-7"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->UUID(), QStringLiteral("request-7"));
    EXPECT_EQ(statements(), 1);
}

// "A" must cover itself and "A/B" but not the sibling "AB", whose path merely starts with the same
// letter.
TEST_F(DocumentQueriesTest, AFolderListsItselfAndItsSubfoldersOnceEach) {
    auto inA = Issue("in A", mFuture);
    auto inAB = Issue("in A/B", mFuture + 1);
    auto inBoth = Issue("in A and A/B", mFuture + 2);
    auto sibling = Issue("in AB", mFuture + 3);
    mDocument.AddToFolder(inA, QStringLiteral("A"));
    mDocument.AddToFolder(inAB, QStringLiteral("A/B"));
    mDocument.AddToFolder(inBoth, QStringLiteral("A/B"));
    // `inBoth` also lives in `C`, outside `A`, so the listing of `A` must not be affected by links
    // elsewhere.
    mDocument.AddToFolder(inBoth, QStringLiteral("C"));
    mDocument.AddToFolder(sibling, QStringLiteral("AB"));
    // A second link inside A, made behind the filing rules' back.
    Database().ExecuteSQL(QStringLiteral("INSERT INTO certificate_folders (folder_uuid, thumbprint) SELECT "
                                         "folder_uuid, ?1 FROM folders WHERE path = "
                                         "'A/';"),
                          {inBoth->Thumbprint()});

    // Expected order follows the expiry offsets. `inBoth` is linked twice under `A` (directly and
    // via `A/B`) yet must appear once.
    const QStringList inFolderA{"in A", "in A/B", "in A and A/B"};
    EXPECT_EQ(CommonNames(Certificates(QStringLiteral("A"))), inFolderA);
    // Lower case and a trailing slash name the same folder as "A".
    EXPECT_EQ(CommonNames(Certificates(QStringLiteral("a/"))), inFolderA);
    EXPECT_THAT(CommonNames(Certificates(QStringLiteral("A/B"))), ElementsAre("in A/B", "in A and A/B"));
    // With no folder every stored certificate counts, including `sibling` in "AB": four in all.
    EXPECT_EQ(Certificates(QString()).size(), 4u);
}

TEST_F(DocumentQueriesTest, SearchConditionsFilterWithinTheFolder) {
    auto alpha = Issue("alpha.example", mFuture);
    auto beta = Issue("beta.example", mFuture + 1);
    auto gamma = Issue("gamma.other", mFuture + 2);
    for (const auto& cert : {alpha, beta, gamma}) {
        mDocument.AddToFolder(cert, QStringLiteral("Web"));
    }
    // The group is built with `false`, and in this test it then matches when any one of its three
    // conditions matches, so one text can hit a thumbprint, a key thumbprint or part of a common
    // name.
    const auto search = [](const QString& text) {
        return std::make_shared<QueryGroup>(
            false, std::initializer_list<QueryClausePtr>{Match("thumbprint", Op::Equals, text),
                                                         Match("key_thumbprint", Op::Equals, text),
                                                         Match("subject_cn", Op::Contains, text)});
    };
    // "EXAMPLE" finds the lower-case names, so `Contains` here ignores case; "gamma.other" does
    // not contain the text.
    EXPECT_THAT(CommonNames(Certificates(QStringLiteral("Web"), search(QStringLiteral("EXAMPLE")))),
                ElementsAre("alpha.example", "beta.example"));
    // Only the thumbprint equality can match here, and only for `gamma`.
    EXPECT_THAT(CommonNames(Certificates(QStringLiteral("Web"), search(gamma->Thumbprint()))),
                ElementsAre("gamma.other"));
    EXPECT_THAT(CommonNames(Certificates(QStringLiteral("Web"), search(beta->KeyThumbprint()))),
                ElementsAre("beta.example"));
    // The same search inside a folder holding nothing returns nothing.
    EXPECT_THAT(Certificates(QStringLiteral("Other"), search(QStringLiteral("example"))), IsEmpty());

    StoreKey("Web server", "for alpha");
    StoreKey("Mail", "");
    // "Web server" is found only through its description "for alpha"; "Mail" matches none of the
    // three conditions.
    auto keySearch = std::make_shared<QueryGroup>(
        false,
        std::initializer_list<QueryClausePtr>{Match("label", Op::Contains, QStringLiteral("alpha")),
                                              Match("description", Op::Contains, QStringLiteral("alpha")),
                                              Match("thumbprint", Op::Equals, QStringLiteral("alpha"))});
    EXPECT_THAT(Labels(mDocument.GetKeys(QString(), keySearch, QStringLiteral("label"), true, 100, 0)),
                ElementsAre("Web server"));
}

// What the keys list finds for a search text among stored labels. The text is
// a LIKE pattern inside "%" ... "%": "%" and "_" in it are wildcards, and a
// backslash makes the character after it stand for itself; or the label is the
// text itself. A-Z match a-z. The same holds beyond the 50,000 bytes of a
// pattern that the engine's own LIKE takes.
using testsupport::PrintTo;

// One parameter set for the keys search. Labels and text come from functions, so each test run
// builds its own strings, including the 50,000-character ones.
struct SearchCase {
    const char* name;
    std::function<QStringList()> labels;
    std::function<QString()> text;
    // Expected indices into `labels`, in ascending order to match the sorted result.
    std::vector<int> found;  // indices into the labels
};

class SearchTextTest : public DocumentQueriesTest, public testing::WithParamInterface<SearchCase> {};

// Labels are distinct within each case, so `indexOf` maps every found key back to a single
// position. Sorting drops whatever order the search returned.
TEST_P(SearchTextTest, KeysListFindsWhatThePatternOrTheTextItselfDescribes) {
    const QStringList labels = GetParam().labels();
    for (const QString& label : labels) {
        StoreKey(label.toUtf8().constData());
    }
    std::vector<int> found;
    // An empty folder searches every stored key.
    for (const auto& key : listsearch::Keys(mDocument, QString(), GetParam().text())) {
        found.push_back(static_cast<int>(labels.indexOf(key->Label())));
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, GetParam().found);
}

// A string of `count` copies of `c`, used to build texts around the 50,000-byte pattern limit.
QString Run(char c, int count) {
    return QString(count, QLatin1Char(c));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SearchTextTest,
    testing::Values(SearchCase{"PercentIsAnyRun",
                               [] {
                                   // "%" wrapped in "%...%" matches any label, whether or not it
                                   // contains a percent sign.
                                   return QStringList{"100% sure", "plain"};
                               },
                               [] { return "%"; },
                               {0, 1}},
                    SearchCase{"UnderscoreIsAnyOneCharacter",
                               [] {
                                   // "%w_w%" needs a character between the two w's, so "ww" fails.
                                   return QStringList{"w_w", "www", "ww"};
                               },
                               [] { return "w_w"; },
                               {0, 1}},
                    SearchCase{"PercentBetweenWords",
                               [] {
                                   // "%S%S%" needs two S's in order, ignoring case. "Some Site"
                                   // has them; "Site" has one.
                                   return QStringList{"S%S", "Some Site", "Site"};
                               },
                               [] { return "S%S"; },
                               {0, 1}},
                    SearchCase{"BackslashBeforeAWildcardFindsItself",
                               [] {
                                   // "\%" is a literal percent, so both labels containing "%"
                                   // match; "a\b" has none.
                                   return QStringList{"a\\%b", "a%b", "a\\b"};
                               },
                               [] { return "\\%"; },
                               {0, 1}},
                    // Where the escape makes the pattern differ from the text, the
                    // text itself still finds its own label.
                    SearchCase{"BackslashBeforeALetter",
                               [] {
                                   return QStringList{"C:\\keys", "C:keys", "C:/keys"};
                               },
                               [] { return "C:\\keys"; },
                               {0, 1}},
                    // The closing "%" is escaped: the label must end in "end%".
                    SearchCase{"TrailingBackslash",
                               [] {
                                   // "end\" escapes the closing "%". "the end%" matches as a
                                   // pattern and "end\" as the text itself; "the end\" is neither.
                                   return QStringList{"the end%", "the end%s", "end\\", "the end\\", "end"};
                               },
                               [] { return "end\\"; },
                               {0, 2}},
                    SearchCase{"LettersAToZInEitherCase",
                               [] {
                                   return QStringList{"WWW.example", "w.w"};
                               },
                               [] { return "www"; },
                               {0}},
                    SearchCase{"OtherLettersInTheirCase",
                               [] {
                                   // Only A-Z fold to a-z, so the upper-case umlaut label is not
                                   // found.
                                   return QStringList{"\u00dcber", "\u00fcber"};
                               },
                               [] { return QStringLiteral("\u00fcber"); },
                               {1}},
                    SearchCase{"LongTextWithWildcards",
                               [] {
                                   // The pattern is 50,000 x's then one "_" inside the wrapping
                                   // "%", which is past the length the engine's LIKE takes. Label
                                   // 1's X's still fold to x and "!" fills "_". Label 2 lacks the
                                   // extra character, and label 3 has only 49,999 x's.
                                   return QStringList{Run('x', 50000) + "ab", Run('X', 50000) + "!",
                                                      Run('x', 50000), Run('x', 49999) + "ab"};
                               },
                               [] { return Run('x', 50000) + "_"; },
                               {0, 1}},
                    SearchCase{"LongTextWithATrailingBackslash",
                               [] {
                                   // As in `TrailingBackslash`, but past the pattern limit: label
                                   // 0 ends in "%", and label 2 equals the text.
                                   return QStringList{"the " + Run('x', 50000) + "%",
                                                      "the " + Run('x', 50000) + "%s",
                                                      Run('x', 50000) + "\\"};
                               },
                               [] { return Run('x', 50000) + "\\"; },
                               {0, 2}},
                    SearchCase{"LongTextOtherLettersInTheirCase",
                               [] { return QStringList{QStringLiteral("\u00dc") + Run('x', 50000)}; },
                               [] { return QStringLiteral("\u00fc") + Run('x', 50000); },
                               {}},
                    // 49,998 "%" make a pattern the engine's own LIKE still takes,
                    // 49,999 one it refuses; both find every label.
                    SearchCase{"PercentsAtThePatternLimit",
                               [] {
                                   // 49,998 percent signs plus the two wrapping ones make a
                                   // 50,000-byte pattern.
                                   return QStringList{"a", "b"};
                               },
                               [] { return Run('%', 49998); },
                               {0, 1}},
                    SearchCase{"PercentsPastThePatternLimit",
                               [] {
                                   // One more percent sign makes 50,001 bytes, one past what the
                                   // existing comment says the engine accepts.
                                   return QStringList{"a", "b"};
                               },
                               [] { return Run('%', 49999); },
                               {0, 1}}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// Unlike key labels, these searches are checked for wildcard behaviour: "a_b" also matches
// "axb.example" but not "ab.example", since "_" needs one character.
TEST_F(DocumentQueriesTest, CertificateAndSigningRequestSearchesKeepTheWildcards) {
    Issue("a_b.example", mFuture);
    Issue("axb.example", mFuture + 1);
    Issue("ab.example", mFuture + 2);
    EXPECT_THAT(CommonNames(listsearch::Certificates(mDocument, QString(), QStringLiteral("a_b"))),
                ElementsAre("a_b.example", "axb.example"));
    // Escaping the underscore leaves only the literal name.
    EXPECT_THAT(CommonNames(listsearch::Certificates(mDocument, QString(), QStringLiteral("a\\_b"))),
                ElementsAre("a_b.example"));

    auto key = StoreKey("signer");
    const auto request = [&](const char* uuid, const char* commonName, const char* email) {
        // Inserts request rows directly, all tied to the one stored key, so the search below
        // covers that key's requests. The pem column is left empty.
        Database().ExecuteSQL(
            QStringLiteral("INSERT INTO signing_requests (request_uuid, created, key_thumbprint, "
                           "common_name, email_address, pem) VALUES (?1, 1, ?2, ?3, ?4, '');"),
            {QString::fromLatin1(uuid), key->Thumbprint(), QString::fromUtf8(commonName),
             QString::fromUtf8(email)});
    };
    request("r1", "50% off", "");
    request("r2", "50 off", "x_y@mail.example");
    request("r3", "plain", "xzy@mail.example");
    const auto uuids = [&](const char* text) {
        QStringList found;
        for (const auto& r : listsearch::SigningRequests(mDocument, *key, QString::fromUtf8(text))) {
            found.append(r->UUID());
        }
        // Sorted so the checks do not depend on the order the search returns.
        found.sort();
        return found;
    };
    // "%" matches all three requests of the key.
    EXPECT_THAT(uuids("%"), ElementsAre("r1", "r2", "r3"));
    // The escaped percent matches only the common name "50% off".
    EXPECT_THAT(uuids("50\\%"), ElementsAre("r1"));
    EXPECT_THAT(uuids("x_y"), ElementsAre("r2", "r3"));
}

// A folder's name is only ever itself, while the search text within it is a
// pattern: the folder "5%" is not "50", whatever the search.
TEST_F(DocumentQueriesTest, FolderNamesStayLiteralUnderAPatternSearch) {
    auto inPercent = StoreKey("a1");
    auto inFifty = StoreKey("a2");
    auto inUnderscore = StoreKey("b1");
    auto inBx = StoreKey("b2");
    mDocument.AddToFolder(inPercent, QStringLiteral("5%"));
    mDocument.AddToFolder(inFifty, QStringLiteral("50"));
    mDocument.AddToFolder(inUnderscore, QStringLiteral("b_"));
    mDocument.AddToFolder(inBx, QStringLiteral("bx"));

    // Inside folder "5%" only `a1` is listed. The folder's "%" does not widen the folder to "50",
    // even though the search text "%" matches every label.
    EXPECT_THAT(Labels(listsearch::Keys(mDocument, QStringLiteral("5%"), QStringLiteral("%"))),
                ElementsAre("a1"));
    EXPECT_THAT(Labels(listsearch::Keys(mDocument, QStringLiteral("b_"), QStringLiteral("_"))),
                ElementsAre("b1"));
    // With no folder, "_" matches any label of at least one character, so all four keys come back.
    EXPECT_THAT(Labels(listsearch::Keys(mDocument, QString(), QStringLiteral("_"))),
                ElementsAre("a1", "a2", "b1", "b2"));
}

TEST_F(DocumentQueriesTest, OrderLimitAndOffsetAreTheCallers) {
    for (int i = 0; i < 5; ++i) {
        // `n0` expires last and `n4` first, one year apart.
        Issue(QStringLiteral("n%1").arg(i).toUtf8().constData(), mFuture - i * kYear);
    }
    // Ascending expiry runs n4, n3, n2, n1, n0; offset 1 and limit 3 give n3, n2, n1.
    EXPECT_THAT(
        CommonNames(mDocument.GetCertificates(QString(), nullptr, QStringLiteral("expires"), true, 3, 1)),
        ElementsAre("n3", "n2", "n1"));
    // Descending runs n0 to n4; skipping 3 with limit -1 leaves n3 and n4.
    EXPECT_THAT(
        CommonNames(mDocument.GetCertificates(QString(), nullptr, QStringLiteral("expires"), false, -1, 3)),
        ElementsAre("n3", "n4"));
    // An unknown sort column makes the query fail with `DatabaseException`.
    EXPECT_THROW(mDocument.GetCertificates(QString(), nullptr, QStringLiteral("no_such_column"), true, 1, 0),
                 DatabaseException);

    StoreKey("b");
    StoreKey("a");
    StoreKey("c");
    EXPECT_THAT(Labels(mDocument.GetKeys(QString(), nullptr, QStringLiteral("label"), true, 100, 0)),
                ElementsAre("a", "b", "c"));
}

TEST_F(DocumentQueriesTest, RowsThatNoLongerLoadAreLeftOut) {
    Issue("kept", mFuture);
    auto broken = Issue("broken", mFuture + 1);
    StoreKey("kept key");
    auto brokenKey = StoreKey("broken key");
    // A pem that is not PEM at all, and an empty key pem, leave rows that cannot be loaded.
    Database().ExecuteSQL(QStringLiteral("UPDATE certificates SET pem = 'garbage' WHERE thumbprint = ?1;"),
                          {broken->Thumbprint()});
    Database().ExecuteSQL(QStringLiteral("UPDATE private_keys SET pem = '' WHERE key_uuid = ?1;"),
                          {brokenKey->UUID()});

    // Unloadable rows are dropped from lists, not returned as broken items.
    EXPECT_THAT(CommonNames(Certificates(QString())), ElementsAre("kept"));
    EXPECT_THAT(Labels(mDocument.GetKeys(QString(), nullptr, QStringLiteral("label"), true, 100, 0)),
                ElementsAre("kept key"));
    // A direct lookup of an unloadable key gives null.
    EXPECT_EQ(mDocument.GetKey(brokenKey->UUID()), nullptr);
}

// A list of certificates shows what their rows stored and decodes nothing; the
// first question beyond that decodes the stored PEM, and gets the same answers.
TEST_F(DocumentQueriesTest, ListedCertificatesAreDecodedOnlyWhenMoreIsAsked) {
    testsupport::IssueOptions options;
    options.commonName = QStringLiteral("listed");
    options.issuerCommonName = QStringLiteral("Issuing CA");
    options.notAfter = mFuture;
    auto saved = Certificate::FromPEM(testsupport::Issue(options).certPem);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->IssuerCommonName(), QStringLiteral("Issuing CA"));
    saved->SetDescription(QStringLiteral("a note"));
    mDocument.SaveCertificate(saved);

    // Emptying the decode cache first makes `Size()` count exactly the decodes this listing
    // triggers.
    DecodedCertificates::Clear();
    const auto listed = Certificates(QString());
    ASSERT_EQ(listed.size(), 1u);
    const CertificatePtr& cert = listed[0];
    EXPECT_EQ(cert->Thumbprint(), saved->Thumbprint());
    // These answers come from the stored row: the cache stays empty through them.
    EXPECT_EQ(cert->CommonName(), saved->CommonName());
    EXPECT_EQ(cert->IssuerCommonName(), saved->IssuerCommonName());
    EXPECT_EQ(cert->Expires(), saved->Expires());
    EXPECT_EQ(cert->Description(), QStringLiteral("a note"));
    EXPECT_EQ(DecodedCertificates::Size(), 0u);

    // The key thumbprint is the first question that needs the PEM, and it decodes once.
    EXPECT_EQ(cert->KeyThumbprint(), saved->KeyThumbprint());
    EXPECT_EQ(DecodedCertificates::Size(), 1u);
    EXPECT_EQ(cert->PEM(), saved->PEM());
    EXPECT_EQ(cert->Created(), saved->Created());
    // Both sides compare against `saved`, so the listed object's decoded answer must agree with
    // the original's.
    EXPECT_EQ(cert->IsIssuedBy(*saved), saved->IsIssuedBy(*saved));
    // Each listed object is its own: a description set on one is not on another.
    cert->SetDescription(QStringLiteral("edited, not saved"));
    // A fresh listing still shows the stored description: the edit on `cert` stayed on that object
    // and was never saved.
    EXPECT_EQ(Certificates(QString()).at(0)->Description(), QStringLiteral("a note"));
}

// Rows that are not what the application stored: another certificate's PEM is
// read as that certificate, text that is no certificate leaves the row out, and
// bytes made to match the stored thumbprint are listed but refused with a
// message when they are needed.
TEST_F(DocumentQueriesTest, DamagedCertificateRowsNeverPassForWhatTheyAreNot) {
    // `swapped` expires before `forged`, which fixes their order in the listing below.
    auto swapped = Issue("swapped", mFuture);
    auto forged = Issue("forged", mFuture + 1);
    testsupport::IssueOptions otherOptions;
    otherOptions.commonName = QStringLiteral("other");
    auto other = Certificate::FromPEM(testsupport::Issue(otherOptions).certPem);
    ASSERT_TRUE(other);
    // The swapped row keeps its own thumbprint and stored fields, but its PEM now belongs to
    // `other`.
    Database().ExecuteSQL(QStringLiteral("UPDATE certificates SET pem = ?2 WHERE thumbprint = ?1;"),
                          {swapped->Thumbprint(), other->PEM()});
    const QByteArray garbage("not the bytes of a certificate");
    // The forged row gets a PEM whose body is the base64 of arbitrary bytes, and a thumbprint set
    // to the upper-case hex SHA-1 of those same bytes. The thumbprint therefore agrees with the
    // stored bytes, and only decoding them can tell.
    Database().ExecuteSQL(
        QStringLiteral("UPDATE certificates SET pem = ?2, thumbprint = ?3 WHERE thumbprint = ?1;"),
        {forged->Thumbprint(),
         QStringLiteral("-----BEGIN CERTIFICATE-----\n%1\n-----END CERTIFICATE-----\n")
             .arg(QString::fromLatin1(garbage.toBase64())),
         QString::fromLatin1(QCryptographicHash::hash(garbage, QCryptographicHash::Sha1).toHex().toUpper())});

    const auto listed = Certificates(QString());
    ASSERT_EQ(listed.size(), 2u);
    // The swapped row reads as the certificate its PEM holds, not as the one its row names.
    EXPECT_EQ(listed[0]->Thumbprint(), other->Thumbprint());
    EXPECT_EQ(listed[0]->CommonName(), other->CommonName());
    // The forged row is still listed with its stored common name, because listing decodes nothing.
    EXPECT_EQ(listed[1]->CommonName(), QStringLiteral("forged"));
    try {
        // Asking for the PEM forces the decode, which must throw.
        listed[1]->PEM();
        FAIL() << "a forged row was decoded";
    } catch (const RuntimeException& error) {
        EXPECT_THAT(error.Message().toStdString(), testing::HasSubstr("can no longer be read"));
    }
}

TEST_F(DocumentQueriesTest, CertificatesOfKeysAreCountedInOneStatementUpToTheLimit) {
    // Stored rows are counted as they are: the PEM is not loaded.
    const auto store = [this](const QString& key, int count) {
        // A recursive CTE inserts `count` rows with thumbprints `key-1` to `key-count`, all
        // pointing to key `key`, with an unloadable pem.
        Database().ExecuteSQL(
            QStringLiteral("WITH RECURSIVE n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
                           "INSERT INTO certificates (thumbprint, key_thumbprint, pem) "
                           "SELECT ?1 || '-' || i, ?1, 'not loadable' FROM n;"),
            {key, count});
    };
    // 150 rows exceed the limit of 100 passed below, so the count is capped. "MANY" differs from
    // "many" only in case and must be counted apart.
    store(QStringLiteral("many"), 150);
    store(QStringLiteral("few"), 3);
    store(QStringLiteral("MANY"), 1);  // thumbprints compare exactly
    // With the filler keys and "MANY" the list has 904 entries.
    QStringList keys{QStringLiteral("many"), QStringLiteral("few"), QStringLiteral("none")};
    for (int i = 0; i < 900; ++i) {
        keys.append(QStringLiteral("filler-%1").arg(i));
    }
    keys.append(QStringLiteral("MANY"));

    auto& trace = Trace();
    // Every requested key gets an entry, zero when nothing matches, and no count exceeds the
    // limit.
    const QHash<QString, qint64> counts = mDocument.CountCertificatesOfKeys(keys, 100);
    EXPECT_EQ(counts.value(QStringLiteral("many"), -1), 100);
    EXPECT_EQ(counts.value(QStringLiteral("few"), -1), 3);
    EXPECT_EQ(counts.value(QStringLiteral("none"), -1), 0);
    EXPECT_EQ(counts.value(QStringLiteral("MANY"), -1), 1);
    EXPECT_EQ(counts.value(QStringLiteral("filler-899"), -1), 0);
    EXPECT_EQ(counts.size(), keys.size());
    // Long lists go in a few statements, never one per key.
    EXPECT_EQ(trace.size(), 3);
    // A smaller limit caps the same key at 7.
    EXPECT_EQ(mDocument.CountCertificatesOfKeys({QStringLiteral("many")}, 7).value(QStringLiteral("many")),
              7);
    // No keys give an empty result.
    EXPECT_TRUE(mDocument.CountCertificatesOfKeys({}, 100).isEmpty());
}

TEST_F(DocumentQueriesTest, AnItemListedAgainIsNotDecodedAgainButIsItsOwnItem) {
    auto stored = StoreKey("kept", "first note");
    const auto keys = [this] {
        return mDocument.GetKeys(QString(), nullptr, QStringLiteral("label"), true, 100, 0);
    };
    const auto first = keys();
    const auto again = keys();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(again.size(), 1u);
    // The decoded crypto keys are the same objects in both listings, so a second listing does not
    // decode again.
    EXPECT_EQ(again[0]->CryptoPrivateKey(), first[0]->CryptoPrivateKey());
    EXPECT_EQ(again[0]->CryptoPublicKey(), first[0]->CryptoPublicKey());
    // Each listing still returns its own item, so changing one does not change the other.
    EXPECT_NE(again[0], first[0]);
    EXPECT_EQ(again[0]->UUID(), stored->UUID());
    again[0]->SetLabel(QStringLiteral("changed"));
    EXPECT_EQ(first[0]->Label(), QStringLiteral("kept"));
    EXPECT_EQ(again[0]->Thumbprint(), first[0]->Thumbprint());
    // What was decoded is shared; the texts always come from the stored row.
    again[0]->SetDescription(QStringLiteral("second note"));
    // Saving the relabelled copy writes its label and new description. The next listing reads both
    // from the row, not from what was decoded earlier.
    mDocument.SaveKey(again[0]);
    const auto saved = keys();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]->Label(), QStringLiteral("changed"));
    EXPECT_EQ(saved[0]->Description(), QStringLiteral("second note"));
}

TEST_F(DocumentQueriesTest, ListedItemsCarryTheirStoredTexts) {
    auto cert = Issue("described", mFuture);
    // The description is set after `Issue` already saved the certificate, so it must be saved
    // again to reach the row.
    cert->SetDescription(QStringLiteral("a note"));
    mDocument.SaveCertificate(cert);
    auto key = StoreKey("label", "text");

    auto listed = Certificates(QString());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->Description(), QStringLiteral("a note"));
    // A lookup by thumbprint returns the stored UUID, label and description.
    auto found = mDocument.GetKey(key->Thumbprint());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->UUID(), key->UUID());
    EXPECT_EQ(found->Label(), QStringLiteral("label"));
    EXPECT_EQ(found->Description(), QStringLiteral("text"));
}

TEST_F(DocumentQueriesTest, ACertificateIsLookedUpOnlyWhileItIsValid) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Three certificates share one common name; the first expired ten seconds ago.
    auto expired = Issue("shared name", now - 10);
    auto sooner = Issue("shared name", now + kYear);
    auto later = Issue("shared name", now + 2 * kYear);

    // Even an exact thumbprint finds nothing once the certificate has expired.
    EXPECT_EQ(mDocument.GetCertificate(expired->Thumbprint()), nullptr);
    ASSERT_TRUE(mDocument.GetCertificate(sooner->Thumbprint()));
    EXPECT_EQ(mDocument.GetCertificate(sooner->Thumbprint())->Thumbprint(), sooner->Thumbprint());
    // A distinguished name matches both valid certificates, and here the one expiring later is
    // returned.
    auto byName = mDocument.GetCertificate(later->DistinguishedName());
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->Thumbprint(), later->Thumbprint());
    EXPECT_EQ(mDocument.GetCertificate(QStringLiteral("CN=nobody")), nullptr);
}

TEST_F(DocumentQueriesTest, AKeyLookupMustBeUnambiguous) {
    auto first = StoreKey("first");
    auto second = StoreKey("second");
    ASSERT_TRUE(mDocument.GetKey(first->UUID()));
    // One key's UUID is the other's thumbprint.
    Database().ExecuteSQL(QStringLiteral("UPDATE private_keys SET thumbprint = ?1 WHERE key_uuid = ?2;"),
                          {first->UUID(), second->UUID()});
    // An identifier matching more than one key finds nothing, the same as one matching none.
    EXPECT_EQ(mDocument.GetKey(first->UUID()), nullptr);
    EXPECT_EQ(mDocument.GetKey(QStringLiteral("unknown")), nullptr);
}

TEST_F(DocumentQueriesTest, SigningRequestsAreRebuiltFromTheirRows) {
    // Inserted by hand with every subject column filled, a creation time with a half second, and
    // an empty pem.
    Database().ExecuteSQL(QStringLiteral(
        "INSERT INTO signing_requests (request_uuid, created, key_thumbprint, common_name, alternate_names, "
        "organization, organizational_unit, country, email_address, locality, state, pem) VALUES ('u', "
        "1700000000.5, "
        "'k', 'cn', 'a.example, b.example', 'o', 'ou', 'DE', 'e@x.example', 'l', 's', '');"));
    auto request = mDocument.GetSigningRequest(QStringLiteral("u"));
    ASSERT_TRUE(request);  // a broken PEM still gives an item
    EXPECT_EQ(request->KeyThumbprint(), QStringLiteral("k"));
    // 1,700,000,000.5 seconds becomes 1,700,000,000,500 ms, so the fraction is kept.
    EXPECT_EQ(request->Created().toMSecsSinceEpoch(), 1700000000500);
    const auto subject = request->Template();
    EXPECT_EQ(subject->CommonName(), QStringLiteral("cn"));
    EXPECT_EQ(subject->AlternateNames(), QStringLiteral("a.example, b.example"));
    EXPECT_EQ(subject->Organization(), QStringLiteral("o"));
    EXPECT_EQ(subject->OrganizationalUnit(), QStringLiteral("ou"));
    EXPECT_EQ(subject->Country(), QStringLiteral("DE"));
    EXPECT_EQ(subject->EmailAddress(), QStringLiteral("e@x.example"));
    EXPECT_EQ(subject->Locality(), QStringLiteral("l"));
    EXPECT_EQ(subject->State(), QStringLiteral("s"));
    // The template rebuilt from the row is not a `MutableSigningRequestTemplate`.
    EXPECT_EQ(std::dynamic_pointer_cast<MutableSigningRequestTemplate>(subject), nullptr);
    // An unknown UUID gives null.
    EXPECT_EQ(mDocument.GetSigningRequest(QStringLiteral("v")), nullptr);
}

}  // namespace
