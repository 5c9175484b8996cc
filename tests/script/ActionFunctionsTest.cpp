/*
 * Checks the script functions that hand a one-off action to the dispatcher: puzzle, aiGen,
 * openBrowser and windowFrame. The fixture registers recording handlers, so a script call becomes
 * an AutoAction, the dispatcher passes it to a handler, and the handler writes one line to the
 * harness's event log. The tests compare those lines, and for some calls the script's own result,
 * with what the arguments should give. The last two tests register handlers of their own, to
 * inspect the actions themselves and to stop the run from inside a handler.
 */
#include "core/AIPayload.h"
#include "script/ScriptFixture.h"
#include "script/ScriptValues.h"

#include <set>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// Records each transient action a handler receives: kind, centre, scan area and text.
class ActionFunctionTest : public ScriptFixture
{
protected:
    // The base fixture is complete when this body runs, so its registry and harness can be filled
    // here, before a test runs its first script.
    ActionFunctionTest()
    {
        addActionFunctions(registry);
        auto record = [this](std::string word) {
            // Each handler owns a copy of its word but reaches the log through the fixture
            // pointer, so it must not run once the fixture is gone.
            return [this, word](const ActionContext& c) {
                const AutoAction& a = *c.action;
                const Point p = a.currentPoint();
                const auto [w, h] = a.scanAreaSize();
                harness.events.add(word + " " + scriptNumberLiteral(p.x) + "," + scriptNumberLiteral(p.y) + " "
                                   + std::to_string(static_cast<int>(w)) + "x" + std::to_string(static_cast<int>(h))
                                   + " [" + a.currentText() + "]" + (c.argument.empty() ? "" : " arg=" + c.argument));
            };
        };
        harness.dispatcher.registerPuzzleHandler(record("puzzle"));
        harness.dispatcher.registerAIHandler(record("ai"));
        harness.dispatcher.registerHandler(ActionType::openBrowser(""), record("browser"));
        harness.dispatcher.registerHandler(ActionType::plain(ActionType::Kind::windowFrame), record("frame"));
    }

    // Returns only the lines this one script added, so several scripts in a test can share one
    // growing log.
    std::vector<std::string> runAndRecord(const std::string& source, std::optional<std::string>* result = nullptr)
    {
        // Has to be read before the run: with 2 lines logged earlier and 1 added, the result
        // starts at index 2 and holds 1 line.
        const auto before = harness.events.events().size();
        auto output = runScript(source);
        if (result)
            *result = output;
        const auto all = harness.events.events();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
};

TEST_F(ActionFunctionTest, PuzzlesOnAnArea)
{
    std::optional<std::string> result;
    // The centre keeps its fraction, 10 + 300.7 / 2 = 160.35 and 20 + 200.2 / 2 = 120.1, while the
    // size is cut to 300x200.
    EXPECT_EQ(runAndRecord("puzzle({x: 10, y: 20, w: 300.7, h: 200.2})", &result),
              std::vector<std::string>{"puzzle 160.35,120.1 300x200 []"});
    EXPECT_EQ(result, "true");
    // A numeric threshold becomes a directive in the action's text; a timeout of 30 leaves none.
    EXPECT_EQ(runAndRecord("puzzle({x: 0, y: 0, w: 10, h: 10}, {threshold: 0.9, timeout: 30})"),
              std::vector<std::string>{"puzzle 5.0,5.0 10x10 [@threshold=0.9]"});
    // The string '0.9' is not taken as a threshold, while a timeout of 12 does get its directive.
    EXPECT_EQ(runAndRecord("puzzle({x: 0, y: 0, w: 10, h: 10}, {threshold: '0.9', timeout: 12})"),
              std::vector<std::string>{"puzzle 5.0,5.0 10x10 [@timeout=12]"});
    // A zero width means no area: nothing is dispatched and the script gets false.
    EXPECT_TRUE(runAndRecord("puzzle({x: 0, y: 0, w: 0, h: 10})", &result).empty());
    EXPECT_EQ(result, "false");
    EXPECT_TRUE(runAndRecord("puzzle({x: 0, y: 0, w: 1e300, h: 10})").empty()) << "no whole-number size";
}

TEST_F(ActionFunctionTest, BrowsersAndWindowFrames)
{
    // An unusable area has two outcomes: openBrowser drops it and still opens the address, while
    // windowFrame dispatches nothing. Fractions are cut, so x 10.9 becomes 10.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"openBrowser('https://example.com', {x: 0, y: 25, w: 800, h: 600})",
         {"browser 0.0,0.0 1x1 [https://example.com|0,25,800,600] arg=https://example.com"}},
        {"openBrowser('https://example.com', {x: 0, y: 25, w: 0, h: 600})",
         {"browser 0.0,0.0 1x1 [https://example.com] arg=https://example.com"}},
        {"openBrowser('https://example.com')", {"browser 0.0,0.0 1x1 [https://example.com] arg=https://example.com"}},
        {"windowFrame({x: 10.9, y: 10, w: 400, h: 300})", {"frame 0.0,0.0 1x1 [10,10,400,300]"}},
        {"windowFrame({x: 10, y: 10, w: 400, h: -1})", {}},
    };
    for (const auto& [source, events] : cases)
        EXPECT_EQ(runAndRecord(source), events) << source;

    // With origin (100, 50) and scale 2, x is 100 + 10 * 2 = 120, y is 50 + 10 * 2 = 70, and the
    // size doubles to 800x600.
    runner().setScriptCoordinates(Point{100, 50}, 2, 2);
    EXPECT_EQ(runAndRecord("windowFrame({x: 10, y: 10, w: 400, h: 300})"),
              std::vector<std::string>{"frame 0.0,0.0 1x1 [120,70,800,600]"})
        << "frames follow the script coordinates";
}

TEST_F(ActionFunctionTest, AIGenerationOnAnArea)
{
    std::optional<std::string> result;
    const auto events = runAndRecord("aiGen({x: 0, y: 0, w: 100, h: 50}, 'press OK')", &result);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("ai 50.0,25.0 100x50 [", 0), 0u) << events[0];
    EXPECT_EQ(result, "true");

    // The expected text is built with the same setters that define its format, so the test doesn't
    // depend on how the instruction is encoded.
    AutoAction probe("", ActionType::plain(ActionType::Kind::ai), "");
    setAIUseCapture(probe, true);
    setAIInstruction(probe, "press OK");
    EXPECT_EQ(events[0], "ai 50.0,25.0 100x50 [" + probe.currentText() + "]");

    EXPECT_TRUE(runAndRecord("aiGen('no area', 'x')", &result).empty());
    EXPECT_EQ(result, "false");
}

TEST_F(ActionFunctionTest, TransientActionsCarryTheCreationDefaultsAndAreNeverStored)
{
    std::vector<AutoActionPtr> seen;
    // Holding the pointers lets the actions be examined after the script has ended.
    auto keep = [&](const ActionContext& c) {
        seen.push_back(c.action);
    };
    harness.dispatcher.registerPuzzleHandler(keep);
    harness.dispatcher.registerAIHandler(keep);
    harness.dispatcher.registerHandler(ActionType::openBrowser(""), keep);
    harness.dispatcher.registerHandler(ActionType::plain(ActionType::Kind::windowFrame), keep);
    runScript("puzzle({x: 0, y: 0, w: 10, h: 10}); aiGen({x: 0, y: 0, w: 10, h: 10}, 'i');"
              "openBrowser('https://example.com'); windowFrame({x: 1, y: 2, w: 3, h: 4})");
    ASSERT_EQ(seen.size(), 4u);
    std::set<std::string> ids;
    for (const auto& a : seen) {
        ids.insert(a->id());
        EXPECT_TRUE(a->group().empty());
        EXPECT_TRUE(a->name().empty());
        EXPECT_FALSE(a->runsDisablePopup());
        EXPECT_EQ(a->currentDelay(), 0);
        EXPECT_EQ(a->currentClicks(), 1);
        EXPECT_EQ(a->currentClickIntervalMs(), 100);
        EXPECT_EQ(a->currentDragHoldMs(), 30);
        EXPECT_FALSE(a->currentFastMode());
        EXPECT_FALSE(a->currentDisabled());
        EXPECT_TRUE(a->currentDisableExpr().empty());
        EXPECT_FALSE(a->currentDelayUnitIsMinutes());
    }
    EXPECT_EQ(ids.size(), 4u) << "each call makes a new action";
    // The script's calls run in order, so index 2 is the openBrowser action.
    EXPECT_EQ(seen[2]->currentCount(), 1);
    EXPECT_EQ(seen[2]->currentPoint(), (Point{0, 0}));
    EXPECT_FALSE(anyStartsWith(log(), "→ ")) << "no step: no line, delay or jitter";
}

TEST_F(ActionFunctionTest, AStopDuringTheHandlerMakesTheResultFalse)
{
    harness.dispatcher.registerPuzzleHandler([this](const ActionContext&) { runner().stop(); });
    // The script still reaches its log call after the stop, which is how the false result becomes
    // visible, but the run as a whole yields no value.
    EXPECT_EQ(runScript("var r = puzzle({x: 0, y: 0, w: 10, h: 10}); log('puzzle ' + r); r"), std::nullopt);
    EXPECT_TRUE(contains(log(), "📜 puzzle false"));
    EXPECT_TRUE(contains(log(), "⏹ Script stopped"));
}

}  // namespace
