#include "vision/ImageActions.h"

#include "NoisePicture.h"

#include "core/ImageMatchPayload.h"
#include "core/ImageScrollSettings.h"
#include "core/ImageSwitchPayload.h"
#include "core/NotificationCenter.h"
#include "core/SaveScreenSettings.h"
#include "engine/CancellationError.h"
#include "engine/EngineDoubles.h"
#include "platform/fake/FakeInputPoster.h"
#include "stores/ImageStores.h"
#include "stores/VariableStore.h"
#include "vision/ScreenCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>

using namespace zemblaro;
using namespace zemblaro::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

namespace fs = std::filesystem;
using Kind = ActionType::Kind;
using std::chrono::milliseconds;

// Frames set on the screen have this size, because a capture cuts its rectangle straight out of
// the frame. The usual scan area, 400 x 300 around (400, 300), lies wholly inside it, so nothing
// is clipped there.
constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;

// A screen that shows one picture per capture, in order, repeating the last one; or fails the
// captures whose picture is empty.
class SequenceScreen : public ScreenSource
{
public:
    // At least one frame is needed, since capture() reads an element of the list on every call.
    explicit SequenceScreen(std::vector<cv::Mat> frames)
        : m_frames(std::move(frames))
    {}

    // Starts again at the first of the new frames. The number of captures is not reset, so
    // captures() still counts the earlier ones.
    void setFrames(std::vector<cv::Mat> frames)
    {
        std::lock_guard lock(m_mutex);
        m_frames = std::move(frames);
        m_next = 0;
    }

    int captures() const
    {
        std::lock_guard lock(m_mutex);
        return m_captures;
    }

    bool available() const override { return true; }

    // The one monitor starts at (0, 0), so a screen coordinate is also the pixel's place in the
    // frame.
    std::vector<Monitor> monitors() override { return {Monitor{"SEQ", {0, 0, kScreenWidth, kScreenHeight}, true}}; }

    std::pair<int, int> rootSize() override { return {kScreenWidth, kScreenHeight}; }

    SourceCapture capture(const PixelRect& rect, bool) override
    {
        std::lock_guard lock(m_mutex);
        // Counted before the frame is looked at, so a capture that fails counts as well.
        ++m_captures;
        // Holds the index at the last frame: with three frames the fifth capture has m_next 4 and
        // takes min(4, 2) = 2.
        const cv::Mat frame = m_frames[std::min(m_next, m_frames.size() - 1)];
        ++m_next;
        if (frame.empty())
            return {{}, "no picture"};
        // The region is only a view into the stored frame; the clone keeps the caller from sharing
        // pixels with it.
        return {frame(cv::Rect(rect.x, rect.y, rect.width, rect.height)).clone(), {}};
    }

private:
    // Mutable so that the const captures() can lock it.
    mutable std::mutex m_mutex;
    std::vector<cv::Mat> m_frames;
    // Keeps growing past the end of the list; capture() limits it when it is used.
    std::size_t m_next = 0;
    int m_captures = 0;
};

// The image actions of a runner on doubles: a screen of pictures, recorded input, recorded pauses
// on a clock that moves only by them, and stores in a temporary folder.
struct ImageHarness
{
    ImageHarness()
        : screenSource(std::make_shared<SequenceScreen>(std::vector<cv::Mat>{background}))
        , screen(screenSource)
        , templates(h.dir.path() / "templates")
        , variableImages(h.dir.path() / "variable-images")
        , variables(h.dir.path() / "variables", variableImages)
        , runner(h.makeRunner())
    {
        // Only left presses and wheel turns are recorded; moves and releases are dropped, so one
        // click is one "down" line. The cast cuts fractions off, so a press at x 467.5 would read
        // 467. The callbacks here hold `this`, so the harness must stay where it was built.
        poster->setOnPost([this](const InputEvent& event) {
            if (event.type == InputEventType::leftMouseDown)
                h.events.add("down " + std::to_string(static_cast<int>(event.location.x)) + ","
                             + std::to_string(static_cast<int>(event.location.y)));
            else if (event.type == InputEventType::scrollWheel)
                h.events.add("wheel " + std::to_string(event.wheel1) + "," + std::to_string(event.wheel2));
        });
        // The only place that moves the clock. A test that sets its own onSleep stops time for the
        // action, though the "sleep" events are still recorded.
        h.sleeper.onSleep = [this](milliseconds ms) {
            clock += ms;
        };
        ImageActionServices services{.synth = synth,
                                     .capture = screen,
                                     .templates = templates,
                                     .variableImages = variableImages,
                                     .variables = variables};
        // Writes down the script, the action's id and the found point instead of running anything,
        // so a test can check what would have been handed to a script engine.
        services.runMatchScript
            = [this](const ActionContext&, const std::string& script, const std::string& actionId, Point match) {
                  h.events.add("script " + script + " " + actionId + " " + ImageActions::pointText(match));
              };
        // The actions read this clock for their deadlines, so a timeout is reached by adding up
        // pauses and comes out the same on a slow machine.
        services.now = [this] {
            return std::chrono::steady_clock::time_point(clock);
        };
        registerImageActions(h.dispatcher, services);
        AppLogger::shared().setCapturing(runner.key(), true);
    }

    // The point is the centre of the scan area and the size travels packed in the count field:
    // (400, 300) with 400 x 300 scans (200, 150)-(600, 450). The text is the encoded payload of
    // the action's kind. The id is given by makeAction, so templates can be saved only after this
    // call.
    AutoActionPtr
    action(ActionType type, Point centre, int width, int height, std::string text, std::int64_t clicks = 1)
    {
        ActionFields fields;
        fields.point = centre;
        fields.count = AutoAction::packScanArea(width, height);
        fields.text = std::move(text);
        fields.clicks = clicks;
        return makeAction(std::move(type), "Image", fields);
    }

    // The default token has no stop state, so a run without one can't be cancelled.
    void run(const AutoActionPtr& action, std::stop_token stop = {}) { runner.runHandler(action, stop); }

    // A piece of the background, as the user would have cut it.
    cv::Mat cut(int x, int y, int width, int height) const { return background(cv::Rect(x, y, width, height)).clone(); }

    // The background with `patch` pasted at (x, y).
    cv::Mat with(const cv::Mat& patch, int x, int y) const
    {
        cv::Mat frame = background.clone();
        // The region is a view, so copying into it changes the cloned frame and leaves the
        // background as it was. The patch must fit inside the frame at (x, y).
        patch.copyTo(frame(cv::Rect(x, y, patch.cols, patch.rows)));
        return frame;
    }

    std::vector<std::string> events() const { return h.events.events(); }

    std::vector<std::string> log() const { return h.log(); }

    // Only what a test looks at: clicks, wheel ticks, pauses, scripts and slot calls.
    std::vector<std::string> sleeps() const
    {
        // Searching backwards from position 0 can match only at the very start, so this keeps the
        // events that begin with "sleep " and drops clicks, wheel ticks and slot calls.
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.rfind("sleep ", 0) == 0)
                out.push_back(e);
        return out;
    }

    RunnerHarness h;
    cv::Mat background = noisePicture(kScreenWidth, kScreenHeight, 1);
    std::shared_ptr<SequenceScreen> screenSource;
    ScreenCapture screen;
    TemplateImageStore templates;
    VariableImageStore variableImages;
    VariableStore variables;
    NoPauses synthPauses;
    std::shared_ptr<FakeInputPoster> poster = std::make_shared<FakeInputPoster>();
    std::shared_ptr<InputSynth> synth
        = std::make_shared<InputSynth>(InputSynthServices{poster, synthPauses, h.preferences, [] { return 0.5; }, {}});
    std::chrono::steady_clock::duration clock{};
    AutomationRunner& runner;
};

// The timeout is in seconds. Fields not set here keep the payload's defaults.
std::string matchText(double threshold, std::int64_t offsetX = 0, std::int64_t offsetY = 0, double timeout = 15)
{
    ImageMatchPayload p;
    p.threshold = threshold;
    p.offsetX = offsetX;
    p.offsetY = offsetY;
    p.timeout = timeout;
    return p.encode();
}

const ActionType kMatchClick = ActionType::imageMatch(ImageMatchMode::click);
const ActionType kMatchScript = ActionType::imageMatch(ImageMatchMode::script);
const ActionType kSwitch = ActionType::imageMatch(ImageMatchMode::scenarioMove);

}  // namespace

// Image match

TEST(ImageMatchAction, ClicksTheFoundCentrePlusOffsetsTheGivenNumberOfTimes)
{
    struct Case
    {
        // The x offset is added and the y offset counts upwards: from centre (320, 220), offsets
        // 10 and 10 give (330, 210), and -5 and -20 give (315, 240). A click count of 0 still
        // clicks once. Three clicks have two pauses of 100 ms, none after the last.
        std::int64_t offsetX, offsetY, clicks;
        std::string point;
        std::vector<std::string> events;
    };

    // The scan area (200, 150)-(600, 450); the template at (300, 200), 40 x 40: centre (320, 220).
    const std::vector<Case> cases{
        {0, 0, 1, "(320.0, 220.0) × 1", {"down 320,220"}},
        {10, 10, 0, "(330.0, 210.0) × 1", {"down 330,210"}},
        {-5, -20, 3, "(315.0, 240.0) × 3", {"down 315,240", "sleep 100", "down 315,240", "sleep 100", "down 315,240"}},
    };
    for (const auto& c : cases) {
        // A new harness for each case starts with an empty log, an empty event list and the clock
        // at zero.
        ImageHarness f;
        auto action = f.action(kMatchClick, {400, 300}, 400, 300, matchText(0.85, c.offsetX, c.offsetY), c.clicks);
        ASSERT_TRUE(f.templates.save(f.cut(300, 200, 40, 40), action->id()));
        f.run(action);
        EXPECT_THAT(f.log(),
                    ElementsAre("🖼 Image match start (threshold 0.85)",
                                "🖼 Image match scan: similarity 1.00",
                                "🖼 Image match found (similarity 1.00) → click: " + c.point));
        EXPECT_THAT(f.events(), ElementsAreArray(c.events));
    }
}

TEST(ImageMatchAction, ScansAfter200ThenEvery800MsUntilTheDeadline)
{
    struct Case
    {
        double timeout;
        std::vector<std::string> sleeps;
        std::string giveUp;
    };

    const std::vector<Case> cases{
        {2.5,
         {"sleep 200", "sleep 800", "sleep 800", "sleep 800"},
         "⏱ Image match not found within 2s — skipping action"},
        {1.0, {"sleep 200", "sleep 800"}, "⏱ Image match not found within 1s — skipping action"},
    };
    for (const auto& c : cases) {
        ImageHarness f;
        auto action = f.action(kMatchClick, {400, 300}, 400, 300, matchText(0.99, 0, 0, c.timeout));
        // Another texture: a score is found but never reaches the threshold.
        ASSERT_TRUE(f.templates.save(noisePicture(40, 40, 99), action->id()));
        f.run(action);
        EXPECT_THAT(f.sleeps(), ElementsAreArray(c.sleeps));
        const auto log = f.log();
        ASSERT_EQ(log.size(), 3u);  // the same score every scan is logged once
        EXPECT_EQ(log[1].rfind("🖼 Image match scan: similarity 0.", 0), 0u) << log[1];
        EXPECT_EQ(log.back(), c.giveUp);
    }
}

TEST(ImageMatchAction, LogsTheSimilarityOnlyWhenItMovesByAHundredthOrMore)
{
    ImageHarness f;
    auto action = f.action(kMatchClick, {400, 300}, 400, 300, matchText(0.99, 0, 0, 3));
    const cv::Mat templ = f.cut(300, 200, 40, 40);
    ASSERT_TRUE(f.templates.save(templ, action->id()));
    // The patch half covered, then the same again, then a little less covered, then whole.
    cv::Mat half = templ.clone();
    noisePicture(20, 40, 5).copyTo(half(cv::Rect(0, 0, 20, 40)));
    cv::Mat most = templ.clone();
    noisePicture(8, 40, 6).copyTo(most(cv::Rect(0, 0, 8, 40)));
    f.screenSource->setFrames({f.with(half, 300, 200), f.with(half, 300, 200), f.with(most, 300, 200), f.background});
    f.run(action);
    const auto log = f.log();
    ASSERT_EQ(log.size(), 5u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[1].rfind("🖼 Image match scan: similarity ", 0), 0u);
    EXPECT_EQ(log[2].rfind("🖼 Image match scan: similarity ", 0), 0u);
    EXPECT_NE(log[1], log[2]);
    EXPECT_EQ(log[3], "🖼 Image match scan: similarity 1.00");
    EXPECT_THAT(f.sleeps(), ElementsAre("sleep 200", "sleep 800", "sleep 800"));
}

// The template has odd sides to give a centre between pixels: 451 + 33 / 2 = 467.5 and 333 + 21 /
// 2 = 343.5. The offset of 5 lifts y to 338.5, so neither the log nor the script's point may
// round.
TEST(ImageMatchAction, RunsTheScriptAtTheFoundPointInTheScriptMode)
{
    ImageHarness f;
    ImageMatchPayload payload;
    payload.offsetY = 5;
    payload.script = "click(matchX, matchY)";
    auto action = f.action(kMatchScript, {400, 300}, 400, 300, payload.encode());
    ASSERT_TRUE(f.templates.save(f.cut(451, 333, 33, 21), action->id()));
    f.run(action);
    EXPECT_THAT(f.log(),
                ElementsAre("🖼 Image match start (threshold 0.85)",
                            "🖼 Image match scan: similarity 1.00",
                            "🖼 Image match found (similarity 1.00) → run script @ (467.5, 338.5)"));
    EXPECT_THAT(f.events(), ElementsAre("script click(matchX, matchY) " + action->id() + " (467.5, 338.5)"));
}

TEST(ImageMatchAction, WithoutAScriptEngineTheScriptModeFailsAfterTheFind)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    auto screenSource
        = std::make_shared<SequenceScreen>(std::vector<cv::Mat>{noisePicture(kScreenWidth, kScreenHeight, 1)});
    ScreenCapture screen(screenSource);
    TemplateImageStore templates(h.dir.path() / "templates");
    VariableImageStore variableImages(h.dir.path() / "variable-images");
    VariableStore variables(h.dir.path() / "variables", variableImages);
    FakeInputPoster poster;
    ImageActionServices services{
        .synth = std::make_shared<InputSynth>(
            InputSynthServices{std::make_shared<FakeInputPoster>(), MonotonicSleeper::shared(), h.preferences, {}, {}}),
        .capture = screen,
        .templates = templates,
        .variableImages = variableImages,
        .variables = variables};
    registerImageActions(h.dispatcher, services);
    ActionFields fields;
    fields.point = {400, 300};
    fields.count = AutoAction::packScanArea(400, 300);
    auto action = makeAction(kMatchScript, "Script", fields);
    ASSERT_TRUE(
        templates.save(noisePicture(kScreenWidth, kScreenHeight, 1)(cv::Rect(300, 200, 40, 40)).clone(), action->id()));
    EXPECT_THROW(runner.runHandler(action, {}), std::runtime_error);
}

TEST(ImageMatchAction, WarnsWithoutATemplateOrWhenCapturesFail)
{
    ImageHarness f;
    auto missing = f.action(kMatchClick, {400, 300}, 400, 300, matchText(0.85));
    f.run(missing);
    EXPECT_THAT(f.log(), ElementsAre("⚠️ Image match — target image not set"));
    // The template is looked up before the screen is touched, so an action without one costs no
    // capture.
    EXPECT_EQ(f.screenSource->captures(), 0);

    ImageHarness g;
    auto action = g.action(kMatchClick, {400, 300}, 400, 300, matchText(0.85, 0, 0, 1));
    ASSERT_TRUE(g.templates.save(g.cut(300, 200, 40, 40), action->id()));
    // An empty frame makes the first capture fail; the second shows the template.
    g.screenSource->setFrames({cv::Mat(), g.background});
    g.run(action);
    EXPECT_THAT(g.log(),
                ElementsAre("🖼 Image match start (threshold 0.85)",
                            "⚠️ Image match capture failed — retrying",
                            "🖼 Image match scan: similarity 1.00",
                            "🖼 Image match found (similarity 1.00) → click: (320.0, 220.0) × 1"));
    // A failed capture is followed by the same 200 ms first pause as a scan that found nothing.
    EXPECT_THAT(g.sleeps(), ElementsAre("sleep 200"));
}

// The factor is the screen's scale divided by the template's: 1.00 / 2.0 = 0.50 and 1.00 / 0.5 =
// 2.00. A template scale of 0 means that none is known, and the picture is then used as it is,
// without a log line.
TEST(ImageMatchAction, ATemplateAtAnotherDensityIsRescaledFirst)
{
    struct Case
    {
        double templateScale;
        int storedSide;
        std::vector<std::string> scaledLine;
    };

    const std::vector<Case> cases{
        {2.0, 80, {"🖼 Image match — template scaled 2.00× → 1.00× (factor 0.50)"}},
        {1.0, 40, {}},
        {0.0, 40, {}},
        {0.5, 20, {"🖼 Image match — template scaled 0.50× → 1.00× (factor 2.00)"}},
    };
    for (const auto& c : cases) {
        ImageHarness f;
        ImageMatchPayload payload;
        // Low enough for a template that has been through a resize; the check that matters is that
        // the best place is still the centre (320, 220).
        payload.threshold = 0.3;
        payload.templateScale = c.templateScale;
        auto action = f.action(kMatchClick, {400, 300}, 400, 300, payload.encode());
        cv::Mat stored;
        // Blocks of 2 x 2 equal pixels, so that halving gives the screen's pixels back exactly.
        cv::Mat blocky;
        // Each of the 20 x 20 source pixels becomes a block of 2 x 2.
        cv::resize(f.cut(150, 100, 20, 20), blocky, {40, 40}, 0, 0, cv::INTER_NEAREST);
        cv::Mat frame = f.with(blocky, 300, 200);
        f.screenSource->setFrames({frame});
        // Going up to 80 repeats each pixel; going down to 20 averages each 2 x 2 block, whose
        // pixels are equal, so no detail is lost. A side of 40 leaves the picture unchanged.
        cv::resize(
            blocky, stored, {c.storedSide, c.storedSide}, 0, 0, c.storedSide > 40 ? cv::INTER_NEAREST : cv::INTER_AREA);
        ASSERT_TRUE(f.templates.save(stored, action->id()));
        f.run(action);
        auto log = f.log();
        // Must hold before the next line steps back three entries from the end; those are the
        // start, scan and found lines.
        ASSERT_GE(log.size(), 3u);
        // What comes before those three is the scaling line, or nothing when no scaling was
        // needed.
        std::vector<std::string> scaled(log.begin(), log.end() - 3);
        EXPECT_THAT(scaled, ElementsAreArray(c.scaledLine)) << c.templateScale;
        EXPECT_EQ(log.back().rfind("🖼 Image match found (similarity ", 0), 0u) << log.back();
        EXPECT_THAT(f.events(), ElementsAre("down 320,220")) << c.templateScale;
    }
}

TEST(ImageMatchAction, AnAreaHalfOffTheScreenMapsThroughTheClippedRectangle)
{
    ImageHarness f;
    // Centre (10, 300), 200 x 200: the capture is clipped to x 0...110.
    auto action = f.action(kMatchClick, {10, 300}, 200, 200, matchText(0.85));
    // The template lies 35 pixels from the capture's left edge at its centre. Added to the clipped
    // left edge, 0, that gives x 35; added to the unclipped edge, 10 - 100 = -90, it would give
    // -55.
    ASSERT_TRUE(f.templates.save(f.cut(20, 280, 30, 30), action->id()));
    f.run(action);
    EXPECT_THAT(f.events(), ElementsAre("down 35,295"));
}

// The filter is announced once, before the start line, and the template is found in either
// setting. The cases differ only in whether the line says that the original goes first.
TEST(ImageMatchAction, AFilterIsNamedAndTheOriginalTriedFirst)
{
    struct Case
    {
        bool alsoOriginal;
        std::string line;
    };

    for (const Case& c : std::vector<Case>{
             {false, "🖼 Image match — filter 'binary' applied to template + scan"},
             {true, "🖼 Image match — filter 'binary' applied to template + scan (original first)"}}) {
        ImageHarness f;
        ImageMatchPayload payload;
        payload.filters.selected = OCRFilterKind::binary;
        payload.filters.alsoOriginal = c.alsoOriginal;
        auto action = f.action(kMatchClick, {400, 300}, 400, 300, payload.encode());
        ASSERT_TRUE(f.templates.save(f.cut(300, 200, 40, 40), action->id()));
        f.run(action);
        EXPECT_THAT(f.log(),
                    ElementsAre(c.line,
                                "🖼 Image match start (threshold 0.85)",
                                "🖼 Image match scan: similarity 1.00",
                                "🖼 Image match found (similarity 1.00) → click: (320.0, 220.0) × 1"));
    }
}

TEST(ImageMatchAction, WithOriginalFirstTheFilteredSearchDecidesBelowTheThreshold)
{
    // A colour pick of pure red on grey noise leaves a blank picture: the filtered search never
    // finds anything, so only the original can match.
    struct Case
    {
        bool alsoOriginal;
        bool exactTemplate;
        bool found;
    };

    for (const Case& c : std::vector<Case>{{true, true, true}, {false, true, false}, {true, false, false}}) {
        ImageHarness f;
        ImageMatchPayload payload;
        payload.threshold = 0.95;
        payload.timeout = 1;
        payload.filters.selected = OCRFilterKind::colorPickHSV;
        payload.filters.pickedColor = OCRColor{255, 0, 0};
        payload.filters.alsoOriginal = c.alsoOriginal;
        auto action = f.action(kMatchClick, {400, 300}, 400, 300, payload.encode());
        cv::Mat templ = f.cut(300, 200, 40, 40);
        if (!c.exactTemplate)
            noisePicture(5, 40, 8).copyTo(templ(cv::Rect(0, 0, 5, 40)));  // scores about 0.9 unfiltered
        ASSERT_TRUE(f.templates.save(templ, action->id()));
        f.run(action);
        const auto log = f.log();
        ASSERT_GE(log.size(), 3u);
        if (c.found) {
            EXPECT_EQ(log[2], "🖼 Image match scan: similarity 1.00");
            EXPECT_EQ(log.back(), "🖼 Image match found (similarity 1.00) → click: (320.0, 220.0) × 1");
        } else {
            // No scan line at all: the unfiltered score below the threshold is not the one taken.
            EXPECT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
            EXPECT_EQ(log.back(), "⏱ Image match not found within 1s — skipping action");
        }
    }
}

// The id must not be joined to the folder as it stands: "../templates/x" would lead out of the
// templates folder and back into it, to x.png. The test puts a real picture there, so a lookup
// without the check would find the template and click.
TEST(ImageMatchAction, AnIdentifierThatIsNoFileNameReadsNoTemplate)
{
    ImageHarness f;
    ActionFields fields;
    fields.point = {400, 300};
    fields.count = AutoAction::packScanArea(400, 300);
    // Built directly because the harness's action() offers no way to choose the id.
    auto action = std::make_shared<AutoAction>("../templates/x", kMatchClick, "Evil", fields);
    // Where the unchecked name would lead.
    ASSERT_TRUE(cv::imwrite((f.templates.directory() / "x.png").string(), f.cut(300, 200, 40, 40)));
    f.run(action);
    EXPECT_THAT(f.log(), ElementsAre("⚠️ Image match — target image not set"));
    EXPECT_EQ(f.screenSource->captures(), 0);
}

TEST(ImageMatchAction, FilteredForMatchingKeepsTheImageWhenNothingIsToBeDone)
{
    const cv::Mat image = noisePicture(20, 10, 3);
    OCRFilterSettings settings;
    EXPECT_EQ(ImageActions::filteredForMatching(image, std::nullopt, settings).data, image.data);
    // The colour pick without a colour does nothing either.
    EXPECT_EQ(ImageActions::filteredForMatching(image, OCRFilterKind::colorPickHSV, settings).data, image.data);
    const cv::Mat binary = ImageActions::filteredForMatching(image, OCRFilterKind::binary, settings);
    EXPECT_NE(binary.data, image.data);
    EXPECT_EQ(binary.size(), image.size());
    settings.pickedColor = OCRColor{200, 30, 30};
    const cv::Mat picked = ImageActions::filteredForMatching(image, OCRFilterKind::colorPickHSV, settings);
    EXPECT_EQ(picked.size(), image.size());
    // Three-channel templates are filtered too.
    cv::Mat bgr;
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(ImageActions::filteredForMatching(bgr, OCRFilterKind::binary, settings).type(), CV_8UC4);
}

TEST(ImageMatchAction, PointTextAlwaysHasAFraction)
{
    EXPECT_EQ(ImageActions::pointText({812.5, 400}), "(812.5, 400.0)");
    EXPECT_EQ(ImageActions::pointText({-3, 0.1}), "(-3.0, 0.1)");
}

// Image switch

namespace {

// An empty flow mode makes the trigger apply in every mode, and an empty target means that a match
// moves to no scenario.
ImageSwitchTrigger trigger(std::string id, std::string target, std::string flowMode = {})
{
    return ImageSwitchTrigger{std::move(id), std::move(target), std::move(flowMode), 0};
}

// The default timeout of 2.9 s lies just below a whole number of the 1000 ms pauses, so three
// pauses are needed to pass it while the log says "2s". Yielding is the default, but it takes
// effect only when an editor is installed on the runner.
std::string switchText(std::vector<ImageSwitchTrigger> triggers,
                       std::vector<ImageSwitchTrigger> timeoutTriggers = {},
                       double timeout = 2.9,
                       bool yield = true)
{
    ImageSwitchPayload p;
    p.timeout = timeout;
    p.timeoutIsMinutes = false;
    p.yieldToTrigger = yield;
    p.triggers = std::move(triggers);
    p.timeoutTriggers = std::move(timeoutTriggers);
    return p.encode();
}

// std::to_string writes six decimals, which is why the expected texts end in "0.000000". A runner
// without a request gives "none".
std::string request(const AutomationRunner& runner)
{
    auto r = runner.nextScenarioRequest();
    return r ? r->id + " after " + std::to_string(r->delaySeconds) : "none";
}

}  // namespace

TEST(ImageSwitchAction, JumpsToTheFirstOfEqualScoresAndElseToTheBest)
{
    struct Case
    {
        bool firstDegraded;
        std::string target;
    };

    for (const Case& c : std::vector<Case>{{false, "A"}, {true, "B"}}) {
        ImageHarness f;
        auto action = f.action(
            kSwitch, {400, 300}, 400, 300, switchText({trigger("T1", "A"), trigger("T2", "B")}, {}, 3600, false));
        cv::Mat first = f.cut(300, 200, 40, 40);
        if (c.firstDegraded)
            noisePicture(6, 40, 7).copyTo(first(cv::Rect(0, 0, 6, 40)));
        ASSERT_TRUE(f.templates.save(first, TemplateImageStore::templateKey(action->id(), "T1")));
        ASSERT_TRUE(f.templates.save(f.cut(300, 200, 40, 40), TemplateImageStore::templateKey(action->id(), "T2")));
        f.run(action);
        EXPECT_EQ(request(f.runner), c.target + " after 0.000000");
        EXPECT_THAT(f.log(),
                    ElementsAre("🔁 Image switch start (threshold 0.85, timeout 3600s, 2 triggers)",
                                "🖼 Image switch scan: best similarity 1.00",
                                "➡️ Image switch match (similarity 1.00) → scenario " + c.target));
        EXPECT_THAT(f.sleeps(), IsEmpty());
    }
}

// In mode M1 the trigger for M1 and the one without a mode are watched, and the first wins the
// tie. With no mode set only the one without a mode is left. The count in the start line is taken
// after this choice.
TEST(ImageSwitchAction, WatchesOnlyTheTriggersOfTheCurrentFlowMode)
{
    struct Case
    {
        std::optional<std::string> mode;
        std::vector<std::string> log;
    };

    // M2's trigger has no template file: loading it would warn.
    const std::vector<Case> cases{
        {"M1",
         {"🔁 Image switch start (threshold 0.85, timeout 3600s, 2 triggers)",
          "🖼 Image switch scan: best similarity 1.00",
          "➡️ Image switch match (similarity 1.00) → scenario ForM1"}},
        {std::nullopt,
         {"🔁 Image switch start (threshold 0.85, timeout 3600s, 1 triggers)",
          "🖼 Image switch scan: best similarity 1.00",
          "➡️ Image switch match (similarity 1.00) → scenario Any"}},
    };
    for (const auto& c : cases) {
        ImageHarness f;
        f.runner.currentFlowModeId = c.mode;
        auto action = f.action(
            kSwitch,
            {400, 300},
            400,
            300,
            switchText(
                {trigger("T1", "ForM1", "M1"), trigger("T2", "ForM2", "M2"), trigger("T3", "Any")}, {}, 3600, false));
        ASSERT_TRUE(f.templates.save(f.cut(300, 200, 40, 40), TemplateImageStore::templateKey(action->id(), "T1")));
        ASSERT_TRUE(f.templates.save(f.cut(300, 200, 40, 40), TemplateImageStore::templateKey(action->id(), "T3")));
        f.run(action);
        EXPECT_THAT(f.log(), ElementsAreArray(c.log));
    }

    // When no trigger fits the mode, the run ends with a warning before the start line, so no scan
    // takes place.
    ImageHarness f;
    f.runner.currentFlowModeId = "M9";
    auto action = f.action(kSwitch, {400, 300}, 400, 300, switchText({trigger("T1", "A", "M1")}, {}, 3600, false));
    f.run(action);
    EXPECT_THAT(f.log(), ElementsAre("⚠️ Image switch — no triggers match current mode — skipping"));
}

TEST(ImageSwitchAction, GivesTheSlotUpWhileScanningAndTakesItBackWithoutAMove)
{
    struct Case
    {
        bool grant;
        std::string last;
    };

    for (const Case& c : std::vector<Case>{{true, "➡️ Image switch match (similarity 1.00) — no move"},
                                           {false, "⏹ Image switch — stopped while waiting for the run slot"}}) {
        ImageHarness f;
        auto editor = std::make_shared<EditorDouble>(f.h.events);
        editor->grantOnReacquire = c.grant;
        editor->installOn(f.runner);
        auto action = f.action(kSwitch, {400, 300}, 400, 300, switchText({trigger("T", "")}, {}, 3600, true));
        ASSERT_TRUE(f.templates.save(f.cut(300, 200, 40, 40), TemplateImageStore::templateKey(action->id(), "T")));
        // The template shows up at the second scan.
        f.screenSource->setFrames({noisePicture(kScreenWidth, kScreenHeight, 2), f.background});
        f.run(action);
        EXPECT_THAT(f.log(),
                    ElementsAre("🔁 Image switch start (threshold 0.85, timeout 3600s, 1 triggers)",
                                "⏸ Image switch — releasing run slot; scan continues, triggers may run",
                                ::testing::StartsWith("🖼 Image switch scan: best similarity 0."),
                                "🖼 Image switch scan: best similarity 1.00",
                                c.last));
        EXPECT_THAT(f.events(), ElementsAre("editor release", "sleep 1000", "editor reacquire"));
        EXPECT_EQ(request(f.runner), "none");
    }
}

// The run ends in a jump, so the slot is released and not asked for again; the request left on the
// runner says where to go next.
TEST(ImageSwitchAction, AMatchWithATargetLeavesTheSlotToTheEditor)
{
    ImageHarness f;
    auto editor = std::make_shared<EditorDouble>(f.h.events);
    editor->installOn(f.runner);
    auto action = f.action(kSwitch, {400, 300}, 400, 300, switchText({trigger("T", "Next")}, {}, 3600, true));
    ASSERT_TRUE(f.templates.save(f.cut(300, 200, 40, 40), TemplateImageStore::templateKey(action->id(), "T")));
    f.run(action);
    EXPECT_THAT(f.events(), ElementsAre("editor release"));
    EXPECT_EQ(request(f.runner), "Next after 0.000000");
}

TEST(ImageSwitchAction, TimesOutToTheFirstApplicableTimeoutTriggerOnly)
{
    struct Case
    {
        std::vector<ImageSwitchTrigger> timeoutTriggers;
        std::string request;
        std::vector<std::string> tail;
    };

    const std::vector<Case> cases{
        {{}, "none", {"editor reacquire"}},
        {{trigger("", "", "M2"), trigger("", "Late")}, "Late after 0.000000", {}},
        {{trigger("", ""), trigger("", "Late")}, "none", {"editor reacquire"}},
    };
    for (const auto& c : cases) {
        ImageHarness f;
        f.runner.currentFlowModeId = "M1";
        auto editor = std::make_shared<EditorDouble>(f.h.events);
        editor->installOn(f.runner);
        auto action
            = f.action(kSwitch, {400, 300}, 400, 300, switchText({trigger("T", "A")}, c.timeoutTriggers, 2.9, true));
        ASSERT_TRUE(f.templates.save(noisePicture(40, 40, 42), TemplateImageStore::templateKey(action->id(), "T")));
        f.run(action);
        std::vector<std::string> expected{"editor release", "sleep 1000", "sleep 1000", "sleep 1000"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_THAT(f.events(), ElementsAreArray(expected));
        EXPECT_EQ(request(f.runner), c.request);
        EXPECT_EQ(f.screenSource->captures(), 3);
        EXPECT_EQ(f.log().back(),
                  c.request == "none" ? "⏱ Image switch — no match within 2s, skipping"
                                      : "⏱➡️ Image switch timeout → scenario Late");
    }
}

// Three ways to end before any scan: no triggers at all, none for the current mode, none with a
// template. Each still has to ask for the slot, because the run goes on to its next action and
// that one needs it.
TEST(ImageSwitchAction, TheEarlyEndsTakeTheSlotBackWhenTheSwitchYields)
{
    struct Case
    {
        std::string text;
        std::string warning;
    };

    const std::vector<Case> cases{
        {switchText({}, {}, 10, true), "⚠️ Image switch — triggers are empty"},
        {switchText({trigger("X", "A", "M7")}, {}, 10, true),
         "⚠️ Image switch — no triggers match current mode — skipping"},
        {switchText({trigger("X", "A")}, {}, 10, true),
         "⚠️ Image switch — no triggers have a target image — skipping"},
    };
    for (const auto& c : cases) {
        ImageHarness f;
        auto editor = std::make_shared<EditorDouble>(f.h.events);
        editor->holdsSlot = false;  // the run started without the slot because of this action
        editor->installOn(f.runner);
        auto action = f.action(kSwitch, {400, 300}, 400, 300, c.text);
        f.run(action);
        auto log = f.log();
        EXPECT_EQ(log.back(), c.warning);
        // No release and no pause come before it, as the slot was never held and nothing was
        // scanned.
        EXPECT_THAT(f.events(), ElementsAre("editor reacquire"));
        EXPECT_TRUE(editor->holdsSlot);
    }
}

TEST(ImageSwitchAction, KeepsTheSlotWhenItMayNotYield)
{
    struct Case
    {
        bool yield, closures, scriptYielded;
    };

    for (const Case& c : std::vector<Case>{{false, true, false}, {true, false, false}, {true, true, true}}) {
        ImageHarness f;
        auto editor = std::make_shared<EditorDouble>(f.h.events);
        if (c.closures)
            editor->installOn(f.runner);
        f.runner.scriptSlotYielded = c.scriptYielded;
        auto action = f.action(kSwitch, {400, 300}, 400, 300, switchText({trigger("T", "")}, {}, 1.5, c.yield));
        ASSERT_TRUE(f.templates.save(noisePicture(40, 40, 43), TemplateImageStore::templateKey(action->id(), "T")));
        f.run(action);
        EXPECT_THAT(f.events(), ElementsAre("sleep 1000", "sleep 1000"));
        EXPECT_EQ(f.log().back(), "⏱ Image switch — no match within 1s, skipping");
    }
}

// A failed capture still costs a full pause, so the first real scan is at 1 s and the limit of 2 s
// is met right after it. That scan is logged even though it found no score, as 0.00.
TEST(ImageSwitchAction, TheFirstScanLogsZeroWhenNothingScoredAndFailedCapturesRetry)
{
    ImageHarness f;
    auto action = f.action(kSwitch, {400, 300}, 400, 300, switchText({trigger("T", "A")}, {}, 2, false));
    ASSERT_TRUE(f.templates.save(f.cut(300, 200, 40, 40), TemplateImageStore::templateKey(action->id(), "T")));
    // One flat colour gives the matching no texture to compare, so no score comes out of the scan.
    const cv::Mat grey(kScreenHeight, kScreenWidth, CV_8UC4, cv::Scalar(90, 90, 90, 255));
    f.screenSource->setFrames({cv::Mat(), grey});
    f.run(action);
    EXPECT_THAT(f.log(),
                ElementsAre("🔁 Image switch start (threshold 0.85, timeout 2s, 1 triggers)",
                            "⚠️ Image switch — capture failed, retrying",
                            "🖼 Image switch scan: best similarity 0.00",
                            "⏱ Image switch — no match within 2s, skipping"));
}

// One trigger's id would change the path of its template file, so it must count as a trigger
// without a picture while the other goes on. The start line therefore speaks of one trigger and
// the match goes to B.
TEST(ImageSwitchAction, TriggerIdentifiersThatWouldLeaveTheTemplatesFolderReadNothing)
{
    ImageHarness f;
    auto action = f.action(
        kSwitch, {400, 300}, 400, 300, switchText({trigger("../../outside", "A"), trigger("T", "B")}, {}, 5, false));
    // A picture where the unchecked path would lead.
    const fs::path outside = f.templates.directory() / (action->id() + "-../../outside.png");
    // The id followed by "-.." is an ordinary folder name, and it has to exist before the ".."
    // after it can be followed. Without it the unchecked path would fail to open and the test
    // would pass for the wrong reason.
    fs::create_directories(outside.parent_path());
    ASSERT_TRUE(cv::imwrite(outside.lexically_normal().string(), f.cut(300, 200, 40, 40)));
    ASSERT_TRUE(f.templates.save(f.cut(300, 200, 40, 40), TemplateImageStore::templateKey(action->id(), "T")));
    f.run(action);
    EXPECT_THAT(f.log(),
                ElementsAre("⚠️ Image switch — trigger has no target image, skipping",
                            "🔁 Image switch start (threshold 0.85, timeout 5s, 1 triggers)",
                            "🖼 Image switch scan: best similarity 1.00",
                            "➡️ Image switch match (similarity 1.00) → scenario B"));
}

TEST(ImageSwitchAction, ACancellationEndsTheScanWithoutTakingTheSlotBack)
{
    ImageHarness f;
    auto editor = std::make_shared<EditorDouble>(f.h.events);
    editor->installOn(f.runner);
    auto action = f.action(kSwitch, {400, 300}, 400, 300, switchText({trigger("T", "A")}, {}, 60, true));
    ASSERT_TRUE(f.templates.save(noisePicture(40, 40, 44), TemplateImageStore::templateKey(action->id(), "T")));
    std::stop_source stop;
    f.h.sleeper.onSleep = [&](milliseconds) {
        stop.request_stop();
    };
    EXPECT_THROW(f.run(action, stop.get_token()), CancellationError);
    EXPECT_THAT(f.events(), ElementsAre("editor release", "sleep 1000"));
}

// Image scroll

namespace {

// A click delay of 0 clicks at the first find; a larger one makes the action wait and scan again.
std::string
scrollText(ScrollDirection direction, std::int64_t ticks, std::int64_t retries, std::int64_t clickDelayMs = 0)
{
    ImageScrollSettings s;
    s.direction = direction;
    s.ticksPerScroll = ticks;
    s.maxRetries = retries;
    s.clickDelayMs = clickDelayMs;
    return s.encode();
}

}  // namespace

TEST(ImageScrollAction, ScrollsRTimesAndScansRPlusOneTimesBeforeGivingUp)
{
    struct Case
    {
        ScrollDirection direction;
        std::int64_t ticks;
        std::vector<std::string> events;
    };

    const std::vector<Case> cases{
        {ScrollDirection::down, 2, {"wheel -3,0", "sleep 50", "wheel -3,0", "sleep 500"}},
        {ScrollDirection::up, 1, {"wheel 3,0", "sleep 500"}},
        {ScrollDirection::left, 1, {"wheel 0,3", "sleep 500"}},
        {ScrollDirection::right, 1, {"wheel 0,-3", "sleep 500"}},
    };
    for (const auto& c : cases) {
        ImageHarness f;
        auto action
            = f.action(ActionType::plain(Kind::imageScroll), {400, 300}, 400, 300, scrollText(c.direction, c.ticks, 1));
        ASSERT_TRUE(f.templates.save(noisePicture(40, 40, 45), action->id()));
        f.run(action);
        EXPECT_THAT(f.events(), ElementsAreArray(c.events));
        EXPECT_EQ(f.screenSource->captures(), 2);
        EXPECT_THAT(f.log(),
                    ElementsAre("🖼↕ Image scroll start (threshold 0.85, dir " + std::string(rawValue(c.direction))
                                    + ", " + std::to_string(c.ticks) + " ticks/try, max 1 tries)",
                                "⏱ Image scroll not found after 1 scrolls — skipping action"));
    }
}

TEST(ImageScrollAction, NoTicksStillScrollsOneTickPerTry)
{
    ImageHarness f;
    ImageScrollSettings s;
    s.ticksPerScroll = 0;
    s.maxRetries = 2;
    // The codec holds the count to at least 1 already; a text written elsewhere may not.
    auto action = f.action(ActionType::plain(Kind::imageScroll), {400, 300}, 400, 300, "@ticks=0\n@maxRetries=2");
    ASSERT_TRUE(f.templates.save(noisePicture(40, 40, 46), action->id()));
    f.run(action);
    EXPECT_THAT(f.events(), ElementsAre("wheel -3,0", "sleep 500", "wheel -3,0", "sleep 500"));
    EXPECT_EQ(f.screenSource->captures(), 3);
}

TEST(ImageScrollAction, ClicksWhereTheTemplateShowsUpAfterScrolling)
{
    ImageHarness f;
    auto action = f.action(
        ActionType::plain(Kind::imageScroll), {400, 300}, 400, 300, scrollText(ScrollDirection::down, 1, 5), 2);
    const cv::Mat templ = noisePicture(40, 40, 47);
    ASSERT_TRUE(f.templates.save(templ, action->id()));
    f.screenSource->setFrames({f.background, f.background, f.with(templ, 300, 200)});
    f.run(action);
    EXPECT_THAT(
        f.events(),
        ElementsAre("wheel -3,0", "sleep 500", "wheel -3,0", "sleep 500", "down 320,220", "sleep 100", "down 320,220"));
    EXPECT_EQ(f.log().back(), "🖼↕ Image scroll (similarity 1.00) → click: (320.0, 220.0) × 2");
}

TEST(ImageScrollAction, AClickDelayRescansAndPrefersTheSecondFind)
{
    struct Case
    {
        bool stillThere;
        std::string down;
        std::string point;
    };

    for (const Case& c :
         std::vector<Case>{{true, "down 420,320", "(420.0, 320.0)"}, {false, "down 320,220", "(320.0, 220.0)"}}) {
        ImageHarness f;
        auto action = f.action(
            ActionType::plain(Kind::imageScroll), {400, 300}, 400, 300, scrollText(ScrollDirection::down, 3, 100, 300));
        const cv::Mat templ = noisePicture(40, 40, 48);
        ASSERT_TRUE(f.templates.save(templ, action->id()));
        f.screenSource->setFrames({f.with(templ, 300, 200), c.stillThere ? f.with(templ, 400, 300) : f.background});
        f.run(action);
        EXPECT_THAT(f.events(), ElementsAre("sleep 300", c.down));
        EXPECT_THAT(
            f.log(),
            ElementsAre("🖼↕ Image scroll start (threshold 0.85, dir down, 3 ticks/try, max 100 tries)",
                        "🖼↕ Image scroll found (similarity 1.00) → wait 300ms for deceleration, then re-scan",
                        "🖼↕ Image scroll (similarity 1.00) → click: " + c.point + " × 1"));
    }
}

TEST(ImageScrollAction, AFailedCaptureUsesUpATryWithoutScrolling)
{
    ImageHarness f;
    auto action
        = f.action(ActionType::plain(Kind::imageScroll), {400, 300}, 400, 300, scrollText(ScrollDirection::down, 1, 2));
    ASSERT_TRUE(f.templates.save(noisePicture(40, 40, 49), action->id()));
    f.screenSource->setFrames({cv::Mat(), f.background});
    f.run(action);
    EXPECT_THAT(f.events(), ElementsAre("sleep 500", "wheel -3,0", "sleep 500"));
    EXPECT_THAT(f.log(),
                ElementsAre(::testing::StartsWith("🖼↕ Image scroll start"),
                            "⚠️ Image scroll — capture failed, retrying",
                            "⏱ Image scroll not found after 2 scrolls — skipping action"));
}

// The warning is the only line: the action ends before its start line and without turning the
// wheel.
TEST(ImageScrollAction, WarnsWithoutATemplate)
{
    ImageHarness f;
    f.run(
        f.action(ActionType::plain(Kind::imageScroll), {400, 300}, 400, 300, scrollText(ScrollDirection::down, 1, 2)));
    EXPECT_THAT(f.log(), ElementsAre("⚠️ Image scroll — target image not set"));
}

// Save screen

namespace {

// Has the form of a proper identifier, but no variable is stored under it, which separates an
// unknown target from a badly written one.
constexpr const char* kVariableId = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// Counts "VariableStoreDidChange" on the default centre while it lives.
struct ChangeCounter
{
    ChangeCounter()
    {
        token = NotificationCenter::defaultCenter().addObserver(VariableStore::kDidChangeNotification,
                                                                [this](const Notification&) { ++count; });
    }

    // The observer holds `this`, so it has to be removed before the counter goes away.
    ~ChangeCounter() { token.dispose(); }

    // Atomic so that a notification posted from another thread is counted without a data race.
    std::atomic<int> count{0};
    Disposable token;
};

}  // namespace

TEST(SaveScreenAction, WritesTheCaptureUnderTheUpperCaseIdentifierAndPointsTheVariableAtIt)
{
    ImageHarness f;
    f.variables.setValue("shot", "", VariableType::image);
    auto stored = f.variables.allVariables().front();
    // The variable's identifier is the store's; the action names it in lower case.
    std::string lower = stored.id;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    auto action
        = f.action(ActionType::plain(Kind::saveScreen), {300, 200}, 200, 120, SaveScreenSettings::encode(lower));

    ChangeCounter changes;
    f.run(action);
    EXPECT_THAT(f.log(), ElementsAre("📸 Save screen: shot ← 200×120"));
    const fs::path file = f.variableImages.directory() / (stored.id + ".png");
    const cv::Mat written = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.cols, 200);
    EXPECT_EQ(written.rows, 120);
    EXPECT_EQ(cv::norm(written, f.cut(200, 140, 200, 120), cv::NORM_INF), 0);
    EXPECT_EQ(f.variables.variable(stored.id)->value, file.string());
    EXPECT_EQ(changes.count.load(), 1);

    // Saving again changes nothing in the store and posts nothing, but rewrites the picture.
    f.screenSource->setFrames({noisePicture(kScreenWidth, kScreenHeight, 3)});
    f.run(action);
    EXPECT_EQ(changes.count.load(), 1);
    const cv::Mat rewritten = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
    EXPECT_GT(cv::norm(rewritten, written, cv::NORM_INF), 0);
}

// An empty id, a malformed one and an unknown one all give the same warning; a variable of another
// type is named in its own.
TEST(SaveScreenAction, RefusesMissingWrongAndUnknownTargets)
{
    ImageHarness f;
    f.variables.setValue("words", "hello", VariableType::text);
    const auto text = f.variables.allVariables().front();

    struct Case
    {
        std::string id;
        std::string line;
    };

    const std::vector<Case> cases{
        {"", "⚠️ Save screen — no target variable set"},
        {"not-a-uuid", "⚠️ Save screen — no target variable set"},
        {kVariableId, "⚠️ Save screen — no target variable set"},
        {text.id, "⚠️ Save screen — target variable 'words' is not an image variable"},
    };
    for (const auto& c : cases) {
        ImageHarness g;
        g.variables.setValue("words", "hello", VariableType::text);
        // Each harness has a store of its own, which gives its own id to the variable. The id from
        // the first store only marks the case and is exchanged here for the one this store knows.
        const auto id = c.id == text.id ? g.variables.allVariables().front().id : c.id;
        g.run(g.action(ActionType::plain(Kind::saveScreen), {300, 200}, 200, 120, SaveScreenSettings::encode(id)));
        EXPECT_THAT(g.log(), ElementsAre(c.line)) << c.id;
        // The target is checked first, so a refused action does not touch the screen.
        EXPECT_EQ(g.screenSource->captures(), 0);
    }
}

TEST(SaveScreenAction, AFailedCaptureOrWriteLeavesTheVariableAlone)
{
    ImageHarness f;
    f.variables.setValue("shot", "before", VariableType::image);
    const auto stored = f.variables.allVariables().front();
    auto action
        = f.action(ActionType::plain(Kind::saveScreen), {300, 200}, 200, 120, SaveScreenSettings::encode(stored.id));

    // The last frame is repeated, so with this single empty one every capture fails.
    f.screenSource->setFrames({cv::Mat()});
    f.run(action);
    EXPECT_EQ(f.log().back(), "⚠️ Save screen — screen capture failed");

    // A folder where the picture should go: the write fails whoever runs the test.
    f.screenSource->setFrames({f.background});
    // The picture's name is taken by a folder with something in it, which can be neither written
    // as a file nor replaced by one. Taking away write permission would not stop a test run as
    // root.
    fs::create_directories(f.variableImages.directory() / (stored.id + ".png") / "blocker");
    f.run(action);
    EXPECT_EQ(f.log().back(), "⚠️ Save screen — the image file could not be written");
    // The value is set only once the picture has been written, so neither failure changes it.
    EXPECT_EQ(f.variables.variable(stored.id)->value, "before");
}

// The action has to look at the variable again after the capture, because it may have changed
// meanwhile. The type is right when the run starts and wrong when the picture is ready, so the
// change is caught only by a second check.
TEST(SaveScreenAction, AVariableRetypedDuringTheCaptureIsNotWritten)
{
    ImageHarness f;
    f.variables.setValue("shot", "before", VariableType::image);
    const auto stored = f.variables.allVariables().front();
    auto action
        = f.action(ActionType::plain(Kind::saveScreen), {300, 200}, 200, 120, SaveScreenSettings::encode(stored.id));

    // The screen retypes the variable while it captures.
    struct RetypingScreen final : SequenceScreen
    {
        using SequenceScreen::SequenceScreen;
        // Must be set before the first capture, since calling an empty std::function throws.
        std::function<void()> during;

        SourceCapture capture(const PixelRect& rect, bool cursor) override
        {
            // Runs before the base class takes its lock, at a point where the action has already
            // accepted the target.
            during();
            return SequenceScreen::capture(rect, cursor);
        }
    };

    auto retyping = std::make_shared<RetypingScreen>(std::vector<cv::Mat>{f.background});
    retyping->during = [&] {
        // Setting the same name with another type changes the existing variable, so the id in the
        // action still leads to it.
        f.variables.setValue("shot", "now text", VariableType::text);
    };
    ScreenCapture capture(retyping);
    ImageActionServices services{.synth = f.synth,
                                 .capture = capture,
                                 .templates = f.templates,
                                 .variableImages = f.variableImages,
                                 .variables = f.variables};
    // Registers the handlers again on the harness's dispatcher, so that the run below captures
    // through the retyping screen and not through the harness's own.
    registerImageActions(f.h.dispatcher, services);
    f.run(action);
    EXPECT_EQ(f.log().back(), "⚠️ Save screen — target variable was removed or changed type");
    // The check comes before the write, so no picture is left behind for a variable that is no
    // longer an image.
    EXPECT_FALSE(fs::exists(f.variableImages.directory() / (stored.id + ".png")));
}
