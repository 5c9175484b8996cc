// A 64x64 template found on a 1920x1080 screen, capture included, beside the same search done by
// python3-opencv (grab plus matchTemplate) in the same run. Needs an X display whose root shows
// a textured picture; scripts/bench-template starts one and names the peer's script in
// $ZEMBLARO_TEMPLATE_PEER.
#include "platform/x11/X11ScreenSource.h"
#include "vision/ScreenCapture.h"
#include "vision/TemplateMatcher.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace zemblaro;

namespace {

constexpr int kTemplateX = 1213;
constexpr int kTemplateY = 611;
constexpr int kSide = 64;
constexpr int kRuns = 200;

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, static_cast<std::size_t>(static_cast<double>(values.size()) * p));
    return values[index];
}

// The peer's p50 and p95 in milliseconds, measured inside its own process.
bool runPeer(double& p50, double& p95)
{
    const char* script = std::getenv("ZEMBLARO_TEMPLATE_PEER");
    if (!script)
        return false;
    const std::string command = std::string("/usr/bin/python3 '") + script + "' " + std::to_string(kTemplateX) + " "
        + std::to_string(kTemplateY) + " " + std::to_string(kRuns);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    int threads = 0;
    const bool read = std::fscanf(pipe, "%lf %lf %d", &p50, &p95, &threads) == 3;
    return pclose(pipe) == 0 && read;
}

}  // namespace

static void BM_FindTemplate64OnFullScreenWithCapture(benchmark::State& state)
{
    auto source = std::make_shared<X11ScreenSource>();
    if (!source->available()) {
        state.SkipWithError("no X display");
        return;
    }
    ScreenCapture capture(source);
    const auto [width, height] = source->rootSize();
    const Rect screen{0, 0, static_cast<double>(width), static_cast<double>(height)};
    auto first = capture.captureScreen(screen, 1.0, false);
    if (!first) {
        state.SkipWithError("capture failed");
        return;
    }
    const cv::Mat templ = first->image(cv::Rect(kTemplateX, kTemplateY, kSide, kSide)).clone();

    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto shot = capture.captureScreen(screen, 1.0, false);
        auto found = shot ? TemplateMatcher::findBestMatch(templ, shot->image) : std::nullopt;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!found || found->x != kTemplateX + kSide / 2 || found->y != kTemplateY + kSide / 2) {
            state.SkipWithError("the template was not found where it was cut");
            return;
        }
    }
    const double p50 = percentile(times, 0.5);
    state.counters["p50_ms"] = p50;
    state.counters["p95_ms"] = percentile(times, 0.95);
    state.counters["shm"] = source->usesSharedMemory() ? 1 : 0;
    double peer50 = 0;
    double peer95 = 0;
    if (runPeer(peer50, peer95)) {
        state.counters["peer_p50_ms"] = peer50;
        state.counters["peer_p95_ms"] = peer95;
        state.counters["ratio_p50"] = p50 / peer50;
    }
}

BENCHMARK(BM_FindTemplate64OnFullScreenWithCapture)->Iterations(kRuns)->Unit(benchmark::kMillisecond);
