/*
 * Follows script input functions down to the events they would post. A script runs in the real
 * engine, its calls go through the real input actions and synthesis, and a fake poster turns each
 * event into a line of the harness's log, next to the pauses. The run helper strips the humanised
 * approach moves and returns the remaining lines, which the tests compare in order. Several tests
 * also cover who releases a held mouse button: a later press, the script's end or a stop.
 */
#include "engine/EngineDoubles.h"
#include "engine/InputActions.h"
#include "platform/fake/FakeInputPoster.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"
#include "stores/FlowModeStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zemblaro;
using namespace zemblaro::testing;
using ::testing::ElementsAre;

namespace {

// Wraps source text in a script action, the form in which the engine takes it.
AutoActionPtr scriptAction(const std::string& name, const std::string& source)
{
    ActionFields fields;
    fields.text = source;
    return makeAction(ActionType::plain(ActionType::Kind::script), name, fields);
}

// One posted event as a line: "mouse <type> x,y b<button> c<click state>" (moves and left drags
// without button and click state), "keydown '<text>'", "scroll <vertical>,<horizontal>", each
// followed by " tag" when it carries the program's own-event tag.
std::string describe(const InputEvent& e)
{
    std::string text;
    switch (e.type) {
    case InputEventType::scrollWheel:
        text = "scroll " + std::to_string(e.wheel1) + "," + std::to_string(e.wheel2);
        break;
    case InputEventType::keyDown:
    case InputEventType::keyUp:
        text = (e.type == InputEventType::keyDown ? "keydown " : "keyup ") + std::to_string(e.keyCode);
        if (!e.text.empty())
            text += " '" + e.text + "'";
        break;
    default:
        text = "mouse " + std::to_string(static_cast<int>(e.type)) + " "
            + std::to_string(static_cast<int>(e.location.x)) + "," + std::to_string(static_cast<int>(e.location.y));
        if (e.type != InputEventType::mouseMoved && e.type != InputEventType::leftMouseDragged)
            text += " b" + std::to_string(e.mouseButton) + " c" + std::to_string(e.clickState);
        break;
    }
    // The shift drops the low 16 bits to keep the lines short: Shift shows as flags2 and Command
    // as flags16.
    if (!e.flags.empty())
        text += " flags" + std::to_string(e.flags.rawValue >> 16);
    if (e.userData == ownEventTag)
        text += " tag";
    return text;
}

// Scripts whose input functions run the real input actions on the real synthesis, posting to a
// fake poster. Posted events and pauses land in one log; pauses are recorded, not waited, motion
// is deterministic and every random draw is 0 (a humanised click holds 120 ms).
class InputFunctionEventsTest : public ::testing::Test
{
protected:
    InputFunctionEventsTest()
        : poster(std::make_shared<FakeInputPoster>())
        , synth(std::make_shared<InputSynth>(
              InputSynthServices{poster, h.sleeper, h.preferences, [] { return 0.0; }, {}}))
        , engine(registry, [] { return std::vector<SharedScript>{}; })
    {
        // Must be set before any script runs, or the paths would vary between runs.
        synth->setDeterministicMotion(true);
        poster->setOnPost([this](const InputEvent& e) { h.events.add(describe(e)); });
        // The temporary InputActions object only has to last for the registration; the services it
        // was given are shared pointers and the fixture's own flow mode store.
        InputActions(InputActionServices{synth, poster, nullptr, flowModes}).registerWith(h.dispatcher);
        addInputFunctions(registry);
        addUtilityFunctions(registry);

        // The harness's services are used except for the pointer, which becomes the same synthesis
        // that the actions use. Both then share one view of where the pointer is and post to one
        // log.
        RunnerServices services = h.runnerServices();
        services.pointer = synth;
        h.runner = std::make_unique<AutomationRunner>(h.mouse, h.keyboard, std::move(services));
        // Capturing is keyed by runner, so it can only be switched on once the new runner is in
        // place.
        AppLogger::shared().setCapturing(runner().key(), true);
    }

    // The logger is shared by the process, so capturing is switched off while the runner, and with
    // it the key, still exists.
    ~InputFunctionEventsTest() override { AppLogger::shared().setCapturing(runner().key(), false); }

    AutomationRunner& runner() { return *h.runner; }

    // The events and pauses of one script, without the humanised approach paths (untagged moves
    // and the pause after each), which the synthesis's own tests check, and the listeners' stops.
    std::vector<std::string> run(const std::string& source)
    {
        // Marks where this script's lines begin, since the log keeps growing through the test.
        const auto before = h.events.events().size();
        auto action = scriptAction("S", source);
        engine.runScript(runner(), *action, stop.get_token());
        const auto all = h.events.events();
        std::vector<std::string> out;
        bool afterPathMove = false;
        // Drops an untagged move and at most one pause straight after it. From "mouse 5 30,40",
        // "sleep 8", "mouse 1 50,60 b0 c1 tag", "sleep 120", the first two go and the last two
        // stay, because the press has cleared the flag. Moves made by mouseMove carry the tag and
        // so are kept.
        for (auto it = all.begin() + static_cast<std::ptrdiff_t>(before); it != all.end(); ++it) {
            const bool pathMove = it->starts_with("mouse 5 ") && !it->ends_with(" tag");
            if (pathMove || (afterPathMove && it->starts_with("sleep "))) {
                afterPathMove = pathMove;
                continue;
            }
            afterPathMove = false;
            if (*it != "mouse stop" && *it != "keyboard stop")
                out.push_back(*it);
        }
        return out;
    }

    std::vector<std::string> log() const { return h.log(); }

    // Members are built in this order whatever the constructor's list says: the harness first,
    // since the synthesis uses its sleeper and preferences, then the poster before the synthesis,
    // and the registry before the engine.
    RunnerHarness h;
    FlowModeStore flowModes{h.dir.path() / FlowModeStore::kFileName};
    std::shared_ptr<FakeInputPoster> poster;
    std::shared_ptr<InputSynth> synth;
    ScriptHostRegistry registry;
    ScriptEngine engine;
    std::stop_source stop;
};

TEST_F(InputFunctionEventsTest, ClicksPostTheirPressesWithClickStateOneAndTheirIntervals)
{
    // The 120 ms pauses are holds between press and release; the 100 ms pause is the interval
    // between clicks. Both presses keep click state 1.
    EXPECT_THAT(run("doubleClick(100, 200)"),
                ElementsAre("mouse 1 100,200 b0 c1 tag",
                            "sleep 120",
                            "mouse 2 100,200 b0 c1 tag",
                            "sleep 100",
                            "mouse 1 100,200 b0 c1 tag",
                            "sleep 120",
                            "mouse 2 100,200 b0 c1 tag"));
    // A zero interval leaves out the pause between clicks altogether, but each click keeps its
    // hold.
    EXPECT_THAT(run("click(10, 20, {count: 3, intervalMs: 0})"),
                ElementsAre("mouse 1 10,20 b0 c1 tag",
                            "sleep 120",
                            "mouse 2 10,20 b0 c1 tag",
                            "mouse 1 10,20 b0 c1 tag",
                            "sleep 120",
                            "mouse 2 10,20 b0 c1 tag",
                            "mouse 1 10,20 b0 c1 tag",
                            "sleep 120",
                            "mouse 2 10,20 b0 c1 tag"));
    // A count of 0 still clicks once, and with a single click no interval is used.
    EXPECT_THAT(run("click(10, 20, {count: 0, intervalMs: -5})"),
                ElementsAre("mouse 1 10,20 b0 c1 tag", "sleep 120", "mouse 2 10,20 b0 c1 tag"));
    EXPECT_THAT(run("click(10, 20, {button: 'RIGHT'})"),
                ElementsAre("mouse 3 10,20 b1 c1 tag", "sleep 120", "mouse 4 10,20 b1 c1 tag"));
    // The button option takes precedence over the function's own button, and 'middle' ends up as
    // the left one.
    EXPECT_THAT(run("rightClick(10, 20, {button: 'middle'})"),
                ElementsAre("mouse 1 10,20 b0 c1 tag", "sleep 120", "mouse 2 10,20 b0 c1 tag"));
    // The modifier key goes down before the press and up after the release, and both mouse events
    // carry its flag.
    EXPECT_THAT(run("click(10, 20, {modifiers: ['shift']})"),
                ElementsAre("keydown 56 flags2 tag",
                            "mouse 1 10,20 b0 c1 flags2 tag",
                            "sleep 120",
                            "mouse 2 10,20 b0 c1 flags2 tag",
                            "keyup 56 tag"));
    // With origin (50, 60) and scale 0.5, x is 50 + 100 * 0.5 = 100 and y is 60 + 200 * 0.5 = 160.
    runner().setScriptCoordinates(Point{50, 60}, 0.5, 0.5);
    EXPECT_THAT(run("click(100, 200)"),
                ElementsAre("mouse 1 100,160 b0 c1 tag", "sleep 120", "mouse 2 100,160 b0 c1 tag"));
}

TEST_F(InputFunctionEventsTest, DragsPressHoldAndFollowTheirPoints)
{
    // Every point timed: the replay posts the dragged event at its time after the hold.
    EXPECT_THAT(
        run("drag([[0, 0], [100, 100, 300]])"),
        ElementsAre("mouse 1 0,0 b0 c1 tag", "sleep 30", "sleep 300", "mouse 6 100,100", "mouse 2 100,100 b0 c1 tag"));
    // One point without a time drops every time: the humanised path through the points.
    const auto untimed = run("drag([[0, 0], [50, 50], [100, 100, 300]])");
    // Guards the calls to front and back below, which need at least one line.
    ASSERT_FALSE(untimed.empty());
    EXPECT_EQ(untimed.front(), "mouse 1 0,0 b0 c1 tag");
    EXPECT_EQ(untimed.back(), "mouse 2 100,100 b0 c1 tag");
    EXPECT_EQ(std::count(untimed.begin(), untimed.end(), "sleep 300"), 0);
    // A single point is a press, the 30 ms hold and a release in the same place.
    EXPECT_THAT(run("drag([[0, 0]])"), ElementsAre("mouse 1 0,0 b0 c1 tag", "sleep 30", "mouse 2 0,0 b0 c1 tag"));
    // An empty list, a point with one coordinate and a plain string all post nothing.
    EXPECT_TRUE(run("drag([]); drag([[1]]); drag('no')").empty());
}

TEST_F(InputFunctionEventsTest, ScrollsTickAtThePointerWithTheirGaps)
{
    // An unknown direction scrolls down, and a count of 0 still gives one tick.
    EXPECT_THAT(run("scroll('sideways')"), ElementsAre("scroll -3,0"));
    EXPECT_THAT(run("scroll('up', 0)"), ElementsAre("scroll 3,0"));
    // Left uses the second wheel value. Pauses stand only between ticks, so three ticks have two.
    EXPECT_THAT(run("scroll('Left', 3, {slow: true})"),
                ElementsAre("scroll 0,3", "sleep 300", "scroll 0,3", "sleep 300", "scroll 0,3"));
    // A delay of 50 is raised to 100.
    EXPECT_THAT(run("scroll('down', 2, {delayMs: 50})"), ElementsAre("scroll -3,0", "sleep 100", "scroll -3,0"));
}

TEST_F(InputFunctionEventsTest, RawMouseEventsAreTaggedAndNoButtonOutlivesTheScript)
{
    // While the right button is held, a move is posted as a right drag, type 7, not as a plain
    // move.
    EXPECT_THAT(run("mouseDown(1, 2, {button: 'right'}); mouseMove(3, 4); mouseUp(5, 6)"),
                ElementsAre("mouse 3 1,2 b1 c1 tag", "mouse 7 3,4 b1 c0 tag", "mouse 4 5,6 b1 c1 tag"));
    EXPECT_EQ(synth->lastSyntheticMousePoint(), (Point{5, 6}));
    // With nothing held, mouseMove stays a plain move and mouseUp still posts a left release.
    EXPECT_THAT(run("mouseMove(9, 9); mouseUp(1, 1)"), ElementsAre("mouse 5 9,9 tag", "mouse 2 1,1 b0 c1 tag"));
    EXPECT_THAT(run("mouseDown(1, 1); mouseMove(2, 2)"),
                ElementsAre("mouse 1 1,1 b0 c1 tag", "mouse 6 2,2 tag", "mouse 2 2,2 b0 c1 tag"))
        << "the script's end releases the held button where the last raw event went";

    // A second press first lets the held button go where it went down.
    EXPECT_THAT(
        run("mouseDown(1, 1); mouseDown(5, 5, {button: 'right'}); mouseUp(6, 6)"),
        ElementsAre(
            "mouse 1 1,1 b0 c1 tag", "mouse 2 1,1 b0 c1 tag", "mouse 3 5,5 b1 c1 tag", "mouse 4 6,6 b1 c1 tag"));
    // Pressing the same button again also releases it first, at its old point. The second press is
    // then released by the script's end.
    EXPECT_THAT(
        run("mouseDown(1, 1); mouseDown(3, 3)"),
        ElementsAre(
            "mouse 1 1,1 b0 c1 tag", "mouse 2 1,1 b0 c1 tag", "mouse 1 3,3 b0 c1 tag", "mouse 2 3,3 b0 c1 tag"));
    // Holds after all the scripts above, including those that never called mouseUp.
    EXPECT_EQ(runner().scriptHeldMouseButton(), std::nullopt);
}

TEST_F(InputFunctionEventsTest, AnInnerScriptLeavesTheOuterScriptsButtonToItsEnd)
{
    // The outer script holds the left button at (1, 1) while an action of its scenario runs a
    // script of its own; the outer button goes up at its own point when the outer script ends.
    ScriptHostRegistry& r = registry;
    // Adds a host function that runs a second script on the same runner, so two scripts are in
    // progress at once.
    r.add("inner", [this](ScriptSession& session, js::Context& context, const std::vector<js::Value>&) {
        // The nested run gets the token it is handed here, not the fixture's own. It has to finish
        // before inner() returns, as the expected order shows.
        session.runOnRunThread([this](std::stop_token token) {
            auto action = scriptAction("Inner", "mouseDown(7, 7, {button: 'right'}); mouseMove(8, 8)");
            engine.runScript(runner(), *action, token);
        });
        return js::Completion::returning(context.undefined());
    });
    // The inner script's end releases only its own right button, at (8, 8) where its last raw
    // event went. The left button stays down until the outer script ends and goes up at (1, 1),
    // untouched by the inner moves.
    EXPECT_THAT(run("mouseDown(1, 1); inner(); 'done'"),
                ElementsAre("mouse 1 1,1 b0 c1 tag",
                            "mouse 3 7,7 b1 c1 tag",
                            "mouse 7 8,8 b1 c0 tag",
                            "mouse 4 8,8 b1 c1 tag",
                            "mouse 2 1,1 b0 c1 tag"));
}

TEST_F(InputFunctionEventsTest, KeysPressAndTypedTextStopsBetweenCharactersOnAStop)
{
    // Key events from key() carry no tag, and a named key has no text, so only its code appears.
    EXPECT_THAT(run("key(':return')"), ElementsAre("keydown 36", "keyup 36"));
    EXPECT_THAT(run("key('cmd+a')"), ElementsAre("keydown 0 'a' flags16", "keyup 0 'a' flags16"));

    // The stop comes while the first character's key is down.
    h.sleeper.onSleep = [this](std::chrono::milliseconds) {
        const auto events = h.events.events();
        // The 40 ms pause falls between the first key's press and release, so its keyup isn't
        // logged yet and the stop is made at that moment.
        if (std::find(events.begin(), events.end(), "keyup 0 'a'") == events.end())
            runner().stop();
    };
    const auto typed = run("key('abc'); key('d')");
    // Cleared before the checks, so no later pause can stop the runner again.
    h.sleeper.onSleep = nullptr;
    // Neither the remaining characters nor the separate call for 'd' leaves an event.
    EXPECT_THAT(typed, ElementsAre("keydown 0 'a'", "sleep 40", "keyup 0 'a'"))
        << "the key pair in progress gets its release, nothing more is typed";
    EXPECT_EQ(log().back(), "📜 Script end");
}

TEST_F(InputFunctionEventsTest, AStopReleasesTheHeldButtonOnce)
{
    // The only pause in this script is its own sleep(1000), so the stop arrives while the left
    // button is down.
    h.sleeper.onSleep = [this](std::chrono::milliseconds) {
        runner().stop();
    };
    // The release comes at (4, 4), where the button went down, and the script's later mouseUp at
    // (9, 9) adds no second one.
    EXPECT_THAT(run("mouseDown(4, 4); sleep(1000); mouseUp(9, 9)"),
                ElementsAre("mouse 1 4,4 b0 c1 tag", "sleep 1000", "mouse 2 4,4 b0 c1 tag"));
    h.sleeper.onSleep = nullptr;
    const auto lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("🖱 Script: released held mouse button")), 1);
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "⏹ Script stopped") != lines.end());
}

}  // namespace
