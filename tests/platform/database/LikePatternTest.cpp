// unbounded_like must decide every pattern as the engine's LIKE ... ESCAPE '\'
// does; the engine itself is the reference, for every pattern it takes.
#include "platform/database/LikePattern.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "platform/database/SQLiteDatabase.h"

namespace {

class LikePatternTest : public testing::Test {
  protected:
    LikePatternTest() {
        mDatabase.Connect();
        mDatabase.ExecuteSQL(QStringLiteral("CREATE TABLE patterns (p TEXT); CREATE TABLE texts (t TEXT);"));
    }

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

    // The pairs on which the two disagree, a few of them.
    QStringList Disagreements() {
        QStringList found;
        for (const DatabaseRow& row : mDatabase.SelectSQL(
                 QStringLiteral("SELECT quote(p) || ' ' || quote(t) || ': LIKE ' || "
                                "ifnull(t LIKE p ESCAPE '\\', 'NULL') FROM patterns, texts WHERE (t LIKE p "
                                "ESCAPE '\\') IS NOT unbounded_like(p, t) LIMIT 5;"))) {
            found.append(row.ColumnAt(0).StringValue());
        }
        return found;
    }

    SQLiteDatabase mDatabase;
};

// Every pattern of up to four wildcards, escapes, letters in either case and a
// letter beyond ASCII, against every short text of such characters.
TEST_F(LikePatternTest, DecidesEveryShortPatternAsTheEnginesLike) {
    InsertEvery("patterns", QStringLiteral("aA%_\\\u00e9"), 4);
    InsertEvery("texts", QStringLiteral("aA%_\\\u00e9\u00c9"), 3);
    ASSERT_EQ(
        mDatabase.SelectSQL(QStringLiteral("SELECT count(*) FROM patterns;")).ColumnAt(0).IntegerValue(),
        1 + 6 + 36 + 216 + 1296);
    EXPECT_EQ(Disagreements(), QStringList());
}

// Texts as the engine reads them: characters beyond the basic plane, bytes that
// are no UTF-8, a NUL inside, NULL.
TEST_F(LikePatternTest, ReadsTheTextsAsTheEngineDoes) {
    mDatabase.ExecuteSQL(
        QStringLiteral("INSERT INTO patterns VALUES ('_'), ('__'), ('___'), ('%_'), ('a_'), ('a%'), ('a'), "
                       "('%b'), ('a_b'), ('\\_'), (?1), (?2), (?3), (NULL), (CAST(x'c3' AS TEXT)), "
                       "(CAST(x'c0af' AS TEXT)), (CAST(x'25c3' AS TEXT));"),
        {QStringLiteral("\U0001D11E"), QStringLiteral("%\U0001D11E%"), QStringLiteral("\uFFFD")});
    mDatabase.ExecuteSQL(
        QStringLiteral(
            "INSERT INTO texts VALUES (?1), (?2), (CAST(x'c3' AS TEXT)), (CAST(x'c3a9c3' AS TEXT)), "
            "(CAST(x'c0af' AS TEXT)), (CAST(x'eda080' AS TEXT)), (CAST(x'efbfbe' AS TEXT)), "
            "(CAST(x'80' AS TEXT)), (CAST(x'61c362' AS TEXT)), (CAST(x'610062' AS TEXT)), "
            "(CAST(x'f88080808061' AS TEXT)), ('ab'), (''), (NULL), (42);"),
        {QStringLiteral("\U0001D11E"), QStringLiteral("a\U0001D11Eb")});
    EXPECT_EQ(Disagreements(), QStringList());
}

// What the engine refuses, unbounded_like decides by the same rules.
TEST_F(LikePatternTest, PatternsOfAnyLength) {
    const std::string xs(60000, 'x');
    EXPECT_TRUE(likepattern::Matches("%" + xs + "%", "a" + xs + "b"));
    EXPECT_TRUE(likepattern::Matches("%" + xs + "_%", std::string(60001, 'X')));
    EXPECT_FALSE(likepattern::Matches("%" + xs + "_%", xs));
    EXPECT_TRUE(likepattern::Matches(xs + "\\%", xs + "%"));
    EXPECT_FALSE(likepattern::Matches(xs + "\\%", xs + "%y"));
    EXPECT_FALSE(likepattern::Matches("%" + xs + "\\", xs + "\\"));
    EXPECT_TRUE(likepattern::Matches(std::string(60000, '%'), ""));
    EXPECT_TRUE(likepattern::Matches(std::string(60000, '%') + "a_", "zzzab"));
}

// Every connection offers it, also one that was connected again with another key.
TEST(UnboundedLikeTest, EveryConnectionOffersIt) {
    QTemporaryDir folder;
    SQLiteDatabase database;
    database.SetDatabaseFile(folder.filePath(QStringLiteral("store.db")));
    database.CreateDatabase();
    const auto ask = [&database](const char* sql) {
        return database.SelectSQL(QString::fromLatin1(sql)).ColumnAt(0).StringValue();
    };
    for (const QString& key : {QString(), QStringLiteral("aes256:secret")}) {
        if (!key.isEmpty()) {
            database.Encrypt(key);
        }
        EXPECT_EQ(ask("SELECT unbounded_like('a\\%_', 'A%z');"), QStringLiteral("1"));
        EXPECT_EQ(ask("SELECT unbounded_like('a\\%_', 'Abz');"), QStringLiteral("0"));
        EXPECT_EQ(ask("SELECT typeof(unbounded_like(NULL, 'a'));"), QStringLiteral("null"));
    }
}

}  // namespace
