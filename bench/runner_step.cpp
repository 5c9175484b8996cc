// The run engine's own cost per action: 1,000 actions without delay, jitter or pauses, each handed
// to a handler that does nothing. What remains is the step itself: progress values, the "→ "
// line into the tab's buffer, the preference read, the skip checks and the dispatch.
#include "core/AppLogger.h"
#include "core/Preferences.h"
#include "engine/AutomationRunner.h"
#include "platform/fake/FakePowerAssertions.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace zemblaro;

namespace {

// Pauses of zero length only: the lead-in pause would otherwise dominate.
class NoWaitSleeper final : public Sleeper
{
public:
    bool sleepFor(std::chrono::milliseconds, std::stop_token stop) override { return !stop.stop_requested(); }
};

void quietSink(const std::string&) {}

void BM_RunThousandActions(benchmark::State& state)
{
    constexpr int actionCount = 1000;
    AppLogger::shared().setSink(quietSink);

    char pattern[] = "/tmp/zemblaro-bench-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) {
        state.SkipWithError("no temporary folder");
        return;
    }
    Preferences preferences(std::filesystem::path(folder) / "preferences.json");
    ActionDispatcher dispatcher;
    dispatcher.registerHandler(ActionType::plain(ActionType::Kind::click),
                               [](const ActionContext& c) { benchmark::DoNotOptimize(c.action.get()); });
    NoWaitSleeper sleeper;
    NotificationCenter center;
    OCRDebugWindow debugWindow;

    RunnerServices services{.dispatcher = dispatcher,
                            .preferences = preferences,
                            .debugWindow = debugWindow,
                            .power = std::make_shared<FakePowerAssertions>(),
                            .sleeper = sleeper,
                            .notifications = center};
    AutomationRunner runner(nullptr, nullptr, std::move(services));
    runner.currentScenarioName = "Benchmark";

    std::vector<AutoActionPtr> actions;
    for (int i = 0; i < actionCount; ++i)
        actions.push_back(AutoAction::create(ActionType::plain(ActionType::Kind::click), "Click " + std::to_string(i)));

    // Timed here: an inverted rate counter would print its nanoseconds with the unit "s".
    std::chrono::nanoseconds elapsed{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        runner.run(actions, std::stop_token());
        elapsed += std::chrono::steady_clock::now() - start;
    }

    const double actionsRun = static_cast<double>(state.iterations()) * actionCount;
    state.counters["ns_per_action"] = benchmark::Counter(static_cast<double>(elapsed.count()) / actionsRun);
    state.SetItemsProcessed(static_cast<std::int64_t>(actionsRun));
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_RunThousandActions)->Unit(benchmark::kMillisecond);
