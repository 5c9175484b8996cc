/*
 * Runs small scripts that read, click and scroll by text or by picture, and checks their answers
 * as well as what they did on the way. A test draws on the fake screen's root picture, passes the
 * source to script(), which runs it on the runner, and then compares the result text with the
 * recorded captures, pauses, clicks and wheel turns. The records grow through a test, so later
 * checks compare with an earlier count or clear the list. Time moves by the runner's pauses, which
 * makes the expected cadence exact.
 */
#include "vision/ScriptVisionFunctions.h"

#include "OCRActionFixture.h"

#include "core/Base64.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>

namespace zemblaro::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The screen-reading script functions on the fake 800 x 600 screen of the OCR action tests: real
// recognition, a clock that only the runner's pauses move, input recorded by the fake poster.
class ScriptVisionOnFakeScreen : public OCRActionFixture
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the services and the poster used below come
        // from it.
        OCRActionFixture::SetUp();
        addVisionScriptFunctions(registry, services);
        addUtilityFunctions(registry);
        // Turns each wheel event into a word so that tests can compare directions. The vertical
        // wheel decides first, negative meaning down; with it at zero, a positive horizontal wheel
        // means left and anything else right. Other events are ignored here.
        poster->setOnPost([this](const InputEvent& e) {
            if (e.type == InputEventType::scrollWheel)
                wheels.push_back(e.wheel1 < 0 ? "down" : e.wheel1 > 0 ? "up" : e.wheel2 > 0 ? "left" : "right");
        });
    }

    // Runs `source` as a script action and answers its result text.
    std::optional<std::string> script(const std::string& source)
    {
        ActionFields fields;
        fields.text = source;
        auto action = makeAction(ActionType::plain(ActionType::Kind::script), "S", fields);
        engine.runScript(*runner, *action, {});
        // The result comes back as text, so a script ending in false gives "false". A script ended
        // by a stop gives nullopt.
        return runner->lastScriptOutput();
    }

    // A picture as the Base64 text of its PNG.
    static std::string pngBase64(const cv::Mat& picture)
    {
        std::vector<unsigned char> png;
        // PNG is lossless, so the template decoded by the script function has exactly the pixels
        // drawn on the screen.
        cv::imencode(".png", picture, png);
        return base64Encode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    }

    // A checkered 40 x 30 mark drawn at (x, y) on the screen; its centre is (x + 20, y + 15).
    cv::Mat drawMark(int x, int y)
    {
        cv::Mat mark(30, 40, CV_8UC4, cv::Scalar(255, 255, 255, 255));
        cv::rectangle(mark, {0, 0}, {19, 14}, cv::Scalar(0, 0, 0, 255), cv::FILLED);
        cv::rectangle(mark, {20, 15}, {39, 29}, cv::Scalar(0, 0, 0, 255), cv::FILLED);
        // The red disc sits in one white quarter only, so the mark does not look the same when
        // turned by 180 degrees.
        cv::circle(mark, {30, 7}, 5, cv::Scalar(40, 40, 200, 255), cv::FILLED);
        // The region is a view of root's own pixels, so the copy draws on the screen itself. The
        // whole mark has to fit on the screen, or taking the region throws.
        mark.copyTo(root(cv::Rect(x, y, mark.cols, mark.rows)));
        return mark;
    }

    // Joins the scan.txt lines of all the dump folders. Folders come in no fixed order, so reading
    // lines by index makes sense while there is one dump. A folder without the file adds nothing.
    std::vector<std::string> dumpLines() const
    {
        std::vector<std::string> lines;
        for (const auto& entry : std::filesystem::directory_iterator(dumpDir.path())) {
            std::ifstream in(entry.path() / "scan.txt");
            std::string line;
            while (std::getline(in, line))
                lines.push_back(line);
        }
        return lines;
    }

    // Has to stay declared before engine, which is constructed from it. It is still empty at that
    // point; SetUp adds the functions before a script runs.
    ScriptHostRegistry registry;
    ScriptEngine engine{registry, [] {
                            return std::vector<SharedScript>{};
                        }};
    std::vector<std::string> wheels;
};

TEST_F(ScriptVisionOnFakeScreen, OcrReadsTheAreaAndSavesTheText)
{
    renderText(800, 600, {{"Hello world", 100, 100, 32}}).copyTo(root);
    EXPECT_EQ(script("ocr({x: 50, y: 50, w: 400, h: 100}, {saveTo: 'seen'})"), "Hello world");
    ASSERT_TRUE(variableNamed("seen"));
    EXPECT_EQ(variableNamed("seen")->value, "Hello world");
    EXPECT_EQ(variableNamed("seen")->type, VariableType::text);
    EXPECT_THAT(pauses(), IsEmpty()) << "read at the first scan";

    const auto before = captures();
    // The brackets make an empty answer visible: "[]" shows that the script ran and that ocr gave
    // empty text.
    EXPECT_EQ(script("'[' + ocr({x: 50, y: 50, w: 0, h: 100}) + ']'"), "[]");
    EXPECT_EQ(captures(), before) << "no area, no capture";
}

TEST_F(ScriptVisionOnFakeScreen, OcrTriesEvery200msUntilItsTimeoutWithA200msFloor)
{
    // A blank area: nothing is ever read, and the saved variable becomes the empty text.
    EXPECT_EQ(script("'[' + ocr({x: 600, y: 400, w: 40, h: 40}, {timeout: 1, saveTo: 'seen'}) + ']'"), "[]");
    // One second in steps of 200 ms makes five pauses. The fake clock moves with them, so the
    // count does not depend on how long recognition takes.
    EXPECT_EQ(pauses(), std::vector<std::string>(5, "sleep 200"));
    ASSERT_TRUE(variableNamed("seen"));
    EXPECT_EQ(variableNamed("seen")->value, "");

    const auto before = captures();
    script("ocr({x: 600, y: 400, w: 40, h: 40}, {timeout: 0})");
    EXPECT_EQ(captures() - before, 1u) << "a timeout of 0 still tries for 200 ms";
    const auto beforeText = captures();
    script("ocr({x: 600, y: 400, w: 40, h: 40}, {timeout: '1'})");
    // The text '1' is not converted to a number; the default applies, and 15000 / 200 = 75 scans.
    EXPECT_EQ(captures() - beforeText, 75u) << "a timeout that is no number means 15 s";
}

TEST_F(ScriptVisionOnFakeScreen, OcrClickScansAfter200msThenEvery800msAndClicksFuzzily)
{
    EXPECT_EQ(script("ocrClick({x: 600, y: 400, w: 40, h: 40}, 'OK', {timeout: 2})"), "false");
    // After 200 + 800 + 800 = 1800 ms the two seconds are not yet over, so one more pause of 800
    // ms follows and the search ends at 2600 ms.
    EXPECT_THAT(pauses(), ElementsAre("sleep 200", "sleep 800", "sleep 800", "sleep 800"));
    EXPECT_THAT(clicks(), IsEmpty());

    renderText(800, 600, {{"Continue", 100, 100, 32}}).copyTo(root);
    // The zero in place of an "o" has to be accepted as a look-alike.
    EXPECT_EQ(script("ocrClick({x: 50, y: 50, w: 400, h: 100}, 'C0ntinue', {clicks: 2.9, offsetX: 10, offsetY: 5})"),
              "true");
    const auto clicked = clicks();
    ASSERT_EQ(clicked.size(), 2u) << "look-alike characters match; 2.9 clicks twice";
    // "Continue" starts at x 100 on the baseline 100: its centre lies near (160, 89).
    EXPECT_NEAR(clicked[0].x, 160 + 10, 12);
    // A positive offsetY moves the click up the screen, so it is subtracted from y. The tolerances
    // leave room for the text box that recognition finds.
    EXPECT_NEAR(clicked[0].y, 89 - 5, 8);
    EXPECT_EQ(clicked[0], clicked[1]);
    EXPECT_THAT(h.events.events(), Contains("sleep 100")) << "the clicks are 100 ms apart";
    EXPECT_EQ(script("ocrClick({x: 50, y: 50, w: 400, h: 100}, 'Continue', {clicks: 0})"), "true");
    // The count goes from 2 to 3: clicks: 0 is raised to one click.
    EXPECT_EQ(clicks().size(), 3u);
}

TEST_F(ScriptVisionOnFakeScreen, AnEmptyWordIsRefusedInsteadOfMatchingAnyText)
{
    renderText(800, 600, {{"Continue", 100, 100, 32}}).copyTo(root);
    const auto before = captures();
    // Blanks alone count as empty too. The three answers are joined into one text, so a single run
    // covers all the calls.
    EXPECT_EQ(script("ocrClick({x: 50, y: 50, w: 400, h: 100}, '') + ',' +"
                     "ocrClick({x: 50, y: 50, w: 400, h: 100}, '  ') + ',' +"
                     "ocrScroll({x: 50, y: 50, w: 400, h: 100}, '')"),
              "false,false,false");
    EXPECT_EQ(captures(), before);
    EXPECT_THAT(clicks(), IsEmpty());
    const auto lines = messages(AppLogger::shared().lines(runner->key()));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("⚠️ Script: ocrClick — search text is empty")),
              2);
    EXPECT_THAT(lines, Contains("⚠️ Script: ocrScroll — search text is empty"));
}

TEST_F(ScriptVisionOnFakeScreen, OcrScrollScansScrollsAndDumpsItsMisses)
{
    renderText(800, 600, {{"Apples", 100, 100, 28}}).copyTo(root);
    // Only a real number counts for ticks, so the text '3' falls back to one tick, while the
    // direction is read without regard to case.
    EXPECT_EQ(script("ocrScroll({x: 50, y: 50, w: 400, h: 100}, 'Pears', {maxScrolls: 1, ticks: '3', direction: "
                     "'Left'})"),
              "false");
    // One scan comes before the scroll and one after it, so maxScrolls: 1 means two looks at the
    // screen.
    EXPECT_EQ(captures(), 2u) << "two scans";
    EXPECT_THAT(wheels, ElementsAre("left")) << "one burst of one tick";
    EXPECT_THAT(pauses(), ElementsAre("sleep 200"));
    const auto lines = dumpLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_THAT(lines[0], StartsWith("OCR scroll miss (script ocrScroll) — "));
    EXPECT_EQ(lines[1], "target: 'Pears' (fuzzy true)");
    // The dump gives the rect with y from the bottom of the 600 high screen: 600 - 50 - 100 = 450.
    EXPECT_EQ(lines[2], "captureRect(NS): (50.0, 450.0, 400.0, 100.0), scale 1.0");
    EXPECT_EQ(lines[3], "direction: left, ticks/try: 1, maxScrolls: 1");
    EXPECT_EQ(lines[4], "threshold: 0.75");
    const auto log = messages(AppLogger::shared().lines(runner->key()));
    EXPECT_THAT(log, Contains(StartsWith("🧪 OCR scroll miss dump saved → " + dumpDir.path().string())));

    wheels.clear();
    // Options that are not an object are treated as none given, which shows the defaults: ten
    // scrolls of one tick, downwards.
    EXPECT_EQ(script("ocrScroll({x: 50, y: 50, w: 400, h: 100}, 'Pears', 'not options')"), "false");
    EXPECT_EQ(wheels, std::vector<std::string>(10, "down")) << "one tick down, up to 10 times";

    // The word is on the screen at the first look, so the odd tick count and the unknown direction
    // do not keep it from being found and clicked.
    EXPECT_EQ(script("ocrScroll({x: 50, y: 50, w: 400, h: 100}, 'Apples', {ticks: 0, direction: 'sideways'})"), "true");
    ASSERT_EQ(clicks().size(), 1u);
    EXPECT_NEAR(clicks()[0].y, 90, 8);
}

TEST_F(ScriptVisionOnFakeScreen, ImageMatchReturnsTheCentreInScreenPointsAndClicksOnlyWhenAsked)
{
    const cv::Mat mark = drawMark(300, 200);
    const std::string data = pngBase64(mark);
    // The mark covers x 300 to 340 and y 200 to 230, so its centre is (320, 215). The answer is in
    // screen points, not relative to the searched area, which starts at (250, 150).
    EXPECT_EQ(script("JSON.stringify(imageMatch({x: 250, y: 150, w: 200, h: 150}, '" + data + "'))"),
              R"({"found":true,"x":320,"y":215})");
    EXPECT_THAT(clicks(), IsEmpty());
    // A data URL is accepted like bare Base64. The offset goes into the returned point as well as
    // the click: 320 + 10 and 215 - 10, since a positive offsetY means up.
    EXPECT_EQ(script("JSON.stringify(imageMatch({x: 250, y: 150, w: 200, h: 150}, 'data:image/png;base64," + data
                     + "', {click: 1, offsetX: 10, offsetY: 10}))"),
              R"({"found":true,"x":330,"y":205})");
    EXPECT_THAT(clicks(), ElementsAre(Point{330, 205}));
    // The click option follows JavaScript truthiness: 1 clicked above, and these falsy values
    // leave the count at one.
    for (const char* no : {"0", "''", "null"}) {
        script("imageMatch({x: 250, y: 150, w: 200, h: 150}, '" + data + "', {click: " + no + "})");
        EXPECT_EQ(clicks().size(), 1u) << no;
    }
}

TEST_F(ScriptVisionOnFakeScreen, ImageMatchTimesOutWithItsCadenceAndRefusesBadArguments)
{
    const std::string data = pngBase64(drawMark(300, 200));
    // The searched area starts at (500, 400), well away from the mark, so the search runs until
    // its time is up.
    EXPECT_EQ(script("JSON.stringify(imageMatch({x: 500, y: 400, w: 200, h: 150}, '" + data + "', {timeout: 2}))"),
              R"({"found":false,"x":0,"y":0})");
    EXPECT_THAT(pauses(), ElementsAre("sleep 200", "sleep 800", "sleep 800", "sleep 800"));

    const auto before = captures();
    script("imageMatch({x: 500, y: 400, w: 200, h: 150}, '" + data + "', {timeout: -3})");
    EXPECT_EQ(captures() - before, 1u) << "at least one scan";

    const auto beforeLarge = captures();
    // The 40 x 30 mark cannot fit into a 20 x 20 area. The call still captures and ends with a
    // plain false instead of an error.
    EXPECT_EQ(script("imageMatch({x: 300, y: 200, w: 20, h: 20}, '" + data + "', {timeout: 1}).found"), "false")
        << "a template larger than the area never matches";
    EXPECT_GE(captures() - beforeLarge, 1u);

    const auto beforeBad = captures();
    // An area without width and a text that is no picture are both turned down before a capture,
    // with the same answer as a search that found nothing.
    EXPECT_EQ(script("JSON.stringify([imageMatch({x: 0, y: 0, w: 0, h: 5}, '" + data
                     + "'), imageMatch({x: 0, y: 0, w: 5, h: 5}, 'not an image')])"),
              R"([{"found":false,"x":0,"y":0},{"found":false,"x":0,"y":0}])");
    EXPECT_EQ(captures(), beforeBad);
}

TEST_F(ScriptVisionOnFakeScreen, ImageScrollScrollsBetweenLooksAndClicksWhatItFinds)
{
    const std::string data = pngBase64(drawMark(300, 200));
    EXPECT_EQ(script("imageScroll({x: 500, y: 400, w: 200, h: 150}, '" + data
                     + "', {maxScrolls: 2, ticks: 2, direction: 'up'})"),
              "false");
    // Two scrolls lie between three looks. Each scroll posts two wheel events 50 ms apart and then
    // waits 200 ms before the next look, which gives the four events and four pauses below.
    EXPECT_EQ(captures(), 3u);
    EXPECT_THAT(wheels, ElementsAre("up", "up", "up", "up"));
    EXPECT_THAT(pauses(), ElementsAre("sleep 50", "sleep 200", "sleep 50", "sleep 200"));

    EXPECT_EQ(script("imageScroll({x: 250, y: 150, w: 200, h: 150}, '" + data + "', {clicks: 2, offsetY: 5})"), "true");
    // Unlike imageMatch, a find clicks without a click option. The offset lifts the point from 215
    // to 210, and both clicks land on it.
    EXPECT_THAT(clicks(), ElementsAre(Point{320, 210}, Point{320, 210}));
}

// The head of a call, read alike by every function: an area that is none answers the
// function's neutral value without a capture; a search without a text form throws for the text
// searches and finds nothing for the image ones.
TEST_F(ScriptVisionOnFakeScreen, EveryFunctionReadsTheAreaAndTheSearchAlike)
{
    const std::string data = pngBase64(drawMark(300, 200));
    // The areas fail in different ways: no width, a text, null, a negative width and a missing
    // height. JavaScript throws when a Symbol is turned into a string; the text searches let that
    // reach the script, where catch sees it, and the image searches answer as if nothing was
    // found.
    const std::pair<std::string, std::string> cases[] = {
        {"ocr({x: 0, y: 0, w: 0, h: 5})", ""},
        {"ocrClick('no area', 'OK')", "false"},
        {"ocrScroll(null, 'OK')", "false"},
        {"JSON.stringify(imageMatch({w: -1, h: 5}, '" + data + "'))", R"({"found":false,"x":0,"y":0})"},
        {"imageScroll({x: 1, y: 1, w: 5}, '" + data + "')", "false"},
        {"try { ocrClick({x: 50, y: 50, w: 40, h: 40}, Symbol('s')) } catch (e) { 'threw' }", "threw"},
        {"try { ocrScroll({x: 50, y: 50, w: 40, h: 40}, Symbol('s')) } catch (e) { 'threw' }", "threw"},
        {"JSON.stringify(imageMatch({x: 50, y: 50, w: 40, h: 40}, Symbol('s')))", R"({"found":false,"x":0,"y":0})"},
        {"imageScroll({x: 50, y: 50, w: 40, h: 40})", "false"},
    };
    for (const auto& [call, answer] : cases) {
        const auto before = captures();
        // An ocr call with no text may give an empty result or none at all; value_or treats the
        // two alike.
        EXPECT_EQ(script(call).value_or(""), answer) << call;
        EXPECT_EQ(captures(), before) << call;
    }
    EXPECT_THAT(clicks(), IsEmpty());
}

TEST_F(ScriptVisionOnFakeScreen, AStopEndsTheSearchAndTheNextCallEndsTheScript)
{
    const std::string data = pngBase64(drawMark(300, 200));
    // Every pause asks the runner to stop, so a search meets the stop at its first pause and
    // cannot run on to its timeout.
    onPause = [this](std::chrono::milliseconds) {
        runner->stop();
    };
    const std::pair<std::string, std::string> cases[] = {
        {"ocrClick({x: 600, y: 400, w: 40, h: 40}, 'OK')", "false"},
        {"ocr({x: 600, y: 400, w: 40, h: 40})", ""},
        {"ocrScroll({x: 600, y: 400, w: 40, h: 40}, 'OK')", "false"},
        {"JSON.stringify(imageMatch({x: 500, y: 400, w: 200, h: 150}, '" + data + "'))",
         R"({"found":false,"x":0,"y":0})"},
        {"imageScroll({x: 500, y: 400, w: 200, h: 150}, '" + data + "')", "false"},
    };
    for (const auto& [call, neutral] : cases) {
        // The request stays set after a case, so it has to be cleared or the next script would be
        // stopped from its start.
        runner->scriptStopRequested.store(false);
        const auto before = captures();
        // The interrupted search returns its neutral value and the script goes on to log it. The
        // ocr call after that has a valid area but ends the script without a capture, so the last
        // log is not reached and there is no result.
        EXPECT_EQ(script("var r = " + call + "; log('after ' + r); ocr({x: 0, y: 0, w: 5, h: 5}); log('not reached')"),
                  std::nullopt)
            << call;
        const auto lines = messages(AppLogger::shared().lines(runner->key()));
        EXPECT_THAT(lines, Contains("📜 after " + neutral)) << call;
        EXPECT_THAT(lines, Not(Contains("📜 not reached"))) << call;
        EXPECT_EQ(captures() - before, 1u) << call << ": one scan, then the stop";
    }
}

}  // namespace
}  // namespace zemblaro::testing
