#include "RenderedText.h"

#include "core/Base64.h"
#include "engine/EngineDoubles.h"
#include "engine/InputSynth.h"
#include "engine/OCRDebugWindow.h"
#include "platform/x11/X11InputPoster.h"
#include "platform/x11/X11ScreenSource.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"
#include "stores/ImageStores.h"
#include "stores/VariableStore.h"
#include "vision/ScreenCapture.h"
#include "vision/ScriptVisionFunctions.h"
#include "vision/TextRecognizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

// After gtest: Xlib defines None and Bool as macros.
#include "support/X11InputWindow.h"
#include "support/Xvfb.h"

namespace zemblaro::testing {
namespace {

using ::testing::HasSubstr;
using Kind = X11InputWindow::Received::Kind;

// A window at (100, 150), 600 x 300, showing "OK", "확인" and a checkered mark whose centre is at
// (570, 205) on the screen. Scripts read it through the X server with real Tesseract and click
// through XTest; the window sees the presses. Pauses are real.
class ScriptVisionOnX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.valid());
        cv::Mat picture = renderText(600, 300, {{"OK", 60, 100, 30}, {"확인", 300, 200, 30}});
        ASSERT_FALSE(picture.empty());
        mark = cv::Mat(30, 40, CV_8UC4, cv::Scalar(255, 255, 255, 255));
        cv::rectangle(mark, {0, 0}, {19, 14}, cv::Scalar(0, 0, 0, 255), cv::FILLED);
        cv::rectangle(mark, {20, 15}, {39, 29}, cv::Scalar(0, 0, 0, 255), cv::FILLED);
        cv::circle(mark, {30, 7}, 5, cv::Scalar(40, 40, 200, 255), cv::FILLED);
        mark.copyTo(picture(cv::Rect(450, 40, mark.cols, mark.rows)));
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
        addVisionScriptFunctions(registry, services);
        RunnerServices runnerServices;
        runnerServices.power = h.power;
        runnerServices.dispatcher = &h.dispatcher;
        runnerServices.sleeper = &MonotonicSleeper::shared();
        runnerServices.preferences = &h.preferences;
        runnerServices.notifications = &h.center;
        runner = std::make_unique<AutomationRunner>(h.mouse, h.keyboard, std::move(runnerServices));
    }

    std::optional<std::string> script(const std::string& text)
    {
        ActionFields fields;
        fields.text = text;
        auto action = makeAction(ActionType::plain(ActionType::Kind::script), "S", fields);
        engine.runScript(*runner, *action, {});
        return runner->lastScriptOutput();
    }

    std::vector<X11InputWindow::Received> presses()
    {
        std::vector<X11InputWindow::Received> out;
        for (const auto& r : window.received())
            if (r.kind == Kind::buttonPress)
                out.push_back(r);
        return out;
    }

    bool waitForReleases(std::size_t count)
    {
        return window.waitFor([count](const auto& received) {
            return static_cast<std::size_t>(std::count_if(
                       received.begin(), received.end(), [](const auto& r) { return r.kind == Kind::buttonRelease; }))
                >= count;
        });
    }

    static constexpr const char* area = "{x: 100, y: 150, w: 600, h: 300}";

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
    ScriptHostRegistry registry;
    ScriptEngine engine{registry, [] {
                            return std::vector<SharedScript>{};
                        }};
    std::unique_ptr<AutomationRunner> runner;
    cv::Mat mark;
};

TEST_F(ScriptVisionOnX11, OcrReadsTheWindowsText)
{
    // The part of the window with the text only.
    const auto text = script("ocr({x: 100, y: 150, w: 420, h: 300}, {saveTo: 'seen'})");
    ASSERT_TRUE(text);
    EXPECT_THAT(*text, HasSubstr("OK"));
    EXPECT_THAT(*text, HasSubstr("확인"));
    bool saved = false;
    for (const Variable& v : variables.allVariables())
        saved = saved || (v.key == "seen" && v.value == *text);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(presses().empty());
}

TEST_F(ScriptVisionOnX11, OcrClickClicksTheMatchCentreWithItsOffsets)
{
    EXPECT_EQ(script(std::string("ocrClick(") + area + ", '확인', {offsetX: 5, offsetY: 5})"), "true");
    ASSERT_TRUE(waitForReleases(1));
    const auto pressed = presses();
    ASSERT_EQ(pressed.size(), 1u);
    // "확인" stands at x 400 (root), baseline 350, about 60 x 28: its centre is near (430, 336).
    EXPECT_NEAR(pressed[0].x, 435, 6);
    EXPECT_NEAR(pressed[0].y, 331, 6);

    EXPECT_EQ(script(std::string("ocrClick(") + area + ", 'Nowhere', {timeout: 0.5})"), "false");
    EXPECT_EQ(presses().size(), 1u);
}

TEST_F(ScriptVisionOnX11, ImageMatchFindsTheShownTemplateAndClicksOnlyWhenAsked)
{
    std::vector<unsigned char> png;
    ASSERT_TRUE(cv::imencode(".png", mark, png));
    const std::string data = base64Encode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));

    const auto found = script(std::string("JSON.stringify(imageMatch(") + area + ", '" + data + "'))");
    ASSERT_TRUE(found);
    EXPECT_EQ(nlohmann::json::parse(*found), nlohmann::json::parse(R"({"found": true, "x": 570, "y": 205})"));
    EXPECT_TRUE(presses().empty());

    const auto clicked = script(std::string("JSON.stringify(imageMatch(") + area + ", 'data:image/png;base64," + data
                                + "', {click: true}))");
    ASSERT_TRUE(clicked);
    EXPECT_EQ(nlohmann::json::parse(*clicked), nlohmann::json::parse(*found));
    ASSERT_TRUE(waitForReleases(1));
    const auto pressed = presses();
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0].x, 570);
    EXPECT_EQ(pressed[0].y, 205);
}

}  // namespace
}  // namespace zemblaro::testing
