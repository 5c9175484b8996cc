// Loading and saving a scenarios.json of 100,000 actions.
#include "core/Identifier.h"
#include "stores/ScenarioStore.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>

using namespace zemblaro;

namespace fs = std::filesystem;

namespace {

constexpr int kScenarios = 100;
constexpr int kActionsPerScenario = 1000;

// 100 scenarios of 1,000 actions each, half of them inside ten groups.
std::vector<ScenarioNode> bigTree()
{
    std::vector<ScenarioNode> tree;
    ScenarioGroup group;
    for (int s = 0; s < kScenarios; ++s) {
        Scenario scenario{newIdentifier(), "Scenario " + std::to_string(s), {}};
        scenario.actions.reserve(kActionsPerScenario);
        for (int a = 0; a < kActionsPerScenario; ++a) {
            ActionFields fields;
            fields.point = Point{static_cast<double>(a % 1920), static_cast<double>(a % 1080)};
            fields.delay = 0.25;
            fields.count = 3000200;
            fields.text = "@timeout=5\n@offsetX=10\n@offsetY=-4\n@filter=gray\nNext page " + std::to_string(a);
            scenario.actions.push_back(AutoAction::create(ActionType::ocr(OCRMode::click), "Find text", fields));
        }
        if (s % 2 == 0) {
            tree.emplace_back(std::move(scenario));
            continue;
        }
        if (group.id.empty())
            group = ScenarioGroup{newIdentifier(), "Group", true, {}};
        group.scenarios.push_back(std::move(scenario));
        if (group.scenarios.size() == 5) {
            tree.emplace_back(std::move(group));
            group = ScenarioGroup{};
        }
    }
    return tree;
}

struct BenchFolder
{
    BenchFolder()
        : path(fs::temp_directory_path() / ("zemblaro-bench-" + newIdentifier()))
    {
        fs::create_directories(path);
    }

    ~BenchFolder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }

    fs::path path;
};

void saveScenarioFile(benchmark::State& state)
{
    BenchFolder folder;
    ScenarioStore store(folder.path / ScenarioStore::kFileName);
    store.setTree(bigTree());
    for (auto _ : state)
        store.save();
    state.counters["bytes"] = static_cast<double>(fs::file_size(store.storeURL()));
    state.counters["actions"] = kScenarios * kActionsPerScenario;
}

void loadScenarioFile(benchmark::State& state)
{
    BenchFolder folder;
    fs::path file = folder.path / ScenarioStore::kFileName;
    {
        ScenarioStore writer(file);
        writer.setTree(bigTree());
        writer.save();
    }
    for (auto _ : state) {
        ScenarioStore store(file);
        benchmark::DoNotOptimize(store.allScenarios().size());
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(file));
    state.counters["actions"] = kScenarios * kActionsPerScenario;
}

}  // namespace

BENCHMARK(saveScenarioFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(loadScenarioFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
