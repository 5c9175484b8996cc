/*
 * Runs click, drag, scroll, key, wait and scenario-switch actions through an AutomationRunner
 * whose poster, window system and sleeper are test doubles, then compares what happened as lines
 * of text. InputHarness wires the path: InputActions registers with the dispatcher, the runner
 * starts an action, and the synth posts to the fake poster. Posted events become lines through
 * describe and join the log that also records the pauses, so one list shows their order. Tests of
 * waits and stops steer from the sleeper's onSleep hook, because a recorded pause is the only
 * moment at which they can step in. The clock is the harness's own field, which a test sets before
 * it runs an action.
 */
#include "engine/InputActions.h"

#include "EngineDoubles.h"
#include "support/ScopedLocale.h"

#include "core/ClickButton.h"
#include "core/CustomKey.h"
#include "core/NextScenarioMove.h"
#include "engine/CancellationError.h"
#include "engine/InputListeners.h"
#include "platform/fake/FakeInputObserver.h"
#include "platform/fake/FakeInputPoster.h"
#include "platform/fake/FakeWindowSystem.h"
#include "stores/FlowModeStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

using namespace zemblaro;
using namespace zemblaro::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Kind = ActionType::Kind;

// Turns an event into the line the tests compare. Optional parts appear only when set, so an
// unexpected flag, tag or event source makes an exact comparison fail. A tagged left press at
// 10,20 reads "mouse 1 10,20 b0 c1 tag".
std::string describe(const InputEvent& e)
{
    std::string text;
    switch (e.type) {
    case InputEventType::scrollWheel:
        return "scroll " + std::to_string(e.wheel1) + "," + std::to_string(e.wheel2)
            + (e.source == EventSourceKind::plain ? "" : " ?source");
    case InputEventType::keyDown:
    case InputEventType::keyUp:
        text = (e.type == InputEventType::keyDown ? "keydown " : "keyup ") + std::to_string(e.keyCode);
        if (!e.text.empty())
            text += " '" + e.text + "'";
        break;
    default:
        // The number is the enum value of the type: in the expected logs 5 is a move, 6 a left
        // drag, 1 and 2 the left press and release, 3 and 4 the right ones. Coordinates are cut to
        // whole numbers, which keeps points on a humanised path readable.
        text = "mouse " + std::to_string(static_cast<int>(e.type)) + " "
            + std::to_string(static_cast<int>(e.location.x)) + "," + std::to_string(static_cast<int>(e.location.y));
        if (e.type != InputEventType::mouseMoved && e.type != InputEventType::leftMouseDragged)
            text += " b" + std::to_string(e.mouseButton) + " c" + std::to_string(e.clickState);
        break;
    }
    // The shift drops the low 16 bits to keep the number short; command comes out as flags16 in
    // the expected logs.
    if (!e.flags.empty())
        text += " flags" + std::to_string(e.flags.rawValue >> 16);
    if (e.userData == ownEventTag)
        text += " tag";
    return text;
}

// Plays the part of the system handing a posted event back to the observer. The user data must be
// copied along, since it carries the tag by which a listener can tell the program's own clicks.
ObservedInput seenOwn(const InputEvent& e)
{
    ObservedInput input;
    input.type = e.type;
    input.location = e.location;
    input.mouseButton = e.mouseButton;
    input.fromThisProcess = true;
    input.userData = e.userData;
    return input;
}

// A runner whose input actions post to a fake poster; posted events and pauses land in one log.
// Moves are deterministic and every random draw is 0, so a humanised click holds 120 ms.
struct InputHarness
{
    // Without a listener the runner gets the harness's mouse double. The wait-for-click tests pass
    // a real MouseListener, because they need the observer's input to end the wait.
    explicit InputHarness(std::shared_ptr<RunListener> mouseListener = nullptr)
        : poster(std::make_shared<FakeInputPoster>())
        , synth(std::make_shared<InputSynth>(
              InputSynthServices{poster, h.sleeper, h.preferences, [] { return 0.0; }, {}}))
        , windows(std::make_shared<WindowAX>(system, 1))
        , flowModes(h.dir.path() / FlowModeStore::kFileName)
    {
        synth->setDeterministicMotion(true);
        poster->setOnPost([this](const InputEvent& e) { h.events.add(describe(e)); });
        // The clock is read through the lambda at the time of the call, so a test can still set
        // now after the harness is built.
        InputActionServices services{synth, poster, windows, flowModes, [this] {
                                         return now;
                                     }};
        // The InputActions object is gone after this statement; what it registered with the
        // dispatcher has to work without it.
        InputActions(services).registerWith(h.dispatcher);

        RunnerServices runnerServices = h.runnerServices();
        // Runner and actions share one synth, so both act on the same pointer state.
        runnerServices.pointer = synth;
        runner = std::make_unique<AutomationRunner>(
            mouseListener ? mouseListener : h.mouse, h.keyboard, std::move(runnerServices));
        // log() reads lines back by the runner's key, so capturing has to be on for that key
        // before an action runs.
        AppLogger::shared().setCapturing(runner->key(), true);
    }

    // Goes straight to the handler. Tests that look at the log or at the runner's wait flag call
    // executeAction on the runner instead, which also logs the "→ name" line.
    void run(const AutoActionPtr& action, std::stop_token stop = {}) { runner->runHandler(action, stop); }

    std::vector<std::string> log() const { return messages(AppLogger::shared().lines(runner->key())); }

    // Declared first because the synth, the flow mode store and the runner are built from its
    // parts. Members are destroyed in reverse order, so those go before the harness they refer to.
    // For the same reason system stands before windows.
    RunnerHarness h;
    std::shared_ptr<FakeInputPoster> poster;
    std::shared_ptr<InputSynth> synth;
    FakeWindowSystem system;
    std::shared_ptr<WindowAX> windows;
    FlowModeStore flowModes;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    std::unique_ptr<AutomationRunner> runner;
};

// For plain kinds only; wait actions carry a WaitType and are built with makeAction in their
// tests.
AutoActionPtr action(Kind kind, ActionFields fields)
{
    return makeAction(ActionType::plain(kind), "A", std::move(fields));
}

// Puts the separator between blocks, not after the last one: three times {a} with "s" gives a, s,
// a, s, a. An empty separator adds no line, and a count of zero or less gives an empty list, just
// as the actions are expected to behave.
std::vector<std::string> repeat(const std::vector<std::string>& block, int times, const std::string& between)
{
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i) {
        if (i > 0 && !between.empty())
            out.push_back(between);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// One fast left click at 10,20: a single jump, the press, a 12 ms hold and the release, all
// tagged. Tests that compare with it must click at that point.
const std::vector<std::string> fastLeftClick{"mouse 5 10,20 tag",
                                             "mouse 1 10,20 b0 c1 tag",
                                             "sleep 12",
                                             "mouse 2 10,20 b0 c1 tag"};

}  // namespace

TEST(ClickAction, RepeatsFastClicksWithTheirInterval)
{
    // An interval of zero or less adds no pause, and a count of zero or less posts nothing, not
    // even the approach move. Three clicks at 250 ms give 14 lines: three blocks of four and two
    // pauses.
    struct Case
    {
        std::int64_t count;
        std::int64_t intervalMs;
        std::vector<std::string> expected;
    } cases[] = {
        {3, 0, repeat(fastLeftClick, 3, "")},
        {3, 250, repeat(fastLeftClick, 3, "sleep 250")},
        {2, -5, repeat(fastLeftClick, 2, "")},
        {0, 250, {}},
        {-1, 250, {}},
    };

    for (const auto& c : cases) {
        // A new harness for each case, so that the log starts empty.
        InputHarness t;
        ActionFields fields;
        fields.point = {10, 20};
        fields.count = c.count;
        fields.clickIntervalMs = c.intervalMs;
        fields.fastMode = true;
        t.run(action(Kind::click, fields));
        EXPECT_EQ(t.h.events.events(), c.expected) << c.count << " / " << c.intervalMs;
        EXPECT_THAT(t.system.requests(), IsEmpty()) << "fast clicks raise nothing";
    }
}

TEST(ClickAction, RightClickWithCommandWrapsThePressInTheModifierKey)
{
    InputHarness t;
    ActionFields fields;
    fields.point = {10, 20};
    fields.text = encodeClickText(ClickButton::right, ModifierFlags::command(), false);
    fields.fastMode = true;
    t.run(action(Kind::click, fields));
    // The order matters: the pointer arrives first, without the modifier, then the key goes down
    // and encloses both press and release. The key's own release shows no flags, as command is no
    // longer held by then.
    EXPECT_THAT(t.h.events.events(),
                ElementsAre("mouse 5 10,20 tag",
                            "keydown 55 flags16 tag",
                            "mouse 3 10,20 b1 c1 flags16 tag",
                            "sleep 12",
                            "mouse 4 10,20 b1 c1 flags16 tag",
                            "keyup 55 tag"));
}

TEST(ClickAction, MoveOnlyPostsOneTaggedMoveInFastModeAndAHumanPathOtherwise)
{
    {
        InputHarness t;
        ActionFields fields;
        fields.point = {300, 400};
        fields.text = encodeClickText(ClickButton::left, {}, true);
        fields.fastMode = true;
        // The count does not apply to a move: five still give one event.
        fields.count = 5;
        t.run(action(Kind::click, fields));
        EXPECT_THAT(t.h.events.events(), ElementsAre("mouse 5 300,400 tag"));
        EXPECT_EQ(t.synth->lastSyntheticMousePoint(), (Point{300, 400}));
    }
    {
        InputHarness t;
        // The pointer already stands on the target, yet the path is still posted in full. Its
        // length is therefore fixed and does not depend on a distance.
        t.poster->setPointerLocation(Point{300, 400});
        ActionFields fields;
        fields.point = {300, 400};
        fields.text = encodeClickText(ClickButton::left, {}, true);
        t.run(action(Kind::click, fields));
        const auto events = t.h.events.events();
        // Only untagged moves count here, so a tagged jump like that of the fast mode would lower
        // the number and fail the check.
        const auto moves = std::count_if(events.begin(), events.end(), [](const std::string& e) {
            return e.starts_with("mouse 5 ") && !e.ends_with(" tag");
        });
        EXPECT_EQ(moves, 9);
        EXPECT_EQ(events.size(), 18u);  // nine untagged moves and their pauses
        // The path ends with a pause, so the last move is the entry before it, and it must land
        // exactly on the target.
        EXPECT_EQ(events[events.size() - 2], "mouse 5 300,400");
        EXPECT_THAT(t.system.requests(), IsEmpty()) << "a move raises nothing";
    }
}

TEST(ClickAction, AHumanClickRaisesTheWindowUnderThePointOnceEvenForNoClicks)
{
    // Zero clicks still raise the window, and two clicks raise it once: raising belongs to the
    // action as a whole, not to the single click.
    for (std::int64_t count : {0, 2}) {
        InputHarness t;
        FakeWindowSystem::Element window;
        // The area covers 10,20, so looking up the window under the click point finds element 5.
        window.hit = {0, 0, 500, 500};
        window.role = WindowSystem::windowRole;
        window.pid = 77;
        t.system.add(5, window);
        t.poster->setPointerLocation(Point{10, 20});
        ActionFields fields;
        fields.point = {10, 20};
        fields.count = count;
        fields.clickIntervalMs = 0;
        t.run(action(Kind::click, fields));
        EXPECT_THAT(t.system.requests(), ElementsAre("activate 5", "raise 5"));
        const auto events = t.h.events.events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "sleep 120"), count) << "the click hold";
        EXPECT_EQ(std::count(events.begin(), events.end(), "mouse 1 10,20 b0 c1 tag"), count);
    }
}

TEST(ClickAction, AStopBetweenClicksEndsTheAction)
{
    InputHarness t;
    std::stop_source stop;
    // The hold of a fast click is 12 ms, so a pause of 250 ms can only be the interval. The stop
    // thus arrives after the first click is complete, with no button left down.
    t.h.sleeper.onSleep = [&](std::chrono::milliseconds d) {
        if (d.count() == 250)
            stop.request_stop();
    };
    ActionFields fields;
    fields.point = {10, 20};
    fields.count = 3;
    fields.clickIntervalMs = 250;
    fields.fastMode = true;
    EXPECT_THROW(t.run(action(Kind::click, fields), stop.get_token()), CancellationError);
    // The interrupted pause is already in the log, but the second click must not begin, not even
    // with its move.
    auto expected = fastLeftClick;
    expected.push_back("sleep 250");
    EXPECT_EQ(t.h.events.events(), expected);
}

TEST(DragAction, PausesBetweenRepetitionsByMode)
{
    {
        InputHarness t;
        ActionFields fields;
        fields.point = {10, 20};
        fields.count = 2;
        fields.fastMode = true;
        // Fast mode leaves out the point in between: the log goes from the press at 10,20 straight
        // to 70,80. Repetitions are 10 ms apart here, against 100 ms in the humanised mode below.
        fields.text = encodeDragPoints({{50, 60}, {70, 80}});
        t.run(action(Kind::drag, fields));
        const std::vector<std::string> once{"mouse 5 10,20 tag",
                                            "mouse 1 10,20 b0 c1 tag",
                                            "sleep 12",
                                            "mouse 6 70,80 tag",
                                            "sleep 12",
                                            "mouse 2 70,80 b0 c1 tag"};
        EXPECT_EQ(t.h.events.events(), repeat(once, 2, "sleep 10"));
    }
    {
        InputHarness t;
        t.poster->setPointerLocation(Point{10, 20});
        ActionFields fields;
        fields.point = {10, 20};
        fields.count = 2;
        fields.dragHoldMs = -4;
        fields.text = encodeDragWaypoints({{{50, 60}, 0}, {{70, 80}, 40}});
        t.run(action(Kind::drag, fields));
        const auto events = t.h.events.events();
        // Two repetitions have one gap, so the 100 ms pause appears once. The path itself is not
        // compared in full, only its presses, its releases and the step after the first press.
        EXPECT_EQ(std::count(events.begin(), events.end(), "sleep 100"), 1);
        EXPECT_EQ(std::count(events.begin(), events.end(), "mouse 1 10,20 b0 c1 tag"), 2);
        EXPECT_EQ(std::count(events.begin(), events.end(), "mouse 2 70,80 b0 c1 tag"), 2);
        // A negative hold counts as none: the press is followed by the replay, not a pause.
        const auto press = std::find(events.begin(), events.end(), "mouse 1 10,20 b0 c1 tag");
        ASSERT_NE(press, events.end());
        EXPECT_EQ(*(press + 1), "mouse 6 50,60");
    }
    {
        InputHarness t;
        ActionFields fields;
        // With a count of zero the action ends without posting, although no waypoints are given.
        fields.count = 0;
        fields.fastMode = true;
        t.run(action(Kind::drag, fields));
        EXPECT_THAT(t.h.events.events(), IsEmpty());
    }
}

TEST(ScrollAction, PostsUntaggedTicksWithTheirPauses)
{
    struct Case
    {
        std::string text;
        std::int64_t count;
        std::string tick;
        std::string pause;
    } cases[] = {
        {"up", 5, "scroll 3,0", "sleep 100"},
        {"down", 2, "scroll -3,0", "sleep 100"},
        {"left", 2, "scroll 0,3", "sleep 100"},
        {"right", 3, "scroll 0,-3", "sleep 100"},
        {"up|slow,delay=1000", 5, "scroll 3,0", "sleep 1000"},
        {"down|slow", 2, "scroll -3,0", "sleep 300"},
        {"up", 0, "", ""},
    };

    for (const auto& c : cases) {
        InputHarness t;
        ActionFields fields;
        // The point is set far off on purpose: the log holds ticks and pauses only, so a scroll
        // must not move the pointer there first.
        fields.point = {999, 999};
        fields.count = c.count;
        fields.text = c.text;
        t.run(action(Kind::scroll, fields));
        EXPECT_EQ(t.h.events.events(), repeat({c.tick}, static_cast<int>(c.count), c.pause)) << c.text;
    }
}

// The key events carry no tag, unlike the command key that a click presses around itself. Three
// presses have two pauses between them.
TEST(KeyAction, PressesCountTimesWithATenthOfASecondBetween)
{
    InputHarness t;
    ActionFields fields;
    fields.count = 3;
    fields.text = CustomKey{ModifierFlags::command(), "Enter", false}.serialized();
    t.run(action(Kind::key, fields));
    EXPECT_EQ(t.h.events.events(), repeat({"keydown 36 flags16", "keyup 36 flags16"}, 3, "sleep 100"));

    InputHarness empty;
    // Text that names no key posts no key events, but the repetitions still take their time: the
    // expected log is two pauses of 100 ms and nothing else.
    fields.text = "";
    empty.run(action(Kind::key, fields));
    EXPECT_EQ(empty.h.events.events(), repeat({}, 3, "sleep 100"));
}

TEST(WaitForClick, EndsOnTheUsersClickOnlyNotTheProgramsOwn)
{
    auto observer = std::make_shared<FakeInputObserver>();
    auto listener = std::make_shared<MouseListener>(observer);
    InputHarness t(listener);
    // What the program posts itself reaches the observer as its own input.
    t.poster->setOnPost([&](const InputEvent& e) {
        t.h.events.add(describe(e));
        observer->deliver(seenOwn(e));
    });
    int pauses = 0;
    t.h.sleeper.onSleep = [&](std::chrono::milliseconds) {
        // The count goes up before it is tested because this hook is entered again from within:
        // the click posted at the first pause holds its button through the same sleeper, and that
        // hold is pause two. Pause three is the wait's next look, which shows that the program's
        // own click did not end it.
        ++pauses;
        if (pauses == 1) {
            EXPECT_TRUE(listener->isRunning());
            t.synth->click(
                {5, 5}, leftMouseButton, InputEventType::leftMouseDown, InputEventType::leftMouseUp, {}, true);
        } else if (pauses == 3) {
            // fromThisProcess keeps its default here, which is what makes this press count as the
            // user's. A right press ends the wait just as a left one would.
            ObservedInput user;
            user.type = InputEventType::rightMouseDown;
            user.mouseButton = rightMouseButton;
            observer->deliver(user);
        }
    };
    t.run(makeAction(ActionType::wait(WaitType::click), "W"));
    EXPECT_EQ(pauses, 3);
    // The wait started the listener, so it must also stop it; a handler left behind would keep
    // receiving input after the action.
    EXPECT_FALSE(listener->isRunning());
    EXPECT_EQ(observer->handlerCount(), 0);
}

TEST(WaitForClick, AStopEndsTheWaitAndTheListener)
{
    auto observer = std::make_shared<FakeInputObserver>();
    auto listener = std::make_shared<MouseListener>(observer);
    InputHarness t(listener);
    std::stop_source stop;
    t.h.sleeper.onSleep = [&](std::chrono::milliseconds) {
        stop.request_stop();
    };
    EXPECT_THROW(t.run(makeAction(ActionType::wait(WaitType::click), "W"), stop.get_token()), CancellationError);
    // The stop leaves the wait by an exception, and the listener has to be stopped on that path
    // too. The single 10 ms entry shows that the wait looks for a stop after each pause rather
    // than running on.
    EXPECT_FALSE(listener->isRunning());
    EXPECT_THAT(t.h.events.events(), ElementsAre("sleep 10"));
}

TEST(WaitForEnter, APressBeforeTheWaitIsForgotten)
{
    InputHarness t;
    // A leftover from an earlier press. If the wait did not clear it at its start, it would end at
    // once and the log would hold no pause.
    t.runner->waitDone = true;
    int pauses = 0;
    t.h.sleeper.onSleep = [&](std::chrono::milliseconds) {
        if (++pauses == 3)
            t.runner->waitDone = true;
    };
    t.runner->executeAction(makeAction(ActionType::wait(WaitType::enter), "E"), {});
    EXPECT_THAT(t.h.events.events(), ElementsAre("sleep 10", "sleep 10", "sleep 10"));
    // The flag is used up by the wait, so that the next one does not end on the same press.
    EXPECT_FALSE(t.runner->waitDone.load());
}

namespace {

// Builds a time in the process's own time zone. std::tm counts years from 1900 and months from
// zero, so June 2026 becomes 126 and 5. The -1 lets mktime work out whether daylight saving time
// applies on that day.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second = 0)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

TEST(WaitUntilAction, WaitsForTheClockTimeOrLogsThatItIsPast)
{
    // The extra 250 ms make the edges visible: "10:00" is already past by a quarter of a second,
    // while "10:00:01" is 750 ms ahead.
    const auto now = localTime(2026, 6, 15, 10, 0) + std::chrono::milliseconds(250);

    struct Case
    {
        std::string text;
        // Empty when no wait is expected. That covers times gone by and text that cannot be read
        // as a time alike; both give the same log line. A time without a date means today, so
        // "09:00" is past at ten o'clock and does not roll over to tomorrow.
        std::optional<std::chrono::system_clock::time_point> target;
    } cases[] = {
        {"23:59", localTime(2026, 6, 15, 23, 59)},
        {"9:05:30", std::nullopt},
        {"09:00", std::nullopt},
        {"10:00", std::nullopt},
        {"10:00:01", localTime(2026, 6, 15, 10, 0, 1)},
        {"2026-06-17 08:30", localTime(2026, 6, 17, 8, 30)},
        {"2026-06-17 08:30:15", localTime(2026, 6, 17, 8, 30, 15)},
        {"2026-06-14 12:00:00", std::nullopt},
        {"2026-02-30 10:00", std::nullopt},
        // Beyond what the clock holds: still the far future or the far past.
        {"9999-12-31 23:59", std::chrono::system_clock::time_point::max()},
        {"0001-01-01 00:00", std::nullopt},
        {"24:00", std::nullopt},
        {"10:00 ", std::nullopt},
        {"tomorrow", std::nullopt},
        {"", std::nullopt},
    };

    // Nothing of the process locale may change how a time reads.
    ScopedLocale german("de_DE.utf8");
    for (const auto& c : cases) {
        InputHarness t;
        t.now = now;
        ActionFields fields;
        fields.text = c.text;
        t.runner->executeAction(makeAction(ActionType::wait(WaitType::time), "T", fields), {});
        if (c.target) {
            // Rounded up to whole milliseconds, so that the wait cannot end before the target.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*c.target - now).count();
            EXPECT_THAT(t.h.events.events(), ElementsAre("sleep " + std::to_string(ms))) << c.text;
            EXPECT_THAT(t.log(), ElementsAre("→ T", "⏱ Wait until: " + c.text)) << c.text;
        } else {
            EXPECT_THAT(t.h.events.events(), IsEmpty()) << c.text;
            EXPECT_THAT(t.log(), ElementsAre("→ T", "⏱ Wait until: " + c.text + " already past, skipping")) << c.text;
        }
    }
    EXPECT_EQ(InputActions::clockTarget("23:59", now), localTime(2026, 6, 15, 23, 59));
}

TEST(NextScenarioAction, FindsTheTargetOfTheCurrentFlowMode)
{
    // Moves are matched by mode id, and an empty id stands for any mode. An exact match wins even
    // when the general move comes earlier in the list: with mode B the first case gives S-B, not
    // S-ANY. Without a current mode only the general move fits, and spaces and line breaks around
    // a target are trimmed.
    const std::string modeA = "11111111-1111-1111-1111-111111111111";
    const std::string modeB = "22222222-2222-2222-2222-222222222222";

    struct Case
    {
        std::vector<NextScenarioMove> moves;
        std::optional<std::string> flowMode;
        std::optional<std::string> target;
    } cases[] = {
        {{{modeA, "S-A"}, {"", "S-ANY"}, {modeB, "S-B"}}, modeB, "S-B"},
        {{{modeA, "S-A"}, {"", "S-ANY"}, {modeB, "S-B"}}, std::nullopt, "S-ANY"},
        {{{modeA, "S-A"}, {"", " S-ANY \n"}}, modeB, "S-ANY"},
        {{{modeA, "S-A"}}, modeB, std::nullopt},
        {{}, modeA, std::nullopt},
    };

    for (const auto& c : cases) {
        InputHarness t;
        t.runner->currentFlowModeId = c.flowMode;
        ActionFields fields;
        // The delay is handed on inside the request and not waited here, so the log of pauses
        // stays empty.
        fields.delay = 5;
        fields.text = NextScenarioMove::encodeList(c.moves);
        t.runner->executeAction(makeAction(ActionType::plain(Kind::nextScenario), "N", fields), {});
        EXPECT_THAT(t.h.events.events(), IsEmpty()) << "the editor waits the delay after the switch";
        if (c.target) {
            EXPECT_EQ(t.runner->nextScenarioRequest(), (AutomationRunner::NextScenarioRequest{*c.target, 5}));
            EXPECT_THAT(t.log(), ElementsAre("→ N", "➡️ Scenario switch request: " + *c.target));
        } else {
            EXPECT_EQ(t.runner->nextScenarioRequest(), std::nullopt);
            EXPECT_THAT(t.log(), ElementsAre("→ N", "⏭ No scenario move"));
        }
    }
}

TEST(NextScenarioAction, EndsTheRunAfterTheRequest)
{
    InputHarness t;
    ActionFields fields;
    fields.text = NextScenarioMove::encodeList({{"", "NEXT"}});
    ActionFields later;
    later.count = 1;
    later.text = "up";
    // The scroll after the switch would post "scroll 3,0" if it were reached, so a count of zero
    // shows that the request ends the list early. No delay is set, hence the 0 in the request.
    t.runner->run({makeAction(ActionType::plain(Kind::nextScenario), "N", fields),
                   makeAction(ActionType::plain(Kind::scroll), "S", later)},
                  {});
    EXPECT_EQ(t.runner->nextScenarioRequest(), (AutomationRunner::NextScenarioRequest{"NEXT", 0}));
    const auto events = t.h.events.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "scroll 3,0"), 0);
}
