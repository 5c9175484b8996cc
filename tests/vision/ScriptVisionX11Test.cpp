/*
 * Runs vision scripts against a live X11 window and checks what they return and which presses the
 * window received. The fixture adds the checkered mark to the window's picture, registers the
 * script functions and gives script text to the engine, whose last output is the string the tests
 * compare. Scripts and presses use root coordinates. A click travels through the X server, so the
 * tests wait for its release before they read the presses.
 */
#include "support/X11OCRFixture.h"

#include "core/Base64.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"
#include "vision/ScriptVisionFunctions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace zemblaro::testing {
namespace {

using ::testing::HasSubstr;
using Kind = X11InputWindow::Received::Kind;

// The window shows "OK", "확인" and a checkered mark whose centre is at (570, 205) on the
// screen. Scripts read it through the X server with real Tesseract and click through XTest; the
// window sees the presses.
class ScriptVisionOnX11 : public X11OCRFixture
{
protected:
    cv::Mat picture() const override
    {
        // The picture's corner stands at (100, 150) on the screen, so the 40 x 30 mark at (450,
        // 40) has its centre at x 100 + 450 + 20 = 570 and y 150 + 40 + 15 = 205. The region
        // written to must have the mark's size and its 8-bit, four-channel type.
        cv::Mat shown = X11OCRFixture::picture();
        if (!shown.empty())
            mark.copyTo(shown(cv::Rect(450, 40, mark.cols, mark.rows)));
        return shown;
    }

    void registerServices(const OCRActionServices& services) override { addVisionScriptFunctions(registry, services); }

    std::optional<std::string> script(const std::string& text)
    {
        ActionFields fields;
        fields.text = text;
        auto action = makeAction(ActionType::plain(ActionType::Kind::script), "S", fields);
        engine.runScript(*runner, *action, {});
        return runner->lastScriptOutput();
    }

    static cv::Mat checkeredMark()
    {
        cv::Mat drawn(30, 40, CV_8UC4, cv::Scalar(255, 255, 255, 255));
        cv::rectangle(drawn, {0, 0}, {19, 14}, cv::Scalar(0, 0, 0, 255), cv::FILLED);
        cv::rectangle(drawn, {20, 15}, {39, 29}, cv::Scalar(0, 0, 0, 255), cv::FILLED);
        // The dot fills part of a white quarter; without it the mark would look the same turned by
        // 180 degrees.
        cv::circle(drawn, {30, 7}, 5, cv::Scalar(40, 40, 200, 255), cv::FILLED);
        return drawn;
    }

    static constexpr const char* area = "{x: 100, y: 150, w: 600, h: 300}";

    const cv::Mat mark = checkeredMark();
    // Declared before the engine, whose initializer uses it: members are built in the order of
    // declaration.
    ScriptHostRegistry registry;
    ScriptEngine engine{registry, [] {
                            return std::vector<SharedScript>{};
                        }};
};

// The area ends at x 520, left of the mark, which starts at x 550.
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
    // offsetX moves the click right (430 + 5 = 435), but a positive offsetY moves it up (336 - 5 =
    // 331).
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
    // Parsed JSON is compared, so the order of the keys in the script's output does not matter.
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
