// The editor of a Runner tab over a real-size library: a switch to another 1,000-action scenario
// and one field edit, each in a library of 2 x 1,000 click actions and of 100 x 1,000, side by
// side in one run. The editor runs in this process over an Application on the fake platform, in a
// temporary data folder seeded in the format the program writes, on Qt's offscreen platform.
//
// Per library it prints, for the switch and for the edit (medians of several):
// - *_ms: the main thread's time inside the call itself;
// - *_blocked_ms: how long the event loop was kept from running in the second that follows,
//   the call included (a 1 ms timer adds up its lateness);
// - *_written_kb: what the process wrote to disk in that second;
// and, in the large library's line, the ratio of each figure to the small library's.
// Goals: a switch at most 100 ms and an edit at most 16 ms of main-thread time at 100,000 actions.
#include "ui/QtMainQueue.h"

#include "app/Application.h"
#include "core/Identifier.h"
#include "editor/EditorTexts.h"
#include "editor/ViewController.h"
#include "platform/fake/FakePlatform.h"
#include "stores/RunnerRegistry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zemblaro;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kActionsPerScenario = 1000;

// How many switches and edits each library's figures are the median of (ZEMBLARO_BENCH_SAMPLES).
int samples()
{
    const char* listed = std::getenv("ZEMBLARO_BENCH_SAMPLES");
    return listed && std::atoi(listed) > 0 ? std::atoi(listed) : 5;
}

QApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_editor_switch";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto* created = new QApplication(argc, argv);
        installQtMainQueue();
        return created;
    }();
    return *app;
}

struct BenchFolder
{
    BenchFolder()
        : path(fs::temp_directory_path() / ("zemblaro-bench-" + newIdentifier()))
    {
        fs::create_directories(path / "data");
    }

    ~BenchFolder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }

    fs::path path;
};

// The library as a program that has been used writes it: scenarios.json with every scenario and a
// side-table row for every action.
std::vector<std::string> seedLibrary(const fs::path& data, int scenarioCount)
{
    std::vector<ScenarioNode> tree;
    std::vector<std::string> ids;
    for (int s = 0; s < scenarioCount; ++s) {
        Scenario scenario{newIdentifier(), "Scenario " + std::to_string(s), {}};
        scenario.actions.reserve(kActionsPerScenario);
        for (int a = 0; a < kActionsPerScenario; ++a) {
            ActionFields fields;
            fields.group = scenario.name;
            fields.point = Point{static_cast<double>(a % 1920), static_cast<double>((a * 7) % 1080)};
            fields.delay = 0.2;
            scenario.actions.push_back(
                AutoAction::create(ActionType::plain(ActionType::Kind::click), "Click " + std::to_string(a), fields));
        }
        ids.push_back(scenario.id);
        tree.emplace_back(std::move(scenario));
    }
    {
        ScenarioStore store(data / ScenarioStore::kFileName);
        store.setTree(tree);
        store.save();
    }
    {
        ActionStore schema(data / ActionStore::kFileName);
    }
    SQLite::Database db(data / ActionStore::kFileName, SQLite::OPEN_READWRITE);
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db,
                             R"(INSERT OR REPLACE INTO "actions" ("id", "point", "delay", "count", "text", "name", )"
                             R"("clicks", "click_interval_ms", "drag_hold_ms", "fast_mode", "disabled", )"
                             R"("disable_expr", "delay_unit_minutes") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))");
    for (const auto& node : tree)
        for (const auto& a : node.scenario()->actions) {
            insert.bind(1, a->id());
            insert.bind(2, AutoAction::pointText(a->currentPoint()));
            insert.bind(3, a->currentDelay());
            insert.bind(4, static_cast<int64_t>(a->currentCount()));
            insert.bind(5, a->currentText());
            insert.bind(6, a->name());
            insert.bind(7, static_cast<int64_t>(a->currentClicks()));
            insert.bind(8, static_cast<int64_t>(a->currentClickIntervalMs()));
            insert.bind(9, static_cast<int64_t>(a->currentDragHoldMs()));
            insert.bind(10, 0);
            insert.bind(11, 0);
            insert.bind(12, std::string());
            insert.bind(13, 0);
            insert.exec();
            insert.reset();
        }
    transaction.commit();
    return ids;
}

// Bytes this process has written to disk so far.
double writtenBytes()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    double value = 0;
    while (io >> key >> value)
        if (key == "write_bytes:")
            return value;
    return 0;
}

struct Cost
{
    double callMs = 0;
    double blockedMs = 0;
    double writtenKb = 0;
};

// Runs `operation` on the main thread and then the event loop for a second, with a 1 ms timer
// that adds up how late it fires.
Cost measure(const std::function<void()>& operation)
{
    QElapsedTimer clock;
    clock.start();
    double blocked = 0;
    qint64 last = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        const qint64 now = clock.nsecsElapsed();
        blocked += std::max<double>(0, static_cast<double>(now - last) / 1e6 - 2.0);
        last = now;
    });
    ticker.start();
    const double bytesBefore = writtenBytes();
    Cost cost;
    last = clock.nsecsElapsed();
    const auto start = Clock::now();
    operation();
    cost.callMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    while (Clock::now() - start < std::chrono::seconds(1))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ticker.stop();
    // The call itself kept the loop from running too: the first tick after it counts that, and
    // the last gap counts work that held the loop until the end.
    blocked += std::max<double>(0, static_cast<double>(clock.nsecsElapsed() - last) / 1e6 - 2.0);
    cost.blockedMs = blocked;
    cost.writtenKb = (writtenBytes() - bytesBefore) / 1024.0;
    if (std::getenv("ZEMBLARO_BENCH_VERBOSE"))
        std::fprintf(stderr,
                     "  call %.1f ms, blocked %.1f ms, written %.0f KB, ticks %d\n",
                     cost.callMs,
                     cost.blockedMs,
                     cost.writtenKb,
                     ticks);
    return cost;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Figures
{
    Cost open;
    Cost switchCost;
    Cost editCost;
};

Cost medianOf(const std::vector<Cost>& costs)
{
    std::vector<double> call, blocked, written;
    for (const auto& c : costs) {
        call.push_back(c.callMs);
        blocked.push_back(c.blockedMs);
        written.push_back(c.writtenKb);
    }
    return {median(call), median(blocked), median(written)};
}

Figures run(int scenarioCount)
{
    application();
    BenchFolder folder;
    const fs::path data = folder.path / "data";
    const auto ids = seedLibrary(data, scenarioCount);
    FakePlatform platform = makeFakePlatform();
    Figures figures;
    {
        Application app(platform.bundle(), data, qtMainQueueDispatcher(), folder.path / "preferences.json");
        app.preferences().set(EditorTexts::kLastScenarioIdKey, ids.front());
        QtScheduler scheduler;
        RunnerRegistry registry(app.preferences());
        EditorServices services{app.preferences(),
                                app.scenarios(),
                                app.actions(),
                                app.flowModes(),
                                app.snapshots(),
                                app.templates(),
                                app.tables(),
                                app.runCoordinator(),
                                app.notifications(),
                                app.logger(),
                                scheduler,
                                registry,
                                app.runThreads(),
                                {},
                                {}};
        // As the program has it: one writer of undo states for every tab.
        ScenarioSnapshotWriter undoStates(app.scenarios());
        services.snapshotWriter = &undoStates;
        std::unique_ptr<ViewController> editor;
        figures.open = measure([&] {
            editor = std::make_unique<ViewController>(services);
            editor->resize(1100, 700);
            editor->show();
        });

        // Switches back and forth between the first two scenarios, as a user does in the manager.
        std::vector<Cost> switches;
        for (int i = 0; i < samples(); ++i) {
            const std::string& target = ids[static_cast<std::size_t>((i + 1) % 2)];
            switches.push_back(measure([&] { editor->selectScenarioFromManager(target); }));
        }
        figures.switchCost = medianOf(switches);

        // A field edit as a form makes it: a new delay on the selected action.
        std::vector<Cost> edits;
        auto bound = editor->actions.valueOr({});
        for (int i = 0; i < samples(); ++i) {
            const auto& action = bound.at(static_cast<std::size_t>(100 + i));
            edits.push_back(measure([&] { action->delay.push(1.5 + i); }));
        }
        figures.editCost = medianOf(edits);
        editor.reset();
        QCoreApplication::processEvents();
    }
    return figures;
}

std::map<int, Figures>& results()
{
    static std::map<int, Figures> r;
    return r;
}

void report(benchmark::State& state, const Figures& f, const Figures* small)
{
    auto put = [&](const std::string& name, const Cost& c, const Cost* base) {
        state.counters[name + "_ms"] = c.callMs;
        state.counters[name + "_blocked_ms"] = c.blockedMs;
        state.counters[name + "_written_kb"] = c.writtenKb;
        if (base && base->callMs > 0)
            state.counters[name + "_ms_ratio"] = c.callMs / base->callMs;
    };
    put("open", f.open, small ? &small->open : nullptr);
    put("switch", f.switchCost, small ? &small->switchCost : nullptr);
    put("edit", f.editCost, small ? &small->editCost : nullptr);
}

void BM_EditorOverLibrary(benchmark::State& state)
{
    const int scenarios = static_cast<int>(state.range(0));
    for (auto _ : state) {
        results()[scenarios] = run(scenarios);
    }
    const Figures* small = results().size() > 1 ? &results().begin()->second : nullptr;
    report(state, results()[scenarios], small);
    state.counters["library_actions"] = scenarios * kActionsPerScenario;
}

// The libraries measured, in scenarios of 1,000 actions: 2 and 100 unless ZEMBLARO_BENCH_SCENARIOS
// lists others ("2,10"); the first is the small library the others are compared with.
void libraries(benchmark::internal::Benchmark* b)
{
    std::vector<int> counts{2, 100};
    if (const char* listed = std::getenv("ZEMBLARO_BENCH_SCENARIOS")) {
        counts.clear();
        std::string text = listed;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find(',', start);
            if (end == std::string::npos)
                end = text.size();
            if (int n = std::atoi(text.substr(start, end - start).c_str()); n >= 2)
                counts.push_back(n);
            start = end + 1;
        }
    }
    for (int n : counts)
        b->Arg(n);
}

BENCHMARK(BM_EditorOverLibrary)->Apply(libraries)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
