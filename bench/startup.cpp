// Start-up: a program that links the stores, run until it leaves main, beside the same program
// without them. Both are started 41 times each, interleaved; the medians and their ratio print.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Each sample covers the whole life of a child process, from spawn to exit, timed by the parent on
// a steady clock. The samples collect in two vectors, and their medians become the counters. After
// the timed loop each program runs once more with the argument rss, which makes it print its
// resident memory.
extern char** environ;

namespace {

// Gives -1 when the process could not be spawned.
double runMilliseconds(const std::string& program)
{
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    // Blocks until the child exits, which ends the timed span, and reaps it.
    waitpid(pid, &status, 0);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string residentLine(const std::string& program)
{
    std::string out;
    if (FILE* pipe = popen((program + " rss").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe))
            out += line;
        pclose(pipe);
    }
    // fgets keeps the newline, so it is cut here to fit both results on one printed line.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // For 41 samples this is index 20, with 20 values on either side.
    return values[values.size() / 2];
}

void BM_StartUntilMain(benchmark::State& state)
{
    const std::string stores = ZEMBLARO_STARTUP_STORES;
    const std::string empty = ZEMBLARO_STARTUP_EMPTY;
    std::vector<double> withStores, without;
    for (auto _ : state) {
        for (int i = 0; i < 41; ++i) {
            withStores.push_back(runMilliseconds(stores));
            without.push_back(runMilliseconds(empty));
        }
    }
    const double ours = median(withStores), peer = median(without);
    state.counters["stores_ms"] = ours;
    state.counters["empty_ms"] = peer;
    state.counters["ratio"] = ours / peer;
    std::printf("with the stores: %s; without: %s\n", residentLine(stores).c_str(), residentLine(empty).c_str());
}

}  // namespace

// One iteration is enough because the loop body takes all 41 pairs itself.
BENCHMARK(BM_StartUntilMain)->Unit(benchmark::kMillisecond)->Iterations(1);
