#include "model/QueryClause.h"

#include <gtest/gtest.h>

namespace {

using Op = QueryMatch::Operators;

QueryClausePtr Match(const char* column, Op op, const QVariant& value = {}) {
    return std::make_shared<QueryMatch>(QString::fromLatin1(column), op, value);
}

struct Rendering {
    const char* name;
    std::function<QueryClausePtr()> tree;
    QVariantList boundBefore;  // values the caller bound before the tree (the folder pattern)
    const char* text;
    QVariantList values;
};

class QueryRenderingTest : public testing::TestWithParam<Rendering> {};

TEST_P(QueryRenderingTest, RendersTextAndBindsValuesInNumberOrder) {
    const Rendering& r = GetParam();
    const QueryClausePtr tree = r.tree();
    for (int pass = 0; pass < 2; ++pass) {  // rendering leaves the tree as it was
        QVariantList values = r.boundBefore;
        qint64 counter = values.size() + 1;
        EXPECT_EQ(tree->SQL(counter, values), QString::fromUtf8(r.text));
        EXPECT_EQ(values, r.values);
        EXPECT_EQ(counter, values.size() + 1);
    }
}

const QString kText = QStringLiteral("t");
const QString kPattern = QStringLiteral("%t%");
const QString kFolder = QStringLiteral("Roots/%");

INSTANTIATE_TEST_SUITE_P(
    Trees, QueryRenderingTest,
    testing::Values(
        Rendering{"KeysSearchAfterFolder",
                  [] {
                      auto group = std::make_shared<QueryGroup>(false);
                      group->Add(Match("label", Op::Contains, kText));
                      group->Add(Match("description", Op::Contains, kText));
                      group->Add(Match("thumbprint", Op::Equals, kText));
                      return group;
                  },
                  {kFolder},
                  "((label LIKE ?2 ESCAPE '\\' OR label = ?3) OR (description LIKE ?2 ESCAPE '\\' OR "
                  "description = ?3) OR thumbprint = ?3)",
                  {kFolder, kPattern, kText}},
        Rendering{
            "CertificatesSearch",
            [] {
                return std::make_shared<QueryGroup>(
                    false, std::initializer_list<QueryClausePtr>{Match("thumbprint", Op::Equals, kText),
                                                                 Match("key_thumbprint", Op::Equals, kText),
                                                                 Match("subject_cn", Op::Contains, kText)});
            },
            {},
            "(thumbprint = ?1 OR key_thumbprint = ?1 OR (subject_cn LIKE ?2 ESCAPE '\\' OR subject_cn = ?1))",
            {kText, kPattern}},
        Rendering{"SigningRequestList",
                  [] {
                      auto search = std::make_shared<QueryGroup>(false);
                      search->Add(Match("common_name", Op::Contains, kText));
                      search->Add(Match("email_address", Op::Contains, kText));
                      auto group = std::make_shared<QueryGroup>(true);
                      group->Add(Match("key_thumbprint", Op::Equals, QStringLiteral("k")));
                      group->Add(search);
                      return group;
                  },
                  {},
                  "(key_thumbprint = ?1 AND ((common_name LIKE ?2 ESCAPE '\\' OR common_name = ?3) OR "
                  "(email_address LIKE ?2 ESCAPE '\\' OR email_address = ?3)))",
                  {QStringLiteral("k"), kPattern, kText}},
        Rendering{"SigningRequestListWithoutSearch",
                  [] {
                      auto group = std::make_shared<QueryGroup>(true);
                      group->Add(Match("key_thumbprint", Op::Equals, QStringLiteral("k")));
                      return group;
                  },
                  {},
                  "key_thumbprint = ?1",
                  {QStringLiteral("k")}},
        Rendering{"EmptyGroup", [] { return std::make_shared<QueryGroup>(true); }, {}, "", {}},
        Rendering{"GroupOfOneEmptyChild",
                  [] {
                      return std::make_shared<QueryGroup>(
                          true, std::initializer_list<QueryClausePtr>{std::make_shared<QueryClause>()});
                  },
                  {},
                  "",
                  {}},
        Rendering{"GroupOfTwoWithOneEmptyChild",
                  [] {
                      return std::make_shared<QueryGroup>(
                          true, std::initializer_list<QueryClausePtr>{std::make_shared<QueryClause>(),
                                                                      Match("a", Op::Equals, 1.5)});
                  },
                  {},
                  "(a = ?1)",
                  {1.5}},
        Rendering{"ValueBoundBeforeIsReused",
                  [] { return Match("path", Op::Equals, kFolder); },
                  {kFolder},
                  "path = ?1",
                  {kFolder}},
        Rendering{"BeginsWith",
                  [] { return Match("c", Op::BeginsWith, QStringLiteral("ab")); },
                  {},
                  "(c LIKE ?1 ESCAPE '\\' OR c = ?2)",
                  {QStringLiteral("ab%"), QStringLiteral("ab")}},
        Rendering{"EndsWith",
                  [] { return Match("c", Op::EndsWith, QStringLiteral("ab")); },
                  {},
                  "(c LIKE ?1 ESCAPE '\\' OR c = ?2)",
                  {QStringLiteral("%ab"), QStringLiteral("ab")}},
        Rendering{"WildcardsAndTheEscapeAreEscapedInThePattern",
                  [] { return Match("c", Op::Contains, QStringLiteral("5%_\\")); },
                  {},
                  "(c LIKE ?1 ESCAPE '\\' OR c = ?2)",
                  {QStringLiteral("%5\\%\\_\\\\%"), QStringLiteral("5%_\\")}},
        Rendering{
            "BeginsAndEndsWithEscapeToo",
            [] {
                return std::make_shared<QueryGroup>(
                    false,
                    std::initializer_list<QueryClausePtr>{Match("c", Op::BeginsWith, QStringLiteral("a_")),
                                                          Match("d", Op::EndsWith, QStringLiteral("%b"))});
            },
            {},
            "((c LIKE ?1 ESCAPE '\\' OR c = ?2) OR (d LIKE ?3 ESCAPE '\\' OR d = ?4))",
            {QStringLiteral("a\\_%"), QStringLiteral("a_"), QStringLiteral("%\\%b"), QStringLiteral("%b")}},
        Rendering{"ValueBoundBeforeTheGroupIsReusedInIt",
                  [] {
                      return std::make_shared<QueryGroup>(
                          true, std::initializer_list<QueryClausePtr>{Match("a", Op::Equals, kText),
                                                                      Match("b", Op::Equals, kFolder),
                                                                      Match("c", Op::Equals, kText)});
                  },
                  {kFolder},
                  "(a = ?2 AND b = ?1 AND c = ?2)",
                  {kFolder, kText}},
        Rendering{"TextTooLongForAPatternIsFoundWithoutOne",
                  [] { return Match("c", Op::Contains, QString(50000, QLatin1Char('x'))); },
                  {},
                  "(instr(lower(c), lower(?1)) > 0 OR c = ?1)",
                  {QString(50000, QLatin1Char('x'))}},
        // 24,999 "%" make a pattern of exactly 50,000 bytes once escaped, the most
        // LIKE takes; one more and the pattern would be refused.
        Rendering{"EscapedTextAtThePatternLimitStaysALike",
                  [] { return Match("c", Op::Contains, QString(24999, QLatin1Char('%'))); },
                  {},
                  "(c LIKE ?1 ESCAPE '\\' OR c = ?2)",
                  {QLatin1Char('%') + QStringLiteral("\\%").repeated(24999) + QLatin1Char('%'),
                   QString(24999, QLatin1Char('%'))}},
        Rendering{"TextTooLongOnceEscapedIsFoundWithoutAPattern",
                  [] { return Match("c", Op::BeginsWith, QString(25000, QLatin1Char('_'))); },
                  {},
                  "(substr(lower(c), 1, length(?1)) = lower(?1) OR c = ?1)",
                  {QString(25000, QLatin1Char('_'))}},
        Rendering{"NullTestsBindNothing",
                  [] {
                      return std::make_shared<QueryGroup>(
                          true, std::initializer_list<QueryClausePtr>{Match("a", Op::IsNull),
                                                                      Match("b", Op::IsNotNull)});
                  },
                  {},
                  "(a IS NULL AND b IS NOT NULL)",
                  {}},
        Rendering{"Comparisons",
                  [] {
                      return std::make_shared<QueryGroup>(
                          true, std::initializer_list<QueryClausePtr>{
                                    Match("a", Op::NotEquals, kText), Match("b", Op::GreaterThan, 10.0),
                                    Match("c", Op::GreaterThanOrEqual, 10), Match("d", Op::LessThan, 2.0),
                                    Match("e", Op::LessThanOrEqual, kText)});
                  },
                  {},
                  "(a != ?1 AND b > ?2 AND c >= ?2 AND d < ?3 AND e <= ?1)",
                  {kText, 10.0, 2.0}},
        Rendering{"UnknownOperatorIsNoCondition",
                  [] {
                      return std::make_shared<QueryGroup>(
                          false, std::initializer_list<QueryClausePtr>{Match("a", static_cast<Op>(11), kText),
                                                                       Match("b", Op::Equals, kText)});
                  },
                  {},
                  "(b = ?1)",
                  {kText}}),
    [](const testing::TestParamInfo<Rendering>& info) { return info.param.name; });

TEST(QueryGroupTest, ThousandsOfMatchesBindEachDistinctValueOnce) {
    QueryGroup group(false);
    for (int i = 0; i < 3000; ++i) {
        group.Add(i % 2 == 0 ? Match("a", Op::Equals, QStringLiteral("v%1").arg(i % 10))
                             : Match("b", Op::GreaterThan, i % 5 == 1 ? QVariant(1) : QVariant(2.0)));
    }
    qint64 counter = 1;
    QVariantList values;
    const QString sql = group.SQL(counter, values);
    EXPECT_EQ(values.size(), 7);  // v0, v2, v4, v6, v8, 1 and 2
    EXPECT_EQ(counter, 8);
    EXPECT_TRUE(
        sql.startsWith(QStringLiteral("(a = ?1 OR b > ?2 OR a = ?3 OR b > ?4 OR a = ?5 OR b > ?4 OR ")))
        << sql.left(80).toStdString();
    EXPECT_TRUE(sql.endsWith(QStringLiteral(" OR a = ?7 OR b > ?4)"))) << sql.right(80).toStdString();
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
