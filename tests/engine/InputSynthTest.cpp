/*
 * Checks the synthesis of clicks, drags, scrolls and keys by comparing transcripts. The fixture
 * gives the synth a fake poster, a recording sleeper, scripted random numbers and a fake clock;
 * posted events and pauses meet in one log as short text lines, so their order is checked along
 * with their content. The fixture's clock stands still between pauses, which makes the expected
 * milliseconds and coordinates computable by hand. A test gets its synth from synth(), acts, then
 * reads lines() and pauses() from the log or events() from the poster.
 */
#include "engine/InputSynth.h"

#include "core/Constants.h"
#include "core/NumberText.h"
#include "engine/EngineDoubles.h"
#include "platform/fake/FakeInputPoster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace zemblaro::testing {
namespace {

std::string typeName(InputEventType type)
{
    switch (type) {
    case InputEventType::leftMouseDown:
        return "leftDown";
    case InputEventType::leftMouseUp:
        return "leftUp";
    case InputEventType::rightMouseDown:
        return "rightDown";
    case InputEventType::rightMouseUp:
        return "rightUp";
    case InputEventType::mouseMoved:
        return "moved";
    case InputEventType::leftMouseDragged:
        return "leftDragged";
    case InputEventType::rightMouseDragged:
        return "rightDragged";
    case InputEventType::keyDown:
        return "keyDown";
    case InputEventType::keyUp:
        return "keyUp";
    case InputEventType::flagsChanged:
        return "flagsChanged";
    case InputEventType::scrollWheel:
        return "scroll";
    case InputEventType::otherMouseDown:
        return "otherDown";
    case InputEventType::otherMouseUp:
        return "otherUp";
    }
    return "?";
}

std::string flagsText(ModifierFlags flags)
{
    std::string text;
    // Names come out in this fixed order however the flags were combined, so shift | command reads
    // cmd+shift. Other bits, such as caps lock, add no name.
    auto add = [&](ModifierFlags bit, const char* name) {
        if (flags.contains(bit))
            text += std::string(text.empty() ? "" : "+") + name;
    };
    add(ModifierFlags::command(), "cmd");
    add(ModifierFlags::shift(), "shift");
    add(ModifierFlags::option(), "opt");
    add(ModifierFlags::control(), "ctrl");
    return text;
}

// A question mark means that source kind and user data disagree: tagged events must carry
// ownEventTag, the other kinds zero. An untagged path move adds nothing to its line, while one
// with stray user data ends in "none?" and fails the comparison.
std::string sourceText(const InputEvent& e)
{
    switch (e.source) {
    case EventSourceKind::none:
        return e.userData ? " none?" : "";
    case EventSourceKind::tagged:
        return e.userData == ownEventTag ? " tagged" : " tagged?";
    case EventSourceKind::plain:
        return e.userData ? " plain?" : " plain";
    case EventSourceKind::combined:
        return e.userData ? " combined?" : " combined";
    }
    return "";
}

// One line per event, naming only the fields that event kind uses.
std::string describe(const InputEvent& e)
{
    std::string line = typeName(e.type);
    if (e.type == InputEventType::keyDown || e.type == InputEventType::keyUp) {
        line += " " + std::to_string(e.keyCode);
        if (!e.text.empty())
            line += " \"" + e.text + "\"";
    } else if (e.type == InputEventType::scrollWheel) {
        line += " " + std::to_string(e.wheel1) + "," + std::to_string(e.wheel2);
    } else {
        line += " " + compactString(e.location.x) + "," + compactString(e.location.y);
        // The left button and a click state of 0 stay unwritten, so a path move is just "moved
        // 90,0" and a right press reads "rightDown 90,0 b1 cs1".
        if (e.mouseButton != leftMouseButton)
            line += " b" + std::to_string(e.mouseButton);
        if (e.clickState)
            line += " cs" + std::to_string(e.clickState);
    }
    if (!e.flags.empty())
        line += " [" + flagsText(e.flags) + "]";
    return line + sourceText(e);
}

// Random numbers from a list, then the last one for ever.
class ScriptedRandom
{
public:
    // The list must hold at least one value, since each draw reads its front.
    explicit ScriptedRandom(std::deque<double> values)
        : m_values(std::move(values))
    {}

    double operator()()
    {
        double v = m_values.front();
        // Keeping the last value lets {0.5} answer any number of draws, so a test need not know
        // how many the synth makes.
        if (m_values.size() > 1)
            m_values.pop_front();
        return v;
    }

private:
    std::deque<double> m_values;
};

// The synthesis on the fake poster: events and pauses land in one log, and every pause moves a
// fake clock on by its length.
class InputSynthFixture : public ::testing::Test
{
protected:
    InputSynthFixture()
        : sleeper(log)
        , preferences(prefsDir.path() / "preferences.json")
    {
        poster->setOnPost([this](const InputEvent& e) { log.add(describe(e)); });
        // Moving the clock here lets code that reads services.now see a pause as elapsed time. A
        // test that assigns its own onSleep replaces this, and the clock then stands still.
        sleeper.onSleep = [this](std::chrono::milliseconds d) {
            clock += d;
        };
    }

    // Destroys the synth built by an earlier call, so a reference returned by that call must not
    // be used any more.
    InputSynth& synth(std::deque<double> random = {0.5})
    {
        // Copies of the callback share one script through this pointer, so a copy continues the
        // list instead of restarting it.
        auto scripted = std::make_shared<ScriptedRandom>(std::move(random));
        InputSynthServices services{.poster = poster, .sleeper = sleeper, .preferences = preferences};
        services.random = [scripted] {
            return (*scripted)();
        };
        services.now = [this] {
            return std::chrono::steady_clock::time_point(clock);
        };
        m_synth = std::make_unique<InputSynth>(services);
        return *m_synth;
    }

    std::vector<std::string> lines() const
    {
        // The min keeps the start inside the log should it be shorter than the mark.
        auto all = log.events();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_mark, all.size())),
                                        all.end());
    }

    // Later lines() start after what was logged so far.
    void clearLog() { m_mark = log.events().size(); }

    std::vector<std::string> pauses() const
    {
        std::vector<std::string> out;
        for (auto& line : lines())
            if (line.rfind("sleep ", 0) == 0)
                out.push_back(line);
        return out;
    }

    // Reads the poster and not the log, so clearLog() has no effect here but poster->clear() does.
    std::vector<InputEvent> events() const { return poster->events(); }

    // The declaration order matters: the sleeper is built from the log, and the preferences from a
    // path inside prefsDir.
    EventLog log;
    RecordingSleeper sleeper;
    TempDir prefsDir;
    Preferences preferences;
    std::shared_ptr<FakeInputPoster> poster = std::make_shared<FakeInputPoster>();
    std::chrono::milliseconds clock{0};

private:
    // Declared after the services it is built from, so it is destroyed before them.
    std::unique_ptr<InputSynth> m_synth;
    std::size_t m_mark = 0;
};

using Lines = std::vector<std::string>;

TEST_F(InputSynthFixture, FastLeftClickIsATaggedMovePressAndRelease)
{
    auto& s = synth();
    s.click({100, 200}, leftMouseButton, InputEventType::leftMouseDown, InputEventType::leftMouseUp, {}, true);
    EXPECT_EQ(lines(),
              (Lines{"moved 100,200 tagged", "leftDown 100,200 cs1 tagged", "sleep 12", "leftUp 100,200 cs1 tagged"}));
    EXPECT_EQ(s.lastSyntheticMousePoint(), (Point{100, 200}));
}

TEST_F(InputSynthFixture, ClickWithCommandAndShiftWrapsTheButtonInItsModifierKeys)
{
    auto& s = synth();
    s.click({5, 6},
            leftMouseButton,
            InputEventType::leftMouseDown,
            InputEventType::leftMouseUp,
            ModifierFlags::shift() | ModifierFlags::command() | ModifierFlags::capsLock(),
            true);
    // The modifier keys go down as command (55), shift (56) and come up reversed. Both key downs
    // already carry the full flag set, the key ups none. Caps lock was passed too but gets no key
    // event.
    EXPECT_EQ(lines(),
              (Lines{"moved 5,6 tagged",
                     "keyDown 55 [cmd+shift] tagged",
                     "keyDown 56 [cmd+shift] tagged",
                     "leftDown 5,6 cs1 [cmd+shift] tagged",
                     "sleep 12",
                     "leftUp 5,6 cs1 [cmd+shift] tagged",
                     "keyUp 56 tagged",
                     "keyUp 55 tagged"}));
}

TEST_F(InputSynthFixture, HumanisedRightClickHoldsTheStoredHoldTimePlusItsRandomPart)
{
    Constants::setClickHoldMs(80, preferences);
    // r = 0.5 for everything: offset and jitter 0, path pauses +2, hold 80 + floor(33 * 0.25).
    auto& s = synth({0.5});
    s.setLastSyntheticMousePoint(Point{0, 0});
    s.click({90, 0}, rightMouseButton, InputEventType::rightMouseDown, InputEventType::rightMouseUp, {}, false);
    auto all = lines();
    // The path is nine pairs of move and sleep, hence 18 lines; press, hold and release add 3. Its
    // pauses are the fixed ones plus 2: 2 + 2 = 4 first, 20 + 2 = 22 last. The hold is 80 +
    // floor(8.25) = 88.
    ASSERT_EQ(all.size(), 18u + 3u);
    EXPECT_EQ(all[1], "sleep 4");
    EXPECT_EQ(all[16], "moved 90,0");
    EXPECT_EQ(all[17], "sleep 22");
    EXPECT_EQ(Lines(all.begin() + 18, all.end()),
              (Lines{"rightDown 90,0 b1 cs1 tagged", "sleep 88", "rightUp 90,0 b1 cs1 tagged"}));
}

TEST_F(InputSynthFixture, DeterministicPathLiesOnTheLineWithTheFixedPauses)
{
    // Draws of 0.999 would show up as shifted points and longer pauses if deterministic motion
    // still used them.
    auto& s = synth({0.999});
    s.setDeterministicMotion(true);
    // The new synth has no cached point, so the path starts at the poster's pointer location.
    poster->setPointerLocation(Point{0, 100});
    s.moveMouse(InputEventType::mouseMoved, {90, 10});

    EXPECT_EQ(
        pauses(),
        (Lines{"sleep 2", "sleep 2", "sleep 4", "sleep 5", "sleep 7", "sleep 10", "sleep 12", "sleep 16", "sleep 20"}));
    auto moves = events();
    ASSERT_EQ(moves.size(), 9u);
    double previous = 0;
    for (std::size_t k = 0; k < moves.size(); ++k) {
        const auto& e = moves[k];
        EXPECT_EQ(e.type, InputEventType::mouseMoved);
        EXPECT_EQ(e.source, EventSourceKind::none);
        EXPECT_EQ(e.userData, 0u);
        // On the line x + y = 100, moving forward with eased steps.
        EXPECT_NEAR(e.location.x + e.location.y, 100.0, 1e-9) << k;
        // t runs from 1/9 to 1, so the expected x is about 3.09 for the first move and 90 for the
        // last.
        double t = (k + 1) / 9.0;
        EXPECT_NEAR(e.location.x, 90 * t * t * (3 - 2 * t), 1e-9) << k;
        EXPECT_GT(e.location.x, previous);
        previous = e.location.x;
    }
    EXPECT_EQ(moves.back().location, (Point{90, 10}));
    EXPECT_EQ(s.lastSyntheticMousePoint(), (Point{90, 10}));
}

TEST_F(InputSynthFixture, RandomPathStaysWithinItsBoundsAndEndsExactlyOnTheTarget)
{
    // Every draw at the top of its range: offset +60, jitter +2, pause part +3.
    auto& s = synth({0.999999});
    // Start and target coincide, so any distance from x = 50 comes from the random offset and
    // jitter.
    s.setLastSyntheticMousePoint(Point{50, 50});
    s.moveMouse(InputEventType::mouseMoved, {50, 50});
    auto moves = events();
    ASSERT_EQ(moves.size(), 9u);
    // The last move is left out because it must hit the target itself; the others may reach 50 +
    // 60 + 2 = 112.
    for (std::size_t k = 0; k + 1 < moves.size(); ++k) {
        EXPECT_GT(moves[k].location.x, 50.0);
        EXPECT_LE(moves[k].location.x, 50.0 + 60 + 2);
    }
    EXPECT_EQ(moves.back().location, (Point{50, 50}));
    // substr(6) drops the word sleep and its blank. The nine fixed pauses add up to 78 and the top
    // random part adds 3 to each, giving 105.
    std::int64_t total = 0;
    for (auto& p : pauses())
        total += std::stoll(p.substr(6));
    EXPECT_EQ(total, 78 + 9 * 3);
}

TEST_F(InputSynthFixture, PathStartsAtTheCachedPointUntilTheRunStartForgetsIt)
{
    auto& s = synth();
    s.setDeterministicMotion(true);
    // The fixture's unique_ptr owns the synth, so this shared_ptr gets a deleter that does
    // nothing; the default one would delete the synth a second time.
    std::shared_ptr<InputSynth> shared(&s, [](InputSynth*) {});
    NotificationCenter center;
    MouseMoveCacheObserver observer(shared, center);

    // Pointer and cached point lie far apart, so the first move tells which was used: x is about
    // 3.09 from (0, 0) but about 872 from (900, 900).
    poster->setPointerLocation(Point{900, 900});
    s.setLastSyntheticMousePoint(Point{0, 0});
    s.moveMouse(InputEventType::mouseMoved, {90, 0});
    EXPECT_NEAR(events().front().location.x, 90 * (3 - 2 / 9.0) / 81.0, 1e-9);  // from (0, 0), not the pointer

    // Makes events().front() the first move of the second path. Starting from the cached (90, 0)
    // would give x near 118; from the pointer x stays 900 and y is about 869.
    poster->clear();
    center.post(actionSequenceWillStartNotification);
    EXPECT_EQ(s.lastSyntheticMousePoint(), std::nullopt);
    s.moveMouse(InputEventType::mouseMoved, {900, 0});
    EXPECT_NEAR(events().front().location.x, 900.0, 1e-9);  // from the real pointer (900, 900)
    EXPECT_GT(events().front().location.y, 800.0);
}

TEST_F(InputSynthFixture, FastDragGoesStraightToTheEndPoint)
{
    auto& s = synth();
    // Without waypoints the drag is a press and release at its start, with no leftDragged event
    // and a single pause.
    s.drag({}, {10, 20});
    EXPECT_EQ(lines(),
              (Lines{"moved 10,20 tagged", "leftDown 10,20 cs1 tagged", "sleep 12", "leftUp 10,20 cs1 tagged"}));
}

TEST_F(InputSynthFixture, FastDragSkipsIntermediateWaypointsAndTheirTimes)
{
    auto& s = synth();
    // Only the last waypoint gets an event and the times 500 and 900 cause no waiting; the two
    // sleeps are the fixed 12 ms after the press and after the drag.
    s.drag({{{30, 40}, 500}, {{70, 80}, 900}}, {10, 20});
    EXPECT_EQ(lines(),
              (Lines{"moved 10,20 tagged",
                     "leftDown 10,20 cs1 tagged",
                     "sleep 12",
                     "leftDragged 70,80 tagged",
                     "sleep 12",
                     "leftUp 70,80 cs1 tagged"}));
    EXPECT_EQ(s.lastSyntheticMousePoint(), (Point{70, 80}));
}

TEST_F(InputSynthFixture, HumanisedDragReplaysPartlyTimedWaypointsByTheirTimes)
{
    auto& s = synth();
    s.setDeterministicMotion(true);
    s.setLastSyntheticMousePoint(Point{10, 20});
    // Waypoint times count from the end of the 30 ms hold, and -1 marks a waypoint without one.
    // The first waits 100, the untimed one follows at once, the last waits 250 - 100 = 150. Path
    // and drag events are untagged; press and release carry the tag.
    s.humanPressDrag({{{30, 40}, 100}, {{50, 60}, -1}, {{70, 80}, 250}}, 30, {10, 20});
    auto all = lines();
    ASSERT_EQ(all.size(), 18u + 8u);
    EXPECT_EQ(all[16], "moved 10,20");
    EXPECT_EQ(Lines(all.begin() + 18, all.end()),
              (Lines{"leftDown 10,20 cs1 tagged",
                     "sleep 30",
                     "sleep 100",
                     "leftDragged 30,40",
                     "leftDragged 50,60",
                     "sleep 150",
                     "leftDragged 70,80",
                     "leftUp 70,80 cs1 tagged"}));
    EXPECT_EQ(s.lastSyntheticMousePoint(), (Point{70, 80}));
}

TEST_F(InputSynthFixture, HumanisedDragWithoutTimesFollowsAHumanisedPathToEachWaypoint)
{
    auto& s = synth();
    s.setDeterministicMotion(true);
    s.setLastSyntheticMousePoint(Point{0, 0});
    s.humanPressDrag({{{90, 0}, -1}, {{90, 90}, -1}}, 0, {0, 0});
    auto all = events();
    // Nine moves to the start, the press, nine dragged events per waypoint and the release make
    // 29. Index 9 is the press, 18 and 27 end the two legs, and 28 is the release.
    ASSERT_EQ(all.size(), 9u + 1u + 18u + 1u);
    EXPECT_EQ(describe(all[9]), "leftDown 0,0 cs1 tagged");
    for (std::size_t k = 10; k < 28; ++k)
        EXPECT_EQ(all[k].type, InputEventType::leftMouseDragged) << k;
    EXPECT_EQ(describe(all[18]), "leftDragged 90,0");
    EXPECT_EQ(describe(all[27]), "leftDragged 90,90");
    EXPECT_EQ(describe(all[28]), "leftUp 90,90 cs1 tagged");
    // No hold pause for a hold time of 0: the press is followed by the first path event.
    auto lineList = lines();
    auto press = std::find(lineList.begin(), lineList.end(), "leftDown 0,0 cs1 tagged");
    ASSERT_NE(press, lineList.end());
    EXPECT_EQ(*(press + 1), describe(all[10]));
}

TEST_F(InputSynthFixture, LateTimedReplayPostsBackToBack)
{
    auto& s = synth();
    // Each reading of the clock finds it 50 ms later: every waypoint is already due.
    auto ticking = std::make_shared<std::chrono::milliseconds>(0);
    InputSynthServices services{.poster = poster, .sleeper = sleeper, .preferences = preferences};
    services.now = [ticking] {
        *ticking += std::chrono::milliseconds(50);
        return std::chrono::steady_clock::time_point(*ticking);
    };
    (void)s;
    InputSynth late(services);
    // If the start is read at 50, readings of 100, 150 and 200 mean 50, 100 and 150 ms elapsed,
    // past the due times 10, 40 and 90. No wait is left, so no sleep line may appear.
    late.replayTimedDrag({{{1, 1}, 10}, {{2, 2}, 40}, {{3, 3}, 90}});
    EXPECT_EQ(lines(), (Lines{"leftDragged 1,1", "leftDragged 2,2", "leftDragged 3,3"}));
}

TEST_F(InputSynthFixture, StopDuringAClickHoldStillReleasesButtonAndModifiers)
{
    auto& s = synth();
    std::stop_source stop;
    // The stop arrives inside the hold, between press and release. Ending the click there would
    // leave the button and control held down, so their releases must still follow.
    sleeper.onSleep = [&](std::chrono::milliseconds) {
        stop.request_stop();
    };
    s.click({1, 2},
            leftMouseButton,
            InputEventType::leftMouseDown,
            InputEventType::leftMouseUp,
            ModifierFlags::control(),
            true,
            stop.get_token());
    EXPECT_EQ(lines(),
              (Lines{"moved 1,2 tagged",
                     "keyDown 59 [ctrl] tagged",
                     "leftDown 1,2 cs1 [ctrl] tagged",
                     "sleep 12",
                     "leftUp 1,2 cs1 [ctrl] tagged",
                     "keyUp 59 tagged"}));

    // A stopped humanised move posts its nine events without pauses.
    poster->clear();
    s.moveMouse(InputEventType::mouseMoved, {50, 50}, stop.get_token());
    EXPECT_EQ(events().size(), 9u);
    // The one pause is the 12 ms hold of the click above: poster->clear() empties the poster's
    // events but not the log.
    EXPECT_EQ(pauses().size(), 1u);
}

// Repeated clicks of the searches and scripts: every click goes out once begun, the gaps pass on
// the caller's sleeper (the run's), and only a script's gaps end on a stop.
TEST_F(InputSynthFixture, ClickTimesPostsEveryClickWithItsGapsOnTheCallersSleeper)
{
    struct Case
    {
        std::int64_t times;
        ClickGaps gaps;
        bool stopped;
        std::size_t clicks;
        Lines gapPauses;
    };

    // Three clicks have two gaps, with none after the last, and counts of 0 or below post nothing.
    // The stop is requested before the call, so endOnStop drops both gaps while the three clicks
    // still go out.
    const Case cases[] = {
        {0, ClickGaps::keptOnStop, false, 0, {}},
        {-2, ClickGaps::endOnStop, false, 0, {}},
        {1, ClickGaps::keptOnStop, false, 1, {}},
        {3, ClickGaps::keptOnStop, false, 3, {"sleep 100", "sleep 100"}},
        {3, ClickGaps::keptOnStop, true, 3, {"sleep 100", "sleep 100"}},
        {3, ClickGaps::endOnStop, false, 3, {"sleep 100", "sleep 100"}},
        {3, ClickGaps::endOnStop, true, 3, {}},
    };
    auto& s = synth();
    for (const Case& c : cases) {
        poster->clear();
        // A log of its own for the gaps keeps out the click holds, which pass on the fixture's
        // sleeper.
        EventLog gapLog;
        RecordingSleeper gapSleeper(gapLog);
        std::stop_source stop;
        if (c.stopped)
            stop.request_stop();
        s.clickTimes({40, 50}, c.times, std::chrono::milliseconds(100), gapSleeper, c.gaps, stop.get_token());
        std::size_t downs = 0;
        std::size_t ups = 0;
        for (const InputEvent& e : events()) {
            if (e.type == InputEventType::leftMouseDown && e.location == Point{40, 50} && e.userData == ownEventTag)
                ++downs;
            ups += e.type == InputEventType::leftMouseUp ? 1 : 0;
        }
        EXPECT_EQ(downs, c.clicks) << c.times << (c.stopped ? " stopped" : "");
        EXPECT_EQ(ups, c.clicks) << c.times << (c.stopped ? " stopped" : "");
        EXPECT_EQ(gapLog.events(), c.gapPauses) << c.times << (c.stopped ? " stopped" : "");
    }
}

TEST_F(InputSynthFixture, ScrollTicksAreUntaggedThreeLineEvents)
{
    struct Case
    {
        ScrollDirection direction;
        const char* line;
    };

    // wheel1 is the vertical amount, positive for up, and wheel2 the horizontal one, positive for
    // left. scrollWheelEvent() is static and returns the event, so no synth is needed.
    for (auto c : {Case{ScrollDirection::down, "scroll -3,0 plain"},
                   Case{ScrollDirection::up, "scroll 3,0 plain"},
                   Case{ScrollDirection::left, "scroll 0,3 plain"},
                   Case{ScrollDirection::right, "scroll 0,-3 plain"}})
        EXPECT_EQ(describe(InputSynth::scrollWheelEvent(c.direction)), c.line);
}

TEST_F(InputSynthFixture, KeyPressesByNameAndByText)
{
    struct Case
    {
        std::string key;
        Lines expected;
    };

    // Key names match in any letter case, and a blank, tab or line break maps to a key code as
    // well. Other text travels with key code 0 in a single key pair, even when it has several
    // characters. Empty text posts nothing.
    const std::vector<Case> cases = {
        {"Enter", {"keyDown 36 plain", "keyUp 36 plain"}},
        {"ESC", {"keyDown 53 plain", "keyUp 53 plain"}},
        {"BackSpace", {"keyDown 51 plain", "keyUp 51 plain"}},
        {" ", {"keyDown 49 plain", "keyUp 49 plain"}},
        {"\t", {"keyDown 48 plain", "keyUp 48 plain"}},
        {"\r", {"keyDown 36 plain", "keyUp 36 plain"}},
        {"\n", {"keyDown 36 plain", "keyUp 36 plain"}},
        {"DELETE", {"keyDown 51 plain", "keyUp 51 plain"}},
        {"up", {"keyDown 126 plain", "keyUp 126 plain"}},
        {"a", {"keyDown 0 \"a\" plain", "keyUp 0 \"a\" plain"}},
        {"é😀", {"keyDown 0 \"é😀\" plain", "keyUp 0 \"é😀\" plain"}},
        {"", {}},
    };
    auto& s = synth();
    for (const auto& c : cases) {
        clearLog();
        s.pressKey({}, c.key, false);
        EXPECT_EQ(lines(), c.expected) << c.key;
    }
    clearLog();
    // The modifiers travel as flags on the key pair and get no key events of their own, unlike in
    // click().
    s.pressKey(ModifierFlags::command() | ModifierFlags::shift(), "s", false);
    EXPECT_EQ(lines(), (Lines{"keyDown 0 \"s\" [cmd+shift] plain", "keyUp 0 \"s\" [cmd+shift] plain"}));
    EXPECT_EQ(InputSynth::keyCode("Escape"), 53);
    EXPECT_EQ(InputSynth::keyCode("home"), std::nullopt);
}

TEST_F(InputSynthFixture, TypedTextWaitsLongerAfterDigitsAndPunctuation)
{
    // r = 0.5: hold 40 + 22, gap base + floor(160 * 0.5^1.8) = base + 45, no long pause.
    auto& s = synth({0.5});
    // Command is passed, yet typed text carries no flags. Each code point gets its own key pair,
    // so the emoji is one step. The digit's gap is 130 + 45 = 175, the others' 90 + 45 = 135, and
    // the last character has one too. A chance draw of 0.5 is not below 0.12, hence no long pause.
    s.pressKey(ModifierFlags::command(), "1a😀", true);
    EXPECT_EQ(lines(),
              (Lines{"keyDown 0 \"1\" combined",
                     "sleep 62",
                     "keyUp 0 \"1\" combined",
                     "sleep 175",
                     "keyDown 0 \"a\" combined",
                     "sleep 62",
                     "keyUp 0 \"a\" combined",
                     "sleep 135",
                     "keyDown 0 \"😀\" combined",
                     "sleep 62",
                     "keyUp 0 \"😀\" combined",
                     "sleep 135"}));
}

TEST_F(InputSynthFixture, TypedTextSometimesPausesLonger)
{
    // Hold r, gap r, then the chance draw (below 0.12) and the length draw.
    auto& s = synth({0.0, 1.0, 0.1, 1.0, 0.5});
    s.typeText(",");
    EXPECT_EQ(lines(),
              (Lines{"keyDown 0 \",\" combined", "sleep 40", "keyUp 0 \",\" combined", "sleep 289", "sleep 550"}));
}

TEST_F(InputSynthFixture, StopWhileTypingFinishesTheKeyPairAndTypesNothingMore)
{
    auto& s = synth({0.5});
    std::stop_source stop;
    // The stop comes during the hold of "a". Its key up still goes out, so the key is not left
    // pressed, but the gap and the other two letters are dropped.
    sleeper.onSleep = [&](std::chrono::milliseconds) {
        stop.request_stop();
    };
    s.typeText("abc", stop.get_token());
    EXPECT_EQ(lines(), (Lines{"keyDown 0 \"a\" combined", "sleep 62", "keyUp 0 \"a\" combined"}));
}

TEST_F(InputSynthFixture, OwnButtonUpIsTaggedAndCached)
{
    auto& s = synth();
    // Right and center appear as buttons 1 and 2, the center one under the otherUp type. The
    // second call replaces the cached point of the first.
    s.postOwnButtonUp(SyntheticPointer::Button::right, {3, 4});
    s.postOwnButtonUp(SyntheticPointer::Button::center, {5, 6});
    EXPECT_EQ(lines(), (Lines{"rightUp 3,4 b1 cs1 tagged", "otherUp 5,6 b2 cs1 tagged"}));
    EXPECT_EQ(s.lastSyntheticMousePoint(), (Point{5, 6}));
    s.forgetLastSyntheticMousePoint();
    EXPECT_EQ(s.lastSyntheticMousePoint(), std::nullopt);
}

TEST(InputSynthTable, ModifierKeyCodesComeInCommandShiftOptionControlOrder)
{
    // The flags are combined in reverse to show that the order comes from the function. Caps lock
    // yields no key code, which is why a click with it posts no key for it.
    EXPECT_EQ(InputSynth::modifierKeyCodes(ModifierFlags::control() | ModifierFlags::option() | ModifierFlags::shift()
                                           | ModifierFlags::command()),
              (std::vector<int>{55, 56, 58, 59}));
    EXPECT_TRUE(InputSynth::modifierKeyCodes(ModifierFlags::capsLock()).empty());
}

}  // namespace
}  // namespace zemblaro::testing
