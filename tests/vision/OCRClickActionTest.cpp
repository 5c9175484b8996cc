/*
 * Runs the OCR click action from its encoded settings to the posted mouse events, and checks what
 * was logged, clicked, captured and stored. A test may repaint the screen's pixels, then adjusts a
 * payload and calls the fixture's run method, which packs it into an action for the runner; the
 * handler captures the fake screen, recognizes the text and posts clicks. Results are read back
 * from the log, the poster, the screen's request list and the variable store. Those histories grow
 * across runs within one test, so loops take a baseline first or clear the poster.
 */
#include "RenderedText.h"

#include "core/OCRClickPayload.h"
#include "engine/CancellationError.h"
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

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace zemblaro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Built at the first call and shared by the tests in this process, so a test cannot count on a
// fresh recognizer.
TextRecognizer& recognizer()
{
    static TextRecognizer shared;
    return shared;
}

// An 800 x 600 screen: "OK" and "Cancel" on one row, each alone.
cv::Mat buttonsScreen()
{
    // The picture is drawn once, but callers get a clone: copying a cv::Mat shares its pixels, and
    // tests paint over root in place, which would otherwise change the screen of later tests.
    static const cv::Mat picture = renderText(800, 600, {{"OK", 100, 100, 28}, {"Cancel", 400, 100, 28}});
    return picture.clone();
}

cv::Mat blankScreen()
{
    // cv::Mat takes rows before columns. Size and type match root, so copyTo writes into root's
    // existing buffer instead of allocating a new one.
    return cv::Mat(600, 800, CV_8UC4, cv::Scalar(255, 255, 255, 255));
}

// The OCR click on a fake screen, with real recognition, a fake clock that only the runner's
// pauses move, and clicks recorded by a fake poster.
class OCRClickOnFakeScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Nothing really sleeps here. The clock moves before onPause is called, so a hook acts at
        // the time when the pause is over.
        h.sleeper.onSleep = [this](std::chrono::milliseconds d) {
            clockMs += d.count();
            if (onPause)
                onPause(d);
        };
        h.debugWindow.setHideHandler([this] { ++hides; });
        OCRActionServices services{
            .synth = synth, .capture = capture, .recognizer = recognizer(), .variables = variables};
        // This calls the member through the fixture at each use instead of copying it, so a test
        // can still replace random after SetUp has run.
        services.random = [this] {
            return random();
        };
        // Time is whatever clockMs holds, so a scan costs no time and the schedules below come out
        // the same on a slow machine.
        services.now = [this] {
            return Clock::time_point(std::chrono::milliseconds(clockMs.load()));
        };
        registerOCRActions(h.dispatcher, services);
        runner = &h.makeRunner();
        AppLogger::shared().setCapturing(runner->key(), true);
    }

    void TearDown() override
    {
        AppLogger::shared().setCapturing(runner->key(), false);
        // The logger outlives the fixture, and the sink set by recordPrinted captures this;
        // leaving it in place would have later lines written into a destroyed object.
        AppLogger::shared().setSink(quietSink);
    }

    // Everything printed to standard output from now on, stamps removed.
    void recordPrinted()
    {
        AppLogger::shared().setSink([this](const std::string& line) {
            std::lock_guard lock(printedMutex);
            // The cut is at the first "] ", so brackets later in the message, as in "OCR scan: [OK
            // | Cancel]", survive.
            printedLines.push_back(line.substr(line.find("] ") + 2));
        });
    }

    std::vector<std::string> printed()
    {
        // Takes the same lock as the sink and returns a copy, so the caller can inspect it without
        // holding the lock.
        std::lock_guard lock(printedMutex);
        return printedLines;
    }

    // Runs an OCR click over the area centred at (400, 100), 700 x 160.
    void run(const OCRClickPayload& settings, std::int64_t clicks = 1, std::stop_token stop = {})
    {
        ActionFields fields;
        fields.point = {400, 100};
        // Width and height share one number, width * 10000 + height: 7000160 here. Around the
        // centre (400, 100) that gives the rectangle from (50, 20) to (750, 180), which holds both
        // drawn words.
        fields.count = 700 * 10000 + 160;
        fields.clicks = clicks;
        fields.text = settings.encode();
        runner->runHandler(makeAction(ActionType::ocr(OCRMode::click), "find", fields), stop);
        // Runs the work queued for the main thread, which the hide count depends on. If the
        // handler throws, this line is skipped and the test has to drain the queue itself.
        MainQueue::drain();
    }

    // Fields not set here keep the payload's defaults, so a test switches on or off just the
    // options it is about.
    static OCRClickPayload search(std::string text, double timeout = 15)
    {
        OCRClickPayload p;
        p.searchText = std::move(text);
        p.timeout = timeout;
        return p;
    }

    // Counts presses and ignores other mouse events, so a press with its release is one click. The
    // list covers all runs since the poster was last cleared.
    std::vector<Point> clicks() const
    {
        std::vector<Point> out;
        for (const InputEvent& e : poster->events())
            if (e.type == InputEventType::leftMouseDown)
                out.push_back(e.location);
        return out;
    }

    // Picks the harness events that start with "sleep "; rfind with position 0 is a prefix test.
    // Earlier runs in the same test are included.
    std::vector<std::string> pauses() const
    {
        std::vector<std::string> out;
        for (const auto& e : h.events.events())
            if (e.rfind("sleep ", 0) == 0)
                out.push_back(e);
        return out;
    }

    // Requests are counted whether or not the capture succeeded, as the failing-capture test
    // relies on.
    std::size_t captures() const { return screen->requests().size(); }

    // Returns a copy of the first variable with this key, or nullopt, which lets a test tell a
    // missing variable from an empty one.
    std::optional<Variable> variableNamed(const std::string& key) const
    {
        for (const Variable& v : variables.allVariables())
            if (v.key == key)
                return v;
        return std::nullopt;
    }

    // Has to stay ahead of synth, whose initializer reads h.preferences: members are built in the
    // order they are declared.
    RunnerHarness h;
    AutomationRunner* runner = nullptr;
    std::atomic<std::int64_t> clockMs{1000000};
    std::function<void(std::chrono::milliseconds)> onPause;
    // 0.5: no shift, so every capture sees the same pixels.
    std::function<double()> random = [] {
        return 0.5;
    };
    // Tests change the screen by copying a picture of the same size into this matrix. Assigning a
    // new matrix to root would only redirect this member to other pixels.
    cv::Mat root = buttonsScreen();
    std::shared_ptr<FakeScreenSource> screen = std::make_shared<FakeScreenSource>(root);
    ScreenCapture capture{screen};
    std::shared_ptr<FakeInputPoster> poster = std::make_shared<FakeInputPoster>();
    // The synth gets its own pause object instead of h.sleeper, so its waits neither move clockMs
    // nor show up in pauses().
    NoPauses synthPauses;
    std::shared_ptr<InputSynth> synth
        = std::make_shared<InputSynth>(InputSynthServices{poster, synthPauses, h.preferences, [] { return 0.5; }, {}});
    TempDir imageDir;
    VariableImageStore images{imageDir.path()};
    TempDir variableDir;
    // Depends on variableDir and images, so both must be declared above it.
    VariableStore variables{variableDir.path(), images};
    int hides = 0;
    std::mutex printedMutex;
    std::vector<std::string> printedLines;
};

TEST_F(OCRClickOnFakeScreen, ClicksTheCentreOfTheMatchWithItsOffsets)
{
    // The sink has to be in place before the run, because lines printed earlier are not kept.
    recordPrinted();
    OCRClickPayload settings = search("OK");
    settings.offsetX = 10;
    settings.offsetY = 10;  // up the screen
    run(settings, 3);
    // The scan's trace goes to standard output only, beside the run's lines.
    EXPECT_THAT(printed(), ::testing::Contains("OCR scan: [OK | Cancel]"));

    // "OK" is drawn from x 100 on a baseline at 100, about 20 pixels tall: its centre is near
    // (117, 90); the offsets move that 10 right and 10 up.
    const auto points = clicks();
    // An assertion rather than an expectation, since the lines below index into the list.
    ASSERT_EQ(points.size(), 3u);
    EXPECT_NEAR(points[0].x, 127, 6);
    EXPECT_NEAR(points[0].y, 80, 6);
    // The repeats must hit exactly the same point: the position is worked out once from a single
    // capture, with no new scan between clicks.
    EXPECT_EQ(points[1], points[0]);
    EXPECT_EQ(points[2], points[0]);
    EXPECT_THAT(h.log(),
                ElementsAre("OCR 'OK' found (similarity 1.00, 'OK')",
                            "OCR 'OK' → click: " + OCRClickAction::pointText(points[0]) + " × 3"));
    EXPECT_THAT(pauses(), ElementsAre("sleep 100", "sleep 100"));  // between the clicks only
    EXPECT_EQ(captures(), 1u);
    EXPECT_EQ(hides, 1);
}

TEST_F(OCRClickOnFakeScreen, GivesUpAtTheTimeoutAndClearsTheResultVariable)
{
    struct Case
    {
        double timeout;
        const char* line;
        std::size_t captures;
        std::vector<std::string> pauses;
    };

    // The last pause is not cut short at the deadline. With 2.5 s the pauses end at 200, 1000,
    // 1800 and 2600 ms, and 2600 is past 2500, so the action gives up after four scans. The log
    // shows whole seconds, hence "2s".
    const Case cases[] = {
        // The 1000 ms floor: scans at 0 and 200 ms.
        {0.4, "⏱ OCR 'Missing' not found within 1s — skipping action", 2, {"sleep 200", "sleep 800"}},
        // 2500 ms: scans at 0, 200, 1000 and 1800 ms.
        {2.5,
         "⏱ OCR 'Missing' not found within 2s — skipping action",
         4,
         {"sleep 200", "sleep 800", "sleep 800", "sleep 800"}},
    };
    // The harness keeps the captures, pauses and log lines of both cases, so each case is compared
    // from where the previous one ended.
    std::size_t capturesBefore = 0;
    std::size_t pausesBefore = 0;
    std::size_t linesBefore = 0;
    for (const Case& c : cases) {
        OCRClickPayload settings = search("Missing", c.timeout);
        settings.fuzzy = false;
        settings.resultVariable = "answer";
        run(settings);
        const auto lines = h.log();
        ASSERT_EQ(lines.size(), linesBefore + 1);
        EXPECT_EQ(lines.back(), c.line);
        EXPECT_EQ(captures() - capturesBefore, c.captures);
        const auto all = pauses();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(pausesBefore), all.end()),
                  c.pauses);
        capturesBefore = captures();
        pausesBefore = all.size();
        linesBefore = lines.size();
    }
    EXPECT_TRUE(clicks().empty());
    // Nothing set this variable before, so giving up creates it as an empty text variable instead
    // of leaving it missing.
    const auto answer = variableNamed("answer");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, "");
    EXPECT_EQ(answer->type, VariableType::text);
}

TEST_F(OCRClickOnFakeScreen, ShiftsTheAreaByUpToFivePercentAfterAScanWithoutAMatch)
{
    // 0.5 means no shift and 0.0 the full shift to the negative side: 5 % of 700 is 35 and of 160
    // is 8. So x goes from 50 to 15, while y goes from 20 to 28 because window-system y grows
    // downwards.
    random = [] {
        return 0.0;  // the full shift left and down the screen (up in window-system terms)
    };
    // One second leaves room for two scans, at 0 and 200 ms, which is enough to see one shift.
    OCRClickPayload settings = search("Missing", 1);
    settings.fuzzy = false;
    run(settings);
    // The area 700 x 160 around (400, 100): 35 and 8 pixels of shift.
    EXPECT_THAT(screen->requests(), ElementsAre(PixelRect{50, 20, 700, 160}, PixelRect{15, 28, 700, 160}));
}

TEST_F(OCRClickOnFakeScreen, StoresTheMatchedKeywordBeforeClicking)
{
    // Starts as a number, so the test also shows that storing a keyword turns the variable into
    // text.
    variables.setValue("answer", "12", VariableType::number);
    // The comma separates alternative keywords. "Start" is not on the screen, so "Cancel" is the
    // one stored and clicked, while the log still quotes the whole search text.
    OCRClickPayload settings = search("Start, Cancel");
    settings.resultVariable = "answer";
    run(settings);
    ASSERT_EQ(clicks().size(), 1u);
    EXPECT_NEAR(clicks()[0].x, 445, 12);
    const auto lines = h.log();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "OCR 'Start, Cancel' found (similarity 1.00, 'Cancel')");
    EXPECT_EQ(lines[1], "📝 OCR: saved matched keyword 'Cancel' → answer");
    EXPECT_THAT(lines[2], HasSubstr("OCR 'Start, Cancel' → click: ("));
    const auto answer = variableNamed("answer");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, "Cancel");
    EXPECT_EQ(answer->type, VariableType::text);
}

// Neither "OK" (2 characters) nor "Cancel" (6) is as long as "Zebra" (5), so exactLength rejects
// both candidates that assumePresent would otherwise accept with a score of 0.
TEST_F(OCRClickOnFakeScreen, AssumePresentClicksTheBestCandidateUnlessExactLengthVetoesIt)
{
    struct Case
    {
        bool exactLength;
        bool clicked;
    };

    for (const Case c : {Case{false, true}, Case{true, false}}) {
        // Without this, the click of the first case would still be counted in the second.
        poster->clear();
        OCRClickPayload settings = search("Zebra", 1);
        settings.fuzzy = false;
        settings.assumePresent = true;
        settings.exactLength = c.exactLength;
        run(settings);
        EXPECT_EQ(clicks().size(), c.clicked ? 1u : 0u) << c.exactLength;
    }
    // The first log line belongs to the case without exactLength. Both readings score 0, and "OK"
    // wins the tie.
    EXPECT_EQ(h.log().front(), "OCR 'Zebra' found (similarity 0.00, 'OK')");
}

TEST_F(OCRClickOnFakeScreen, ResolvesPlaceholdersAndSkipsAnEmptySearchText)
{
    variables.setValue("target", "Cancel", VariableType::text);
    // The placeholder itself is not empty but its value is, so the check has to come after the
    // substitution. The action then stops before any capture, yet still hides the debug window.
    variables.setValue("nothing", "", VariableType::text);
    run(search("{nothing}"));
    EXPECT_THAT(h.log(), ElementsAre(OCRClickAction::emptySearchTextMessage));
    EXPECT_EQ(captures(), 0u);
    EXPECT_TRUE(clicks().empty());
    EXPECT_EQ(hides, 1);

    recordPrinted();
    run(search("{target}"));
    // Index 1, because entry 0 is the message of the skipped run above.
    EXPECT_EQ(h.log().at(1), "OCR 'Cancel' found (similarity 1.00, 'Cancel')");
    EXPECT_THAT(printed(), ::testing::Contains("OCR search text resolved: '{target}' → 'Cancel'"));
    EXPECT_EQ(clicks().size(), 1u);
}

TEST_F(OCRClickOnFakeScreen, KeepsRetryingAFailingCaptureOnTheSameRectangle)
{
    screen->setFailure("gone");
    // The deadline is 2000 ms. The fourth pause ends at 2600 ms, so there is no fifth attempt.
    run(search("OK", 2));
    const auto lines = h.log();
    // Captures at 0, 200, 1000 and 1800 ms, each failing.
    EXPECT_THAT(lines,
                ElementsAre(OCRClickAction::captureFailedMessage,
                            OCRClickAction::captureFailedMessage,
                            OCRClickAction::captureFailedMessage,
                            OCRClickAction::captureFailedMessage,
                            "⏱ OCR 'OK' not found within 2s — skipping action"));
    EXPECT_THAT(pauses(), ElementsAre("sleep 200", "sleep 800", "sleep 800", "sleep 800"));
    // The same rectangle every time: a failed capture is not followed by a shift.
    const auto requests = screen->requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& r : requests)
        EXPECT_EQ(r, requests.front());
}

TEST_F(OCRClickOnFakeScreen, FallsBackToTheClosestMatchAtTheTimeout)
{
    // With fuzzy off the swapped letters score 0 even against "Cancel", so the fallback does not
    // pick the nearest spelling: the tie goes to "OK", and that is what gets clicked.
    OCRClickPayload settings = search("Cancle", 1);
    settings.fuzzy = false;
    settings.timeoutFallback = true;
    run(settings);
    const auto lines = h.log();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "⏱ OCR 'Cancle' timeout — final closest-match scan");
    EXPECT_EQ(lines[1], "OCR 'Cancle' fallback match (similarity 0.00, 'OK')");
    EXPECT_THAT(lines[2], HasSubstr("OCR 'Cancle' → click: ("));
    EXPECT_EQ(clicks().size(), 1u);
}

TEST_F(OCRClickOnFakeScreen, AFallbackThatReadsNothingEndsAsNotFound)
{
    // Painted into root before the run, so the final fallback scan has no reading to choose from.
    blankScreen().copyTo(root);
    OCRClickPayload settings = search("OK", 1);
    settings.timeoutFallback = true;
    settings.resultVariable = "answer";
    run(settings);
    EXPECT_THAT(h.log(),
                ElementsAre("⏱ OCR 'OK' timeout — final closest-match scan",
                            "⏱ OCR 'OK' not found within 1s — skipping action"));
    EXPECT_TRUE(clicks().empty());
    // The result variable exists although no keyword was ever matched, as after a plain timeout.
    ASSERT_TRUE(variableNamed("answer"));
}

TEST_F(OCRClickOnFakeScreen, KeepsScanningThroughThePostScanBeforeClicking)
{
    struct Case
    {
        double postScan;
        std::size_t captures;
        std::vector<std::string> lines;
    };

    // A post-scan of 0 clicks straight after the first match and logs no scanning line. With 0.4 s
    // the first capture is followed by two more, and the log shows the time as "0s".
    const Case cases[] = {
        {0, 1, {"OCR 'OK' found (similarity 1.00, 'OK')"}},
        // After a first-scan match the pause in force is 200 ms: scans at 200 and 400 ms.
        {0.4, 3, {"OCR 'OK' found (similarity 1.00, 'OK')", "OCR 'OK' — scanning 0s more before click"}},
    };
    for (const Case& c : cases) {
        const std::size_t capturesBefore = captures();
        const std::size_t linesBefore = h.log().size();
        OCRClickPayload settings = search("OK");
        settings.postScan = c.postScan;
        run(settings);
        auto lines = h.log();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
        // One line more than listed, for the click; its coordinates vary with the rendering, so it
        // is left out of the comparison below.
        ASSERT_EQ(lines.size(), c.lines.size() + 1) << c.postScan;
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), c.lines) << c.postScan;
        EXPECT_EQ(captures() - capturesBefore, c.captures) << c.postScan;
    }
}

// "OK Cancel" as one line: OK is found, but embedded in a longer reading.
class OCRClickStandaloneFirst : public OCRClickOnFakeScreen
{
protected:
    void SetUp() override
    {
        // The rendered picture has root's size, so the pixels are replaced in place.
        renderText(800, 600, {{"OK Cancel", 100, 100, 28}}).copyTo(root);
        OCRClickOnFakeScreen::SetUp();
    }
};

TEST_F(OCRClickStandaloneFirst, ClicksTheEmbeddedMatchAfterTheGraceTime)
{
    OCRClickPayload settings = search("OK");
    settings.standaloneFirst = true;
    run(settings);
    // Scans at 0 and 200 ms; the loop head at 1000 ms is past the 600 ms grace.
    EXPECT_EQ(captures(), 2u);
    const auto lines = h.log();
    // The waiting notice appears once although two scans saw the embedded match; the other two
    // lines are the match and the click.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "OCR 'OK' — embedded match 'OK Cancel', waiting briefly for a standalone one");
    EXPECT_EQ(lines[1], "OCR 'OK' found (similarity 1.00, 'OK Cancel')");
    ASSERT_EQ(clicks().size(), 1u);
    // The click lands on the OK part of the line, left of its middle.
    EXPECT_LT(clicks()[0].x, 150);
}

// The same picture and option as above, but with one second in place of 15: the wait for a
// standalone occurrence is dropped and the match of the first scan is clicked.
TEST_F(OCRClickStandaloneFirst, TakesTheEmbeddedMatchWhenTheDeadlineIsNear)
{
    OCRClickPayload settings = search("OK", 1);
    settings.standaloneFirst = true;
    run(settings);
    // At the loop head at 200 ms less than 800 ms remain: no second scan.
    EXPECT_EQ(captures(), 1u);
    EXPECT_EQ(clicks().size(), 1u);
}

TEST_F(OCRClickStandaloneFirst, PrefersAStandaloneOccurrenceThatShowsUpLater)
{
    const cv::Mat later = renderText(800, 600, {{"Other", 100, 100, 28}, {"OK", 500, 100, 28}});
    // The first scan still sees the joined line; the repaint happens during the pause after it, so
    // the second scan finds "OK" on its own at x 500.
    onPause = [&](std::chrono::milliseconds) {
        later.copyTo(root);
    };
    OCRClickPayload settings = search("OK");
    settings.standaloneFirst = true;
    run(settings);
    EXPECT_EQ(captures(), 2u);
    const auto lines = h.log();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "OCR 'OK' found (similarity 1.00, 'OK')");
    ASSERT_EQ(clicks().size(), 1u);
    // "OK" is about 34 pixels wide here, so its centre lies near 500 + 17.
    EXPECT_NEAR(clicks()[0].x, 517, 8);
}

TEST_F(OCRClickOnFakeScreen, AStopDuringAPauseEndsTheSearchAndHidesTheDebugWindow)
{
    std::stop_source stop;
    // The stop arrives in the pause after the first scan, so no second capture follows.
    onPause = [&](std::chrono::milliseconds) {
        stop.request_stop();
    };
    EXPECT_THROW(run(search("Missing"), 1, stop.get_token()), CancellationError);
    // The exception left run before its own drain, so the queued hide is carried out here.
    MainQueue::drain();
    EXPECT_EQ(captures(), 1u);
    EXPECT_TRUE(clicks().empty());
    EXPECT_EQ(hides, 1);
}

// Points keep at least one decimal but no padding beyond that: 512 gives "512.0" and -3.25 stays
// "-3.25". Scores have exactly two, so 0.8349 gives "0.83" and 1 gives "1.00".
TEST(OCRClickAction, WritesPointsAndScoresTheSameInEveryLocale)
{
    EXPECT_EQ(OCRClickAction::pointText({512, 300}), "(512.0, 300.0)");
    EXPECT_EQ(OCRClickAction::pointText({117.5, -3.25}), "(117.5, -3.25)");
    EXPECT_EQ(OCRClickAction::similarityText(0.8349), "0.83");
    EXPECT_EQ(OCRClickAction::similarityText(1), "1.00");
}

}  // namespace
}  // namespace zemblaro::testing
