#pragma once

// Header only: the vision tests include it; the support library itself links no vision.

#include "engine/EngineDoubles.h"
#include "engine/InputSynth.h"
#include "platform/x11/X11InputPoster.h"
#include "platform/x11/X11ScreenSource.h"
#include "stores/ImageStores.h"
#include "stores/VariableStore.h"
#include "vision/OCRClickAction.h"
#include "vision/RenderedText.h"
#include "vision/ScreenCapture.h"
#include "vision/TextRecognizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// After gtest: Xlib defines None and Bool as macros.
#include "support/X11InputWindow.h"
#include "support/Xvfb.h"

namespace zemblaro::testing {

// The text-recognition actions and script functions on an X server of their own: a window at
// (100, 150), 600 x 300, shows picture(); the screen is read through the server with real
// Tesseract, clicks go out through XTest and the window sees them. Pauses are real. A test
// registers what it runs in registerServices(), on the fixture's synthesis, capture,
// recognition and variables, and runs it with `runner`.
class X11OCRFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.valid());
        const cv::Mat shown = picture();
        ASSERT_FALSE(shown.empty());
        window.paint(shown);
        ASSERT_TRUE(window.waitShown());
        ASSERT_TRUE(source->available());
        ASSERT_TRUE(poster->valid());
        registerServices(
            OCRActionServices{.synth = synth, .capture = capture, .recognizer = recognizer, .variables = variables});
        runner = std::make_unique<AutomationRunner>(h.mouse, h.keyboard, h.runnerServices(MonotonicSleeper::shared()));
        AppLogger::shared().setCapturing(runner->key(), true);
    }

    void TearDown() override
    {
        if (runner)
            AppLogger::shared().setCapturing(runner->key(), false);
        MainQueue::drain();
    }

    // What the window shows: "OK" and "확인", unless a test shows more.
    virtual cv::Mat picture() const { return renderText(600, 300, {{"OK", 60, 100, 30}, {"확인", 300, 200, 30}}); }

    virtual void registerServices(const OCRActionServices& services) = 0;

    std::vector<std::string> log() const { return messages(AppLogger::shared().lines(runner->key())); }

    std::vector<X11InputWindow::Received> presses()
    {
        std::vector<X11InputWindow::Received> out;
        for (const auto& r : window.received())
            if (r.kind == X11InputWindow::Received::Kind::buttonPress)
                out.push_back(r);
        return out;
    }

    // Waits until the window has seen `count` button releases.
    bool waitForReleases(std::size_t count)
    {
        return window.waitFor([count](const auto& received) {
            return static_cast<std::size_t>(std::count_if(
                       received.begin(),
                       received.end(),
                       [](const auto& r) { return r.kind == X11InputWindow::Received::Kind::buttonRelease; }))
                >= count;
        });
    }

    XvfbServer server{1024, 768};
    RunnerHarness h;
    X11InputWindow window{server.display(), 100, 150, 600, 300};
    std::shared_ptr<X11ScreenSource> source = std::make_shared<X11ScreenSource>(server.display().c_str());
    ScreenCapture capture{source};
    TextRecognizer recognizer;
    std::shared_ptr<X11InputPoster> poster = std::make_shared<X11InputPoster>(server.display());
    NoPauses synthPauses;
    std::shared_ptr<InputSynth> synth
        = std::make_shared<InputSynth>(InputSynthServices{poster, synthPauses, h.preferences, [] { return 0.5; }, {}});
    TempDir imageDir;
    VariableImageStore images{imageDir.path()};
    TempDir variableDir;
    VariableStore variables{variableDir.path(), images};
    std::unique_ptr<AutomationRunner> runner;
};

}  // namespace zemblaro::testing
