// The update's check of an install folder whose marker holds one long line of short components
// ("a/a/a/.../a", 50, 100 and 200 KB), beside a marker as `cmake --install` writes it and the
// largest marker the check takes. Each run reports whether the folder was taken, and peak_rss_mb,
// the process's peak resident memory so far: run one case on its own
// (--benchmark_filter=Marker/200) to read its own peak.
#include "account/InstallFolder.h"
#include "core/Identifier.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

using namespace zemblaro;

namespace fs = std::filesystem;

namespace {

// An install holding its program, with `line` added to its marker.
struct BenchInstall
{
    explicit BenchInstall(const std::string& line)
        : root(fs::temp_directory_path() / ("zemblaro-bench-" + newIdentifier()))
    {
        fs::create_directories(root / "bin");
        std::ofstream(root / "bin" / "zemblaro") << "#!/bin/sh\n";
        std::ofstream(root / std::string(installMarkerName)) << "# Written by the benchmark.\nbin/zemblaro\n"
                                                             << line << (line.empty() ? "" : "\n");
    }

    ~BenchInstall()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    BenchInstall(const BenchInstall&) = delete;
    BenchInstall& operator=(const BenchInstall&) = delete;

    fs::path root;
};

double peakRssMegabytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void run(benchmark::State& state, const std::string& line)
{
    BenchInstall install(line);
    bool taken = false;
    for (auto _ : state) {
        const auto why = whyNotReplaceable(install.root);
        taken = !why;
        benchmark::DoNotOptimize(why);
    }
    state.SetLabel(taken ? "taken" : "refused");
    state.counters["peak_rss_mb"] = peakRssMegabytes();
}

void Marker(benchmark::State& state)
{
    std::string line;
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 1024;
    while (line.size() + 2 < bytes)
        line += "a/";
    line += "a";
    run(state, line);
}

// The largest marker the check takes: 4 MiB of lines as long and as deep as a line may be, each
// under a folder of its own, so that every one of their folders is a new one.
void LargestTakenMarker(benchmark::State& state)
{
    std::string lines;
    for (int i = 0; lines.size() + 4097 < 4 * 1024 * 1024; ++i) {
        // 64 components in about 4 KB.
        std::string line = "d" + std::to_string(i);
        for (int depth = 1; depth < 64; ++depth)
            line += "/" + std::string(63, 'a');
        lines += (lines.empty() ? "" : "\n") + line;
    }
    run(state, lines);
}

void InstalledMarker(benchmark::State& state)
{
    run(state, "share/applications/zemblaro.desktop\nshare/icons/hicolor/scalable/apps/zemblaro.svg");
}

}  // namespace

BENCHMARK(InstalledMarker)->Unit(benchmark::kMicrosecond);
BENCHMARK(Marker)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(LargestTakenMarker)->Unit(benchmark::kMillisecond);
