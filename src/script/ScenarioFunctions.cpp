/*
 * Gives scripts the functions that leave the current scenario or run other parts of it:
 * gotoScenario, exitScenario, runAction and runSubScenario. Each checks its call on the script's
 * side; the two that run actions hand that work to the run's thread through runOnRunThread and
 * turn the outcome into a return value or a thrown marker in afterWork. They work together through
 * state on the AutomationRunner: the pending move, the exit flag, the current scenario, the
 * sub-scenario stack and the flag telling that the run slot was given up. Whatever a function
 * changes there for its own work has to be put back before it answers.
 */
#include "core/Unicode.h"
#include "engine/AutomationRunner.h"
#include "engine/CancellationError.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"
#include "script/ScriptValues.h"
#include "stores/ScenarioStore.h"

#include <algorithm>

namespace zemblaro {

namespace {

constexpr const char* gotoPrefix = "➡️ Script: goto scenario '";
constexpr const char* gotoNotFoundPrefix = "⚠️ Script: gotoScenario — '";
constexpr const char* notFoundSuffix = "' not found";
constexpr const char* exitLine = "⏹ Script: exitScenario — 현재 시나리오를 종료합니다";
constexpr const char* quote = "'";

constexpr const char* runActionEmptyLine = "⚠️ Script: runAction — empty name";
constexpr const char* runActionNoScenarioLine = "⚠️ Script: runAction — current scenario unavailable";
constexpr const char* runActionPrefix = "⚠️ Script: runAction — '";
constexpr const char* runActionNotFoundSuffix = "' not found in scenario";
constexpr const char* runActionSelfSuffix = "' refers to itself; skipped";
constexpr const char* runActionStartPrefix = "▶️ Script: runAction '";
constexpr const char* exclusiveSuffix = " (exclusive)";

constexpr const char* subEmptyLine = "⚠️ Script: runSubScenario — empty name";
constexpr const char* subPrefix = "⚠️ Script: runSubScenario — '";
constexpr const char* subRecursionSuffix = "' is already running (would recurse); skipped";
constexpr const char* subStartPrefix = "▶️ Script: runSubScenario '";
constexpr const char* subExitPrefix = "⏹ Script: runSubScenario '";
constexpr const char* subExitSuffix = "' — exitScenario 로 조기 종료, 호출한 스크립트로 복귀";

// This suffix and the next three begin with the quote that closes the name, because scriptLine
// writes only the opening one.
constexpr const char* waitingSuffix = "' — waiting for the run slot (exclusive)";
constexpr const char* stoppedWaitingSuffix = "' — stopped while waiting for the run slot";
constexpr const char* releasedAgainSuffix = "' done — run slot released again";
constexpr const char* moveLogSuffix
    = "' triggered a scenario move — throwing (catch to post-process; the move proceeds either way)";
constexpr const char* skippedDisabledPrefix = "⏭ Skipped (disabled): ";
constexpr const char* skippedConditionPrefix = "⏭ Skipped (condition true): ";
constexpr const char* failurePrefix = "⚠️ ";
constexpr const char* failureInfix = " failed: ";

// "Script: " + the function + " '" + the name + the suffix, as the lines of both functions read.
std::string scriptLine(const char* function, const std::string& name, const char* suffix)
{
    return std::string("Script: ") + function + " '" + name + suffix;
}

// Looks through all ids before any name, so a scenario whose name happens to equal another one's
// id cannot hide that other one. Both compare exactly, and of several scenarios with one name the
// first in the store's order wins. The result is a copy, so it stays valid after the local list is
// gone.
std::optional<Scenario> resolveScenario(ScenarioStore& store, const std::string& reference)
{
    const std::vector<Scenario> all = store.allScenarios();
    for (const auto& scenario : all) {
        if (scenario.id == reference)
            return scenario;
    }
    for (const auto& scenario : all) {
        if (scenario.name == reference)
            return scenario;
    }
    return std::nullopt;
}

// Takes the slot back for work of a script that gave it up, and gives it up again afterwards.
class SlotForWork
{
public:
    SlotForWork(AutomationRunner& runner, const char* function, std::string name)
        : m_runner(runner)
        , m_function(function)
        , m_name(std::move(name))
    {}

    // False when the run was stopped while waiting; the work then does not run.
    bool acquire(std::stop_token stop)
    {
        // True here means "go ahead", not "slot taken". Nothing is taken back when the slot was
        // never given up, when a stop is already requested, or when the runner has no slot
        // callbacks. m_tookBack then stays false and releaseAgain does nothing.
        if (!m_runner.scriptSlotYielded.load() || m_runner.scriptStopRequested.load() || stop.stop_requested()
            || !m_runner.releaseSlot || !m_runner.reacquireSlot)
            return true;
        m_runner.log(std::string("⏳ ") + scriptLine(m_function, m_name, waitingSuffix));
        // On failure scriptSlotYielded stays true, which still matches the facts: the slot is not
        // held.
        if (!m_runner.reacquireSlot(stop)) {
            m_runner.log(std::string("⏹ ") + scriptLine(m_function, m_name, stoppedWaitingSuffix));
            return false;
        }
        // Lowering the flag tells nested calls that the slot is held. If an action run here starts
        // a script that calls runSubScenario, that inner acquire returns at once instead of
        // waiting for a slot its own run already has.
        m_runner.scriptSlotYielded.store(false);
        m_tookBack = true;
        return true;
    }

    void releaseAgain()
    {
        // Only the object that took the slot gives it up again; a nested one leaves it to the
        // outer one, whose work is still going on.
        if (!m_tookBack)
            return;
        m_runner.scriptSlotYielded.store(true);
        m_runner.log(std::string("⏸ ") + scriptLine(m_function, m_name, releasedAgainSuffix));
        m_runner.releaseSlot();
    }

private:
    AutomationRunner& m_runner;
    // The pointer is kept without a copy, so it must outlive the object; both callers pass string
    // literals.
    const char* m_function;
    std::string m_name;
    bool m_tookBack = false;
};

// What runAction and runSubScenario answer after their work: the exit marker, a move error,
// or whether the work ran without a stop.
js::Completion afterWork(ScriptSession& session,
                         js::Context& context,
                         const char* function,
                         const std::string& name,
                         bool hadMove,
                         bool checkExit)
{
    AutomationRunner& runner = session.runner();
    // The exit is looked at before the move, so it wins when both are set. runAction asks for this
    // check because its action belongs to the same scenario as the calling script, so the exit has
    // to end that script too. runSubScenario does not, as its loop has already used up the flag.
    if (checkExit && runner.scenarioExitRequested.load())
        return js::Completion::throwing(context.string(scriptScenarioExitMarker));
    // Only a move requested during the work throws. With hadMove true the request was there
    // before, so the call answers normally: true when the work ran through, false when a stop was
    // requested.
    if (hadMove || !runner.nextScenarioRequest())
        return js::Completion::returning(context.boolean(!session.stopRequested()));
    runner.log(std::string("➡️ ") + scriptLine(function, name, moveLogSuffix));
    // For runAction on 'Login' the text starts "Zemblaro: runAction('Login') moved to another
    // scenario [" and ends with the marker. The marker must stay in it: by it the script engine
    // tells an uncaught move from a real script error.
    const std::string message = std::string("Zemblaro: ") + function + "('" + name + "') moved to another scenario ["
        + scriptScenarioMoveMarker + "]";
    js::Value error = context.error(message);
    return js::Completion::throwing(error.isEmpty() ? context.string(scriptScenarioMoveMarker) : error);
}

}  // namespace

void addScenarioFunctions(ScriptHostRegistry& registry, const ScriptDataStores& stores)
{
    // The registered functions keep this pointer, so the scenario store must outlive every call
    // made through the registry.
    ScenarioStore* const scenarios = &stores.scenarios;
    registry.add("gotoScenario",
                 [scenarios](ScriptSession& session, js::Context& context, const std::vector<js::Value>& args) {
                     js::Value error;
                     auto reference = textArgument(context, args, 0, &error);
                     if (!reference)
                         return js::Completion::throwing(error);
                     AutomationRunner& runner = session.runner();
                     if (auto scenario = resolveScenario(*scenarios, *reference)) {
                         // The request carries the id that was found, even when the script gave a
                         // name.
                         runner.setNextScenarioRequest(AutomationRunner::NextScenarioRequest{scenario->id, 0});
                         runner.log(gotoPrefix + *reference + quote);
                     } else {
                         runner.log(gotoNotFoundPrefix + *reference + notFoundSuffix);
                     }
                     // Thrown whether or not the scenario was found, so a wrong name also ends the
                     // script unless the script catches the marker.
                     return js::Completion::throwing(context.string(scriptStopMarker));
                 });

    registry.add("exitScenario", [](ScriptSession& session, js::Context& context, const std::vector<js::Value>&) {
        // The flag is set before the throw, so the exit stands even if the script catches the
        // marker and goes on.
        session.runner().scenarioExitRequested.store(true);
        session.runner().log(exitLine);
        return js::Completion::throwing(context.string(scriptScenarioExitMarker));
    });

    registry.add(
        "runAction", [scenarios](ScriptSession& session, js::Context& context, const std::vector<js::Value>& args) {
            if (auto stopped = session.stopCheck(context))
                return *stopped;
            AutomationRunner& runner = session.runner();
            const bool exclusive = argumentAt(args, 1).toBoolean();
            js::Value error;
            auto argument = textArgument(context, args, 0, &error);
            if (!argument)
                return js::Completion::throwing(error);
            const std::string name = unicode::trimmed(*argument);
            // An empty name, an unknown one or a refused call answers false instead of throwing,
            // so a script can test the result and continue.
            const auto no = js::Completion::returning(context.boolean(false));
            if (name.empty()) {
                runner.log(runActionEmptyLine);
                return no;
            }
            // Read afresh at each call. While runSubScenario is at work, currentScenarioId is the
            // sub-scenario's, so a script inside it finds the actions of that scenario.
            const std::optional<Scenario> current
                = runner.currentScenarioId ? scenarios->scenario(*runner.currentScenarioId) : std::nullopt;
            if (!current) {
                runner.log(runActionNoScenarioLine);
                return no;
            }
            // Of several actions with the same name the first in the scenario's order is taken.
            auto found = std::find_if(current->actions.begin(), current->actions.end(), [&](const AutoActionPtr& a) {
                return a->name() == name;
            });
            if (found == current->actions.end()) {
                runner.log(runActionPrefix + name + runActionNotFoundSuffix);
                return no;
            }
            const AutoActionPtr action = *found;
            // runScript and runMatchScript set this id while their script runs. Without the test,
            // a script naming its own action would start itself again and again.
            if (action->id() == runner.currentScriptActionId()) {
                runner.log(runActionPrefix + name + runActionSelfSuffix);
                return no;
            }
            runner.log(runActionStartPrefix + name + quote + (exclusive ? exclusiveSuffix : ""));
            // Must be read before the work starts; afterwards an old request could not be told
            // from a new one.
            const bool hadMove = runner.nextScenarioRequest().has_value();

            // The work uses this function's locals by reference, and afterWork reads what it left
            // behind, so it has to be finished when this call returns.
            session.runOnRunThread([&](std::stop_token stop) {
                SlotForWork slot(runner, "runAction", name);
                if (exclusive && !slot.acquire(stop))
                    return;
                // SlotForWork has no destructor that gives the slot up, so an exception that got
                // past here would skip releaseAgain and leave the slot taken.
                try {
                    runner.executeAction(action, stop);
                } catch (...) {
                    // The step's failure is the action's own; the script goes on.
                }
                // Without the exclusive argument acquire was never called, and this does nothing.
                slot.releaseAgain();
            });
            return afterWork(session, context, "runAction", name, hadMove, true);
        });

    registry.add("runSubScenario",
                 [scenarios](ScriptSession& session, js::Context& context, const std::vector<js::Value>& args) {
                     if (auto stopped = session.stopCheck(context))
                         return *stopped;
                     AutomationRunner& runner = session.runner();
                     js::Value error;
                     auto argument = textArgument(context, args, 0, &error);
                     if (!argument)
                         return js::Completion::throwing(error);
                     const std::string reference = unicode::trimmed(*argument);
                     const auto no = js::Completion::returning(context.boolean(false));
                     if (reference.empty()) {
                         runner.log(subEmptyLine);
                         return no;
                     }
                     const std::optional<Scenario> scenario = resolveScenario(*scenarios, reference);
                     if (!scenario) {
                         runner.log(subPrefix + reference + notFoundSuffix);
                         return no;
                     }
                     std::vector<std::string> stack = runner.scriptSubScenarioStack();
                     // Suppose scenario A runs B and B runs C: the stack is then [B, C], and a
                     // script in C that asks for B is refused. As an id is never pushed while it
                     // is on the stack, the nesting cannot go on without end.
                     if (scenario->id == runner.currentScenarioId
                         || std::find(stack.begin(), stack.end(), scenario->id) != stack.end()) {
                         runner.log(subPrefix + scenario->name + subRecursionSuffix);
                         return no;
                     }
                     const std::string& name = scenario->name;
                     runner.log(subStartPrefix + name + quote);
                     const bool hadMove = runner.nextScenarioRequest().has_value();
                     const auto outerId = runner.currentScenarioId;
                     const auto outerName = runner.currentScenarioName;
                     // From here until the restore below, the runner reports the sub-scenario as
                     // the current one. Every way out of the work must reach that restore, which
                     // is why the work leaves its loop with break.
                     runner.currentScenarioId = scenario->id;
                     runner.currentScenarioName = scenario->name;
                     stack.push_back(scenario->id);
                     runner.setScriptSubScenarioStack(stack);

                     session.runOnRunThread([&](std::stop_token stop) {
                         SlotForWork slot(runner, "runSubScenario", name);
                         // A sub-scenario takes the slot back whenever it was given up; there is
                         // no argument for it as in runAction.
                         if (!slot.acquire(stop))
                             return;
                         for (const AutoActionPtr& action : scenario->actions) {
                             // Looked at before each action, so a stop that came during one keeps
                             // the next from starting.
                             if (runner.scriptStopRequested.load() || stop.stop_requested())
                                 break;
                             const std::string actionName = action->name();
                             // Tested before the skip condition, so the condition of a disabled
                             // action is not evaluated.
                             if (action->currentDisabled()) {
                                 runner.log(skippedDisabledPrefix + actionName);
                                 continue;
                             }
                             if (runner.skipConditionHolds(*action)) {
                                 runner.log(skippedConditionPrefix + actionName);
                                 continue;
                             }
                             try {
                                 // A cancellation ends the loop without being reported as a
                                 // failure. Any other standard exception is logged and kept in
                                 // lastError, and the next action still runs.
                                 runner.executeAction(action, stop);
                             } catch (const CancellationError&) {
                                 break;
                             } catch (const std::exception& e) {
                                 // An action 'Login' that throws "timeout" gives "Login failed:
                                 // timeout"; the log line gets the warning sign in front,
                                 // lastError does not.
                                 const std::string failure = actionName + failureInfix + e.what();
                                 runner.log(failurePrefix + failure);
                                 runner.lastError.push(failure);
                             }
                             // Reads and clears the flag in one step, so the exit ends this
                             // sub-scenario only and the calling script goes on.
                             if (runner.scenarioExitRequested.exchange(false)) {
                                 runner.log(subExitPrefix + name + subExitSuffix);
                                 break;
                             }
                             // The remaining actions are dropped once a move is pending; afterWork
                             // then tells the script.
                             if (runner.nextScenarioRequest())
                                 break;
                         }
                         slot.releaseAgain();
                     });

                     std::vector<std::string> after = runner.scriptSubScenarioStack();
                     // Calling pop_back on an empty vector is undefined, hence the test.
                     if (!after.empty())
                         after.pop_back();
                     runner.setScriptSubScenarioStack(after);
                     // Put back before afterWork answers, so the calling script's next runAction
                     // looks in its own scenario again.
                     runner.currentScenarioId = outerId;
                     runner.currentScenarioName = outerName;
                     return afterWork(session, context, "runSubScenario", name, hadMove, false);
                 });
}

}  // namespace zemblaro
