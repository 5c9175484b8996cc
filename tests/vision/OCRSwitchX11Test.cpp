#include "RenderedText.h"

#include "core/OCRSwitchPayload.h"
#include "engine/EngineDoubles.h"
#include "engine/InputSynth.h"
#include "engine/OCRDebugWindow.h"
#include "platform/x11/X11InputPoster.h"
#include "platform/x11/X11ScreenSource.h"
#include "stores/ImageStores.h"
#include "stores/VariableStore.h"
#include "vision/OCRActions.h"
#include "vision/ScreenCapture.h"
#include "vision/TextRecognizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "support/X11InputWindow.h"
#include "support/Xvfb.h"

namespace zemblaro::testing {
namespace {

using ::testing::ElementsAre;

// A window at (100, 150) showing "OK" and "확인"; the OCR switch reads the real screen through
// the X server. Pauses are real.
class OCRSwitchOnX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.valid());
        const cv::Mat picture = renderText(600, 300, {{"OK", 60, 100, 30}, {"확인", 300, 200, 30}});
        ASSERT_FALSE(picture.empty());
        window.paint(picture);
        ASSERT_TRUE(window.waitShown());
        ASSERT_TRUE(source->available());
        ASSERT_TRUE(poster->valid());

        OCRActionServices services;
        services.synth = synth;
        services.capture = &capture;
        services.recognizer = &recognizer;
        services.variables = &variables;
        services.debugWindow = &debugWindow;
        registerOCRActions(h.dispatcher, services);
        RunnerServices runnerServices;
        runnerServices.power = h.power;
        runnerServices.dispatcher = &h.dispatcher;
        runnerServices.sleeper = &MonotonicSleeper::shared();
        runnerServices.preferences = &h.preferences;
        runnerServices.notifications = &h.center;
        runner = std::make_unique<AutomationRunner>(h.mouse, h.keyboard, std::move(runnerServices));
        AppLogger::shared().setCapturing(runner->key(), true);
    }

    void TearDown() override
    {
        if (runner)
            AppLogger::shared().setCapturing(runner->key(), false);
        MainQueue::drain();
    }

    // An OCR switch over the window's area (centre 400, 300; 600 x 300).
    void run(const OCRSwitchPayload& settings)
    {
        ActionFields fields;
        fields.point = {400, 300};
        fields.count = 600 * 10000 + 300;
        fields.text = settings.encode();
        runner->runHandler(makeAction(ActionType::ocr(OCRMode::scenarioMove), "watch", fields), {});
    }

    std::vector<std::string> log() const { return messages(AppLogger::shared().lines(runner->key())); }

    XvfbServer server{1024, 768};
    RunnerHarness h;
    X11InputWindow window{server.display(), 100, 150, 600, 300};
    std::shared_ptr<X11ScreenSource> source = std::make_shared<X11ScreenSource>(server.display().c_str());
    ScreenCapture capture{source};
    TextRecognizer recognizer;
    std::shared_ptr<X11InputPoster> poster = std::make_shared<X11InputPoster>(server.display());
    NoPauses synthPauses;
    std::shared_ptr<InputSynth> synth = std::make_shared<InputSynth>(
        InputSynthServices{poster, &synthPauses, &h.preferences, [] { return 0.5; }, {}});
    TempDir imageDir;
    VariableImageStore images{imageDir.path()};
    TempDir variableDir;
    VariableStore variables{variableDir.path(), images};
    OCRDebugWindow debugWindow;
    std::unique_ptr<AutomationRunner> runner;
};

TEST_F(OCRSwitchOnX11, MovesToTheScenarioOfTheTriggerOnTheScreen)
{
    variables.setValue("answer", "확인", VariableType::text);
    OCRSwitchPayload settings;
    settings.timeout = 10;
    settings.timeoutIsMinutes = false;
    settings.yieldToTrigger = false;
    settings.triggers = {{"취소", "CANCEL", ""}, {"{answer}", "CONFIRM", ""}};
    settings.timeoutTriggers = {{"", "LATE", ""}};
    run(settings);
    EXPECT_THAT(log(),
                ElementsAre("🔁 OCR switch start (timeout 10s, 2 triggers)",
                            "➡️ OCR switch match '확인' (similarity 1.00, '확인') → scenario CONFIRM"));
    const auto request = runner->nextScenarioRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, "CONFIRM");
    EXPECT_EQ(request->delaySeconds, 0);
}

}  // namespace
}  // namespace zemblaro::testing
