// Skip conditions: one evaluation in a fresh context beside node's vm.runInNewContext with the
// same globals and expression, and a soak that runs a 20-action scenario with conditions 10,000
// times on one thread and prints the resident set size along the way.
#include "core/AppLogger.h"
#include "core/Preferences.h"
#include "engine/AutomationRunner.h"
#include "platform/PowerAssertions.h"
#include "script/SkipCondition.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zemblaro;

namespace {

constexpr const char* kExpression = R"((count > 3 && name === "alpha") || getVariable("flag") === "on")";

class FixedVariables final : public SkipConditionVariables
{
public:
    // These values have to match the sandbox in the node script, or the two sides evaluate
    // different things. With count 7 and name alpha the left half of kExpression is already true,
    // so its getVariable call is not reached.
    std::vector<Variable> allVariables() const override
    {
        auto variable = [](const char* key, const char* value, VariableType type) {
            Variable v;
            v.id = key;
            v.key = key;
            v.value = value;
            v.type = type;
            return v;
        };
        return {variable("count", "7", VariableType::number),
                variable("name", "alpha", VariableType::text),
                variable("flag", "off", VariableType::text),
                variable("limit", "12.5", VariableType::number)};
    }

    std::string substitutePlaceholders(const std::string& text) const override { return text; }
};

// Needs at least one value. The fifteen batches of the benchmark give the one at index 7.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Node's milliseconds per evaluation: the median of batches, in a process of its own.
double nodeMillisecondsPerEvaluation()
{
    const std::string script = R"(
const vm = require('vm');
const expr = process.argv[2];
const batches = [];
for (let b = 0; b < 9; b++) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < 200; i++) {
    const sandbox = {count: 7, name: 'alpha', flag: 'off', limit: 12.5,
      getVariable: (n) => ({count: 7, name: 'alpha', flag: 'off', limit: 12.5})[String(n)] ?? null};
    if (typeof vm.runInNewContext('(' + expr + ')', sandbox) !== 'boolean') throw 0;
  }
  batches.push(Number(process.hrtime.bigint() - start) / 1e6 / 200);
}
batches.sort((a, b) => a - b);
console.log(batches[Math.floor(batches.length / 2)]);
)";
    // mkstemp replaces the X characters in this array and creates the file, so the name is unique.
    // The descriptor is closed at once because the script is written through a stream.
    char path[] = "/tmp/zemblaro-bench-node-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    close(fd);
    std::ofstream(path) << script;
    // Single quotes keep the shell away from the expression's double quotes, && and ||. The
    // expression itself must therefore not contain a single quote.
    std::string command = std::string("node ") + path + " '" + kExpression + "'";
    double result = 0;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        // The script throws when a result is not a boolean. It then prints no number, and the
        // result stays 0, as it does when node is missing.
        if (std::fscanf(pipe, "%lf", &result) != 1)
            result = 0;
        pclose(pipe);
    }
    std::filesystem::remove(path);
    return result;
}

// The first field of statm is the total size and is read just to reach the second, the resident
// pages. With pages of 4,096 bytes, 25,600 pages give 100 MiB. If the file cannot be read the
// result is 0.
double residentMiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_SkipConditionFreshContext(benchmark::State& state)
{
    SkipConditionScript script(std::make_shared<FixedVariables>());
    std::vector<double> batches;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // One sample is the mean of 200 evaluations, which keeps the cost of reading the clock out
        // of the figure. The node script uses the same batch size.
        for (int i = 0; i < 200; ++i)
            benchmark::DoNotOptimize(script.evaluate(kExpression));
        batches.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()
                          / 200);
    }
    const double ours = median(batches);
    const double node = nodeMillisecondsPerEvaluation();
    state.counters["ms_per_eval"] = ours;
    state.counters["node_ms_per_eval"] = node;
    state.counters["ratio_to_node"] = node > 0 ? ours / node : 0;
}

// Keeps the display awake as far as the runner can tell and keeps nothing: the soak's memory figure
// must show the runner's own growth, not a record of every assertion.
class QuietPowerAssertions final : public PowerAssertions
{
public:
    // Ids count up from 1, and the atomic counter gives different ids to calls from different
    // threads.
    PowerAssertionResult createNoDisplaySleep(const std::string&) override { return {++m_lastId, 0}; }

    void release(std::uint32_t) override {}

private:
    std::atomic<std::uint32_t> m_lastId{0};
};

class NoWaitSleeper final : public Sleeper
{
public:
    // Returns at once whatever the duration, but still reports a requested stop as false.
    bool sleepFor(std::chrono::milliseconds, std::stop_token stop) override { return !stop.stop_requested(); }
};

void quietSink(const std::string&) {}

void BM_SkipConditionSoak(benchmark::State& state)
{
    constexpr int actionCount = 20;
    constexpr int runs = 10000;
    AppLogger::shared().setSink(quietSink);
    // mkdtemp writes the name into this array and returns a pointer to it, so the array has to
    // live until the folder is removed at the end.
    char pattern[] = "/tmp/zemblaro-bench-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // A file in the temporary folder keeps the user's own preferences out of the run.
    Preferences preferences(std::filesystem::path(folder) / "preferences.json");
    SkipConditionScript script(std::make_shared<FixedVariables>());
    ActionDispatcher dispatcher;
    dispatcher.registerHandler(ActionType::plain(ActionType::Kind::click),
                               [](const ActionContext& c) { benchmark::DoNotOptimize(c.action.get()); });
    // The lambda holds a reference to script, which is declared before the dispatcher and so
    // outlives it.
    dispatcher.setSkipConditionEvaluator(
        [&script](const std::string& expression, const std::string& key) { return script.evaluate(expression, key); });
    NoWaitSleeper sleeper;
    NotificationCenter center;
    OCRDebugWindow debugWindow;
    // The named fields have to stay in the order in which RunnerServices declares them. The
    // objects passed here are declared before the runner and are destroyed after it.
    RunnerServices services{.dispatcher = dispatcher,
                            .preferences = preferences,
                            .debugWindow = debugWindow,
                            .power = std::make_shared<QuietPowerAssertions>(),
                            .sleeper = sleeper,
                            .notifications = center};
    AutomationRunner runner(nullptr, nullptr, std::move(services));
    runner.currentScenarioName = "Soak";

    // Every action carries a condition; every fifth one holds, so some actions are skipped.
    std::vector<AutoActionPtr> actions;
    for (int i = 0; i < actionCount; ++i) {
        auto action = AutoAction::create(ActionType::plain(ActionType::Kind::click), "Click " + std::to_string(i));
        // Actions 0, 5, 10 and 15 are skipped, since count is 7. For the other 16 both comparisons
        // are false, so getVariable is called as well, and they reach the handler.
        action->disableExpr.push(i % 5 == 0 ? "count > 3" : "name === \"beta\" || getVariable(\"flag\") === \"on\"");
        actions.push_back(action);
    }

    double atThousand = 0, atEnd = 0;
    for (auto _ : state) {
        for (int run = 1; run <= runs; ++run) {
            // A default stop token can never be stopped, so no run is cut short from here.
            runner.run(actions, std::stop_token());
            // The base is taken after 1,000 runs, so that memory claimed once at the start does
            // not count as growth. runs has to stay at 1,000 or more, or the base remains 0 and
            // the division below has no meaning.
            if (run == 1000)
                atThousand = residentMiB();
        }
        atEnd = residentMiB();
    }
    // A rise from 100 to 103 MiB prints as 3 %. The run numbers are fixed in this text and in the
    // counter names, so they have to change together with the constants.
    std::printf("RSS at run 1,000: %.1f MiB; at run 10,000: %.1f MiB; growth %.1f %% (goal: less than 5 %%)\n",
                atThousand,
                atEnd,
                (atEnd / atThousand - 1) * 100);
    state.counters["rss_mib_run_1000"] = atThousand;
    state.counters["rss_mib_run_10000"] = atEnd;
    state.counters["growth_percent"] = (atEnd / atThousand - 1) * 100;
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_SkipConditionFreshContext)->Unit(benchmark::kMillisecond)->Iterations(15);
// One iteration already holds all 10,000 runs. A second would take its base from a process that is
// already warm and overwrite the first figures.
BENCHMARK(BM_SkipConditionSoak)->Unit(benchmark::kSecond)->Iterations(1);
