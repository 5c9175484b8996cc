// Expands a text with 20 placeholders against a store of 10,000 variables, with and without a
// second thread that keeps setting values meanwhile (each set writes its row under the store's
// lock, as a running action does).

#include "stores/ImageStores.h"
#include "stores/Placeholders.h"
#include "stores/VariableStore.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace zemblaro;

constexpr int kVariables = 10000;

struct Fixture
{
    Fixture()
    {
        char pattern[] = "/tmp/zemblaro-bench-XXXXXX";
        folder = mkdtemp(pattern);
        images = std::make_unique<VariableImageStore>(folder / "variable-images");
        store = std::make_unique<VariableStore>(folder, *images);
        std::vector<VariableNode> tree;
        for (int i = 0; i < kVariables; ++i) {
            Variable v{newId(i), "var" + std::to_string(i), std::to_string(i % 97), VariableType::number, false};
            if (i % 100 == 0) {
                tree.emplace_back(VariableGroup{newId(kVariables + i), "group", true, {v}});
                continue;
            }
            if (!tree.empty() && std::holds_alternative<VariableGroup>(tree.back()) && i % 100 < 50)
                std::get<VariableGroup>(tree.back()).variables.push_back(v);
            else
                tree.emplace_back(v);
        }
        store->replaceTree(std::move(tree));
        // Ten key lookups spread over the list (early keys are the slowest: the search runs from
        // the end) and ten expressions over variables and numbers.
        for (int i = 0; i < 10; ++i)
            text += "name {var" + std::to_string(i * 1000) + "} and ";
        for (int i = 0; i < 10; ++i)
            text += "sum {var" + std::to_string(i * 997) + " * 2 + (var" + std::to_string(i * 13) + " - 1) / 4} ";
    }

    ~Fixture()
    {
        store.reset();
        images.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    static std::string newId(int n)
    {
        std::string digits = std::to_string(n);
        return "DDDDDDDD-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
    }

    std::filesystem::path folder;
    std::unique_ptr<VariableImageStore> images;
    std::unique_ptr<VariableStore> store;
    std::string text;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_Expand20Placeholders(benchmark::State& state)
{
    auto& f = fixture();
    const bool withWriter = state.range(0) != 0;
    std::atomic<bool> stop{false};
    std::atomic<long> writes{0};
    std::thread writer;
    if (withWriter) {
        writer = std::thread([&] {
            for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                f.store->setValue(
                    "var" + std::to_string((i * 7919) % kVariables), std::to_string(i % 1000), VariableType::number);
                writes.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    std::size_t length = 0;
    for (auto _ : state) {
        auto out = substitutePlaceholders(f.text, *f.store);
        length += out.size();
        benchmark::DoNotOptimize(out);
    }
    stop = true;
    if (writer.joinable())
        writer.join();
    state.counters["writes"] = benchmark::Counter(static_cast<double>(writes.load()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 20);
    benchmark::DoNotOptimize(length);
}

BENCHMARK(BM_Expand20Placeholders)->ArgName("writer")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// What one write of the other thread costs on its own: the row update under the lock.
void BM_SetValueOfExistingVariable(benchmark::State& state)
{
    auto& f = fixture();
    long i = 0;
    for (auto _ : state) {
        f.store->setValue(
            "var" + std::to_string((i * 7919) % kVariables), std::to_string(i % 1000 + 1000), VariableType::number);
        ++i;
    }
}

BENCHMARK(BM_SetValueOfExistingVariable)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
