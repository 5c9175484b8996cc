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

// Cuts a patch out of a first capture, then repeatedly captures the screen and searches for that
// patch, checking each hit against the place it was cut from. Total and match-only times are kept
// apart and reduced to percentiles. Once the loop is done, the optional peer script gets the same
// position and run count, and its figures are added as further counters.
constexpr int kTemplateX = 1213;
constexpr int kTemplateY = 611;
// The patch covers x 1213 to 1276 and y 611 to 674, so the captured image must be at least 1277 by
// 675 pixels for the crop to be valid.
constexpr int kSide = 64;
constexpr int kRuns = 200;

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // Of 200 values, 0.95 picks index 190 and 0.5 picks index 100. The minimum keeps p = 1 inside
    // the array; values must not be empty, as size() - 1 would wrap around.
    const auto index = std::min(values.size() - 1, static_cast<std::size_t>(static_cast<double>(values.size()) * p));
    return values[index];
}

struct PeerTimes
{
    double p50 = 0;
    double p95 = 0;
    double matchP50 = 0;
    int threads = 0;
};

// The peer's times in milliseconds, measured inside its own process.
bool runPeer(PeerTimes& peer)
{
    const char* script = std::getenv("ZEMBLARO_TEMPLATE_PEER");
    if (!script)
        return false;
    // The quotes keep a script path with spaces together as one shell argument.
    const std::string command = std::string("/usr/bin/python3 '") + script + "' " + std::to_string(kTemplateX) + " "
        + std::to_string(kTemplateY) + " " + std::to_string(kRuns);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    const bool read = std::fscanf(pipe, "%lf %lf %lf %d", &peer.p50, &peer.p95, &peer.matchP50, &peer.threads) == 4;
    // pclose stands first so that the child is waited for even when its output could not be
    // parsed.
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
    // The clone gives the template its own pixels; the crop alone would be a view into the first
    // capture's buffer.
    const cv::Mat templ = first->image(cv::Rect(kTemplateX, kTemplateY, kSide, kSide)).clone();

    std::vector<double> times;
    std::vector<double> matches;
    const auto ms = [](auto from, auto to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto shot = capture.captureScreen(screen, 1.0, false);
        // Splits the sample: the full time runs from start to end, the match time only from here.
        const auto captured = std::chrono::steady_clock::now();
        auto found = shot ? TemplateMatcher::findBestMatch(templ, shot->image) : std::nullopt;
        const auto end = std::chrono::steady_clock::now();
        times.push_back(ms(start, end));
        matches.push_back(ms(captured, end));
        // The match is expected at the patch's centre, 1213 + 32 = 1245 and 611 + 32 = 643.
        if (!found || found->x != kTemplateX + kSide / 2 || found->y != kTemplateY + kSide / 2) {
            state.SkipWithError("the template was not found where it was cut");
            return;
        }
    }
    const double p50 = percentile(times, 0.5);
    state.counters["p50_ms"] = p50;
    state.counters["p95_ms"] = percentile(times, 0.95);
    state.counters["match_p50_ms"] = percentile(matches, 0.5);
    state.counters["shm"] = source->usesSharedMemory() ? 1 : 0;
    PeerTimes peer;
    // Runs after the timed loop, so the script does not compete with it for the processor.
    if (runPeer(peer)) {
        state.counters["peer_p50_ms"] = peer.p50;
        state.counters["peer_p95_ms"] = peer.p95;
        state.counters["peer_match_p50_ms"] = peer.matchP50;
        state.counters["peer_threads"] = peer.threads;
        state.counters["ratio_p50"] = p50 / peer.p50;
    }
}

BENCHMARK(BM_FindTemplate64OnFullScreenWithCapture)->Iterations(kRuns)->Unit(benchmark::kMillisecond);
