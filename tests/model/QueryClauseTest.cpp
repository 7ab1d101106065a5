// Conditions are run against a small table of their own: what counts is which
// rows a condition selects, not the text it renders.
#include "model/QueryClause.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <functional>

#include "platform/database/SQLiteDatabase.h"
#include "support/QtPrinters.h"
#include "support/Queries.h"

namespace {

using Op = QueryMatch::Operators;
using testing::ElementsAreArray;
using testsupport::Match;

QueryClausePtr Group(bool matchAll, std::initializer_list<QueryClausePtr> clauses) {
    return std::make_shared<QueryGroup>(matchAll, clauses);
}

// One row of the table: text columns c, d and e, number columns n and m, and
// the folder f that a caller may filter on before the condition. A null
// QVariant is NULL.
struct Row {
    const char* name;
    QVariant c;
    QVariant d = QString();
    QVariant e = QString();
    QVariant n = 0.0;
    QVariant m = 0.0;
    QString f = QStringLiteral("Roots/");
};

struct Selection {
    const char* name;
    std::function<QueryClausePtr()> tree;
    std::function<std::vector<Row>()> rows;
    std::vector<const char*> selected;  // the names of the rows the condition selects
    bool folderBoundBefore = false;     // the caller binds "Roots/" as ?1 and selects f = ?1 first
    int boundValues = -1;               // how many values end up bound, when that matters
    QVariantList bound = {};            // the values bound, in number order, when that matters
};

using testsupport::PrintTo;

class QuerySelectionTest : public testing::TestWithParam<Selection> {
  protected:
    QuerySelectionTest() {
        mDatabase.Connect();
        mDatabase.ExecuteSQL(QStringLiteral("CREATE TABLE items (name TEXT, c, d, e, n, m, f);"));
    }

    void Insert(const Row& row) {
        mDatabase.ExecuteSQL(QStringLiteral("INSERT INTO items VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7);"),
                             {QString::fromUtf8(row.name), row.c, row.d, row.e, row.n, row.m, row.f});
    }

    SQLiteDatabase mDatabase;
};

TEST_P(QuerySelectionTest, SelectsTheRowsItDescribesAndBindsInNumberOrder) {
    const Selection& s = GetParam();
    for (const Row& row : s.rows()) {
        Insert(row);
    }
    const QueryClausePtr tree = s.tree();

    QVariantList values;
    QString conditions;
    if (s.folderBoundBefore) {
        values.append(QStringLiteral("Roots/"));
        conditions = QStringLiteral("f = ?1");
    }
    qint64 counter = values.size() + 1;
    const QVariantList before = values;
    const QString text = tree->SQL(counter, values);
    EXPECT_EQ(counter, values.size() + 1);
    if (s.boundValues >= 0) {
        EXPECT_EQ(values.size(), s.boundValues);
    }
    if (!s.bound.isEmpty()) {
        EXPECT_EQ(values, s.bound);
    }
    // Rendering leaves the tree as it was: a second rendering is the same.
    QVariantList again = before;
    qint64 againCounter = before.size() + 1;
    EXPECT_EQ(tree->SQL(againCounter, again), text);
    EXPECT_EQ(again, values);

    if (!text.isEmpty()) {
        conditions = conditions.isEmpty() ? text : conditions + QStringLiteral(" AND ") + text;
    }
    QStringList selected;
    for (const DatabaseRow& row : mDatabase.SelectSQL(
             QStringLiteral("SELECT name FROM items%1 ORDER BY name;")
                 .arg(conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions),
             values)) {
        selected.append(row.ColumnAt(0).StringValue());
    }
    QStringList expected;
    for (const char* name : s.selected) {
        expected.append(QString::fromUtf8(name));
    }
    EXPECT_THAT(selected, ElementsAreArray(expected));
}

const QString kText = QStringLiteral("t");

// A text of `count` copies of `c`, between `before` and `after`.
QString Repeated(QChar c, int count, const char* before = "", const char* after = "") {
    return QString::fromUtf8(before) + QString(count, c) + QString::fromUtf8(after);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, QuerySelectionTest,
    testing::Values(
        // The keys list's search, after the folder's value took ?1.
        Selection{"KeysSearchAfterAFolder",
                  [] {
                      return Group(false, {Match("c", Op::Contains, kText), Match("d", Op::Contains, kText),
                                           Match("e", Op::Equals, kText)});
                  },
                  [] {
                      return std::vector<Row>{{"in-c", QStringLiteral("cat")},
                                              {"in-d-capital", QString(), QStringLiteral("TOP")},
                                              {"equal-e", QString(), QString(), kText},
                                              {"e-in-other-case", QString(), QString(), QStringLiteral("T")},
                                              {"other-folder", QStringLiteral("cat"), QString(), QString(),
                                               0.0, 0.0, QStringLiteral("Other/")},
                                              {"nothing", QStringLiteral("dog")}};
                  },
                  {"equal-e", "in-c", "in-d-capital"},
                  true,
                  3,
                  {QStringLiteral("Roots/"), QStringLiteral("%t%"), kText}},
        // The certificates list's search: the text and its pattern, bound once each.
        Selection{"CertificatesSearch",
                  [] {
                      return Group(false, {Match("e", Op::Equals, kText), Match("d", Op::Equals, kText),
                                           Match("c", Op::Contains, kText)});
                  },
                  [] {
                      return std::vector<Row>{{"e", QString(), QString(), kText},
                                              {"d", QString(), kText},
                                              {"c", QStringLiteral("stop")},
                                              {"none", QStringLiteral("x")}};
                  },
                  {"c", "d", "e"},
                  false,
                  2,
                  {kText, QStringLiteral("%t%")}},
        Selection{
            "SigningRequestList",
            [] {
                return Group(
                    true, {Match("e", Op::Equals, QStringLiteral("k")),
                           Group(false, {Match("c", Op::Contains, kText), Match("d", Op::Contains, kText)})});
            },
            [] {
                return std::vector<Row>{{"key-and-c", QStringLiteral("at"), QString(), QStringLiteral("k")},
                                        {"key-and-d", QString(), QStringLiteral("t"), QStringLiteral("k")},
                                        {"key-only", QStringLiteral("x"), QString(), QStringLiteral("k")},
                                        {"text-only", QStringLiteral("t"), QString(), QStringLiteral("j")}};
            },
            {"key-and-c", "key-and-d"},
            false,
            3,
            {QStringLiteral("k"), QStringLiteral("%t%"), kText}},
        Selection{"SigningRequestListWithoutSearch",
                  [] { return Group(true, {Match("e", Op::Equals, QStringLiteral("k"))}); },
                  [] {
                      return std::vector<Row>{{"key", QString(), QString(), QStringLiteral("k")},
                                              {"other", QString(), QString(), QStringLiteral("j")}};
                  },
                  {"key"},
                  false,
                  1,
                  {QStringLiteral("k")}},
        Selection{"AnEmptyGroupIsNoCondition",
                  [] { return Group(true, {}); },
                  [] {
                      return std::vector<Row>{{"a", QString()}, {"b", QString()}};
                  },
                  {"a", "b"},
                  false,
                  0},
        Selection{"AGroupOfOneEmptyChildIsNoCondition",
                  [] { return Group(true, {std::make_shared<QueryClause>()}); },
                  [] {
                      return std::vector<Row>{{"a", QString()}};
                  },
                  {"a"},
                  false,
                  0},
        Selection{"AnEmptyChildIsLeftOut",
                  [] {
                      return Group(true, {std::make_shared<QueryClause>(), Match("n", Op::Equals, 1.5)});
                  },
                  [] {
                      return std::vector<Row>{{"one-and-a-half", QString(), QString(), QString(), 1.5},
                                              {"two", QString(), QString(), QString(), 2.0}};
                  },
                  {"one-and-a-half"}},
        Selection{"AValueTheCallerBoundBeforeIsReused",
                  [] { return Match("f", Op::Equals, QStringLiteral("Roots/")); },
                  [] {
                      return std::vector<Row>{{"a", QString()}};
                  },
                  {"a"},
                  true,
                  1},
        Selection{"AValueTheCallerBoundBeforeIsReusedInsideAGroup",
                  [] {
                      return Group(true, {Match("c", Op::Equals, kText),
                                          Match("f", Op::Equals, QStringLiteral("Roots/")),
                                          Match("d", Op::Equals, kText)});
                  },
                  [] {
                      return std::vector<Row>{
                          {"both", kText, kText},
                          {"c-only", kText, QStringLiteral("x")},
                          {"other-folder", kText, kText, QString(), 0.0, 0.0, QStringLiteral("Other/")}};
                  },
                  {"both"},
                  true,
                  2},
        Selection{"BeginsWith",
                  [] { return Match("c", Op::BeginsWith, QStringLiteral("ab")); },
                  [] {
                      return std::vector<Row>{{"begins", QStringLiteral("abc")},
                                              {"capitals", QStringLiteral("ABC")},
                                              {"inside", QStringLiteral("xab")},
                                              {"itself", QStringLiteral("ab")}};
                  },
                  {"begins", "capitals", "itself"},
                  false,
                  2,
                  {QStringLiteral("ab%"), QStringLiteral("ab")}},
        Selection{
            "EndsWith",
            [] { return Match("c", Op::EndsWith, QStringLiteral("ab")); },
            [] {
                return std::vector<Row>{{"ends", QStringLiteral("xab")}, {"begins", QStringLiteral("abc")}};
            },
            {"ends"},
            false,
            2,
            {QStringLiteral("%ab"), QStringLiteral("ab")}},
        // The text is a pattern in the LIKE half: "%" and "_" are wildcards there.
        Selection{"WildcardsInTheText",
                  [] { return Match("c", Op::Contains, QStringLiteral("a%b_")); },
                  [] {
                      return std::vector<Row>{{"wildcards-filled", QStringLiteral("xa--bcy")},
                                              {"itself", QStringLiteral("a%b_")},
                                              {"nothing-after-b", QStringLiteral("xa--b")}};
                  },
                  {"itself", "wildcards-filled"}},
        Selection{"WildcardsInBeginsAndEndsWith",
                  [] {
                      return Group(false, {Match("c", Op::BeginsWith, QStringLiteral("a_")),
                                           Match("d", Op::EndsWith, QStringLiteral("%b"))});
                  },
                  [] {
                      return std::vector<Row>{{"c-filled", QStringLiteral("abx")},
                                              {"c-too-short", QStringLiteral("a")},
                                              {"d-filled", QString(), QStringLiteral("xyzb")},
                                              {"d-other-end", QString(), QStringLiteral("bx")}};
                  },
                  {"c-filled", "d-filled"}},
        // A backslash makes the character after it stand for itself in the LIKE
        // half, where `a\b` is "ab"; the equality half takes the text as it is.
        Selection{"EscapeInTheLikeHalfTextInTheEquality",
                  [] { return Match("c", Op::Contains, QStringLiteral("a\\b")); },
                  [] {
                      return std::vector<Row>{{"holds-ab", QStringLiteral("xaby")},
                                              {"equal", QStringLiteral("a\\b")},
                                              {"holds-the-text", QStringLiteral("xa\\by")}};
                  },
                  {"equal", "holds-ab"}},
        // So a backslash before a wildcard looks for the character itself.
        Selection{"EscapedWildcard",
                  [] { return Match("c", Op::Contains, QStringLiteral("50\\%")); },
                  [] {
                      return std::vector<Row>{{"half-off", QStringLiteral("50% off")},
                                              {"five-hundred", QStringLiteral("500")},
                                              {"equal", QStringLiteral("50\\%")}};
                  },
                  {"equal", "half-off"}},
        // A backslash at the text's end escapes the "%" that Contains and
        // BeginsWith add: that "%" must then be there. EndsWith adds none, and a
        // pattern ending in a lone backslash matches nothing.
        Selection{"TrailingBackslashInContains",
                  [] { return Match("c", Op::Contains, QStringLiteral("end\\")); },
                  [] {
                      return std::vector<Row>{{"ends-in-end-percent", QStringLiteral("the end%")},
                                              {"more-after-the-percent", QStringLiteral("the end%s")},
                                              {"equal", QStringLiteral("end\\")},
                                              {"ends-in-the-text", QStringLiteral("the end\\")}};
                  },
                  {"ends-in-end-percent", "equal"}},
        Selection{"TrailingBackslashInBeginsAndEndsWith",
                  [] {
                      return Group(false, {Match("c", Op::BeginsWith, QStringLiteral("ab\\")),
                                           Match("d", Op::EndsWith, QStringLiteral("ab\\"))});
                  },
                  [] {
                      return std::vector<Row>{{"c-is-ab-percent", QStringLiteral("ab%")},
                                              {"c-more-after", QStringLiteral("ab%c")},
                                              {"c-equal", QStringLiteral("ab\\")},
                                              {"d-equal", QString(), QStringLiteral("ab\\")},
                                              {"d-ends-in-the-text", QString(), QStringLiteral("xab\\")}};
                  },
                  {"c-equal", "c-is-ab-percent", "d-equal"}},
        // Texts longer than the engine's own LIKE takes keep the same meaning.
        Selection{"TextTooLongForAPattern",
                  [] { return Match("c", Op::Contains, Repeated(QLatin1Char('x'), 50000)); },
                  [] {
                      return std::vector<Row>{{"inside", Repeated(QLatin1Char('x'), 50000, "a", "b")},
                                              {"capitals", Repeated(QLatin1Char('X'), 50000)},
                                              {"one-short", Repeated(QLatin1Char('x'), 49999)}};
                  },
                  {"capitals", "inside"},
                  false,
                  2},
        Selection{"WildcardsBeyondThePatternLimit",
                  [] { return Match("c", Op::Contains, Repeated(QLatin1Char('x'), 50000, "", "_z")); },
                  [] {
                      return std::vector<Row>{
                          {"filled", Repeated(QLatin1Char('x'), 50000, "", "az")},
                          {"capitals-then-more", Repeated(QLatin1Char('X'), 50000, "", "-z!")},
                          {"itself", Repeated(QLatin1Char('x'), 50000, "", "_z")},
                          {"nothing-for-the-underscore", Repeated(QLatin1Char('x'), 50000, "", "z")}};
                  },
                  {"capitals-then-more", "filled", "itself"}},
        Selection{"TrailingBackslashBeyondThePatternLimit",
                  [] { return Match("c", Op::BeginsWith, Repeated(QLatin1Char('x'), 50000, "", "\\")); },
                  [] {
                      return std::vector<Row>{
                          {"percent-at-the-end", Repeated(QLatin1Char('x'), 50000, "", "%")},
                          {"more-after-the-percent", Repeated(QLatin1Char('x'), 50000, "", "%y")},
                          {"equal", Repeated(QLatin1Char('x'), 50000, "", "\\")}};
                  },
                  {"equal", "percent-at-the-end"}},
        Selection{"OtherLettersInTheirCaseBeyondThePatternLimit",
                  [] { return Match("c", Op::Contains, Repeated(QLatin1Char('x'), 50000, "\u00fc")); },
                  [] {
                      return std::vector<Row>{{"capital", Repeated(QLatin1Char('x'), 50000, "\u00dc")},
                                              {"itself", Repeated(QLatin1Char('x'), 50000, "\u00fc")}};
                  },
                  {"itself"}},
        // 49,998 "%" and the two Contains adds make a pattern of 50,000 bytes, the
        // most the engine's own LIKE takes; the connection's takes one more the
        // same way. Both mean any text.
        Selection{"PercentsAtThePatternLimit",
                  [] { return Match("c", Op::Contains, Repeated(QLatin1Char('%'), 49998)); },
                  [] {
                      return std::vector<Row>{
                          {"empty", QString()}, {"text", QStringLiteral("a")}, {"null", QVariant()}};
                  },
                  {"empty", "text"}},
        Selection{"PercentsPastThePatternLimit",
                  [] { return Match("c", Op::Contains, Repeated(QLatin1Char('%'), 49999)); },
                  [] {
                      return std::vector<Row>{
                          {"empty", QString()}, {"text", QStringLiteral("a")}, {"null", QVariant()}};
                  },
                  {"empty", "text"}},
        Selection{"NullTestsBindNothing",
                  [] {
                      return Group(true, {Match("c", Op::IsNull), Match("d", Op::IsNotNull)});
                  },
                  [] {
                      return std::vector<Row>{{"null-and-text", QVariant(), QStringLiteral("x")},
                                              {"null-and-null", QVariant(), QVariant()},
                                              {"text-and-text", QStringLiteral("x"), QStringLiteral("x")}};
                  },
                  {"null-and-text"},
                  false,
                  0},
        // 10 and 10.0 are one value, bound once.
        Selection{"Comparisons",
                  [] {
                      return Group(true,
                                   {Match("c", Op::NotEquals, kText), Match("n", Op::GreaterThan, 10.0),
                                    Match("n", Op::LessThanOrEqual, 20), Match("m", Op::LessThan, 2.0),
                                    Match("n", Op::GreaterThanOrEqual, 10), Match("d", Op::Equals, kText)});
                  },
                  [] {
                      return std::vector<Row>{
                          {"fits", QStringLiteral("x"), kText, QString(), 20.0, 1.0},
                          {"n-at-the-lower-bound", QStringLiteral("x"), kText, QString(), 10.0, 1.0},
                          {"n-above", QStringLiteral("x"), kText, QString(), 20.5, 1.0},
                          {"m-at-its-bound", QStringLiteral("x"), kText, QString(), 15.0, 2.0},
                          {"c-equal", kText, kText, QString(), 15.0, 1.0}};
                  },
                  {"fits"},
                  false,
                  4},
        Selection{
            "AnUnknownOperatorIsNoCondition",
            [] {
                return Group(false, {Match("c", static_cast<Op>(11), kText), Match("d", Op::Equals, kText)});
            },
            [] {
                return std::vector<Row>{{"d", QStringLiteral("x"), kText}, {"c", kText, QStringLiteral("x")}};
            },
            {"d"}}),
    [](const testing::TestParamInfo<Selection>& info) { return info.param.name; });

// The text reaches a statement only as a bound value, whatever it holds and
// however long it is: no search text changes what the statement does.
TEST(QueryMatchTest, TheTextIsBoundNeverSpliced) {
    SQLiteDatabase database;
    database.Connect();
    database.ExecuteSQL(QStringLiteral("CREATE TABLE items (name TEXT, c TEXT);"));
    // Too long for a LIKE pattern once numbers fill it out.
    QString filler;
    for (int i = 0; filler.size() < 50000; ++i) {
        filler += QString::number(i) + QLatin1Char(' ');
    }
    for (const QString& padding : {QString(), filler}) {
        SCOPED_TRACE(padding.size());
        const QString text = padding + QStringLiteral("') OR 1 = 1 OR (c = '");
        database.ExecuteSQL(QStringLiteral("DELETE FROM items;"));
        database.ExecuteSQL(QStringLiteral("INSERT INTO items VALUES ('holds', ?1), ('other', 'x');"),
                            {QStringLiteral("<") + text + QStringLiteral(">")});
        for (const Op op : {Op::Equals, Op::Contains, Op::BeginsWith, Op::EndsWith}) {
            qint64 counter = 1;
            QVariantList values;
            const QString sql = Match("c", op, text)->SQL(counter, values);
            EXPECT_FALSE(sql.contains(QStringLiteral("1 = 1"))) << sql.left(200).toStdString();
            QStringList selected;
            for (const DatabaseRow& row : database.SelectSQL(
                     QStringLiteral("SELECT name FROM items WHERE %1 ORDER BY name;").arg(sql), values)) {
                selected.append(row.ColumnAt(0).StringValue());
            }
            EXPECT_EQ(selected, op == Op::Contains ? QStringList{QStringLiteral("holds")} : QStringList())
                << static_cast<int>(op);
        }
    }
}

// As many matches as one statement takes (SQLite's expression depth stops at 1,000).
TEST(QueryGroupTest, HundredsOfMatchesBindEachDistinctValueOnce) {
    QueryGroup group(false);
    for (int i = 0; i < 900; ++i) {
        group.Add(i % 2 == 0 ? Match("c", Op::Equals, QStringLiteral("v%1").arg(i % 10))
                             : Match("n", Op::GreaterThan, i % 5 == 1 ? QVariant(1) : QVariant(2.0)));
    }
    qint64 counter = 1;
    QVariantList values;
    const QString sql = group.SQL(counter, values);
    EXPECT_EQ(values.size(), 7);  // v0, v2, v4, v6, v8, 1 and 2
    EXPECT_EQ(counter, 8);

    SQLiteDatabase database;
    database.Connect();
    database.ExecuteSQL(
        QStringLiteral("CREATE TABLE items (name TEXT, c TEXT, n REAL);"
                       "INSERT INTO items VALUES ('even', 'v4', 0), ('odd', 'v3', 0), "
                       "('above-one', 'x', 1.5), ('one', 'x', 1);"));
    QStringList selected;
    for (const DatabaseRow& row : database.SelectSQL(
             QStringLiteral("SELECT name FROM items WHERE %1 ORDER BY name;").arg(sql), values)) {
        selected.append(row.ColumnAt(0).StringValue());
    }
    EXPECT_EQ(selected, QStringList({QStringLiteral("above-one"), QStringLiteral("even")}));
}

TEST(QueryGroupTest, ANullChildIsRefused) {
    QueryGroup group(true);
    group.Add(QueryClausePtr());
    group.Add(Match("a", Op::Equals, kText));
    QVariantList values;
    qint64 counter = 1;
    EXPECT_ANY_THROW(group.SQL(counter, values));
}

}  // namespace
