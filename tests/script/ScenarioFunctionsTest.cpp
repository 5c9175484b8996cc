/*
 * Checks how a script steers the scenarios around it: moving to another, leaving the current one,
 * or running an action or a whole sub-scenario in place. The functions look up their targets in
 * the scenario store and report back through a return value, an exception in the script, or a
 * pending move or exit flag on the runner. Runner, log and event list last for a whole test, so
 * the order of calls matters: a move left pending changes what the next runAction does. Actions
 * are also checked for when they hold the run slot.
 */
#include "core/Identifier.h"
#include "script/ScriptFixture.h"
#include "stores/ScenarioStore.h"

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// Two scenarios, "Main" (the running one) and "Sub", of recorded clicks, a jump, script actions
// and a disabled action; the script functions reach them through a store in a temporary folder.
class ScenarioFunctionTest : public ScriptFixture
{
protected:
    ScenarioFunctionTest()
    {
        addScenarioFunctions(
            registry,
            ScriptDataStores{
                dataStores.variables, dataStores.tables, dataStores.side.captures, dataStores.flowModes, scenarios});
        harness.dispatcher.registerHandler(ActionType::plain(ActionType::Kind::click), harness.recorder("click"));
        // Besides recording the jump, the handler sets a pending move to Sub, so running a Jump
        // action leaves the runner with a move to make.
        harness.dispatcher.registerHandler(
            ActionType::plain(ActionType::Kind::nextScenario), harness.recorder("jump", [this](const ActionContext& c) {
                c.runner.setNextScenarioRequest(AutomationRunner::NextScenarioRequest{subId, 0});
            }));

        // Key actions fail here, which gives the Mover scenario a step that throws.
        harness.dispatcher.registerHandler(ActionType::plain(ActionType::Kind::key),
                                           [](const ActionContext&) -> void { throw std::runtime_error("boom"); });

        // Two ways for an action to be passed over: a fixed flag, and an expression that comes out
        // true. Each has its own log line.
        ActionFields disabled;
        disabled.disabled = true;
        ActionFields skipped;
        skipped.disableExpr = "1 + 1 == 2";
        // Kept in a member because runMain rewrites and runs it. The same pointer stands in Main's
        // list, which makes the case of an action that refers to itself possible.
        mainScript = scriptAction("", 1, "Main script");
        // Sub calls itself from its own script to try the recursion check, then exits before its
        // last click. Mover has a skipped step, a failing step and a jump, followed by a click
        // that must not run.
        scenarios.setTree({
            Scenario{mainId,
                     "Main",
                     {mainScript,
                      makeAction(ActionType::plain(ActionType::Kind::click), "Click"),
                      makeAction(ActionType::plain(ActionType::Kind::nextScenario), "Jump"),
                      scriptAction("exitScenario(); log('not reached')", 1, "Exiter")}},
            Scenario{subId,
                     "Sub",
                     {makeAction(ActionType::plain(ActionType::Kind::click), "Sub click"),
                      makeAction(ActionType::plain(ActionType::Kind::click), "Off", disabled),
                      scriptAction("log('sub ' + runSubScenario('Sub'))", 1, "Sub script"),
                      scriptAction("exitScenario()", 1, "Sub exit"),
                      makeAction(ActionType::plain(ActionType::Kind::click), "After exit")}},
            Scenario{moverId,
                     "Mover",
                     {makeAction(ActionType::plain(ActionType::Kind::click), "Skipped", skipped),
                      makeAction(ActionType::plain(ActionType::Kind::key), "Broken"),
                      makeAction(ActionType::plain(ActionType::Kind::nextScenario), "Jump"),
                      makeAction(ActionType::plain(ActionType::Kind::click), "After jump")}},
        });
        // runMain calls the engine directly and not through a scenario run, so the current
        // scenario is set by hand. Without a known one, runAction refuses to look for actions.
        runner().currentScenarioId = mainId;
        runner().currentScenarioName = std::string("Main");
    }

    // Runs `source` as the running scenario's own script action.
    std::optional<std::string> runMain(const std::string& source, std::int64_t count = 1)
    {
        // On this script action a count of 2 does not repeat the script: it runs once and gives up
        // the run slot meanwhile, as the slot tests below show.
        mainScript->text.push(source);
        mainScript->count.push(count);
        engine.runScript(runner(), *mainScript, stop.get_token());
        // There is no output when the script was ended early, for example by gotoScenario or
        // exitScenario.
        return runner().lastScriptOutput();
    }

    // Keeps only clicks, jumps and the editor's slot events, in order, so that tests can compare
    // whole lists without other kinds of event getting in.
    std::vector<std::string> recorded() const
    {
        std::vector<std::string> out;
        for (const auto& e : harness.events.events())
            if (e.rfind("click ", 0) == 0 || e.rfind("jump ", 0) == 0 || e.rfind("editor ", 0) == 0)
                out.push_back(e);
        return out;
    }

    // Declared before the store because the store's path is built from it; it is also destroyed
    // after the store, as members go in reverse order.
    TempDir dir;
    ScenarioStore scenarios{dir.path() / "scenarios.json"};
    const std::string mainId = newIdentifier();
    const std::string subId = newIdentifier();
    const std::string moverId = newIdentifier();
    AutoActionPtr mainScript;
};

TEST_F(ScenarioFunctionTest, GotoScenarioSetsTheMoveAndEndsTheScriptSilently)
{
    // The script ends inside gotoScenario, so it has no last value. The call only leaves a request
    // on the runner; nothing of Sub is run here.
    EXPECT_EQ(runMain("gotoScenario('Sub'); log('not reached')"), std::nullopt);
    EXPECT_EQ(runner().nextScenarioRequest(), (AutomationRunner::NextScenarioRequest{subId, 0}));
    EXPECT_EQ(log(),
              (std::vector<std::string>{"📜 Script start", "➡️ Script: goto scenario 'Sub'", "📜 Script end"}));

    // Cleared so that the failed lookup below can't be mistaken for the earlier, successful one.
    runner().setNextScenarioRequest(std::nullopt);
    std::string lower = subId;
    // The lambda takes an unsigned char because tolower is undefined for negative values other
    // than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    runMain("gotoScenario('" + lower + "')");
    EXPECT_EQ(runner().nextScenarioRequest(), std::nullopt) << "identifiers compare in their upper-case form";
    EXPECT_EQ(log()[log().size() - 2], "⚠️ Script: gotoScenario — '" + lower + "' not found");

    // The target may be given by identifier as well as by name.
    runMain("gotoScenario('" + subId + "')");
    EXPECT_EQ(runner().nextScenarioRequest(), (AutomationRunner::NextScenarioRequest{subId, 0}));
}

TEST_F(ScenarioFunctionTest, ExitScenarioEndsTheRunAfterTheScriptAction)
{
    auto exiting = scriptAction("exitScenario(); log('not reached')");
    auto later = makeAction(ActionType::plain(ActionType::Kind::click), "Later");
    // Goes through the runner and not just the engine, because it is the runner that must see the
    // exit and drop the later action. Two log lines follow, one from the script function and one
    // from the run that skips the rest.
    runner().run({exiting, later}, stop.get_token());
    const auto lines = log();
    EXPECT_TRUE(contains(lines, "⏹ Script: exitScenario — 현재 시나리오를 종료합니다"));
    EXPECT_TRUE(contains(lines, "⏹ exitScenario — 남은 액션을 건너뛰고 시나리오를 종료합니다"));
    EXPECT_FALSE(contains(lines, "📜 not reached"));
    // An exit ends the script early, but it must not be reported as a script error.
    EXPECT_FALSE(anyStartsWith(lines, "⚠️ Script error"));
    EXPECT_TRUE(recorded().empty()) << "the remaining actions are not considered";
}

TEST_F(ScenarioFunctionTest, RunActionRefusals)
{
    // A name of blanks counts as empty, and an action may not run itself. Each refusal returns
    // false and logs one line, and the script then ends normally.
    const std::pair<const char*, const char*> cases[] = {
        {"runAction('  ')", "⚠️ Script: runAction — empty name"},
        {"runAction('Nothing')", "⚠️ Script: runAction — 'Nothing' not found in scenario"},
        {"runAction('Main script')", "⚠️ Script: runAction — 'Main script' refers to itself; skipped"},
    };
    for (const auto& [source, line] : cases) {
        EXPECT_EQ(runMain(source), "false") << source;
        EXPECT_EQ(log()[log().size() - 2], line) << source;
    }
    // This identifier belongs to no scenario in the store, so even 'Click', which exists in Main,
    // can't be found. It comes last because it leaves the runner without a usable scenario.
    runner().currentScenarioId = newIdentifier();
    EXPECT_EQ(runMain("runAction('Click')"), "false");
    EXPECT_EQ(log()[log().size() - 2], "⚠️ Script: runAction — current scenario unavailable");
    EXPECT_TRUE(recorded().empty());
}

TEST_F(ScenarioFunctionTest, RunActionRunsTheStepAndReportsMovesAndExits)
{
    // Blanks round the name are trimmed before the lookup and in the log line.
    EXPECT_EQ(runMain("runAction(' Click ')"), "true");
    EXPECT_EQ(recorded(), std::vector<std::string>{"click Click"});
    EXPECT_TRUE(contains(log(), "▶️ Script: runAction 'Click'"));
    EXPECT_TRUE(contains(log(), "→ Click")) << "the ordinary step";

    // The move reaches the script as an exception. Catching it lets the script finish with its own
    // result, but does not cancel the request.
    EXPECT_EQ(runMain("var r; try { runAction('Jump'); } catch (e) { log(String(e)); } 'after'"), "after");
    EXPECT_EQ(runner().nextScenarioRequest(), (AutomationRunner::NextScenarioRequest{subId, 0}));
    EXPECT_TRUE(
        contains(log(),
                 "➡️ Script: runAction 'Jump' triggered a scenario move — throwing (catch to post-process; the "
                 "move proceeds either way)"));
    EXPECT_TRUE(
        contains(log(), "📜 Error: Zemblaro: runAction('Jump') moved to another scenario [__ZEMBLARO_SCENARIO_MOVE__]"));

    // With a move already pending, another one is no news.
    EXPECT_EQ(runMain("runAction('Jump')"), "true");

    // Removes the pending move before the exit case, so that only the exit can end the next
    // script.
    runner().setNextScenarioRequest(std::nullopt);
    // Exiter belongs to the same scenario as the caller, so its exit ends the outer script too,
    // silently and without output. The flag stays set for the runner, unlike an exit inside a
    // sub-scenario, which is used up there.
    EXPECT_EQ(runMain("runAction('Exiter'); log('outer goes on')"), std::nullopt);
    EXPECT_FALSE(contains(log(), "📜 outer goes on"));
    EXPECT_FALSE(anyStartsWith(log(), "⚠️ Script error"));
    EXPECT_TRUE(runner().scenarioExitRequested.load());
}

TEST_F(ScenarioFunctionTest, AnExclusiveActionTakesTheGivenUpSlotForItsRun)
{
    // The editor double writes each release and reacquire into the same event list as the clicks,
    // which makes their order visible.
    auto editor = std::make_shared<EditorDouble>(harness.events);
    editor->installOn(runner());
    // The script gives up the slot as it starts. The exclusive call takes it back for its click
    // and releases it again, the plain call clicks without it, and the script's end takes it back
    // for good. That gives three pairs of events in the list below.
    runMain("runAction('Click', true); runAction('Click')", 2);
    EXPECT_EQ(
        recorded(),
        (std::vector<std::string>{
            "editor release", "editor reacquire", "click Click", "editor release", "click Click", "editor reacquire"}));
    EXPECT_TRUE(contains(log(), "▶️ Script: runAction 'Click' (exclusive)"));
    EXPECT_TRUE(contains(log(), "⏳ Script: runAction 'Click' — waiting for the run slot (exclusive)"));
    EXPECT_TRUE(contains(log(), "⏸ Script: runAction 'Click' done — run slot released again"));
}

TEST_F(ScenarioFunctionTest, SubScenariosRunInPlaceAndComeBack)
{
    // Sub is found after trimming, runs and gives true even though it exits early. Main is refused
    // because it is the scenario already running.
    EXPECT_EQ(runMain("runSubScenario(' Sub ') + '/' + runSubScenario('Main')"), "true/false");
    // One click only: 'Off' is disabled, and the exit comes before 'After exit'.
    EXPECT_EQ(recorded(), std::vector<std::string>{"click Sub click"});
    const auto lines = log();
    EXPECT_TRUE(contains(lines, "▶️ Script: runSubScenario 'Sub'"));
    EXPECT_TRUE(contains(lines, "⏭ Skipped (disabled): Off"));
    EXPECT_TRUE(contains(lines, "📜 sub false")) << "the sub-scenario is the current one inside it";
    EXPECT_TRUE(contains(lines, "⚠️ Script: runSubScenario — 'Sub' is already running (would recurse); skipped"));
    EXPECT_TRUE(
        contains(lines, "⚠️ Script: runSubScenario — 'Main' is already running (would recurse); skipped"));
    EXPECT_TRUE(contains(
        lines,
        "⏹ Script: runSubScenario 'Sub' — exitScenario 로 조기 종료, 호출한 스크립트로 복귀"));
    EXPECT_FALSE(contains(lines, "→ After exit"));
    EXPECT_FALSE(runner().scenarioExitRequested.load()) << "the sub-scenario's exit is consumed";
    // Identifier, name and stack must be as they were before the call. runAction looks in the
    // current scenario, so a leftover Sub would send later calls to the wrong list of actions.
    EXPECT_EQ(runner().currentScenarioId, mainId);
    EXPECT_EQ(runner().currentScenarioName, "Main");
    EXPECT_TRUE(runner().scriptSubScenarioStack().empty());

    EXPECT_EQ(runMain("runSubScenario('Nowhere')"), "false");
    EXPECT_EQ(log()[log().size() - 2], "⚠️ Script: runSubScenario — 'Nowhere' not found");
    EXPECT_EQ(runMain("runSubScenario('')"), "false");
    EXPECT_EQ(log()[log().size() - 2], "⚠️ Script: runSubScenario — empty name");
}

TEST_F(ScenarioFunctionTest, AStopWhileASubScenarioWaitsForTheSlotRunsNothing)
{
    auto editor = std::make_shared<EditorDouble>(harness.events);
    editor->installOn(runner());
    // Set after installOn so that it replaces the double's own hook. Returning false tells the
    // caller that the slot was not gained.
    runner().reacquireSlot = [this](std::stop_token) {
        // The run is stopped while the request waits in the queue.
        runner().scriptStopRequested.store(true);
        return false;
    };
    runMain("log('result ' + runSubScenario('Sub'))", 2);
    const auto lines = log();
    EXPECT_TRUE(contains(lines, "⏳ Script: runSubScenario 'Sub' — waiting for the run slot (exclusive)"));
    EXPECT_TRUE(contains(lines, "⏹ Script: runSubScenario 'Sub' — stopped while waiting for the run slot"));
    EXPECT_TRUE(contains(lines, "📜 result false"));
    // The release at the script's start is all there is: the replaced hook records nothing, and
    // Sub's click never ran.
    EXPECT_EQ(recorded(), std::vector<std::string>{"editor release"});
}

TEST_F(ScenarioFunctionTest, ExactLinesOfActionsAndSubScenariosRunInPlace)
{
    EXPECT_EQ(runMain("runAction('Click')"), "true");
    EXPECT_EQ(
        log(),
        (std::vector<std::string>{"📜 Script start", "▶️ Script: runAction 'Click'", "→ Click", "📜 Script end"}));
    EXPECT_EQ(runner().nextScenarioRequest(), std::nullopt);

    // A skipped and a failing action, then a move: the loop stops there, the caller sees the
    // move error, and the move stays set.
    const auto before = log().size();
    // The failing step does not end Mover's loop, but the jump does. The script catches the error
    // and goes on, so its output is 'caught'.
    EXPECT_EQ(runMain("try { runSubScenario('Mover'); } catch (e) { log(e.message); } 'caught'"), "caught");
    const auto lines = log();
    // The log still holds the first script's lines, so only the part added since then is compared.
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
        (std::vector<std::string>{
            "📜 Script start",
            "▶️ Script: runSubScenario 'Mover'",
            "⏭ Skipped (condition true): Skipped",
            "→ Broken",
            "⚠️ Broken failed: boom",
            "→ Jump",
            "➡️ Script: runSubScenario 'Mover' triggered a scenario move — throwing (catch to post-process; "
            "the move proceeds either way)",
            "📜 Zemblaro: runSubScenario('Mover') moved to another scenario [__ZEMBLARO_SCENARIO_MOVE__]",
            "📜 Script end",
        }));
    // The message of the failed step is still there after the later jump and the end of the
    // script.
    EXPECT_EQ(runner().lastError.value(), std::optional<std::optional<std::string>>("Broken failed: boom"));
    EXPECT_EQ(runner().nextScenarioRequest(), (AutomationRunner::NextScenarioRequest{subId, 0}));
    // The click comes from the first script. Mover adds only its jump, since its first click is
    // skipped and its last is not reached.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"click Click", "jump Jump"}));
    EXPECT_EQ(runner().currentScenarioId, mainId);
}

TEST_F(ScenarioFunctionTest, AnUncaughtMoveOfASubScenarioEndsTheCallersScenarioToo)
{
    auto later = makeAction(ActionType::plain(ActionType::Kind::click), "Later");
    // Nothing catches the move error here, so it ends the calling script without an error line.
    // The runner then finds the pending move and leaves out the later action.
    runner().run({scriptAction("runSubScenario('Mover'); log('not reached')"), later}, stop.get_token());
    EXPECT_FALSE(contains(log(), "📜 not reached"));
    EXPECT_FALSE(anyStartsWith(log(), "⚠️ Script error"));
    EXPECT_EQ(runner().nextScenarioRequest(), (AutomationRunner::NextScenarioRequest{subId, 0}));
    EXPECT_EQ(recorded(), std::vector<std::string>{"jump Jump"}) << "neither the sub-scenario nor the run goes on";
}

TEST_F(ScenarioFunctionTest, AGotoToNoScenarioEndsOnlyTheScript)
{
    auto later = makeAction(ActionType::plain(ActionType::Kind::click), "Later");
    // gotoScenario ends the script even when it finds no target. With no request and no exit set,
    // the runner has no reason to stop and takes the next action.
    runner().run({scriptAction("gotoScenario('Nowhere'); log('not reached')"), later}, stop.get_token());
    const auto lines = log();
    EXPECT_TRUE(contains(lines, "⚠️ Script: gotoScenario — 'Nowhere' not found"));
    EXPECT_FALSE(contains(lines, "📜 not reached"));
    EXPECT_FALSE(anyStartsWith(lines, "⚠️ Script error"));
    EXPECT_EQ(runner().nextScenarioRequest(), std::nullopt);
    EXPECT_EQ(recorded(), std::vector<std::string>{"click Later"}) << "the run goes on with the next action";
}

TEST_F(ScenarioFunctionTest, AStopWhileAnExclusiveActionWaitsForTheSlotRunsNothing)
{
    auto editor = std::make_shared<EditorDouble>(harness.events);
    editor->installOn(runner());
    // Brings in the stop exactly while the exclusive action waits, without needing a second
    // thread.
    runner().reacquireSlot = [this](std::stop_token) {
        runner().scriptStopRequested.store(true);
        return false;
    };
    // The refused call returns false and the script still logs that result before it is stopped.
    // Two lines tell of a stop while waiting: one for the action, and one for the script itself as
    // it tries to get the slot back at its end.
    runMain("log('result ' + runAction('Click', true))", 2);
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  "⏸ Script — run slot released; other scenarios may trigger while it runs",
                  "📜 Script start",
                  "▶️ Script: runAction 'Click' (exclusive)",
                  "⏳ Script: runAction 'Click' — waiting for the run slot (exclusive)",
                  "⏹ Script: runAction 'Click' — stopped while waiting for the run slot",
                  "📜 result false",
                  "⏹ Script stopped",
                  "⏹ Script — stopped while waiting for the run slot",
                  "📜 Script end",
              }));
    // Neither attempt to regain the slot leaves an event, as the replaced hook doesn't record, and
    // the click never happened.
    EXPECT_EQ(recorded(), std::vector<std::string>{"editor release"});
}

}  // namespace
