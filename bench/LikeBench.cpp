// Our LIKE beside the engine's own, on the same rows in one run: two handles of
// the engine's on one file of 100,000 distinct names of the form the
// certificates' searchable text has, one with our matcher as its LIKE and one
// with the engine's own. Both run the statement form the lists' search runs,
// with the patterns the search field makes of what is typed, in turns, so that
// a busy machine slows both alike. The counters give each side's time per row
// and their ratio (ours / the engine's).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <QFile>
#include <chrono>
#include <iterator>

#include "bench/BenchKeystores.h"
#include "platform/database/SQLiteDatabase.h"

using namespace bench;

namespace {

constexpr int kRows = 100000;

// What the search field makes of "abc", "no such host", "z", "a_c" (none of
// which any name holds) and "host-1", which a ninth of the names hold.
const char* const kPatterns[] = {"%abc%", "%no such host%", "%z%", "%a_c%", "%host-1%"};

// A handle of the engine's and the search's statement on it.
class Counter {
  public:
    Counter(const QString& file, bool ours) {
        sqlite3_open_v2(QFile::encodeName(file).constData(), &mHandle, SQLITE_OPEN_READONLY, nullptr);
        // The page cache every connection of ours has, so that both read the
        // rows from memory.
        sqlite3_exec(mHandle, "PRAGMA cache_size = -262144;", nullptr, nullptr, nullptr);
        if (ours) {
            SQLiteDatabase::UseOurLike(mHandle);
        }
        sqlite3_prepare_v2(mHandle, "SELECT count(*) FROM names WHERE name LIKE ?1 ESCAPE '\\';", -1,
                           &mStatement, nullptr);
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

// The names "host-N.even.example" and "host-N.odd.example", as the keystores of
// the other benchmarks have them, in a plain file made once per run.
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
            "|| '.example' FROM n;",
            nullptr, nullptr, nullptr);
        sqlite3_close(handle);
        return path;
    }();
    return file;
}

void BM_LikeOursBesideEngines(benchmark::State& state) {
    const char* const pattern = kPatterns[state.range(0)];
    state.SetLabel(pattern);
    Counter ours(NamesFile(), true);
    Counter engines(NamesFile(), false);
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
    const double rowsRun = double(state.iterations()) * kRows;
    const double oursNs = double(std::chrono::nanoseconds(oursTime).count());
    const double enginesNs = double(std::chrono::nanoseconds(enginesTime).count());
    state.counters["ours_ns_per_row"] = oursNs / rowsRun;
    state.counters["engine_ns_per_row"] = enginesNs / rowsRun;
    state.counters["ratio"] = oursNs / enginesNs;
    state.counters["rows"] = double(matched);
}
BENCHMARK(BM_LikeOursBesideEngines)
    ->ArgNames({"text"})
    ->DenseRange(0, int(std::size(kPatterns)) - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
