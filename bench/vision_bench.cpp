// Capture and filter costs. The capture cases need an X display ($DISPLAY); scripts/bench-vision
// starts one and runs the same operations with ImageMagick and python3-opencv beside these.
#include "platform/x11/X11ScreenSource.h"
#include "vision/FuzzyOCRMatch.h"
#include "vision/OCRImageFilter.h"
#include "vision/ScreenCapture.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <vector>

using namespace zemblaro;

namespace {

// The median milliseconds of `runs` calls of `work`: the peer a benchmark compares itself with,
// timed in the same run.
template <typename Work> double peerMilliseconds(Work&& work, int runs = 41)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Times the benchmark's own iterations the same way, so both sides are medians.
template <typename Work> double ownMilliseconds(benchmark::State& state, Work&& work)
{
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    if (times.empty())
        return 0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void reportRatio(benchmark::State& state, const char* peerName, double ours, double peer)
{
    state.counters["ms"] = ours;
    state.counters[std::string(peerName) + "_ms"] = peer;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

std::shared_ptr<X11ScreenSource> displaySource()
{
    static auto source = std::make_shared<X11ScreenSource>();
    return source;
}

void captureBench(benchmark::State& state, bool fullScreen)
{
    auto source = displaySource();
    if (!source->available()) {
        state.SkipWithError("no X display");
        return;
    }
    ScreenCapture capture(source);
    double h = capture.mainScreenHeight();
    auto [w, rootH] = source->rootSize();
    Rect rect
        = fullScreen ? Rect{0, 0, static_cast<double>(w), static_cast<double>(rootH)} : Rect{100, h - 400, 800, 300};
    bool failed = false;
    const double ours = ownMilliseconds(state, [&] {
        auto shot = capture.captureScreen(rect, 1.0, false);
        if (!shot)
            failed = true;
        else
            benchmark::DoNotOptimize(shot->image.data);
    });
    if (failed) {
        state.SkipWithError("capture failed");
        return;
    }
    // The peer: a memcpy of the frame into a kept buffer, the least any capture does (the frame
    // has to come out of the server once).
    const auto bytes = static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height) * 4;
    std::vector<std::uint8_t> from(bytes, 7);
    cv::Mat to(static_cast<int>(rect.height), static_cast<int>(rect.width), CV_8UC4);
    const double peer = peerMilliseconds([&] {
        std::memcpy(to.data, from.data(), bytes);
        benchmark::DoNotOptimize(to.data);
    });
    reportRatio(state, "memcpy", ours, peer);
    state.counters["shm"] = source->usesSharedMemory() ? 1 : 0;
}

// A capture-sized picture with text-like strokes, upscaled as recognition sees it (1600 x 600).
const cv::Mat& samplePicture()
{
    static const cv::Mat picture = [] {
        cv::Mat m(600, 1600, CV_8UC4, cv::Scalar(235, 235, 235, 255));
        cv::RNG rng(7);
        for (int i = 0; i < 400; ++i) {
            int x = rng.uniform(0, 1580), y = rng.uniform(0, 580);
            cv::Scalar colour = i % 3 ? cv::Scalar(30, 30, 200, 255) : cv::Scalar(40, 40, 40, 255);
            m(cv::Rect(x, y, rng.uniform(3, 18), rng.uniform(8, 20))).setTo(colour);
        }
        return m;
    }();
    return picture;
}

}  // namespace

static void BM_CaptureFullScreen(benchmark::State& state)
{
    captureBench(state, true);
}

BENCHMARK(BM_CaptureFullScreen)->Unit(benchmark::kMillisecond);

static void BM_Capture800x300(benchmark::State& state)
{
    captureBench(state, false);
}

BENCHMARK(BM_Capture800x300)->Unit(benchmark::kMillisecond);

static void BM_BinaryFilter1600x600(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(OCRImageFilter::colorControls(samplePicture(), 0, 1.2, 0));
}

BENCHMARK(BM_BinaryFilter1600x600)->Unit(benchmark::kMillisecond);

// The peer of the colour pick: OpenCV's 8-bit HSV conversion, the two hue ranges and the masked
// copy, as scripts/bench_filters.py does it in python3-opencv.
cv::Mat openCvColorPick(const cv::Mat& src)
{
    cv::Mat bgr, hsv, low, high, mask;
    cv::cvtColor(src, bgr, cv::COLOR_BGRA2BGR);
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV_FULL);
    cv::inRange(hsv, cv::Scalar(246, 115, 90), cv::Scalar(255, 255, 255), high);
    cv::inRange(hsv, cv::Scalar(0, 115, 90), cv::Scalar(9, 255, 255), low);
    cv::bitwise_or(low, high, mask);
    cv::Mat out(src.size(), src.type(), cv::Scalar(255, 255, 255, 255));
    src.copyTo(out, mask);
    return out;
}

static void BM_ColorPick1600x600(benchmark::State& state)
{
    const double ours = ownMilliseconds(state, [] {
        benchmark::DoNotOptimize(OCRImageFilter::colorPickHSV(samplePicture(), OCRColor{200, 30, 30}, true, false, 20));
    });
    const double peer = peerMilliseconds([] { benchmark::DoNotOptimize(openCvColorPick(samplePicture())); });
    reportRatio(state, "opencv_hsv", ours, peer);
}

BENCHMARK(BM_ColorPick1600x600)->Unit(benchmark::kMillisecond);

static void BM_ColorPickWithShapeFilter1600x600(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(OCRImageFilter::colorPickHSV(samplePicture(), OCRColor{200, 30, 30}, true, true, 20));
}

BENCHMARK(BM_ColorPickWithShapeFilter1600x600)->Unit(benchmark::kMillisecond);

static void BM_FuzzyScore(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(FuzzyOCRMatch::score("오늘의 회원 로그인하기 버튼을 누르세요", "로그인하기"));
}

BENCHMARK(BM_FuzzyScore)->Unit(benchmark::kMicrosecond);
