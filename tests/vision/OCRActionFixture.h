#pragma once

#include "RenderedText.h"

#include "engine/EngineDoubles.h"
#include "engine/InputSynth.h"
#include "engine/OCRDebugWindow.h"
#include "platform/fake/FakeInputPoster.h"
#include "platform/fake/FakeScreenSource.h"
#include "stores/ImageStores.h"
#include "stores/VariableStore.h"
#include "vision/OCRActions.h"
#include "vision/ScreenCapture.h"
#include "vision/TextRecognizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace zemblaro::testing {

inline TextRecognizer& sharedRecognizer()
{
    static TextRecognizer shared;
    return shared;
}

// The OCR actions on a fake 800 x 600 screen, with real recognition, a fake clock that only the
// runner's pauses move, and input recorded by a fake poster.
class OCRActionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.sleeper.onSleep = [this](std::chrono::milliseconds d) {
            clockMs += d.count();
            if (onPause)
                onPause(d);
        };
        h.debugWindow.setHideHandler([this] { ++hides; });
        services.random = [] {
            return 0.5;
        };
        services.now = [this] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs.load()));
        };
        services.missDumpRoot = dumpDir.path();
        if (configure)
            configure(services);
        registerOCRActions(h.dispatcher, services);
        runner = &h.makeRunner();
        AppLogger::shared().setCapturing(runner->key(), true);
    }

    void TearDown() override
    {
        AppLogger::shared().setCapturing(runner->key(), false);
        AppLogger::shared().setSink(quietSink);
    }

    // Everything printed to standard output from now on, stamps removed.
    void recordPrinted()
    {
        AppLogger::shared().setSink([this](const std::string& line) {
            std::lock_guard lock(printedMutex);
            printedLines.push_back(line.substr(line.find("] ") + 2));
        });
    }

    std::vector<std::string> printed()
    {
        std::lock_guard lock(printedMutex);
        return printedLines;
    }

    // Runs an action of `type` with `text` over the area centred at (400, 100), 700 x 160 unless
    // `count` says otherwise.
    void run(ActionType type,
             std::string text,
             std::int64_t count = 700 * 10000 + 160,
             std::int64_t clicks = 1,
             std::stop_token stop = {})
    {
        ActionFields fields;
        fields.point = {400, 100};
        fields.count = count;
        fields.clicks = clicks;
        fields.text = std::move(text);
        runner->runHandler(makeAction(std::move(type), "read", fields), stop);
        MainQueue::drain();
    }

    std::vector<Point> clicks() const
    {
        std::vector<Point> out;
        for (const InputEvent& e : poster->events())
            if (e.type == InputEventType::leftMouseDown)
                out.push_back(e.location);
        return out;
    }

    std::vector<std::string> pauses() const
    {
        std::vector<std::string> out;
        for (const auto& e : h.events.events())
            if (e.rfind("sleep ", 0) == 0)
                out.push_back(e);
        return out;
    }

    std::size_t captures() const { return screen->requests().size(); }

    std::optional<Variable> variableNamed(const std::string& key) const
    {
        for (const Variable& v : variables.allVariables())
            if (v.key == key)
                return v;
        return std::nullopt;
    }

    // Set by a derived fixture before SetUp to adjust the services.
    std::function<void(OCRActionServices&)> configure;
    RunnerHarness h;
    AutomationRunner* runner = nullptr;
    std::atomic<std::int64_t> clockMs{1000000};
    std::function<void(std::chrono::milliseconds)> onPause;
    cv::Mat root = cv::Mat(600, 800, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    std::shared_ptr<FakeScreenSource> screen = std::make_shared<FakeScreenSource>(root);
    ScreenCapture capture{screen};
    std::shared_ptr<FakeInputPoster> poster = std::make_shared<FakeInputPoster>();
    NoPauses synthPauses;
    std::shared_ptr<InputSynth> synth
        = std::make_shared<InputSynth>(InputSynthServices{poster, synthPauses, h.preferences, [] { return 0.5; }, {}});
    TempDir imageDir;
    VariableImageStore images{imageDir.path()};
    TempDir variableDir;
    VariableStore variables{variableDir.path(), images};
    TempDir dumpDir;
    OCRActionServices services{.synth = synth,
                               .capture = capture,
                               .recognizer = sharedRecognizer(),
                               .variables = variables};
    int hides = 0;
    std::mutex printedMutex;
    std::vector<std::string> printedLines;
};

}  // namespace zemblaro::testing
