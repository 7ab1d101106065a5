// Our LIKE beside the engine's own, on the same rows in one run: two handles of
// the engine's on one file, one with our matcher as its LIKE and one with the
// engine's own. The file holds 100,000 distinct names of the form the
// certificates' searchable text has, and 10,000 names with a description of
// about 2 kB each, in English and, as a second table, in Russian, as the keys
// list searches them. Both handles run the statement form the lists' search
// runs, with the patterns the search field makes of what is typed, in turns, so
// that a busy machine slows both alike. The counters give each side's time per
// row and their ratio (ours / the engine's).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <QFile>
#include <chrono>
#include <iterator>
#include <string>
#include <utility>

#include "bench/BenchKeystores.h"
#include "platform/database/SQLiteDatabase.h"

using namespace bench;

namespace {

// What the search field makes of "abc", "no such host", "z", "a_c", "é", "É",
// "Моск" and "_bc" (none of which any row holds) and "host-1", which a ninth of
// the names hold.
const char* const kPatterns[] = {"%abc%",    "%no such host%", "%z%",      "%a_c%",
                                 "%host-1%", "%\u00e9%",       "%\u00c9%", "%\u041c\u043e\u0441\u043a%",
                                 "%_bc%"};

// The rows searched: a statement and the rows it reads.
struct Rows {
    const char* name;
    const char* statement;
    int count;
};
const Rows kRows[] = {
    {"names", "SELECT count(*) FROM names WHERE name LIKE ?1 ESCAPE '\\';", 100000},
    {"described",
     "SELECT count(*) FROM described WHERE name LIKE ?1 ESCAPE '\\' OR description LIKE ?1 ESCAPE '\\';",
     10000},
    {"described_ru",
     "SELECT count(*) FROM described_ru WHERE name LIKE ?1 ESCAPE '\\' OR description LIKE ?1 ESCAPE '\\';",
     10000},
};

// A handle of the engine's and the search's statement on it.
class Counter {
  public:
    Counter(const QString& file, bool ours, const char* statement) {
        sqlite3_open_v2(QFile::encodeName(file).constData(), &mHandle, SQLITE_OPEN_READONLY, nullptr);
        // The page cache every connection of ours has, so that both read the
        // rows from memory.
        sqlite3_exec(mHandle, "PRAGMA cache_size = -262144;", nullptr, nullptr, nullptr);
        if (ours) {
            SQLiteDatabase::UseOurLike(mHandle);
        }
        sqlite3_prepare_v2(mHandle, statement, -1, &mStatement, nullptr);
    }
    ~Counter() {
        sqlite3_finalize(mStatement);
        sqlite3_close(mHandle);
    }
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    // The rows that match, -1 on an error.
    sqlite3_int64 Count(const char* pattern) {
        sqlite3_bind_text(mStatement, 1, pattern, -1, SQLITE_STATIC);
        const sqlite3_int64 count =
            sqlite3_step(mStatement) == SQLITE_ROW ? sqlite3_column_int64(mStatement, 0) : -1;
        sqlite3_reset(mStatement);
        return count;
    }

  private:
    sqlite3* mHandle = nullptr;
    sqlite3_stmt* mStatement = nullptr;
};

// A description of about 2 kB (whole sentences, cut at a character's end) for
// the name.
std::string Description(const std::string& name, const std::string& sentence) {
    std::string description = name + ":";
    while (description.size() < 2048) {
        description += " " + sentence;
    }
    std::size_t end = 2048;
    while ((static_cast<unsigned char>(description[end]) & 0xC0) == 0x80) {
        --end;
    }
    description.resize(end);
    return description;
}

// The names "host-N.even.example" and "host-N.odd.example", as the keystores of
// the other benchmarks have them, and the first 10,000 of them with
// descriptions, in a plain file made once per run.
const QString& NamesFile() {
    static const QString file = [] {
        const QString path = ScratchPath(QStringLiteral("like-names.db"));
        sqlite3* handle = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &handle);
        sqlite3_exec(
            handle,
            "CREATE TABLE names (name TEXT);"
            "WITH RECURSIVE n (i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
            "INSERT INTO names SELECT 'host-' || i || CASE i % 2 WHEN 0 THEN '.even' ELSE '.odd' END "
            "|| '.example' FROM n;"
            "CREATE TABLE described (name TEXT, description TEXT);"
            "CREATE TABLE described_ru (name TEXT, description TEXT);",
            nullptr, nullptr, nullptr);
        const std::pair<const char*, const char*> described[] = {
            {"described",
             "The web servers of the eastern region present this key; the operations team renews their "
             "certificates every year before the old ones expire."},
            {"described_ru",
             "\u0412\u0435\u0431-\u0441\u0435\u0440\u0432\u0435\u0440\u044b "
             "\u0432\u043e\u0441\u0442\u043e\u0447\u043d\u043e\u0433\u043e "
             "\u0440\u0435\u0433\u0438\u043e\u043d\u0430 \u043f\u0440\u0435\u0434\u044a\u044f\u0432"
             "\u043b\u044f\u044e\u0442 \u044d\u0442\u043e\u0442 \u043a\u043b\u044e\u0447; "
             "\u0441\u043b\u0443\u0436\u0431\u0430 \u044d\u043a\u0441\u043f\u043b\u0443\u0430"
             "\u0442\u0430\u0446\u0438\u0438 \u043e\u0431\u043d\u043e\u0432\u043b\u044f\u0435\u0442 "
             "\u0438\u0445 \u0441\u0435\u0440\u0442\u0438\u0444\u0438\u043a\u0430\u0442\u044b "
             "\u043a\u0430\u0436\u0434\u044b\u0439 \u0433\u043e\u0434."},
        };
        sqlite3_exec(handle, "BEGIN;", nullptr, nullptr, nullptr);
        for (const auto& [table, sentence] : described) {
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(handle, ("INSERT INTO " + std::string(table) + " VALUES (?1, ?2);").c_str(),
                               -1, &insert, nullptr);
            for (int i = 0; i < 10000; ++i) {
                const std::string name =
                    "host-" + std::to_string(i) + (i % 2 == 0 ? ".even" : ".odd") + ".example";
                const std::string description = Description(name, sentence);
                sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 2, description.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
        }
        sqlite3_exec(handle, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(handle);
        return path;
    }();
    return file;
}

void BM_LikeOursBesideEngines(benchmark::State& state) {
    const char* const pattern = kPatterns[state.range(0)];
    const Rows& rows = kRows[state.range(1)];
    state.SetLabel(std::string(pattern) + " " + rows.name);
    Counter ours(NamesFile(), true, rows.statement);
    Counter engines(NamesFile(), false, rows.statement);
    // Both read every page once before they are timed.
    const sqlite3_int64 matched = ours.Count(pattern);
    if (matched < 0 || engines.Count(pattern) != matched) {
        state.SkipWithError("the two LIKEs count different rows");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration oursTime{};
    Clock::duration enginesTime{};
    const auto timed = [&pattern, matched](Counter& counter, Clock::duration& total) {
        const Clock::time_point start = Clock::now();
        const sqlite3_int64 count = counter.Count(pattern);
        total += Clock::now() - start;
        return count == matched;
    };
    bool oursFirst = true;
    for (auto _ : state) {
        const bool same = oursFirst ? timed(ours, oursTime) && timed(engines, enginesTime)
                                    : timed(engines, enginesTime) && timed(ours, oursTime);
        if (!same) {
            state.SkipWithError("the two LIKEs count different rows");
            return;
        }
        oursFirst = !oursFirst;
    }
    const double rowsRun = double(state.iterations()) * rows.count;
    const double oursNs = double(std::chrono::nanoseconds(oursTime).count());
    const double enginesNs = double(std::chrono::nanoseconds(enginesTime).count());
    state.counters["ours_ns_per_row"] = oursNs / rowsRun;
    state.counters["engine_ns_per_row"] = enginesNs / rowsRun;
    state.counters["ratio"] = oursNs / enginesNs;
    state.counters["rows"] = double(matched);
}
BENCHMARK(BM_LikeOursBesideEngines)
    ->ArgNames({"text", "rows"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(std::size(kPatterns)) - 1, 1),
                   benchmark::CreateDenseRange(0, int(std::size(kRows)) - 1, 1)})
    ->Unit(benchmark::kMillisecond);

}  // namespace
