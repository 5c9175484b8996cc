// Captured rows: appending one capture of 50 rows, and paging, counting and filtering a table of
// 1,000,000 rows the way the saved-results window does.
#include "core/Identifier.h"
#include "stores/TableCaptureStore.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <filesystem>

namespace {

using namespace zemblaro;
namespace fs = std::filesystem;

constexpr std::int64_t kBigRowCount = 1000000;
const std::vector<std::string> kColumns = {"item", "price", "note"};

struct Fixture
{
    fs::path dir = fs::temp_directory_path() / ("zemblaro-bench-" + newIdentifier());
    TableCaptureStore store{dir};
    std::string bigTable = newIdentifier();

    Fixture()
    {
        // The schema comes from a real append; the bulk of the rows goes in in one transaction.
        store.append(bigTable, "2026-01-01 00:00:00", {{"shop", "Mart"}}, kColumns, {{"seed", "0", ""}});
        SQLite::Database db(store.filePath(bigTable)->string(), SQLite::OPEN_READWRITE);
        db.exec("DELETE FROM \"rows\"");
        SQLite::Transaction transaction(db);
        SQLite::Statement insert(db, "INSERT INTO \"rows\" (datetime, shop, item, price, note) VALUES (?, ?, ?, ?, ?)");
        for (std::int64_t i = 0; i < kBigRowCount; ++i) {
            insert.reset();
            insert.bind(1, "2026-01-" + std::to_string(1 + i % 28) + " 12:00:00");
            insert.bind(2, i % 3 == 0 ? "Mart" : "Shop");
            insert.bind(3, "item " + std::to_string(i));
            insert.bind(4, std::to_string((i * 7919) % 100000) + "." + std::to_string(i % 100));
            insert.bind(5, i % 1000 == 0 ? "50% off" : "regular");
            insert.exec();
        }
        transaction.commit();
    }

    ~Fixture()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

const std::vector<std::string> kPageColumns = {"datetime", "shop", "item", "price", "note"};

void BM_Append50Rows(benchmark::State& state)
{
    auto& f = fixture();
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
    for (auto _ : state)
        benchmark::DoNotOptimize(f.store.page(f.bigTable, kPageColumns, {}, std::nullopt, true, 50, 0));
}

BENCHMARK(BM_PageFirst)->Unit(benchmark::kMillisecond);

void BM_PageLast(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.store.page(f.bigTable, kPageColumns, {}, std::nullopt, true, 50, kBigRowCount - 50));
}

BENCHMARK(BM_PageLast)->Unit(benchmark::kMillisecond);

void BM_PageSortedByPrice(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.store.page(f.bigTable, kPageColumns, {}, std::string("price"), false, 50, 0));
}

BENCHMARK(BM_PageSortedByPrice)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Count(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        if (f.store.count(f.bigTable, {}) != kBigRowCount)
            state.SkipWithError("wrong count");
    }
}

BENCHMARK(BM_Count)->Unit(benchmark::kMillisecond);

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
    for (auto _ : state)
        benchmark::DoNotOptimize(f.store.count(f.bigTable, c));
}

BENCHMARK(BM_CountFiltered)->Unit(benchmark::kMillisecond);

void BM_PageFiltered(benchmark::State& state)
{
    auto& f = fixture();
    auto c = filtered();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.store.page(f.bigTable, kPageColumns, c, std::nullopt, true, 50, 0));
}

BENCHMARK(BM_PageFiltered)->Unit(benchmark::kMillisecond);

}  // namespace
