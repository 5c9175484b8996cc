/*
 * Checks the action that scans an area, scrolls when the text is absent and scans again until it
 * finds the text or has used up its scrolls. The wheel events it posts feed back into the fake
 * screen: a hook counts the ticks and may swap the picture in `root` for the next capture. One
 * scan comes before the first scroll, so a miss after n scrolls has made n + 1 scans. `search`
 * supplies the common settings, `scroll` runs them, and the tests compare wheel directions,
 * pauses, log, clicks and the dump written on a miss.
 */
#include "vision/OCRScrollAction.h"

#include "OCRActionFixture.h"

#include "core/OCRScrollPayload.h"
#include "engine/CancellationError.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zemblaro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const ActionType kScroll = ActionType::plain(ActionType::Kind::ocrScroll);

// A list seen through an 800 x 600 screen: the frame shown changes with the wheel ticks posted
// (`frameForTicks` maps the net ticks down to a picture).
class OCRScrollOnFakeScreen : public OCRActionFixture
{
protected:
    // The base SetUp goes first here, because the hook is installed on `poster` right after it.
    void SetUp() override
    {
        OCRActionFixture::SetUp();
        poster->setOnPost([this](const InputEvent& e) {
            if (e.type != InputEventType::scrollWheel)
                return;
            // A negative `wheel1` is down and a positive one up; `wheel2` is looked at only when
            // `wheel1` is 0. Horizontal ticks leave `netDown` unchanged.
            wheels.push_back(e.wheel1 < 0 ? "down" : e.wheel1 > 0 ? "up" : e.wheel2 > 0 ? "left" : "right");
            netDown += e.wheel1 < 0 ? 1 : e.wheel1 > 0 ? -1 : 0;
            if (frameForTicks)
                frameForTicks(netDown).copyTo(root);
        });
    }

    // Two ticks per scroll and a 300 ms scan delay give each scroll the pauses "sleep 50" and
    // "sleep 300" that the tests list.
    static OCRScrollPayload search(std::string text, std::int64_t maxRetries = 3)
    {
        OCRScrollPayload p;
        p.searchText = std::move(text);
        p.maxRetries = maxRetries;
        p.ticksPerScroll = 2;
        p.scanDelayMs = 300;
        return p;
    }

    void scroll(const OCRScrollPayload& p, std::int64_t clicks = 1)
    {
        run(kScroll, p.encode(), 700 * 10000 + 160, clicks);
    }

    // The one dump written, as its lines.
    std::vector<std::string> dumpLines() const
    {
        // Stays empty when no dump folder exists, which is how tests check that none was written.
        std::vector<std::string> lines;
        for (const auto& entry : std::filesystem::directory_iterator(dumpDir.path())) {
            std::ifstream in(entry.path() / "scan.txt");
            std::string line;
            while (std::getline(in, line))
                lines.push_back(line);
        }
        return lines;
    }

    std::vector<std::string> wheels;
    // Ticks up take back ticks down, so after a reversal the view returns to earlier frames.
    int netDown = 0;
    // Left empty, the picture stays the same however far the action scrolls, which looks like a
    // list that is already at its edge.
    std::function<cv::Mat(int)> frameForTicks;
};

// Three scrolls of two ticks each, with the first scan before them, make the four captures. The
// third reversal comes from the last scan, so no wheel event follows it.
TEST_F(OCRScrollOnFakeScreen, ReversesWhereTheViewStopsMovingAndWritesTheMissDump)
{
    renderText(800, 600, {{"Apples", 100, 100, 28}}).copyTo(root);
    scroll(search("Pears"));
    // Nothing moves: each scan after a scroll sees the same view and turns the direction round.
    EXPECT_THAT(wheels, ElementsAre("down", "down", "up", "up", "down", "down"));
    const auto lines = h.log();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "🔍↕ OCR scroll start (target 'Pears', dir down, 2 ticks/try, max 3 tries)");
    EXPECT_EQ(lines[1], "↕ OCR scroll — view unchanged after scroll (reached edge), reversing to up");
    EXPECT_EQ(lines[2], "↕ OCR scroll — view unchanged after scroll (reached edge), reversing to down");
    EXPECT_EQ(lines[3], "↕ OCR scroll — view unchanged after scroll (reached edge), reversing to up");
    EXPECT_EQ(lines[4], "⏱ OCR scroll 'Pears' not found after 3 scrolls — skipping action");
    EXPECT_THAT(lines[5], StartsWith("🧪 OCR scroll miss dump saved → " + dumpDir.path().string()));
    // The scroll cycle: ticks 50 ms apart, then the scan delay.
    EXPECT_THAT(pauses(), ElementsAre("sleep 50", "sleep 300", "sleep 50", "sleep 300", "sleep 50", "sleep 300"));
    EXPECT_EQ(captures(), 4u);

    const auto dump = dumpLines();
    // Five header lines, then one line for each of the four scans.
    ASSERT_EQ(dump.size(), 9u);
    EXPECT_THAT(dump[0], ::testing::MatchesRegex("OCR scroll miss — [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} \\+0000"));
    EXPECT_EQ(dump[1], "target: 'Pears' (fuzzy true)");
    // The y here is measured from the bottom of the screen. The area spans y 20 to 180 from the
    // top, so its lower edge is at 600 - 180 = 420; x is 400 - 350 = 50.
    EXPECT_EQ(dump[2], "captureRect(NS): (50.0, 420.0, 700.0, 160.0), scale 1.0");
    // The last scan reversed the direction once more.
    EXPECT_EQ(dump[3], "direction: down → up, ticks/try: 2, maxScrolls: 3");
    EXPECT_EQ(dump[4], "threshold: 0.75");
    EXPECT_THAT(dump[5], StartsWith("[scan-00.png] attempt 0/3 — no match; top: ['Apples' "));
    EXPECT_THAT(dump[5], HasSubstr("]; raw: [Apples]"));
    EXPECT_THAT(dump[8], StartsWith("[scan-03.png] attempt 3/3 — no match"));
    EXPECT_EQ(hides, 1);
}

// The variable holds "old" beforehand and must end up empty, or a later step could take the old
// value for a new match.
TEST_F(OCRScrollOnFakeScreen, KeepsItsDirectionWithoutReversingAndClearsTheResultVariable)
{
    renderText(800, 600, {{"Apples", 100, 100, 28}}).copyTo(root);
    OCRScrollPayload p = search("Pears", 1);
    p.reverseAtEdge = false;
    p.direction = ScrollDirection::left;
    p.resultVariable = "picked";
    variables.setValue("picked", "old", VariableType::text);
    scroll(p);
    // One scroll: two scans and one burst.
    EXPECT_THAT(wheels, ElementsAre("left", "left"));
    EXPECT_EQ(captures(), 2u);
    EXPECT_EQ(h.log().at(1), "⏱ OCR scroll 'Pears' not found after 1 scrolls — skipping action");
    EXPECT_EQ(variableNamed("picked")->value, "");
}

// The frames change at 2 and 4 ticks, and a scroll posts 2, so the three scans see "Apples",
// "Bananas" and "Save file". The view differs each time, so the direction is not reversed.
TEST_F(OCRScrollOnFakeScreen, ScrollsUntilTheTextShowsAndClicksTheCentreOfItsLine)
{
    frameForTicks = [](int down) {
        if (down < 2)
            return renderText(800, 600, {{"Apples", 100, 100, 28}});
        if (down < 4)
            return renderText(800, 600, {{"Bananas", 300, 140, 28}});
        return renderText(800, 600, {{"Save file", 100, 100, 28}});
    };
    frameForTicks(0).copyTo(root);
    OCRScrollPayload p = search("Save, Open");
    p.offsetX = 10;
    p.offsetY = 10;
    p.resultVariable = "picked";
    scroll(p, 3);
    EXPECT_THAT(wheels, ElementsAre("down", "down", "down", "down"));
    const auto lines = h.log();
    ASSERT_EQ(lines.size(), 3u);
    // The variable receives the keyword that matched, not the line "Save file" and not the whole
    // search list.
    EXPECT_EQ(lines[1], "📝 OCR scroll: saved matched keyword 'Save' → picked");
    const auto points = clicks();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(lines[2], "OCR scroll 'Save, Open' → click: " + OCRClickAction::pointText(points[0]) + " × 3");
    // "Save file" runs from x 100 to about 215 on a baseline at 100: the centre of the whole line
    // (not of "Save") is near (158, 90); the offsets move it 10 right and 10 up.
    EXPECT_NEAR(points[0].x, 168, 10);
    EXPECT_NEAR(points[0].y, 80, 6);
    EXPECT_EQ(variableNamed("picked")->value, "Save");
    // The first four pauses belong to the two scrolls; the two of 100 ms lie between the three
    // clicks.
    EXPECT_THAT(pauses(), ElementsAre("sleep 50", "sleep 300", "sleep 50", "sleep 300", "sleep 100", "sleep 100"));
    EXPECT_TRUE(dumpLines().empty());
}

// The screen is redrawn during the click delay. If "Open" is found again further right, the click
// goes to the new place; if it is gone, the position of the first scan is used.
TEST_F(OCRScrollOnFakeScreen, ReScansAfterTheClickDelayAndClicksTheLatestPosition)
{
    struct Case
    {
        bool moves;
        double x;
    };

    for (const Case c : {Case{true, 560}, Case{false, 130}}) {
        // Forgets the click of the previous case, so that exactly one is expected in each.
        poster->clear();
        renderText(800, 600, {{"Open", 100, 100, 28}}).copyTo(root);
        // The scan delay is also 300 ms, but the first scan already finds the text and nothing is
        // scrolled, so only the click delay triggers the redraw.
        onPause = [&](std::chrono::milliseconds d) {
            if (d.count() == 300)
                renderText(800, 600, {c.moves ? TextLine{"Open", 530, 100, 28} : TextLine{"Other", 530, 100, 28}})
                    .copyTo(root);
        };
        OCRScrollPayload p = search("Open");
        p.clickDelayMs = 300;
        scroll(p);
        EXPECT_EQ(h.log().back().rfind("OCR scroll 'Open' → click: (", 0), 0u);
        EXPECT_EQ(h.log().at(h.log().size() - 2),
                  "OCR scroll 'Open' found (similarity 1.00, 'Open') → wait 300ms for deceleration, then re-scan");
        ASSERT_EQ(clicks().size(), 1u);
        EXPECT_NEAR(clicks()[0].x, c.x, 15) << c.moves;
    }
}

// A failed capture counts as an attempt, waits 500 ms and posts no wheel event. Attempts 0 to 3
// give four failure lines, which with the start, the miss and the dump make seven.
TEST_F(OCRScrollOnFakeScreen, FailedCapturesUseUpTheScrolls)
{
    screen->setFailure("gone");
    scroll(search("Open", 3));
    EXPECT_TRUE(wheels.empty());
    EXPECT_THAT(pauses(), ElementsAre("sleep 500", "sleep 500", "sleep 500", "sleep 500"));
    auto lines = h.log();
    ASSERT_EQ(lines.size(), 7u);
    for (std::size_t i = 1; i <= 4; ++i)
        EXPECT_EQ(lines[i], OCRScrollAction::captureFailedMessage);
    EXPECT_EQ(lines[5], "⏱ OCR scroll 'Open' not found after 3 scrolls — skipping action");
    const auto dump = dumpLines();
    ASSERT_EQ(dump.size(), 9u);
    EXPECT_EQ(dump[3], "direction: down → down, ticks/try: 2, maxScrolls: 3");
    EXPECT_EQ(dump[5], "[scan-00] attempt 0/3 — capture failed");
    EXPECT_EQ(dump[8], "[scan-03] attempt 3/3 — capture failed");
}

// An empty resolved text and an area of height 0 each end the action with a warning before
// anything is captured. The resolved text goes to the printed output, not to the log.
TEST_F(OCRScrollOnFakeScreen, SkipsAnEmptySearchTextAndAnUnsetArea)
{
    variables.setValue("nothing", "", VariableType::text);
    recordPrinted();
    scroll(search("{nothing}"));
    run(kScroll, search("Open").encode(), 10000);
    EXPECT_THAT(h.log(), ElementsAre(OCRScrollAction::emptySearchTextMessage, OCRScrollAction::noScanAreaMessage));
    EXPECT_THAT(printed(), ::testing::Contains("OCR scroll search text resolved: '{nothing}' → ''"));
    EXPECT_EQ(captures(), 0u);
    EXPECT_EQ(hides, 0);
}

// The dropped line is the very text searched for, so a click here would show that it had still
// been matched.
TEST_F(OCRScrollOnFakeScreen, LeavesOutALineCutByTheEdgeItScrollsAcross)
{
    // "Open" stands near the top of the area (which starts at y 20), inside the edge margin.
    renderText(800, 600, {{"Open", 100, 60, 40}, {"Close", 100, 130, 40}}).copyTo(root);
    recordPrinted();
    scroll(search("Open", 1));
    EXPECT_TRUE(clicks().empty());
    // Looks for the scan made before the one allowed scroll, numbered 0 of 1; "Open" has to appear
    // in its list of dropped lines, not among the readings.
    bool noted = false;
    for (const auto& line : printed())
        noted = noted || (line.rfind("OCR scroll scan [0/1]: [Close]; edge-dropped: [", 0) == 0);
    EXPECT_TRUE(noted) << ::testing::PrintToString(printed());
}

// The stop arrives in the scan delay after the first scroll, so only one scan has been made. The
// exception skips the dump and the click, while the count of `hides` is one as in a normal run.
TEST_F(OCRScrollOnFakeScreen, AStopEndsTheSearchWithoutADumpOrAClick)
{
    renderText(800, 600, {{"Apples", 100, 100, 28}}).copyTo(root);
    std::stop_source stop;
    onPause = [&](std::chrono::milliseconds d) {
        if (d.count() == 300)
            stop.request_stop();
    };
    EXPECT_THROW(run(kScroll, search("Pears").encode(), 700 * 10000 + 160, 1, stop.get_token()), CancellationError);
    // `run` was left by an exception, so the main queue is drained here before the checks.
    MainQueue::drain();
    EXPECT_EQ(captures(), 1u);
    EXPECT_TRUE(dumpLines().empty());
    EXPECT_TRUE(clicks().empty());
    EXPECT_EQ(hides, 1);
}

// The difference is the mean of the absolute differences: (2 + 3) / 2 = 2.5. Empty or unequal
// lengths give no value, where a 0 would read as an unchanged view.
TEST(OCRScrollThumbnails, DifferOnlyForEqualNonEmptyLengths)
{
    EXPECT_EQ(OCRScrollAction::thumbnailDifference({10, 20}, {12, 17}), 2.5);
    EXPECT_FALSE(OCRScrollAction::thumbnailDifference({}, {}));
    EXPECT_FALSE(OCRScrollAction::thumbnailDifference({1}, {1, 2}));
}

}  // namespace
}  // namespace zemblaro::testing
