/*
 * Runs JavaScript sources on behalf of a runner and leaves the runner's script state as the
 * surrounding script needs it. The entry points save that state, set it up for the new script,
 * evaluate, and restore it, because scripts can nest: a script may run an action that has a script
 * of its own. On the way down, buildScriptSource puts imported scripts in front,
 * evaluateScriptOnThread supplies the thread, and runScriptInContext creates the context, installs
 * the host functions and turns the outcome into a text, a log line or nothing. Failures inside a
 * script do not come up as exceptions, so the restoring steps after an evaluation are reached.
 */
#include "script/ScriptEngine.h"

#include "core/ScriptImports.h"
#include "core/Unicode.h"
#include "engine/AutomationRunner.h"
#include "engine/CancellationError.h"
#include "script/JavaScript.h"
#include "script/ScriptHost.h"
#include "script/ScriptThread.h"
#include "script/ScriptValues.h"

#include <map>
#include <set>

namespace zemblaro {

namespace {

constexpr const char* emptySourceLine = "⚠️ Script — empty source";
constexpr const char* skippedForStopLine = "⏹ Script — skipped (stop requested)";
constexpr const char* slotReleasedLine = "⏸ Script — run slot released; other scenarios may trigger while it runs";
constexpr const char* scriptStartLine = "📜 Script start";
constexpr const char* scriptEndLine = "📜 Script end";
constexpr const char* stoppedWaitingForSlotLine = "⏹ Script — stopped while waiting for the run slot";
constexpr const char* aiEmptySourceLine = "⚠️ AI script — empty source";
constexpr const char* aiStartLine = "📜 AI script start";
constexpr const char* aiEndLine = "📜 AI script end";
constexpr const char* matchEmptySourceLine = "⚠️ Match script — empty source";
constexpr const char* matchStartLine = "📜 Match script start";
constexpr const char* matchEndLine = "📜 Match script end";
constexpr const char* warningPrefix = "⚠️ ";
constexpr const char* importCycleText = "Import cycle — skipped";
constexpr const char* sharedScriptNotFoundText = "Shared script not found";
constexpr const char* importChainSeparator = " → ";
constexpr const char* scriptStoppedLine = "⏹ Script stopped";
constexpr const char* scriptErrorPrefix = "⚠️ Script error: ";
constexpr const char* unknownErrorText = "unknown error";
constexpr const char* threadFailureText = "the script thread could not be started";

// A script action lets other scenarios trigger while it runs when its count is 2.
constexpr std::int64_t scriptYieldsCount = 2;

bool isBlank(const std::string& text)
{
    return unicode::trimmed(text).empty();
}

// One walk over the imports of a source, sharing what was visited.
class ImportWalk
{
public:
    ImportWalk(AutomationRunner& runner, const std::map<std::string, std::string>& sources)
        : m_runner(runner)
        , m_sources(sources)
    {}

    // Walks depth first and adds a script only after everything it imports. If the source imports
    // A and B, and A imports B, the output is B, A: B is finished while A is being walked, and the
    // second request for it returns at once.
    void collect(const std::string& name)
    {
        if (m_visited.contains(name))
            return;
        // A name still being walked has been reached through its own imports. With A importing B
        // and B importing A, the line ends in "A → B → A". Only that inner import is dropped; both
        // scripts still reach the output, B first.
        if (std::find(m_inProgress.begin(), m_inProgress.end(), name) != m_inProgress.end()) {
            std::string chain;
            for (const auto& entry : m_inProgress)
                chain += entry + importChainSeparator;
            m_runner.log(std::string(warningPrefix) + importCycleText + ": " + chain + name);
            return;
        }
        auto it = m_sources.find(name);
        if (it == m_sources.end()) {
            // Not marked visited: every further import of it logs again.
            m_runner.log(std::string(warningPrefix) + sharedScriptNotFoundText + ": " + name);
            return;
        }
        m_inProgress.push_back(name);
        for (const auto& inner : ScriptImports::scriptImports(it->second))
            collect(inner);
        // A name leaves the list of open ones only when its imports are done, and is then marked
        // visited. Marking it earlier would make a cycle look like a harmless repeat, with no line
        // in the log.
        m_inProgress.pop_back();
        m_visited.insert(name);
        m_output.push_back(&it->second);
    }

    const std::vector<const std::string*>& output() const { return m_output; }

private:
    AutomationRunner& m_runner;
    const std::map<std::string, std::string>& m_sources;
    std::set<std::string> m_visited;
    // Kept in order of descent, because the cycle message prints it as the chain.
    std::vector<std::string> m_inProgress;
    // Points into the map passed to the constructor, so that map must stay alive and unchanged
    // while the output is read.
    std::vector<const std::string*> m_output;
};

bool containsMarker(const std::string& text)
{
    // Searches inside the text instead of comparing the whole, since a move error carries its
    // marker in brackets at the end of a longer message.
    for (const char* marker : {scriptStopMarker, scriptScenarioMoveMarker, scriptScenarioExitMarker}) {
        if (text.find(marker) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

SharedScriptSource sharedScriptsOf(SharedScriptStore& store)
{
    return [&store] {
        // The lock is held only while the list is copied, so no script runs under it.
        std::lock_guard lock(store.lock());
        return store.scriptsStorage();
    };
}

ScriptEngine::ScriptEngine(ScriptHostRegistry& registry, SharedScriptSource sharedScripts)
    : m_registry(registry)
    , m_sharedScripts(std::move(sharedScripts))
{}

void ScriptEngine::runScript(AutomationRunner& runner, const AutoAction& action, std::stop_token stop) const
{
    const std::string source = action.currentText();
    if (isBlank(source)) {
        runner.log(emptySourceLine);
        return;
    }
    // Both early returns come before any of the runner's state is changed, so they have nothing to
    // restore.
    if (runner.scriptStopRequested.load()) {
        runner.log(skippedForStopLine);
        return;
    }

    // A request left by an earlier script would otherwise count as this one's: runAction reads the
    // flag after its action has run and would end the calling script.
    runner.scenarioExitRequested.store(false);
    // An outer script's held button (this action run by its runAction) is its own to release
    // at its end; this script starts with none.
    const auto outerHeldButton = runner.scriptHeldMouseButton();
    const Point outerHeldPoint = runner.scriptHeldMousePoint();
    runner.setScriptHeldMouseButton(std::nullopt, outerHeldPoint);
    // Cleared up front, so the output of an earlier script cannot be taken for this one's while it
    // runs.
    runner.setLastScriptOutput(std::nullopt);
    // Also tells whether this script is nested: it is empty only when no other script action is
    // under way.
    const std::optional<std::string> outerScriptActionId = runner.currentScriptActionId();
    runner.setCurrentScriptActionId(action.id());

    // Only the outermost script action gives the slot up; the step may have done so already,
    // and giving up a slot the run does not hold changes nothing.
    bool yielded = false;
    if (action.currentCount() == scriptYieldsCount && !outerScriptActionId && runner.releaseSlot
        && runner.reacquireSlot) {
        runner.log(slotReleasedLine);
        runner.releaseSlot();
        // Tells SlotForWork that exclusive work has to take the slot back first.
        runner.scriptSlotYielded.store(true);
        yielded = true;
    }

    runner.log(scriptStartLine);
    const std::optional<std::string> result = evaluateScriptOnThread(runner, stop, buildScriptSource(runner, source));
    runner.setLastScriptOutput(result);

    if (yielded) {
        // The script is over, so no host function needs the flag any more; from here the slot is
        // this method's own matter.
        runner.scriptSlotYielded.store(false);
        // With a move pending the Runner tab's end of run handles the jump.
        if (!runner.nextScenarioRequest() && runner.reacquireSlot) {
            if (!runner.reacquireSlot(stop))
                runner.log(stoppedWaitingForSlotLine);
        }
    }

    runner.log(scriptEndLine);
    runner.setCurrentScriptActionId(outerScriptActionId);
    if (outerHeldButton)
        runner.setScriptHeldMouseButton(outerHeldButton, outerHeldPoint);
}

// Evaluates the script as it is, without buildScriptSource, so import lines are not resolved. The
// current script action id is left alone, and coordinates and held button are swapped for the time
// of the run.
void ScriptEngine::runAIScript(AutomationRunner& runner,
                               std::stop_token stop,
                               const std::string& script,
                               double originX,
                               double originY,
                               double scaleX,
                               double scaleY) const
{
    if (isBlank(script)) {
        runner.log(aiEmptySourceLine);
        return;
    }
    const Point origin = runner.scriptCoordOrigin();
    const double oldScaleX = runner.scriptCoordScaleX();
    const double oldScaleY = runner.scriptCoordScaleY();
    const auto heldButton = runner.scriptHeldMouseButton();
    const Point heldPoint = runner.scriptHeldMousePoint();
    // By the mapping the header gives, origin (100, 50) and scale 2 take a script's point (10, 20)
    // to (120, 90).
    runner.setScriptCoordinates(Point{originX, originY}, scaleX, scaleY);
    // The new script starts with no held button, so the release at its end cannot let go of one
    // that the outer script is holding.
    runner.setScriptHeldMouseButton(std::nullopt, runner.scriptHeldMousePoint());

    runner.log(aiStartLine);
    evaluateScriptOnThread(runner, stop, script);
    runner.log(aiEndLine);

    runner.setScriptCoordinates(origin, oldScaleX, oldScaleY);
    // The outer script's button, where it went down: the inner script's events moved the point.
    runner.setScriptHeldMouseButton(heldButton, heldPoint);
}

void ScriptEngine::runMatchScript(AutomationRunner& runner,
                                  std::stop_token stop,
                                  const std::string& script,
                                  const std::string& actionId,
                                  double matchX,
                                  double matchY) const
{
    if (isBlank(script)) {
        runner.log(matchEmptySourceLine);
        return;
    }
    const auto outerScriptActionId = runner.currentScriptActionId();
    const auto heldButton = runner.scriptHeldMouseButton();
    const Point heldPoint = runner.scriptHeldMousePoint();
    // With the id of the hook's action set, runAction refuses to start that action again, and a
    // script action started from the hook counts as nested and does not give up the slot.
    runner.setCurrentScriptActionId(actionId);
    runner.setScriptHeldMouseButton(std::nullopt, runner.scriptHeldMousePoint());

    // Added before the imports are resolved, so imported scripts end up in front of it. Their
    // functions see matchX and matchY when the hook calls them, but their top-level code runs
    // while both are still undefined.
    const std::string prefix
        = "var matchX = " + scriptNumberLiteral(matchX) + "; var matchY = " + scriptNumberLiteral(matchY) + ";\n";
    runner.log(matchStartLine);
    evaluateScriptOnThread(runner, stop, buildScriptSource(runner, prefix + script));
    runner.log(matchEndLine);

    runner.setCurrentScriptActionId(outerScriptActionId);
    // The outer script's button, where it went down: the inner script's events moved the point.
    runner.setScriptHeldMouseButton(heldButton, heldPoint);
}

std::string ScriptEngine::buildScriptSource(AutomationRunner& runner, const std::string& source) const
{
    // Without imports the shared scripts are not fetched at all, which spares copying the list.
    const std::vector<std::string> names = ScriptImports::scriptImports(source);
    if (names.empty())
        return source;
    // Names compare exactly; of two scripts with one name the first in the store's order wins.
    std::map<std::string, std::string> sources;
    // The list is a temporary copy, so moving names and texts out of it leaves the store as it
    // was.
    for (auto& script : m_sharedScripts ? m_sharedScripts() : std::vector<SharedScript>{})
        sources.emplace(std::move(script.name), std::move(script.source));

    ImportWalk walk(runner, sources);
    for (const auto& name : names)
        walk.collect(name);
    // Happens when none of the imported names exists; the walk has logged them, and the script
    // runs without them.
    if (walk.output().empty())
        return source;
    std::string built;
    for (const std::string* imported : walk.output()) {
        built += *imported;
        // Keeps the scripts apart: if one ended in a line comment with no newline, the first line
        // of the next would become part of that comment.
        built += '\n';
    }
    built += source;
    return built;
}

std::optional<std::string>
ScriptEngine::evaluateScriptOnThread(AutomationRunner& runner, std::stop_token stop, const std::string& source) const
{
    std::optional<std::string> result;
    // The lambda writes to a local by reference, so the call must not return before the script has
    // ended. If no thread could be started, the result stays empty.
    const bool started = runOnScriptThread([&](ScriptBridge& bridge) {
        try {
            result = runScriptInContext(runner, stop, source, bridge);
        } catch (...) {
            // Nothing may leave the script thread; whatever failed has no result.
            result.reset();
        }
    });
    if (!started)
        runner.log(std::string(scriptErrorPrefix) + threadFailureText);
    return result;
}

std::optional<std::string> ScriptEngine::runScriptInContext(AutomationRunner& runner,
                                                            std::stop_token stop,
                                                            const std::string& source,
                                                            ScriptBridge& bridge) const
{
    // The session outlives the context whose host functions refer to it.
    ScriptSession session(runner, stop, bridge);
    // A group or context that cannot be created counts as a script without a result.
    auto group = js::ContextGroup::create();
    if (!group)
        return std::nullopt;
    auto context = js::Context::create(*group);
    if (!context)
        return std::nullopt;
    m_registry.install(session, *context);

    // The limit counts CPU time only, so a script blocked in a host function costs nothing here;
    // one that never calls a host function still ends on a stop.
    group->setExecutionTimeLimit(stopCheckIntervalSeconds, [&session] { return session.stopRequested(); });
    const js::Completion completion = context->evaluate(source);
    // The limit covers only the evaluation; turning the value or the exception into text happens
    // without it.
    group->clearExecutionTimeLimit();

    std::optional<std::string> errorText;
    if (completion.threw) {
        // The conversion to text can fail too; the log then says "unknown error".
        auto text = completion.exception.isEmpty() ? std::nullopt : completion.exception.toString();
        errorText = text.value_or(unknownErrorText);
    }

    // Comes before every return below, so a button the script left down is let go after a result,
    // an error or a stop alike. The callers cleared the held button beforehand, so it can only be
    // this script's own.
    runner.releaseScriptHeldButton();

    // Looked at before the error text, because a stopped script usually ends with an exception as
    // well, which would otherwise be logged as a script error.
    if (session.stopRequested()) {
        runner.log(scriptStoppedLine);
        return std::nullopt;
    }
    if (!errorText)
        return scriptResultString(completion.value, *context);
    // A marker is how gotoScenario, exitScenario and a move end a script on purpose, so it gives
    // no error line.
    if (containsMarker(*errorText))
        return std::nullopt;
    runner.log(scriptErrorPrefix + *errorText);
    return std::nullopt;
}

void ScriptEngine::runMatchScriptForAction(const ActionContext& context,
                                           const std::string& script,
                                           const std::string& actionId,
                                           Point match) const
{
    runMatchScript(context.runner, context.stopToken, script, actionId, match.x, match.y);
    // runMatchScript returns normally even when its script was stopped. The throw keeps the
    // calling handler from going on as if the hook had finished; both sources of a stop are asked,
    // since either may be set alone.
    if (context.stopToken.stop_requested() || context.runner.scriptStopRequested.load())
        throw CancellationError();
}

}  // namespace zemblaro
