// Captured rows: appending one capture of 50 rows, and paging, counting and filtering a table of
// 1,000,000 rows the way the saved-results window does.
#include "core/Identifier.h"
#include "stores/TableCaptureStore.h"

#include <sqlite3.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>

namespace {

using namespace zemblaro;
namespace fs = std::filesystem;

// Measures the store's paging and counting against the same queries sent straight to SQLite. One
// Fixture, built on first use, holds a store in a temporary directory and fills the big table;
// Peer opens that table's file read-only. The compare function alternates a store call with a peer
// query and publishes both medians. The append benchmark stands apart: it writes to a table of its
// own in the same store and has no peer.
constexpr std::int64_t kBigRowCount = 1000000;
const std::vector<std::string> kColumns = {"item", "price", "note"};

struct Fixture
{
    // Must stay declared before the store, because members are initialised in declaration order
    // and the store is constructed from this path.
    fs::path dir = fs::temp_directory_path() / ("zemblaro-bench-" + newIdentifier());
    TableCaptureStore store{dir};
    std::string bigTable = newIdentifier();

    Fixture()
    {
        // The schema comes from a real append; the bulk of the rows goes in in one transaction.
        store.append(bigTable, "2026-01-01 00:00:00", {{"shop", "Mart"}}, kColumns, {{"seed", "0", ""}});
        // This second connection writes to the file directly, so the append above has to come
        // first: it creates the file and the rows table.
        SQLite::Database db(store.filePath(bigTable)->string(), SQLite::OPEN_READWRITE);
        // The seed row only served to create the schema. Left in, it would make the total
        // 1,000,001 and BM_Count would report a wrong count.
        db.exec("DELETE FROM \"rows\"");
        // Without an open transaction each of the million inserts would be committed on its own.
        SQLite::Transaction transaction(db);
        SQLite::Statement insert(db, "INSERT INTO \"rows\" (datetime, shop, item, price, note) VALUES (?, ?, ?, ?, ?)");
        for (std::int64_t i = 0; i < kBigRowCount; ++i) {
            // A statement that has been executed must be reset before it can be bound and run
            // again; this lets one prepared insert serve the whole loop.
            insert.reset();
            insert.bind(1, "2026-01-" + std::to_string(1 + i % 28) + " 12:00:00");
            insert.bind(2, i % 3 == 0 ? "Mart" : "Shop");
            insert.bind(3, "item " + std::to_string(i));
            // Multiplying by 7919 scatters the prices, so insertion order is not price order: row
            // 1 gets 7919.1 and row 13 gets 2947.13, since 13 * 7919 = 102947. As 7919 shares no
            // factor with 100000, the whole part repeats only after 100,000 rows.
            insert.bind(4, std::to_string((i * 7919) % 100000) + "." + std::to_string(i % 100));
            // One row in a thousand gets the discount note, so 1,000 of the million rows contain
            // the text that filtered() looks for.
            insert.bind(5, i % 1000 == 0 ? "50% off" : "regular");
            insert.exec();
        }
        // A transaction destroyed without a commit rolls back, which would leave the table empty.
        transaction.commit();
    }

    ~Fixture()
    {
        // The error_code overload reports a failed removal through ec, so no filesystem error is
        // thrown out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture()
{
    // Created on the first call and then shared, so the million rows are written once per run.
    static Fixture f;
    return f;
}

const std::vector<std::string> kPageColumns = {"datetime", "shop", "item", "price", "note"};

// The peer: the same query on one connection opened before, as the sqlite3 shell runs it, with
// every value read as text.
struct Peer
{
    sqlite3* db = nullptr;

    Peer()
    {
        // Calling fixture() here finishes the fixture before this object, so at exit the
        // connection is closed before the fixture's directory is removed.
        sqlite3_open_v2(fixture().store.filePath(fixture().bigTable)->c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    }

    ~Peer() { sqlite3_close(db); }

    std::size_t run(const std::string& sql, const std::vector<std::string>& bound)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return 0;
        // SQLite numbers parameters from 1, so bound[0] goes to parameter 1.
        for (std::size_t i = 0; i < bound.size(); ++i)
            sqlite3_bind_text(st, static_cast<int>(i) + 1, bound[i].c_str(), -1, SQLITE_TRANSIENT);
        std::vector<std::vector<std::string>> rows;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const auto* text = sqlite3_column_text(st, c);
                // The text pointer is null for an SQL NULL, which is stored as an empty string.
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return rows.size();
    }
};

Peer& peer()
{
    static Peer p;
    return p;
}

// Names the same five columns as kPageColumns, in the same order, so both sides fetch equal data.
const std::string kSelect = R"(SELECT "datetime", "shop", "item", "price", "note" FROM "rows")";

template <typename Work> double millisecondsOf(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // The run counts used here are odd, so this is the true middle: index 20 of 41, 5 of 11, 2 of
    // 5.
    return values[values.size() / 2];
}

// Runs ours and the peer in turns, so both meet the same load; their medians and the ratio are
// the counters.
template <typename Ours, typename Theirs>
void compare(benchmark::State& state, Ours&& ours, Theirs&& theirs, int runs = 41)
{
    std::vector<double> mine, peerTimes;
    for (auto _ : state) {
        // The repetitions sit inside one benchmark iteration, which is why the callers register
        // with Iterations(1).
        for (int i = 0; i < runs; ++i) {
            mine.push_back(millisecondsOf(ours));
            peerTimes.push_back(millisecondsOf(theirs));
        }
    }
    const double a = median(mine), b = median(peerTimes);
    state.counters["ms"] = a;
    state.counters["sqlite_ms"] = b;
    // Below 1 the store is faster than plain SQLite; a peer median of zero gives 0 instead of a
    // division by zero.
    state.counters["ratio"] = b > 0 ? a / b : 0;
}

void BM_Append50Rows(benchmark::State& state)
{
    auto& f = fixture();
    // A table of its own keeps the big table's row count intact. It grows by 50 rows per
    // iteration, to 1,000 after the 20 registered ones.
    std::string table = newIdentifier();
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 50; ++i)
        rows.push_back({"item " + std::to_string(i), std::to_string(i * 3), "note"});
    for (auto _ : state) {
        auto n = f.store.append(table, "2026-01-01 00:00:00", {{"shop", "Mart"}}, kColumns, rows);
        if (n != 50)
            state.SkipWithError("append lost rows");
    }
    f.store.deleteFiles(table);
}

BENCHMARK(BM_Append50Rows)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PageFirst(benchmark::State& state)
{
    auto& f = fixture();
    compare(
        state,
        [&] { benchmark::DoNotOptimize(f.store.page(f.bigTable, kPageColumns, {}, std::nullopt, true, 50, 0)); },
        [] { benchmark::DoNotOptimize(peer().run(kSelect + " ORDER BY id LIMIT 50 OFFSET 0", {})); });
}

BENCHMARK(BM_PageFirst)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PageLast(benchmark::State& state)
{
    auto& f = fixture();
    // Starts at 999,950, so the page holds the last 50 rows and SQLite has to step over the others
    // to reach it.
    const std::string offset = std::to_string(kBigRowCount - 50);
    compare(
        state,
        [&] {
            benchmark::DoNotOptimize(
                f.store.page(f.bigTable, kPageColumns, {}, std::nullopt, true, 50, kBigRowCount - 50));
        },
        [&] { benchmark::DoNotOptimize(peer().run(kSelect + " ORDER BY id LIMIT 50 OFFSET " + offset, {})); });
}

BENCHMARK(BM_PageLast)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PageSortedByPrice(benchmark::State& state)
{
    auto& f = fixture();
    compare(
        state,
        [&] {
            benchmark::DoNotOptimize(f.store.page(f.bigTable, kPageColumns, {}, std::string("price"), false, 50, 0));
        },
        [] {
            // Prices are stored as text, so the cast makes the order numeric: 10.5 ranks above
            // 9.5, which plain text order would reverse. The text itself settles ties.
            benchmark::DoNotOptimize(peer().run(
                kSelect + R"( ORDER BY CAST("price" AS REAL) DESC, "price" COLLATE NOCASE DESC LIMIT 50 OFFSET 0)",
                {}));
        },
        5);
}

BENCHMARK(BM_PageSortedByPrice)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Count(benchmark::State& state)
{
    auto& f = fixture();
    compare(
        state,
        [&] {
            if (f.store.count(f.bigTable, {}) != kBigRowCount)
                state.SkipWithError("wrong count");
        },
        [] { benchmark::DoNotOptimize(peer().run(R"(SELECT COUNT(*) FROM "rows")", {})); },
        11);
}

BENCHMARK(BM_Count)->Unit(benchmark::kMillisecond)->Iterations(1);

RowConditions filtered()
{
    RowConditions c;
    c.textFilters = {{"note", "50%"}};
    c.rangeColumn = "datetime";
    c.rangeStart = "2026-01-10";
    return c;
}

void BM_CountFiltered(benchmark::State& state)
{
    auto& f = fixture();
    auto c = filtered();
    std::vector<std::string> bound;
    // Fills bound with the values for the placeholders in the returned text, so it must run before
    // the peer query uses either. Both sides thus filter by the same condition.
    const std::string where = TableCaptureStore::whereClause(c, bound);
    compare(
        state,
        [&] { benchmark::DoNotOptimize(f.store.count(f.bigTable, c)); },
        [&] { benchmark::DoNotOptimize(peer().run(R"(SELECT COUNT(*) FROM "rows" WHERE )" + where, bound)); },
        5);
}

BENCHMARK(BM_CountFiltered)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PageFiltered(benchmark::State& state)
{
    auto& f = fixture();
    auto c = filtered();
    std::vector<std::string> bound;
    const std::string where = TableCaptureStore::whereClause(c, bound);
    compare(
        state,
        [&] { benchmark::DoNotOptimize(f.store.page(f.bigTable, kPageColumns, c, std::nullopt, true, 50, 0)); },
        [&] {
            benchmark::DoNotOptimize(peer().run(kSelect + " WHERE " + where + " ORDER BY id LIMIT 50 OFFSET 0", bound));
        },
        11);
}

BENCHMARK(BM_PageFiltered)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
