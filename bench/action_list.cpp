// A Runner tab's action list at 0, 1,000 and 10,000 actions: what one reload of the rows, opening
// a tab on the scenario (building the tab and binding its actions) and scrolling a page cost on
// the main thread, each as a ratio to the empty list, and how many objects live under the list
// afterwards. Every figure includes
// the events the step leaves behind and a repaint of the visible rows, as a user would wait for
// them. Each size has a data folder and an editor of its own, whose save windows never close:
// what is measured is the list, not the saves of the binding. Runs on Qt's offscreen platform;
// the data folders go to /dev/shm where there is one, so that disk syncs do not drown the list.
#include "ui/QtMainQueue.h"

#include "core/AppLogger.h"
#include "core/Identifier.h"
#include "core/NotificationCenter.h"
#include "editor/ViewController.h"
#include "stores/TableCaptureStore.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QScrollBar>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace zemblaro;
namespace fs = std::filesystem;

QApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_action_list";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto* created = new QApplication(argc, argv);
        installQtMainQueue();
        return created;
    }();
    return *app;
}

// The data folders made so far; removed at exit. The editors and stores on them are never
// destroyed: at exit the services they use may already be gone.
std::vector<fs::path>& folders()
{
    static auto* made = new std::vector<fs::path>();
    return *made;
}

void removeFolders()
{
    for (const auto& dir : folders()) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

fs::path benchFolder()
{
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    if (folders().empty())
        std::atexit(removeFolders);
    folders().push_back(base / ("zemblaro-bench-" + newIdentifier()));
    return folders().back();
}

// Keeps every block and runs none: the editor's save windows stay open.
class HeldScheduler final : public Scheduler
{
public:
    Disposable after(std::chrono::milliseconds, Block block) override
    {
        m_blocks.push_back(std::move(block));
        return {};
    }

private:
    std::vector<Block> m_blocks;
};

// The stores of a data folder with one scenario of `size` click actions, and an editor on it.
struct Library
{
    fs::path dir = benchFolder();
    Preferences preferences{dir / "preferences.json"};
    ActionStore actions{dir / "actions.sqlite3"};
    OCRSnapshotStore snapshots{dir / "snapshots"};
    TemplateImageStore templates{dir / "templates"};
    ScenarioStore scenarios{dir / "scenarios.json", ScenarioSideStores{&actions, &snapshots, &templates}};
    FlowModeStore flowModes{dir / "flowModes.json"};
    TableCaptureStore captures{dir / "tables"};
    TableStore tables{dir, TableStoreLinks{&captures, &snapshots, &templates, &actions}};
    RunCoordinator runCoordinator;
    HeldScheduler scheduler;
    RunnerRegistry registry{preferences};
    RunThreads runs;
    std::unique_ptr<ViewController> editor;

    explicit Library(int size)
    {
        Scenario s{newIdentifier(), "Size " + std::to_string(size), {}};
        s.actions.reserve(static_cast<std::size_t>(size));
        for (int i = 0; i < size; ++i) {
            auto a = AutoAction::create(ActionType::plain(ActionType::Kind::click), "Click " + std::to_string(i));
            a->point.push(Point{static_cast<double>(i % 1900), static_cast<double>(i % 1000)});
            if (i % 7 == 3)
                a->disabled.push(true);
            s.actions.push_back(a);
        }
        std::vector<ScenarioNode> tree;
        tree.emplace_back(std::move(s));
        scenarios.setTree(std::move(tree));
        scenarios.save();
        editor = makeEditor();
        settle();
    }

    std::unique_ptr<ViewController> makeEditor()
    {
        auto made = std::make_unique<ViewController>(EditorServices{preferences,
                                                                    scenarios,
                                                                    actions,
                                                                    flowModes,
                                                                    snapshots,
                                                                    templates,
                                                                    tables,
                                                                    runCoordinator,
                                                                    NotificationCenter::defaultCenter(),
                                                                    AppLogger::shared(),
                                                                    scheduler,
                                                                    registry,
                                                                    runs,
                                                                    {},
                                                                    {}});
        made->resize(1000, 700);
        made->show();
        return made;
    }

    QAbstractItemView* list() const { return editor->findChild<QAbstractItemView*>("tableView"); }

    // What a step leaves for the event loop, then the visible rows of `tab` painted.
    static void settle(ViewController& tab)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        tab.findChild<QAbstractItemView*>("tableView")->viewport()->repaint();
    }

    void settle() { settle(*editor); }

    int objectsUnderList() const { return static_cast<int>(list()->findChildren<QObject*>().size()); }
};

Library& library(int size)
{
    application();
    static auto* libraries = new std::map<int, std::unique_ptr<Library>>();
    auto& lib = (*libraries)[size];
    if (!lib)
        lib = std::make_unique<Library>(size);
    return *lib;
}

// The mean seconds of one step at each size, so that each size's figure is told beside the
// empty list's of the same run.
std::map<std::string, std::map<int, double>>& means()
{
    static std::map<std::string, std::map<int, double>> table;
    return table;
}

void report(benchmark::State& state, const char* name, int size, double mean, int objects)
{
    means()[name][size] = mean;
    state.counters["rows"] = size;
    state.counters["objects_under_list"] = objects;
    state.counters["ms_per_step"] = mean * 1000;
    auto empty = means()[name].find(0);
    if (empty != means()[name].end() && empty->second > 0)
        state.counters["x_empty"] = mean / empty->second;
}

// Runs what earlier steps left for the event loop (deleted rows, layouts), so that none of it
// is counted in the next figure.
void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

template <typename Step> void measure(benchmark::State& state, const char* name, Step step)
{
    const int size = static_cast<int>(state.range(0));
    Library& lib = library(size);
    drain();
    double total = 0;
    std::int64_t steps = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        step(lib);
        lib.settle();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++steps;
    }
    drain();
    report(state, name, size, steps ? total / static_cast<double>(steps) : 0, lib.objectsUnderList());
}

void BM_ReloadRows(benchmark::State& state)
{
    measure(state, "reload", [](Library& lib) { lib.editor->reloadTable(); });
}

// A new tab on the scenario: its interface and the first binding of the actions, with the list's
// reload. (Binding the same tab again delivers the saves the first one held, which is the
// binding's own cost, not the list's.) The tab is closed outside the timing.
void BM_OpenTab(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    Library& lib = library(size);
    drain();
    double total = 0;
    std::int64_t steps = 0;
    int objects = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto tab = lib.makeEditor();
        Library::settle(*tab);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++steps;
        objects = static_cast<int>(tab->findChild<QAbstractItemView*>("tableView")->findChildren<QObject*>().size());
        state.PauseTiming();
        tab.reset();
        drain();
        state.ResumeTiming();
    }
    report(state, "open", size, steps ? total / static_cast<double>(steps) : 0, objects);
}

// One page down through the list, from the top again at its end.
void BM_ScrollOnePage(benchmark::State& state)
{
    measure(state, "scroll", [](Library& lib) {
        QScrollBar* bar = lib.list()->verticalScrollBar();
        bar->setValue(bar->value() >= bar->maximum() ? 0 : bar->value() + bar->pageStep());
    });
}

BENCHMARK(BM_OpenTab)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadRows)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollOnePage)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
