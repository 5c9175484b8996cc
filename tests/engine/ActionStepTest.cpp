/*
 * Drives single actions through the runner's executeAction and compares the outcome with exact
 * event lists. RunnerHarness supplies the surroundings: sleeps, handlers and editor calls are
 * recorded in one list, so their order can be read from it, and the random draws are set by the
 * test. A step may give up the run slot, then waits for its delay plus jitter, then calls the
 * handler registered for its kind and mode. At this level stops and missing handlers come out as
 * exceptions, which the run loop would otherwise deal with. The last test asks the runner directly
 * which actions let other runs in.
 */
#include "EngineDoubles.h"

#include "engine/CancellationError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace zemblaro;
using namespace zemblaro::testing;
using ::testing::ElementsAre;

namespace {

using Kind = ActionType::Kind;
// The largest draw. Jitter is the draw divided by 2^53, times the maximum, so `top` gives the full
// maximum and top / 2 gives half of it.
constexpr std::uint64_t top = std::uint64_t{1} << 53;

}  // namespace

// The wait is the delay plus draw / 2^53 * maxRandomDelay in seconds, cut down to whole
// milliseconds. With a delay of 0.5, a maximum of 2 and half of `top` that is 0.5 + 1 = 1.5, so
// 1500; 1.9999 gives 1999 and is not rounded up. A negative delay still counts in the sum, as -1 +
// 2 gives 1000, but a sum below one millisecond means no sleep. A negative maximum adds nothing.
// The nextScenario kind leaves its own delay out and waits for the jitter alone.
TEST(ActionStep, DelayAndJitterAreWholeMilliseconds)
{
    struct Case
    {
        Kind kind;
        double delay;
        std::optional<double> maxRandomDelay;
        std::uint64_t draw;
        std::optional<std::int64_t> sleptMs;  // nothing: dispatched at once
    } cases[] = {
        {Kind::click, 0.0004, std::nullopt, 0, std::nullopt},
        {Kind::click, 1.9999, std::nullopt, 0, 1999},
        {Kind::click, 1.9999, 0.0, top, 1999},
        {Kind::nextScenario, 5, 0.0, top, std::nullopt},
        {Kind::nextScenario, 5, 2.0, top, 2000},
        {Kind::click, 0.5, 2.0, top / 2, 1500},
        {Kind::click, 0.5, 2.0, 0, 500},
        {Kind::click, 0, 0.0015, top, 1},
        {Kind::click, 0, 0.0009, top, std::nullopt},
        {Kind::click, 0, 2.0, 1, std::nullopt},
        {Kind::click, -3, std::nullopt, 0, std::nullopt},
        {Kind::click, -1, 2.0, top, 1000},
        {Kind::click, 2, -1.0, top, 2000},
        // Values no setting can hold add nothing rather than wrap around.
        {Kind::click, std::numeric_limits<double>::infinity(), std::nullopt, 0, std::nullopt},
        {Kind::click, std::nan(""), std::nullopt, 0, std::nullopt},
        {Kind::click, 1, std::numeric_limits<double>::quiet_NaN(), top, 1000},
    };

    for (const auto& c : cases) {
        // A harness for each row, so that settings, draws and events of one row cannot reach the
        // next.
        RunnerHarness h;
        auto& runner = h.makeRunner();
        if (c.maxRandomDelay) {
            // NaN serves the table as a marker here: the row stores text where a number belongs.
            // That must count as no jitter, which leaves the plain delay of 1000 milliseconds.
            if (std::isnan(*c.maxRandomDelay))
                h.preferences.set("maxRandomDelay", "not a number");
            else
                h.preferences.set("maxRandomDelay", *c.maxRandomDelay);
        }
        h.draws = {c.draw};
        h.dispatcher.registerHandler(ActionType::plain(c.kind), h.recorder("handler"));
        ActionFields fields;
        fields.delay = c.delay;
        runner.executeAction(makeAction(ActionType::plain(c.kind), "A", fields), std::stop_token());
        std::vector<std::string> expected;
        // A wait of zero must not reach the sleeper at all, so the expected list then holds the
        // handler alone.
        if (c.sleptMs)
            expected.push_back("sleep " + std::to_string(*c.sleptMs));
        expected.push_back("handler A");
        EXPECT_EQ(h.events.events(), expected) << "delay " << c.delay << " draw " << c.draw;
    }
}

// The same runner and action step twice while the setting changes in between. The first step finds
// no maximum and does not sleep; the second finds 0.25 and, with the full draw, sleeps 250
// milliseconds. A value remembered when the runner was made would fail here.
TEST(ActionStep, ReadsMaxRandomDelayAtEveryStep)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    h.dispatcher.registerHandler(ActionType::plain(Kind::click), h.recorder("handler"));
    h.draws = {top, top};
    auto action = makeAction(ActionType::plain(Kind::click), "A");
    runner.executeAction(action, std::stop_token());
    h.preferences.set("maxRandomDelay", 0.25);
    runner.executeAction(action, std::stop_token());
    EXPECT_THAT(h.events.events(), ElementsAre("handler A", "sleep 250", "handler A"));
}

TEST(ActionStep, StopDuringTheDelayThrowsBeforeAnyHandler)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    h.dispatcher.registerHandler(ActionType::plain(Kind::click), h.recorder("handler"));
    std::stop_source stop;
    // Runs from inside the sleep, so the stop lands after the step has begun its delay. The step
    // has to notice it before dispatching, or "handler A" would follow in the list.
    h.sleeper.onSleep = [&](std::chrono::milliseconds) {
        stop.request_stop();
    };
    ActionFields fields;
    fields.delay = 1;
    EXPECT_THROW(runner.executeAction(makeAction(ActionType::plain(Kind::click), "A", fields), stop.get_token()),
                 CancellationError);
    EXPECT_THAT(h.events.events(), ElementsAre("sleep 1000"));
}

TEST(ActionStep, DispatchesEveryKindAndModeToItsOwnHandler)
{
    struct Case
    {
        ActionType type;
        const char* handler;
    };

    const Case cases[] = {
        {ActionType::wait(WaitType::click), "runWaitForClick"},
        {ActionType::wait(WaitType::time), "runWaitUntil"},
        {ActionType::ocr(OCRMode::click), "runOCR"},
        {ActionType::ocr(OCRMode::scenarioMove), "runOCRSwitch"},
        {ActionType::ocr(OCRMode::saveVariable), "runOCRSave"},
        {ActionType::ocr(OCRMode::script), "runOCRScript"},
        {ActionType::openBrowser("https://example.org"), "runOpenBrowser"},
        {ActionType::imageMatch(ImageMatchMode::click), "runImageMatch"},
        {ActionType::imageMatch(ImageMatchMode::script), "runImageMatch"},
        {ActionType::imageMatch(ImageMatchMode::scenarioMove), "runImageSwitch"},
        {ActionType::plain(Kind::click), "runClick"},
        {ActionType::plain(Kind::scroll), "runScroll"},
        {ActionType::plain(Kind::key), "runKey"},
        {ActionType::plain(Kind::ocrScroll), "runOCRScroll"},
        {ActionType::plain(Kind::drag), "runDrag"},
        {ActionType::plain(Kind::windowFrame), "runWindowFrame"},
        {ActionType::plain(Kind::nextScenario), "requestNextScenario"},
        {ActionType::plain(Kind::ai), "runAI"},
        {ActionType::plain(Kind::imageScroll), "runImageScroll"},
        {ActionType::plain(Kind::puzzle), "runPuzzle"},
        {ActionType::plain(Kind::script), "runScript"},
        {ActionType::plain(Kind::saveScreen), "runSaveScreen"},
        {ActionType::plain(Kind::tableCapture), "runTableCapture"},
    };
    // Counts kinds and not rows, because kinds with modes have several rows. A new kind without a
    // row fails the check below.
    std::set<Kind> kinds;
    for (const Case& c : cases)
        kinds.insert(c.type.kind);
    EXPECT_EQ(kinds.size(), kActionKindCount) << "a case for every kind";
    RunnerHarness h;
    auto& runner = h.makeRunner();
    // Each registration under its own key and label: a wrong key would call another label.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string label = "#" + std::to_string(i);
        // AI, puzzle and table capture go through registration functions of their own; the other
        // rows use the general one, which must accept each of them.
        if (cases[i].type.kind == Kind::ai)
            h.dispatcher.registerAIHandler(h.recorder(label));
        else if (cases[i].type.kind == Kind::puzzle)
            h.dispatcher.registerPuzzleHandler(h.recorder(label));
        else if (cases[i].type.kind == Kind::tableCapture)
            h.dispatcher.registerTableCaptureHandler(h.recorder(label));
        else
            EXPECT_TRUE(h.dispatcher.registerHandler(cases[i].type, h.recorder(label)));
    }
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ActionDispatcher::handlerName(cases[i].type), cases[i].handler);
        ActionFields fields;
        // The same text goes to every action, so the event of the time wait shows that its handler
        // received the text of the action.
        fields.text = "23:59";
        runner.executeAction(makeAction(cases[i].type, cases[i].handler, fields), std::stop_token());
        // The label tells which registration was called and the action's name which handler was
        // meant. Both image rows that map to runImageMatch keep separate labels, since click and
        // script mode are registered separately.
        std::string event = "#" + std::to_string(i) + " " + cases[i].handler;
        // The clock wait gets the action's text, the browser the address its kind carries.
        if (cases[i].type == ActionType::wait(WaitType::time))
            event += " [23:59]";
        if (cases[i].type.kind == Kind::openBrowser)
            event += " [https://example.org]";
        expected.push_back(event);
    }
    EXPECT_EQ(h.events.events(), expected);

    // The three entry points of the assisted actions reach the same registrations directly.
    auto ai = makeAction(ActionType::plain(Kind::ai), "direct");
    // The same AI action is passed to all three, so the entry point decides on the handler and not
    // the kind of the action. The labels #17, #19 and #22 are positions in `cases`; a row inserted
    // above them shifts these numbers.
    runner.runAI(ai, std::stop_token());
    runner.runPuzzle(ai, std::stop_token());
    runner.runTableCapture(ai, std::stop_token());
    auto events = h.events.events();
    EXPECT_THAT(std::vector<std::string>(events.end() - 3, events.end()),
                ElementsAre("#17 direct", "#19 direct", "#22 direct"));
}

TEST(ActionStep, UnregisteredKindsFailWithAClearMessage)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();

    // The message names the handler and the kind, and adds the mode for kinds that have one:
    // puzzle has none, imageMatch ends with "in script mode". The run loop copies this text into
    // its log line and its last error.
    struct Case
    {
        ActionType type;
        const char* message;
    } cases[] = {
        {ActionType::plain(Kind::puzzle), "runPuzzle is not available: no handler is registered for puzzle actions"},
        {ActionType::imageMatch(ImageMatchMode::script),
         "runImageMatch is not available: no handler is registered for imageMatch actions in script mode"},
        {ActionType::wait(WaitType::time),
         "runWaitUntil is not available: no handler is registered for wait actions in time mode"},
    };

    for (const auto& c : cases) {
        try {
            runner.executeAction(makeAction(c.type, "A"), std::stop_token());
            // Reached only when executeAction returns normally. An exception of another type is
            // not caught here and fails the test as well.
            ADD_FAILURE() << "no failure";
        } catch (const HandlerUnavailableError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The direct entry point has to report a missing handler in the same way as the dispatch by
    // kind.
    EXPECT_THROW(runner.runAI(makeAction(ActionType::plain(Kind::ai), "A"), std::stop_token()),
                 HandlerUnavailableError);
}

TEST(ActionStep, WaitForEnterForgetsEarlierPressesAndEndsOnTheNextOne)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    // The runner handles this wait itself, so a registration for it is turned down.
    EXPECT_FALSE(h.dispatcher.registerHandler(ActionType::wait(WaitType::enter), h.recorder("never")));
    runner.waitDone = true;  // pressed before the wait: forgotten
    int polls = 0;
    // The wait polls the flag between sleeps of 10 milliseconds. Setting it during the third sleep
    // gives exactly three sleeps; had the earlier press counted, there would be none.
    h.sleeper.onSleep = [&](std::chrono::milliseconds) {
        if (++polls == 3)
            runner.waitDone = true;
    };
    runner.executeAction(makeAction(ActionType::wait(WaitType::enter), "Enter"), std::stop_token());
    EXPECT_THAT(h.events.events(), ElementsAre("sleep 10", "sleep 10", "sleep 10"));
    // The press is used up when the step returns.
    EXPECT_FALSE(runner.waitDone.load());
}

TEST(ActionStep, GivesTheSlotUpOnlyForTopLevelYieldingScriptsAndOCRSwitches)
{
    const ActionType ocrSwitch = ActionType::ocr(OCRMode::scenarioMove);
    const ActionType imageSwitch = ActionType::imageMatch(ImageMatchMode::scenarioMove);

    // A script gives the slot up when its text is not blank, its count is above 1 and no script is
    // running around it; an earlier release makes no difference to it. An OCR switch gives it up
    // unless its text says @yieldTrigger=0 or a script has already yielded; a running script makes
    // no difference there. The click row carries a script's text and count to show that these
    // alone are not enough.
    struct Case
    {
        const char* name;
        ActionType type;
        std::string text;
        std::int64_t count;
        bool scriptRunning;  // a nested run from inside a script action
        bool scriptYielded;  // a script action has given the slot up already
        bool yields;
    } cases[] = {
        {"script", ActionType::plain(Kind::script), "run()", 2, false, false, true},
        {"blank script", ActionType::plain(Kind::script), " \n\t", 2, false, false, false},
        {"script count 1", ActionType::plain(Kind::script), "run()", 1, false, false, false},
        {"nested script", ActionType::plain(Kind::script), "run()", 2, true, false, false},
        {"script after yield", ActionType::plain(Kind::script), "run()", 2, false, true, true},
        {"ocr switch", ocrSwitch, "", 1, false, false, true},
        {"ocr switch off", ocrSwitch, "@yieldTrigger=0", 1, false, false, false},
        {"ocr switch in yielded script", ocrSwitch, "", 1, false, true, false},
        {"ocr switch in running script", ocrSwitch, "", 1, true, false, true},
        // The image switch gives the slot up itself after its delay.
        {"image switch", imageSwitch, "", 1, false, false, false},
        {"image switch on", imageSwitch, "@yieldTrigger=1", 1, false, false, false},
        {"click", ActionType::plain(Kind::click), "run()", 2, false, false, false},
    };

    for (const auto& c : cases) {
        RunnerHarness h;
        auto& runner = h.makeRunner();
        auto editor = std::make_shared<EditorDouble>(h.events);
        editor->installOn(runner);
        h.dispatcher.registerHandler(c.type, h.recorder("handler"));
        // A current script id is what marks a run as nested inside a script action.
        if (c.scriptRunning)
            runner.setCurrentScriptActionId("SCRIPT-ID");
        runner.scriptSlotYielded = c.scriptYielded;
        ActionFields fields;
        fields.text = c.text;
        fields.count = c.count;
        fields.delay = 1;
        auto action = makeAction(c.type, c.name, fields);
        // Switched on by hand, because executeAction is called here without the surrounding run().
        AppLogger::shared().setCapturing(runner.key(), true);
        runner.executeAction(action, std::stop_token());

        std::vector<std::string> expected;
        // The release has to come before the sleep, so that other runs can use the slot during the
        // lead-in delay too.
        if (c.yields)
            expected.push_back("editor release");
        expected.push_back("sleep 1000");
        expected.push_back(std::string("handler ") + c.name);
        EXPECT_EQ(h.events.events(), expected) << c.name;
        std::vector<std::string> lines = {std::string("→ ") + c.name};
        if (c.yields)
            lines.push_back(std::string("⏸ ") + (c.type.kind == Kind::script ? "Script" : "OCR switch")
                            + " — releasing run slot before lead-in delay");
        EXPECT_EQ(h.log(), lines) << c.name;
    }
}

// The switches read their own settings text; a script lets others in by its count.
TEST(ActionStep, ActionsLetOtherRunsInAsTheirSettingsSay)
{
    // Both switches let others in by default, and a @yieldTrigger=0 line turns that off even with
    // other lines around it. This is a wider question than the release before the delay: the image
    // switch answers true here, although the table in the test above shows no release for it. A
    // script needs text that is not blank and a count above 1; OCR and image clicks refuse
    // whatever their count.
    struct Case
    {
        ActionType type;
        std::string text;
        std::int64_t count;
        bool allows;
    } cases[] = {
        {ActionType::ocr(OCRMode::scenarioMove), "", 1, true},
        {ActionType::ocr(OCRMode::scenarioMove), "@interval=1\n@yieldTrigger=0\nDone|S|", 1, false},
        {ActionType::ocr(OCRMode::scenarioMove), "@yieldTrigger=1\nDone|S|", 1, true},
        {ActionType::imageMatch(ImageMatchMode::scenarioMove), "", 1, true},
        {ActionType::imageMatch(ImageMatchMode::scenarioMove), "@threshold=0.8\n@yieldTrigger=0\nT|S||2", 1, false},
        {ActionType::ocr(OCRMode::click), "", 2, false},
        {ActionType::imageMatch(ImageMatchMode::click), "", 2, false},
        {ActionType::plain(Kind::script), "run()", 2, true},
        {ActionType::plain(Kind::script), "run()", 1, false},
        {ActionType::plain(Kind::script), " \n", 2, false},
    };

    RunnerHarness h;
    auto& runner = h.makeRunner();
    for (const auto& c : cases) {
        ActionFields fields;
        fields.text = c.text;
        fields.count = c.count;
        auto action = makeAction(c.type, "A", fields);
        EXPECT_EQ(runner.actionAllowsExternalTriggers(*action), c.allows) << kindWord(c.type.kind) << " " << c.text;
        // A disabled copy goes in front, and the answer must still be that of the enabled action
        // behind it.
        ActionFields off = fields;
        off.disabled = true;
        EXPECT_EQ(runner.firstEnabledActionAllowsTriggers({makeAction(c.type, "Off", off), action}), c.allows);
    }
    // An empty list has no enabled action and answers false.
    EXPECT_FALSE(runner.firstEnabledActionAllowsTriggers({}));
}
