/*
 * Runs short scripts and checks the input actions and pointer events that come out of them. The
 * fixture registers one recording handler for several action types: a script call becomes a
 * transient action, the dispatcher hands it to the handler, and the handler adds one line to the
 * harness's event list, which the tests compare as exact text. Raw mouse calls reach the same list
 * as pointer lines, which this handler does not write. The waiting tests need a second thread,
 * because runScript blocks until the script ends.
 */
#include "core/ClickButton.h"
#include "core/CustomKey.h"
#include "core/ScrollText.h"
#include "script/ScriptFixture.h"

#include <future>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// Records each transient action a handler receives: kind, point, count, interval and text.
class InputFunctionTest : public ScriptFixture
{
protected:
    InputFunctionTest()
    {
        addInputFunctions(registry);
        for (auto [type, word] : {std::pair{ActionType::plain(ActionType::Kind::click), "click"},
                                  std::pair{ActionType::plain(ActionType::Kind::drag), "drag"},
                                  std::pair{ActionType::plain(ActionType::Kind::scroll), "scroll"},
                                  std::pair{ActionType::plain(ActionType::Kind::key), "key"},
                                  std::pair{ActionType::wait(WaitType::click), "waitForClick"},
                                  std::pair{ActionType::wait(WaitType::time), "waitUntil"}}) {
            // The word is copied into the closure as its own string, because the handler stays
            // registered after the loop's pair is gone.
            harness.dispatcher.registerHandler(type, [this, w = std::string(word)](const ActionContext& c) {
                const AutoAction& a = *c.action;
                const Point p = a.currentPoint();
                // The casts cut fractions toward zero, so an action at 100.9 would read 100 in the
                // recorded line. The argument is added only when there is one.
                harness.events.add(w + " " + std::to_string(static_cast<int>(p.x)) + ","
                                   + std::to_string(static_cast<int>(p.y)) + " n=" + std::to_string(a.currentCount())
                                   + " i=" + std::to_string(a.currentClickIntervalMs()) + " [" + a.currentText() + "]"
                                   + (c.argument.empty() ? "" : " arg=" + c.argument));
            });
        }
    }

    // Returns only the events that this source adds: it notes the list's length, runs the script
    // and copies what lies past the old length. One test can thus run many scripts in a row, and
    // an empty result means that nothing was recorded.
    std::vector<std::string> runAndRecord(const std::string& source)
    {
        const auto before = harness.events.events().size();
        runScript(source);
        // Held in a local so that both iterators below belong to the same container.
        const auto all = harness.events.events();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
};

TEST_F(InputFunctionTest, ClicksWithTheirOptions)
{
    const std::string left = encodeClickText(ClickButton::left, {}, false);
    const std::string right = encodeClickText(ClickButton::right, {}, false);
    const std::string cmdShift
        = encodeClickText(ClickButton::left, ModifierFlags::command() | ModifierFlags::shift(), false);
    // Defaults are one click and 100 ms. A count of 0 is raised to 1 and an interval of -5 to 0,
    // while the string '3' is not taken as a count and leaves 1. Button and modifier names ignore
    // case, an unknown modifier is dropped, and an unknown button means left, even for rightClick.
    const std::pair<const char*, std::string> cases[] = {
        {"click(100, 200)", "click 100,200 n=1 i=100 [" + left + "]"},
        {"doubleClick(100, 200)", "click 100,200 n=2 i=100 [" + left + "]"},
        {"rightClick(1, 2)", "click 1,2 n=1 i=100 [" + right + "]"},
        {"rightClick(1, 2, {button: 'left'})", "click 1,2 n=1 i=100 [" + left + "]"},
        {"click(1, 2, {button: 'RIGHT'})", "click 1,2 n=1 i=100 [" + right + "]"},
        {"rightClick(1, 2, {button: 'middle'})", "click 1,2 n=1 i=100 [" + left + "]"},
        {"click(1, 2, {count: 3, intervalMs: 0})", "click 1,2 n=3 i=0 [" + left + "]"},
        {"click(1, 2, {count: 0, intervalMs: -5})", "click 1,2 n=1 i=0 [" + left + "]"},
        {"click(1, 2, {count: '3', modifiers: ['Shift', 'cmd', 'hyper']})", "click 1,2 n=1 i=100 [" + cmdShift + "]"},
    };
    for (const auto& [source, event] : cases)
        EXPECT_EQ(runAndRecord(source), std::vector<std::string>{event}) << source;

    // The point is scaled first and then shifted: 50 + 100 * 0.5 = 100 and 60 + 200 * 0.5 = 160.
    // This comes after the table because the points there are expected unmapped.
    runner().setScriptCoordinates(Point{50, 60}, 0.5, 0.5);
    EXPECT_EQ(runAndRecord("click(100, 200)"), std::vector<std::string>{"click 100,160 n=1 i=100 [" + left + "]"});
    EXPECT_TRUE(runAndRecord("click(NaN, 1); click(1)").empty()) << "points that are no numbers do nothing";
}

TEST_F(InputFunctionTest, DragsScrollsAndKeys)
{
    // The first usable drag point becomes the action's own point and the rest go into its text;
    // unusable ones are dropped, so [3, 4] starts the fifth drag. A third number is kept when one
    // target follows the start, with -20 raised to 0, but not when two do. An unknown scroll
    // direction means down, an amount of 0 becomes 1, and the delay is 300 unless given.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"drag([[0, 0], [50, 50], [100, 100, 300]])", {"drag 0,0 n=1 i=100 [50,50;100,100]"}},
        {"drag([[0, 0], [100.9, -3.5, 300]])", {"drag 0,0 n=1 i=100 [100,-3,300]"}},
        {"drag([[0, 0], [5, 5, -20]])", {"drag 0,0 n=1 i=100 [5,5,0]"}},
        {"drag([[7, 8]])", {"drag 7,8 n=1 i=100 []"}},
        {"drag([[1], 'x', [1, 'y'], [3, 4]], 'unused')", {"drag 3,4 n=1 i=100 []"}},
        {"drag([])", {}},
        {"drag([[1]])", {}},
        {"scroll('sideways')",
         {"scroll 0,0 n=1 i=100 [" + ScrollSpec::encode(ScrollDirection::down, false, 300) + "]"}},
        {"scroll('UP', 0)", {"scroll 0,0 n=1 i=100 [" + ScrollSpec::encode(ScrollDirection::up, false, 300) + "]"}},
        {"scroll('left', 3, {slow: true})",
         {"scroll 0,0 n=3 i=100 [" + ScrollSpec::encode(ScrollDirection::left, true, 300) + "]"}},
        {"scroll('down', 2, {delayMs: 50})",
         {"scroll 0,0 n=2 i=100 [" + ScrollSpec::encode(ScrollDirection::down, false, 50) + "]"}},
        {"key('cmd+a')", {"key 0,0 n=1 i=100 [" + CustomKey{ModifierFlags::command(), "a", false}.serialized() + "]"}},
        {"key(':enter')", {"key 0,0 n=1 i=100 [:enter]"}},
        {"key('hello')", {"key 0,0 n=1 i=100 [" + CustomKey{{}, "hello", true}.serialized() + "]"}},
        {"waitUntil('23:59')", {"waitUntil 0,0 n=1 i=100 [23:59] arg=23:59"}},
        {"waitForClick()", {"waitForClick 0,0 n=1 i=100 []"}},
    };
    for (const auto& [source, events] : cases)
        EXPECT_EQ(runAndRecord(source), events) << source;
}

TEST_F(InputFunctionTest, RawMouseEventsHoldAndReleaseTheButton)
{
    // The button is given only to mouseDown. It is remembered between calls, so the move becomes a
    // right drag and mouseUp lets go of the right button.
    EXPECT_EQ(runAndRecord("mouseDown(1, 2, {button: 'right'}); mouseMove(3, 4); mouseUp(5, 6)"),
              (std::vector<std::string>{"pointer down right 1,2", "pointer drag right 3,4", "pointer up right 5,6"}));
    EXPECT_EQ(runner().scriptHeldMouseButton(), std::nullopt);

    EXPECT_EQ(runAndRecord("mouseMove(9, 9); mouseUp(1, 1)"),
              (std::vector<std::string>{"pointer move 9,9", "pointer up left 1,1"}))
        << "no button held: a plain move, and the left button goes up";

    // The throw comes before any mouseUp, yet the release is recorded at the press point by the
    // time runScript returns.
    EXPECT_EQ(runAndRecord("mouseDown(2, 3); throw new Error('x')"),
              (std::vector<std::string>{"pointer down left 2,3", "pointer up left 2,3"}))
        << "the script's end releases what it holds";
}

TEST_F(InputFunctionTest, SleepAndTheWaitForEnterEndOnAStop)
{
    // The last expression is the script's output, so getting 'slept' shows that none of these
    // times blocks or ends the script.
    EXPECT_EQ(runScript("sleep(0); sleep(-5); sleep(NaN); sleep(1.5); 'slept'"), "slept");

    std::atomic<bool> started{false};
    // Lets the script report that it is running, so the stop arrives after its start and not
    // before.
    registry.add("started", [&](ScriptSession&, js::Context& context, const std::vector<js::Value>&) {
        started = true;
        return js::Completion::returning(context.undefined());
    });
    // Each source would outlast the test unless a stop cuts its wait short, and each has a call
    // after the wait that must not run.
    for (const char* source : {"started(); sleep(Infinity); log('not reached')",
                               "started(); sleep(3600000); log('not reached')",
                               "started(); waitForEnter(); click(1, 1)"}) {
        // A flag left true by the previous round would let the stopper act before this script has
        // begun.
        started = false;
        runner().scriptStopRequested.store(false);
        auto stopper = std::async(std::launch::async, [&] {
            ASSERT_TRUE(eventually([&] { return started.load(); }));
            runner().stop();
        });
        runScript(source);
        // Joined before the next round resets the flag that the stopper reads by reference.
        stopper.get();
        // The stop line is the last but one, since the script's end line closes the log.
        EXPECT_EQ(log()[log().size() - 2], "⏹ Script stopped") << source;
        EXPECT_FALSE(contains(log(), "📜 not reached"));
    }
    EXPECT_EQ(
        countOf(harness.events.events(), "click 1,1 n=1 i=100 [" + encodeClickText(ClickButton::left, {}, false) + "]"),
        0u);
}

TEST_F(InputFunctionTest, TheWaitForEnterEndsOnTheNextPress)
{
    runner().waitDone.store(true);  // a press before the wait began is forgotten
    // Needs its own thread because runScript below blocks in waitForEnter. Returning false makes
    // the helper poll again, and the 'done' line, logged after the wait, is the sign to leave off.
    auto presser = std::async(std::launch::async, [&] {
        // Pressed again and again until the wait has taken one.
        return eventually(
            [&] {
                if (contains(log(), "📜 done"))
                    return true;
                runner().waitDone.store(true);
                return false;
            },
            std::chrono::seconds(10));
    });
    runScript("waitForEnter(); log('done')");
    EXPECT_TRUE(presser.get());
}

TEST(ScriptToInt32, WrapsAsJavaScriptDoes)
{
    // Fractions are cut toward zero, then the value wraps modulo 2^32 into the signed range:
    // 4294967301 leaves 5, and 2147483648 becomes -2147483648. NaN and infinity give 0, and so
    // does -1e300, because a double that large is a multiple of 2^32. A plain cast would be
    // undefined for values out of range.
    const std::pair<double, std::int32_t> cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {4294967296.0 + 5, 5},
        {2147483648.0, -2147483648},
        {NAN, 0},
        {INFINITY, 0},
        {-1e300, 0},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(scriptToInt32(value), expected) << value;
}

}  // namespace
