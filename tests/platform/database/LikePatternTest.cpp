// Every connection's LIKE is our matcher, which must answer as the engine's own
// LIKE does. The engine's own is the reference: a connection of the engine's
// that we did not set up (no override) answers the same questions.
#include "platform/database/LikePattern.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <memory>
#include <string>

#include "platform/database/SQLiteDatabase.h"
#include "support/QtPrinters.h"

namespace {

// The answer of a one-value query as text, "NULL", or "error: " and the message.
std::string EngineAnswer(sqlite3* handle, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        return "error: " + std::string(sqlite3_errmsg(handle));
    }
    std::string answer;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        answer = text != nullptr ? text : "NULL";
    } else {
        answer = "error: " + std::string(sqlite3_errmsg(handle));
    }
    sqlite3_finalize(statement);
    return answer;
}

std::string OurAnswer(SQLiteDatabase& database, const std::string& sql) {
    try {
        const DatabaseColumn value = database.SelectSQL(QString::fromStdString(sql)).ColumnAt(0);
        return value.IsNull() ? "NULL" : value.StringValue().toStdString();
    } catch (const DatabaseException& error) {
        return "error: " + error.Message().toStdString();
    }
}

class LikePatternTest : public testing::Test {
  protected:
    LikePatternTest() {
        mDatabase.SetDatabaseFile(mFolder.filePath(QStringLiteral("like.db")));
        mDatabase.CreateDatabase();
        mDatabase.ExecuteSQL(QStringLiteral("CREATE TABLE patterns (p TEXT); CREATE TABLE texts (t TEXT);"));
        sqlite3_open(QFile::encodeName(mDatabase.DatabaseFile()).constData(), &mEngine);
    }
    ~LikePatternTest() override { sqlite3_close(mEngine); }

    // Every text of up to `length` characters taken from `characters`.
    void InsertEvery(const char* table, const QString& characters, int length) {
        mDatabase.ExecuteSQL(
            QStringLiteral("WITH RECURSIVE chars (c) AS (SELECT substr(?1, 1, 1) UNION SELECT substr(?1, "
                           "instr(?1, c) + 1, 1) FROM chars WHERE instr(?1, c) < length(?1)), "
                           "words (w, n) AS (SELECT '', 0 UNION ALL SELECT w || c, n + 1 FROM words, chars "
                           "WHERE n < ?2) INSERT INTO %1 SELECT w FROM words;")
                .arg(QLatin1String(table)),
            {characters, length});
    }

    // The pairs on which ours and the engine's disagree, a few of them: the
    // engine answers every pair of pattern and text, without ESCAPE and with
    // ESCAPE '\', into a table that ours then checks; with other escape
    // characters, the patterns of up to three characters.
    std::string Disagreements() {
        static const char* const kEscapes[] = {"\\", "_", "%", "a", "\u00e9"};
        std::string answers = "CREATE TABLE answers AS SELECT p, t, t LIKE p AS e0";
        std::string differs = "e0 IS NOT (t LIKE p)";
        std::string shown = "ifnull(e0, 'NULL')";
        for (std::size_t i = 0; i < std::size(kEscapes); ++i) {
            const std::string column = "e" + std::to_string(i + 1);
            std::string like = "t LIKE p ESCAPE '" + std::string(kEscapes[i]) + "'";
            if (i > 0) {
                like = "CASE WHEN length(p) <= 3 THEN " + like + " END";
            }
            answers += ", " + like + " AS " + column;
            differs += " OR " + column + " IS NOT (" + like + ")";
            shown += " || ' ' || ifnull(" + column + ", 'NULL')";
        }
        answers += " FROM patterns, texts;";
        EXPECT_EQ(sqlite3_exec(mEngine, answers.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(mEngine);
        std::string found;
        for (const DatabaseRow& row : mDatabase.SelectSQL(
                 QString::fromStdString("SELECT quote(p) || ' ' || quote(t) || ': the engine answers ' || " +
                                        shown + " FROM answers WHERE " + differs + " LIMIT 5;"))) {
            found += row.ColumnAt(0).StringValue().toStdString() + "\n";
        }
        return found;
    }

    QTemporaryDir mFolder;
    SQLiteDatabase mDatabase;
    sqlite3* mEngine = nullptr;
};

// Every pattern of up to four wildcards, escapes, letters in either case and a
// letter beyond ASCII, against every short text of such characters.
TEST_F(LikePatternTest, DecidesEveryShortPatternAsTheEnginesLike) {
    InsertEvery("patterns", QStringLiteral("aA%_\\\u00e9"), 4);
    InsertEvery("texts", QStringLiteral("aA%_\\\u00e9\u00c9"), 3);
    ASSERT_EQ(
        mDatabase.SelectSQL(QStringLiteral("SELECT count(*) FROM patterns;")).ColumnAt(0).IntegerValue(),
        1 + 6 + 36 + 216 + 1296);
    EXPECT_EQ(Disagreements(), "");
}

// Texts as the engine reads them: characters beyond the basic plane, bytes that
// are no UTF-8, a NUL inside, NULL.
TEST_F(LikePatternTest, ReadsTheTextsAsTheEngineDoes) {
    mDatabase.ExecuteSQL(
        QStringLiteral("INSERT INTO patterns VALUES ('_'), ('__'), ('___'), ('%_'), ('a_'), ('a%'), ('a'), "
                       "('%b'), ('a_b'), ('\\_'), (?1), (?2), (?3), (NULL), (CAST(x'c3' AS TEXT)), "
                       "(CAST(x'c0af' AS TEXT)), (CAST(x'25c3' AS TEXT)), (CAST(x'61005f' AS TEXT));"),
        {QStringLiteral("\U0001D11E"), QStringLiteral("%\U0001D11E%"), QStringLiteral("\uFFFD")});
    mDatabase.ExecuteSQL(
        QStringLiteral(
            "INSERT INTO texts VALUES (?1), (?2), (CAST(x'c3' AS TEXT)), (CAST(x'c3a9c3' AS TEXT)), "
            "(CAST(x'c0af' AS TEXT)), (CAST(x'eda080' AS TEXT)), (CAST(x'efbfbe' AS TEXT)), "
            "(CAST(x'80' AS TEXT)), (CAST(x'61c362' AS TEXT)), (CAST(x'610062' AS TEXT)), "
            "(CAST(x'f88080808061' AS TEXT)), ('ab'), (''), (NULL), (42);"),
        {QStringLiteral("\U0001D11E"), QStringLiteral("a\U0001D11Eb")});
    EXPECT_EQ(Disagreements(), "");
}

// Texts long enough that the matcher looks for a pattern's characters sixteen
// or eight bytes at a time: the sought characters at every place of texts of
// up to 60 characters, in either case, after a NUL, among characters beyond
// ASCII.
TEST_F(LikePatternTest, DecidesLongerTextsAsTheEnginesLike) {
    // Each infix after 0 to 40 fillers and before 0, 1 or 17 of them.
    mDatabase.ExecuteSQL(
        QStringLiteral("WITH RECURSIVE n (i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 40), "
                       "infixes (s) AS (VALUES ('abc'), ('ABC'), ('aBd'), ('ab'), ('bc'), ('a_c'), ('%'), "
                       "(?1), (?2), ('a' || CAST(x'00' AS TEXT) || 'bc'), (CAST(x'00' AS TEXT) || 'abc'), "
                       "(CAST(x'80' AS TEXT) || 'c')), "
                       "fillers (f) AS (VALUES ('w'), (?1)), after (j) AS (VALUES (0), (1), (17)) "
                       "INSERT INTO texts SELECT replace(hex(zeroblob(i)), '00', f) || s || "
                       "replace(hex(zeroblob(j)), '00', f) FROM n, infixes, fillers, after;"),
        {QStringLiteral("\u00e9"), QStringLiteral("a\u00e9c")});
    const QString w = QStringLiteral("w");
    const QString any = QStringLiteral("_");
    mDatabase.ExecuteSQL(
        QStringLiteral(
            "INSERT INTO patterns VALUES ('%abc%'), ('%ABC%'), ('%b%'), ('%c'), ('w%c'), ('abc%'), "
            "('%a_c%'), ('%a%c'), ('%bc_%'), ('%Bc'), ('%abcw%'), ('%wabcw%'), ('w%'), ('%w'), "
            "('%\\%%'), ('%\\_%'), ('%_%_%_%_%_'), (?1), (?2), (?3), (?4), (?5);"),
        {QStringLiteral("%\u00e9%"), QStringLiteral("%\u00e9_c%"),
         QStringLiteral("%%1abc%").arg(w.repeated(18)), QStringLiteral("%%1%").arg(any.repeated(20)),
         QStringLiteral("w%%1").arg(any.repeated(15))});
    EXPECT_EQ(Disagreements(), "");
}

// A part whose first character is beyond ASCII, after a "%", is looked for by
// the byte that every form the engine reads as that character ends in, then
// read whole from where it begins: each infix, after 0 to 20 fillers (ASCII,
// Cyrillic, and continuation bytes with no lead) and before 0, 1 or 17 of
// them. The infixes hold é in its own form, in overlong ones and in one whose
// bits run over 32; characters that end in é's last byte (©, Щ, that byte
// alone, é with one more continuation byte); É; and malformed sequences, which
// U+FFFD stands for.
TEST_F(LikePatternTest, FindsAPartThatBeginsBeyondAsciiInEveryFormTheEngineReads) {
    mDatabase.ExecuteSQL(
        QStringLiteral(
            "WITH RECURSIVE n (i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 20), "
            "infixes (s) AS (VALUES (?1), (?1 || 'bc'), (?2), (?3), (?4), (?5), (?6), (?7), ('x' || ?1 || "
            "'x'), "
            "(CAST(x'e083a9' AS TEXT)), (CAST(x'c08083a9' AS TEXT)), (CAST(x'fc8080808083a9' AS TEXT)), "
            "(CAST(x'c3a980' AS TEXT)), (CAST(x'a9' AS TEXT)), (CAST(x'80a9' AS TEXT)), "
            "(CAST(x'e9' AS TEXT)), (CAST(x'c3' AS TEXT) || 'bc'), (CAST(x'c3a9c3' AS TEXT))), "
            "fillers (f) AS (VALUES ('w'), (?8), (CAST(x'83' AS TEXT))), after (j) AS (VALUES (0), (1), "
            "(17)) "
            "INSERT INTO texts SELECT replace(hex(zeroblob(i)), '00', f) || s || "
            "replace(hex(zeroblob(j)), '00', f) FROM n, infixes, fillers, after;"),
        {QStringLiteral("\u00e9"), QStringLiteral("\u00c9"), QStringLiteral("\u00a9"),
         QStringLiteral("\u0429"), QStringLiteral("\u041c\u043e\u0441\u043a\u0432\u0430"),
         QStringLiteral("\u043c\u043e\u0441\u043a"), QStringLiteral("\uFFFD"), QStringLiteral("\u0434")});
    mDatabase.ExecuteSQL(
        QStringLiteral("INSERT INTO patterns VALUES (?1), (?2), (?3), (?4), (?5), (?6), (?7), (?8), (?9), "
                       "(?10), (?11), ('%' || CAST(x'a9' AS TEXT) || '%'), ('%' || CAST(x'83' AS TEXT) || "
                       "'%'), ('%' || CAST(x'c3' AS TEXT) || 'b%');"),
        {QStringLiteral("%\u00e9%"), QStringLiteral("%\u00c9%"), QStringLiteral("%\u00e9bc"),
         QStringLiteral("%\u00e9_%"), QStringLiteral("w%\u00e9%w"), QStringLiteral("%\u00a9%"),
         QStringLiteral("%\u0429%"), QStringLiteral("%\u041c\u043e\u0441\u043a%"),
         QStringLiteral("%\u0434\u041c%"), QStringLiteral("%\uFFFD%"), QStringLiteral("%\uFFFDbc%")});
    EXPECT_EQ(Disagreements(), "");
}

// A part that begins with "_" after a "%" takes that many characters first and
// then looks for the rest: "bc" and "b" after characters of one to four bytes
// and malformed ones, at each place of texts of ASCII and Cyrillic fillers.
TEST_F(LikePatternTest, FindsAPartThatBeginsWithAnyOne) {
    mDatabase.ExecuteSQL(
        QStringLiteral(
            "WITH RECURSIVE n (i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 20), "
            "infixes (s) AS (VALUES ('bc'), ('xbc'), ('xxbc'), (?1 || 'bc'), (?2 || 'bc'), (?3 || ?1 || "
            "'bc'), "
            "(CAST(x'c3a980' AS TEXT) || 'bc'), (CAST(x'8080' AS TEXT) || 'bc'), ('xb'), ('b' || ?1)), "
            "fillers (f) AS (VALUES ('w'), (?4)), after (j) AS (VALUES (0), (1), (17)) "
            "INSERT INTO texts SELECT replace(hex(zeroblob(i)), '00', f) || s || "
            "replace(hex(zeroblob(j)), '00', f) FROM n, infixes, fillers, after;"),
        {QStringLiteral("\u00e9"), QStringLiteral("\U0001D11E"), QStringLiteral("\u4e2d"),
         QStringLiteral("\u0434")});
    mDatabase.ExecuteSQL(
        QStringLiteral(
            "INSERT INTO patterns VALUES ('%_bc%'), ('%__bc%'), ('%___bc'), ('%_bc_%'), ('%_b_%'), "
            "('%_b'), ('%__b%'), ('%_'), ('%__'), ('w%__%w'), ('%_%bc%'), ('%_\\_%'), (?1), "
            "(?2), (?3);"),
        {QStringLiteral("%_\u00e9%"), QStringLiteral("%__\u00e9bc%"),
         QStringLiteral("%_%1%").arg(QString(20, QLatin1Char('_')))});
    EXPECT_EQ(Disagreements(), "");
}

// NULLs, the escape's form and LIKE called as a function answer as the
// engine's do, errors included.
TEST_F(LikePatternTest, AnswersAndRefusesAsTheEngineDoes) {
    for (const char* expression : {
             "'ab' LIKE 'ab' ESCAPE NULL",
             "NULL LIKE 'ab' ESCAPE '\\'",
             "'ab' LIKE NULL",
             "NULL LIKE 'ab' ESCAPE 'xy'",
             "'ab' LIKE 'ab' ESCAPE ''",
             "'ab' LIKE 'ab' ESCAPE '\u00e9\u00e9'",
             "'a' LIKE 'a' ESCAPE CAST(x'c3' AS TEXT)",
             "'a' LIKE 'a' ESCAPE CAST(x'c3a9' AS TEXT)",
             "'a_' LIKE 'a' || CAST(x'c0af' AS TEXT) || '_' ESCAPE CAST(x'c0af' AS TEXT)",
             "'a' LIKE 'a' ESCAPE CAST(x'610062' AS TEXT)",
             "'a5b' LIKE 'a55b' ESCAPE 5",
             "12 LIKE '1_'",
             "'ab' NOT LIKE 'A_'",
             "like('a\\_', 'a_')",
             "like('a\\_', 'ab', '\\')",
             "like('a\\_', 'a_', '\\')",
             "'a' LIKE 'a' ESCAPE 'a'",
         }) {
        const std::string sql = std::string("SELECT ") + expression + ";";
        EXPECT_EQ(OurAnswer(mDatabase, sql), EngineAnswer(mEngine, sql)) << expression;
    }
}

// The same statement run again with another pattern bound decides by the new
// pattern, although the decoded one is kept for the rows of a run: each run
// matches other rows than the one before, with a pattern that is often as long
// as the one before and begins alike, or the same pattern with another ESCAPE.
// Through the connection, whose statements are compiled once; and through a
// statement of the engine's with our LIKE, each pattern written over the one
// before in the one buffer bound, so that it also lies where that one lay.
TEST_F(LikePatternTest, AStatementRunAgainTakesItsNewPattern) {
    mDatabase.ExecuteSQL(QStringLiteral(
        "INSERT INTO texts VALUES ('abc'), ('abd'), ('ab%'), ('ab_'), ('Abe'), ('bcd'), ('ab!x');"));
    const char* const sql = "SELECT t FROM texts WHERE t LIKE ?1 ESCAPE ?2 ORDER BY t;";
    struct Run {
        const char* pattern;
        const char* escape;
        const char* matching;
    };
    const Run runs[] = {
        {"ab_", "\\", "Abe ab% ab_ abc abd"},
        {"abc", "\\", "abc"},
        {"abd", "\\", "abd"},
        {"ab\\%", "\\", "ab%"},
        {"ab\\_", "\\", "ab_"},
        {"ab!_", "\\", "ab!x"},
        {"ab!_", "!", "ab_"},
        {"%b%", "!", "Abe ab!x ab% ab_ abc abd bcd"},
        {"%d%", "!", "abd bcd"},
        {"abc", "!", "abc"},
    };

    const auto throughTheConnection = [&](const Run& run) {
        std::string texts;
        for (const DatabaseRow& row :
             mDatabase.SelectSQL(QString::fromLatin1(sql),
                                 {QString::fromLatin1(run.pattern), QString::fromLatin1(run.escape)})) {
            texts += (texts.empty() ? "" : " ") + row.ColumnAt(0).StringValue().toStdString();
        }
        return texts;
    };

    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(mDatabase.DatabaseFile()).constData(), &handle), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closing(handle, &sqlite3_close);
    ASSERT_EQ(SQLiteDatabase::UseOurLike(handle), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr), SQLITE_OK);
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> finalizing(statement, &sqlite3_finalize);
    char pattern[8] = {};
    char escape[2] = {};
    const auto throughOneBuffer = [&](const Run& run) {
        std::strncpy(pattern, run.pattern, sizeof pattern - 1);
        std::strncpy(escape, run.escape, sizeof escape - 1);
        sqlite3_bind_text(statement, 1, pattern, -1, SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, escape, -1, SQLITE_STATIC);
        std::string texts;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            texts += (texts.empty() ? "" : " ") +
                     std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_reset(statement);
        return texts;
    };

    // All runs through one before any through the other, so that a pattern
    // kept from the one before is always at hand.
    for (const Run& run : runs) {
        SCOPED_TRACE(std::string("the connection: ") + run.pattern + " ESCAPE " + run.escape);
        EXPECT_EQ(throughTheConnection(run), run.matching);
    }
    for (const Run& run : runs) {
        SCOPED_TRACE(std::string("one buffer: ") + run.pattern + " ESCAPE " + run.escape);
        EXPECT_EQ(throughOneBuffer(run), run.matching);
    }
}

// A constant pattern is decoded once for the rows of a statement, but an
// ESCAPE taken from a column may change from one row to the next. 'a\_%' means
// "a_" and anything with ESCAPE '\', "a\" and one character and anything with
// ESCAPE '!', and "a\%" with ESCAPE '_'.
TEST_F(LikePatternTest, AKeptPatternTakesEachRowsEscape) {
    mDatabase.ExecuteSQL(QStringLiteral(
        "CREATE TABLE rows (t TEXT, e TEXT); INSERT INTO rows VALUES ('a_b', '\\'), ('a_b', '!'), "
        "('a\\b', '!'), ('a\\b', '\\'), ('a\\%', '_'), ('a\\b', '_'), ('a_b', '\\'), ('a\\b', '!');"));
    const std::string sql = "SELECT group_concat(t LIKE 'a\\_%' ESCAPE e, ' ') FROM rows;";
    EXPECT_EQ(OurAnswer(mDatabase, sql), "1 0 1 0 1 0 1 1");
    EXPECT_EQ(OurAnswer(mDatabase, sql), EngineAnswer(mEngine, sql));
}

// Patterns the engine's own LIKE refuses (over 50,000 bytes) are decided by the
// same rules, through LIKE itself.
TEST_F(LikePatternTest, PatternsOfAnyLength) {
    const auto like = [this](const std::string& pattern, const std::string& text) {
        return mDatabase
            .SelectSQL(QStringLiteral("SELECT ?2 LIKE ?1 ESCAPE '\\';"),
                       {QString::fromStdString(pattern), QString::fromStdString(text)})
            .ColumnAt(0)
            .IntegerValue();
    };
    const std::string xs(60000, 'x');
    EXPECT_EQ(like("%" + xs + "%", "a" + xs + "b"), 1);
    EXPECT_EQ(like("%" + xs + "_%", std::string(60001, 'X')), 1);
    EXPECT_EQ(like("%" + xs + "_%", xs), 0);
    EXPECT_EQ(like(xs + "\\%", xs + "%"), 1);
    EXPECT_EQ(like(xs + "\\%", xs + "%y"), 0);
    EXPECT_EQ(like("%" + xs + "\\", xs + "\\"), 0);
    EXPECT_EQ(like(std::string(60000, '%'), ""), 1);
    EXPECT_EQ(like(std::string(60000, '%') + "a_", "zzzab"), 1);
}

std::string Repeated(const std::string& part, int times) {
    std::string whole;
    for (int i = 0; i < times; ++i) {
        whole += part;
    }
    return whole;
}

// However many "%" a pattern holds, a text costs at most its length times the
// pattern's: the engine's own matcher tries the "%" in combination, which for
// "%e%e%e%e%e%z" against a paragraph of text takes minutes.
TEST(LikePatternStepsTest, BoundedByTheTextTimesThePattern) {
    std::string paragraph;
    while (paragraph.size() < 1500) {
        paragraph += "The web servers of the eastern region present these keys every week. ";
    }
    struct Case {
        std::string pattern;
        std::string text;
        bool matches;
    };
    const Case cases[] = {
        {"%e%e%e%e%e%e%e%z%", paragraph, false},
        {"%e%e%e%e%e%e%e%.%", paragraph, true},
        {"%a%a%a%a%a%a%a%a%a%a%b", std::string(2000, 'a'), false},
        {"%aaaaaaaaaaaaaaaaaaab", std::string(2000, 'a'), false},
        {"%aaaaaaaaaaaaaaaaaaab", std::string(2000, 'a') + "b", true},
        {"%_%_%_%_%_%_%_%_%_%_%z", std::string(2000, 'y'), false},
        {"%\u00e9%\u00e9%\u00e9%\u00e9%\u00e9%z", paragraph + "\u00e9\u00e9\u00e9\u00e9\u00e9y", false},
        {"%__________z", paragraph, false},
        {"%_e_%_e_%_e_%_e_%_e_%.%", paragraph, true},
        {"%\u00e9\u00e9\u00e9z%", Repeated("\u00e9\u00e9y", 700), false},
        {"%\u00a9x%", std::string(2000, '\xA9'), false},
        {"%\u00e9%", "\xC3" + std::string(2000, '\xA9'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const likepattern::Pattern pattern(c.pattern, '\\');
        std::size_t steps = 0;
        EXPECT_EQ(pattern.Matches(c.text, steps), c.matches);
        const std::size_t textLength = QString::fromStdString(c.text).toUcs4().size();
        const std::size_t patternLength = QString::fromStdString(c.pattern).toUcs4().size();
        EXPECT_GT(steps, 0u);
        EXPECT_LE(steps, (textLength + 1) * (patternLength + 1));
    }
}

// A text shorter than the characters a pattern needs is refused unread.
TEST(LikePatternStepsTest, ATextTooShortIsRefusedAtOnce) {
    const likepattern::Pattern pattern(std::string(25000, '_'), '\\');
    std::size_t steps = 1;
    EXPECT_FALSE(pattern.Matches(std::string(24999, 'x'), steps));
    EXPECT_EQ(steps, 0u);
    EXPECT_TRUE(pattern.Matches(std::string(25000, 'x'), steps));
    // Long enough in bytes, too short in characters.
    const likepattern::Pattern three("%___%", '\\');
    EXPECT_FALSE(three.Matches("\u00e9\u00e9", steps));
    EXPECT_EQ(steps, 0u);
    EXPECT_TRUE(three.Matches("\u00e9\u00e9\u00e9", steps));
}

// Texts long enough in bytes for "%" and a number of "_" and "%", in each of the
// lengths the matcher looks at in its own way (under 8 bytes, under 16, more):
// one too short in characters is refused unread, one that is not is matched.
struct ShortTextCase {
    const char* name;
    std::size_t needed;  // "_" in the pattern
    std::string_view text;
    bool enough;
};
using testsupport::PrintTo;

class LikePatternShortTextTest : public testing::TestWithParam<ShortTextCase> {};

TEST_P(LikePatternShortTextTest, RefusesUnreadOnlyATextTooShort) {
    const ShortTextCase& c = GetParam();
    const likepattern::Pattern pattern("%" + std::string(c.needed, '_') + "%", '\\');
    std::size_t steps = 1;
    EXPECT_EQ(pattern.Matches(c.text, steps), c.enough);
    if (!c.enough) {
        EXPECT_EQ(steps, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LikePatternShortTextTest,
    testing::Values(
        ShortTextCase{"ThreeOfFourTwoBytesEach", 4, "\u00e9\u00e9\u00e9", false},
        ShortTextCase{"FiveOfSixTwoBytesEach", 6, "\u00e9\u00e9\u00e9\u00e9\u00e9", false},
        ShortTextCase{"SixOfSixTwoBytesEach", 6, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", true},
        ShortTextCase{"TwoOfSixBeforeANul", 6, std::string_view("ab\0cdefgh", 9), false},
        ShortTextCase{"EightOfSixAscii", 6, "abcdefgh", true},
        ShortTextCase{"ElevenOfTwelveTwoBytesEach", 12,
                      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", false},
        ShortTextCase{"ElevenOfTwelveBeforeANul", 12, std::string_view("abcdefghijk\0mnopqrst", 20), false},
        ShortTextCase{"TwelveOfTwelveBeforeANul", 12, std::string_view("abcdefghijkl\0nopqrst", 20), true},
        ShortTextCase{"TwentyOfTwelveAscii", 12, "abcdefghijklmnopqrst", true},
        ShortTextCase{"TwelveOfTwelveContinuationBytes", 12,
                      "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80", true}));

// Every connection has it, also one that was connected again with another key.
TEST(LikeOfEveryConnectionTest, EveryConnectionHasIt) {
    QTemporaryDir folder;
    SQLiteDatabase database;
    database.SetDatabaseFile(folder.filePath(QStringLiteral("store.db")));
    database.CreateDatabase();
    const QString longPattern = QString(60000, QLatin1Char('%')) + QStringLiteral("a\\%_");
    const auto ask = [&database](const char* sql, const QVariantList& values = {}) {
        return database.SelectSQL(QString::fromLatin1(sql), values).ColumnAt(0).StringValue();
    };
    for (const QString& key : {QString(), QStringLiteral("aes256:secret")}) {
        if (!key.isEmpty()) {
            database.Encrypt(key);
        }
        EXPECT_EQ(ask("SELECT 'A%z' LIKE ?1 ESCAPE '\\';", {longPattern}), QStringLiteral("1"));
        EXPECT_EQ(ask("SELECT 'Abz' LIKE ?1 ESCAPE '\\';", {longPattern}), QStringLiteral("0"));
        EXPECT_EQ(ask("SELECT 'xA\\bz' LIKE ?1;", {longPattern}), QStringLiteral("1"));
    }
}

}  // namespace
