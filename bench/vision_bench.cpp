// Capture and filter costs. The capture cases need an X display ($DISPLAY); scripts/bench-vision
// starts one and runs the same operations with ImageMagick and python3-opencv beside these.
#include "platform/x11/X11ScreenSource.h"
#include "vision/FuzzyOCRMatch.h"
#include "vision/OCRImageFilter.h"
#include "vision/ScreenCapture.h"

#include <opencv2/core.hpp>

#include <benchmark/benchmark.h>

using namespace zemblaro;

namespace {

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
    for (auto _ : state) {
        auto shot = capture.captureScreen(rect, 1.0, false);
        if (!shot) {
            state.SkipWithError("capture failed");
            return;
        }
        benchmark::DoNotOptimize(shot->image.data);
    }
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

static void BM_ColorPick1600x600(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(OCRImageFilter::colorPickHSV(samplePicture(), OCRColor{200, 30, 30}, true, false, 20));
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
