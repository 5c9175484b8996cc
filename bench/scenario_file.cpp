// Loading and saving a scenarios.json of 100,000 actions. loadAndSaveScenarioFile prints the medians
// (ms = load + save + freeing the store, load_ms, save_ms) beside node's and the floor's.
#include "core/DataPaths.h"
#include "core/Identifier.h"
#include "stores/ScenarioStore.h"
#include "stores/StoreFile.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

using namespace zemblaro;

namespace fs = std::filesystem;

namespace {

// Builds a large scenario tree in memory, writes it to a temporary folder and times the scenario
// store reading and writing that file. Two benchmarks time saving and loading alone. The third
// times both together, checks that the saved bytes equal those of the tree writer, and then runs
// node and a plain byte copy on the same file for its ratios. Each benchmark owns its folder, and
// building the tree stays outside the timed loops.
constexpr int kScenarios = 100;
constexpr int kActionsPerScenario = 1000;

// 100 scenarios of 1,000 actions each, half of them inside ten groups.
std::vector<ScenarioNode> bigTree()
{
    // Even scenarios go straight into the tree and odd ones into the open group, which is added
    // once it holds five. The tree thus begins with scenarios 0, 2, 4, 6, 8 and then the group of
    // 1, 3, 5, 7, 9, and ends with 60 nodes at the top. kScenarios has to stay a multiple of ten,
    // because a group that is not full at the end is not added.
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
            // The line breaks have to be escaped in JSON, so saving and loading also pay for
            // escapes and not just for plain text.
            fields.text = "@timeout=5\n@offsetX=10\n@offsetY=-4\n@filter=gray\nNext page " + std::to_string(a);
            scenario.actions.push_back(AutoAction::create(ActionType::ocr(OCRMode::click), "Find text", fields));
        }
        if (s % 2 == 0) {
            tree.emplace_back(std::move(scenario));
            continue;
        }
        // An empty id means that no group is open.
        if (group.id.empty())
            group = ScenarioGroup{newIdentifier(), "Group", true, {}};
        group.scenarios.push_back(std::move(scenario));
        if (group.scenarios.size() == 5) {
            tree.emplace_back(std::move(group));
            // The group was moved from, which leaves its strings in an unspecified state. A new
            // value makes the id empty again for the test above.
            group = ScenarioGroup{};
        }
    }
    return tree;
}

// Declared first in each benchmark, so it is destroyed after the stores that use the folder, and
// also when a benchmark returns early.
struct BenchFolder
{
    BenchFolder()
        : path(fs::temp_directory_path() / ("zemblaro-bench-" + newIdentifier()))
    {
        fs::create_directories(path);
    }

    ~BenchFolder()
    {
        // With the error code a failed removal is ignored; an exception leaving a destructor would
        // end the program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }

    fs::path path;
};

void saveScenarioFile(benchmark::State& state)
{
    BenchFolder folder;
    ScenarioStore store(folder.path / ScenarioStore::kFileName);
    // The tree is set once, so the loop measures save alone.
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
        // The writer has its own block, so it is gone before the first timed load.
        ScenarioStore writer(file);
        writer.setTree(bigTree());
        writer.save();
    }
    for (auto _ : state) {
        // The store is destroyed at the end of each pass, so the time includes freeing 100,000
        // actions.
        ScenarioStore store(file);
        benchmark::DoNotOptimize(store.allScenarios().size());
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(file));
    state.counters["actions"] = kScenarios * kActionsPerScenario;
}

// Takes a copy because it sorts. Seven values give the one at index 3, an even number gives the
// upper of the two middle ones, and no values give 0.
double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

template <typename Work> double millisecondsOf(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string bytesOf(const fs::path& file)
{
    StoreFile::ReadState state;
    return StoreFile::readWhole(file, state).value_or(std::string());
}

// Node's load + save of the same file: read, JSON.parse, JSON.stringify with two spaces, write
// with fsync. The median of five, in milliseconds, measured inside the node process.
double nodeLoadSave(const fs::path& file, const fs::path& scratch)
{
    const fs::path script = scratch / "load-save.js";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before node starts.
    std::ofstream(script) << R"(
const fs = require('fs');
const [file, out] = process.argv.slice(2);
const times = [];
for (let i = 0; i < 5; i++) {
  const start = process.hrtime.bigint();
  const tree = JSON.parse(fs.readFileSync(file, 'utf8'));
  const fd = fs.openSync(out, 'w');
  fs.writeSync(fd, JSON.stringify(tree, null, 2) + '\n');
  fs.fsyncSync(fd);
  fs.closeSync(fd);
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
}
times.sort((a, b) => a - b);
console.log(times[2]);
)";
    const std::string command
        = "node " + script.string() + " " + file.string() + " " + (scratch / "node.json").string();
    double result = 0;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        // If node is missing or fails, no number arrives and the result stays 0, which the caller
        // takes as no comparison.
        if (std::fscanf(pipe, "%lf", &result) != 1)
            result = 0;
        pclose(pipe);
    }
    return result;
}

// The scenario file loaded into a store and saved again, beside node's parse + stringify and the
// floor of reading the bytes and writing them back with fsync. The file is first written by the
// JSON tree writer (the nodes' toJSON, dumped), and the store's save must give the same bytes.
void loadAndSaveScenarioFile(benchmark::State& state)
{
    BenchFolder folder;
    fs::path file = folder.path / ScenarioStore::kFileName;
    {
        Dictionary root = Dictionary::array();
        for (const auto& node : bigTree())
            root.push_back(node.toJSON());
        DataPaths::writeFileAtomically(file, StoreFile::jsonText(root).value_or(std::string()));
    }
    // Read before the loop, because each save writes over this same file.
    const std::string original = bytesOf(file);
    std::vector<double> ours, loads, saves;
    for (auto _ : state) {
        // The outer time also covers destroying the store at the end of the lambda, so ms is
        // larger than load_ms and save_ms together.
        ours.push_back(millisecondsOf([&] {
            std::unique_ptr<ScenarioStore> store;
            loads.push_back(millisecondsOf([&] { store = std::make_unique<ScenarioStore>(file); }));
            saves.push_back(millisecondsOf([&] { store->save(); }));
        }));
    }
    if (bytesOf(file) != original) {
        state.SkipWithError("the saved file's bytes differ from the JSON tree writer's");
        return;
    }
    std::vector<double> floor;
    // The floor writes to a copy, so node afterwards reads the file the store saved.
    const fs::path copy = folder.path / "floor.json";
    for (int i = 0; i < 5; ++i) {
        floor.push_back(millisecondsOf([&] {
            StoreFile::ReadState readState;
            auto bytes = StoreFile::readWhole(file, readState);
            DataPaths::writeFileAtomically(copy, *bytes);
        }));
    }
    const double node = nodeLoadSave(file, folder.path);
    const double median = medianOf(ours);
    const double floorMedian = medianOf(floor);
    state.counters["ms"] = median;
    state.counters["load_ms"] = medianOf(loads);
    state.counters["save_ms"] = medianOf(saves);
    state.counters["node_ms"] = node;
    // Below 1 the store is faster: 300 ms against node's 600 gives 0.5. Without a node time the
    // ratio is 0.
    state.counters["ratio_to_node"] = node > 0 ? median / node : 0;
    state.counters["floor_ms"] = floorMedian;
    state.counters["ratio_to_floor"] = median / floorMedian;
    state.counters["bytes"] = static_cast<double>(original.size());
}

}  // namespace

// A fixed count makes the library call the function once, with seven samples for the medians. With
// MinTime it may call the function several times to find a count, and each call builds the tree
// again.
BENCHMARK(loadAndSaveScenarioFile)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(saveScenarioFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(loadScenarioFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
