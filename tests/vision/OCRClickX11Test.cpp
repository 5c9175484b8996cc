#include "RenderedText.h"

#include "core/OCRClickPayload.h"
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
using ::testing::HasSubstr;
using Kind = X11InputWindow::Received::Kind;

// A window at (100, 150) showing "OK" and "확인"; the OCR click reads the real screen through
// the X server, clicks through XTest and the window sees the press. Pauses are real.
class OCRClickOnX11 : public ::testing::Test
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

    // An OCR click over the window's area (centre 400, 300; 600 x 300).
    void run(const OCRClickPayload& settings)
    {
        ActionFields fields;
        fields.point = {400, 300};
        fields.count = 600 * 10000 + 300;
        fields.text = settings.encode();
        runner->runHandler(makeAction(ActionType::ocr(OCRMode::click), "find", fields), {});
    }

    std::vector<std::string> log() const { return messages(AppLogger::shared().lines(runner->key())); }

    std::vector<X11InputWindow::Received> presses()
    {
        std::vector<X11InputWindow::Received> out;
        for (const auto& r : window.received())
            if (r.kind == Kind::buttonPress)
                out.push_back(r);
        return out;
    }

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

TEST_F(OCRClickOnX11, FindsHangulTextAndClicksTheMatchCentreWithItsOffsets)
{
    OCRClickPayload settings;
    settings.searchText = "시작, 확인";
    settings.offsetX = 5;
    settings.offsetY = 5;
    settings.resultVariable = "picked";
    run(settings);

    ASSERT_TRUE(window.waitFor([](const auto& received) {
        for (const auto& r : received)
            if (r.kind == Kind::buttonRelease)
                return true;
        return false;
    }));
    const auto pressed = presses();
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0].button, 1u);
    // "확인" stands at x 400 (root), baseline 350, about 60 x 28: its centre is near (430, 336),
    // and the offsets move the click 5 right and 5 up.
    EXPECT_NEAR(pressed[0].x, 435, 6);
    EXPECT_NEAR(pressed[0].y, 331, 6);

    const auto lines = log();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "OCR '시작, 확인' found (similarity 1.00, '확인')");
    EXPECT_EQ(lines[1], "📝 OCR: saved matched keyword '확인' → picked");
    EXPECT_THAT(lines[2], HasSubstr("OCR '시작, 확인' → click: ("));
    EXPECT_THAT(lines[2], HasSubstr(") × 1"));
    bool stored = false;
    for (const Variable& v : variables.allVariables())
        stored = stored || (v.key == "picked" && v.value == "확인" && v.type == VariableType::text);
    EXPECT_TRUE(stored);
}

TEST_F(OCRClickOnX11, EndsWithTheExactNotFoundAndFallbackLines)
{
    OCRClickPayload missing;
    missing.searchText = "없음";
    missing.timeout = 1;
    missing.fuzzy = false;
    missing.resultVariable = "picked";
    run(missing);
    EXPECT_THAT(log(), ElementsAre("⏱ OCR '없음' not found within 1s — skipping action"));
    EXPECT_TRUE(presses().empty());

    OCRClickPayload fallback = missing;
    fallback.timeoutFallback = true;
    run(fallback);
    const auto lines = log();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "⏱ OCR '없음' timeout — final closest-match scan");
    // Nothing scores: the first reading in reading order wins the ties.
    EXPECT_EQ(lines[2], "OCR '없음' fallback match (similarity 0.00, 'OK')");
    EXPECT_EQ(lines[3], "📝 OCR: saved matched keyword '없음' → picked");
    EXPECT_THAT(lines[4], HasSubstr("OCR '없음' → click: ("));
    ASSERT_TRUE(window.waitFor([](const auto& received) {
        for (const auto& r : received)
            if (r.kind == Kind::buttonRelease)
                return true;
        return false;
    }));
    const auto pressed = presses();
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_NEAR(pressed[0].x, 100 + 60 + 20, 8);  // the centre of "OK"
}

}  // namespace
}  // namespace zemblaro::testing
