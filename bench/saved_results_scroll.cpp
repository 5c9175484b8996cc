// The saved-results window scrolled to the end of a table of 100,000 rows: how long the main
// thread stalls at most while the pages load (a 1 ms timer measures the gaps of the event loop),
// once in capture order and once sorted by a column (which stops after a minute: every page sorts
// the whole table). Runs on Qt's offscreen platform.
#include "ui/QtMainQueue.h"

#include "core/Identifier.h"
#include "library/SavedResultsWindow.h"
#include "stores/TableCaptureStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace zemblaro;
namespace fs = std::filesystem;

// Fills a table store in a temporary folder, opens the results window on it and keeps jumping to
// the last row while the event loop runs in short slices, so that the window goes on loading
// pages. A timer on the same thread notes the longest gap between its ticks. Both benchmarks share
// this one function and one application object, which has to exist before the window and the
// timer.
constexpr int kRowCount = 100000;

// QApplication keeps references to argc and argv, so they are static like the object itself. The
// platform variable is set first because the constructor reads it.
QApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_saved_results_scroll";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto* created = new QApplication(argc, argv);
        installQtMainQueue();
        return created;
    }();
    return *app;
}

void scrollToEnd(benchmark::State& state, bool sorted)
{
    application();
    const fs::path dir = fs::temp_directory_path() / ("zemblaro-bench-" + newIdentifier());
    TableCaptureStore store(dir);
    const std::string table = newIdentifier();
    std::vector<std::vector<std::string>> rows;
    rows.reserve(kRowCount);
    // 7919 shares no factor with 100,000, so the prices are 0 to 99,999 once each in mixed order:
    // 0, 7919, 15838, and 2947 at row 13.
    for (int i = 0; i < kRowCount; ++i)
        rows.push_back({"item " + std::to_string(i), std::to_string((i * 7919) % 100000), "note"});
    store.append(table, "2026-01-01 12:00:00", {}, {"item", "price", "note"}, rows);

    for (auto _ : state) {
        auto* window = TableResultsWindowController::show(store, table, "Bench");
        window->resize(720, 460);
        if (sorted)
            window->tableView()->horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
        // The clock starts after the window is open and the sort order chosen, so what those calls
        // do before they return is not in the figures.
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.elapsed();
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        // Ticks at 10, 11 and 48 ms give a longest gap of 37. An idle loop still shows about 1.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        ticker.start();
        const auto start = std::chrono::steady_clock::now();
        while (window->hasMore() || window->isLoading() || window->rows().size() < kRowCount) {
            window->tableView()->scrollToBottom();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Checked once per pass, so a long pass can overrun the minute. A rows_loaded below
            // 100,000 marks a run that was cut short.
            if (std::chrono::steady_clock::now() - start > std::chrono::minutes(1))
                break;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["rows_loaded"] = static_cast<double>(window->rows().size());
        state.counters["page_queries"] = window->pageQueries();
        state.counters["longest_stall_ms"] = static_cast<double>(longest);
        state.counters["seconds_to_end"] = seconds;
        delete window;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void BM_ScrollToEndInCaptureOrder(benchmark::State& state)
{
    scrollToEnd(state, false);
}

void BM_ScrollToEndSortedByAColumn(benchmark::State& state)
{
    scrollToEnd(state, true);
}

BENCHMARK(BM_ScrollToEndInCaptureOrder)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ScrollToEndSortedByAColumn)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
