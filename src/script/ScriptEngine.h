#pragma once

#include "core/Geometry.h"
#include "stores/SharedScriptStore.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zemblaro {

class AutomationRunner;
class ScriptHostRegistry;
struct ActionContext;

// Where the script engine reads the shared scripts that sources import: a copy of the list in
// the store's order.
using SharedScriptSource = std::function<std::vector<SharedScript>()>;

// The scripts of `store`, read afresh at each call. The store must outlive the source.
SharedScriptSource sharedScriptsOf(SharedScriptStore& store);

// Runs JavaScript for a runner: script actions, the AI action's script and the script hooks of
// the OCR-script and image-match actions. Every script runs on a new thread named
// "ZemblaroScript" (8 MiB stack) in a new context that carries the host functions of the
// registry; the calling thread (the run's thread) waits for its end and meanwhile runs the work
// that the host functions hand it. A stop ends the script at its next host call or, for a script
// that calls none, through the engine's execution time limit.
//
// Every line goes to the runner's log. Nothing here throws.
class ScriptEngine
{
public:
    // The registry must outlive the engine; an empty source imports nothing.
    ScriptEngine(ScriptHostRegistry& registry, SharedScriptSource sharedScripts);

    ScriptHostRegistry& registry() const { return m_registry; }

    // The script action's handler: imports, the slot hand-over of an action that lets other runs
    // in, and the result text in `lastScriptOutput`.
    void runScript(AutomationRunner& runner, const AutoAction& action, std::stop_token stop) const;
    // A script of the AI action: coordinates map onto the captured area (origin + point x scale)
    // while it runs; no imports; the result is dropped.
    void runAIScript(AutomationRunner& runner,
                     std::stop_token stop,
                     const std::string& script,
                     double originX,
                     double originY,
                     double scaleX,
                     double scaleY) const;
    // The script hook of an OCR-script or image-match action, with `matchX` and `matchY`
    // declared in front of it; imports are resolved; the result is dropped.
    void runMatchScript(AutomationRunner& runner,
                        std::stop_token stop,
                        const std::string& script,
                        const std::string& actionId,
                        double matchX,
                        double matchY) const;
    // The same for a handler of the vision actions: the match script of `context`'s runner at
    // `match` (stored coordinates); throws CancellationError when the run was stopped meanwhile.
    void runMatchScriptForAction(const ActionContext& context,
                                 const std::string& script,
                                 const std::string& actionId,
                                 Point match) const;

    // The source with its imported shared scripts in front (each once, after what it imports);
    // logs missing scripts and cycles to the runner.
    std::string buildScriptSource(AutomationRunner& runner, const std::string& source) const;

    // Runs `source` on a new script thread and answers its result text (nothing for no result,
    // an error, a marker or a stop).
    std::optional<std::string>
    evaluateScriptOnThread(AutomationRunner& runner, std::stop_token stop, const std::string& source) const;

    // CPU seconds between two looks at the stop flag while JavaScript runs without host calls.
    static constexpr double stopCheckIntervalSeconds = 0.05;

private:
    std::optional<std::string> runScriptInContext(AutomationRunner& runner,
                                                  std::stop_token stop,
                                                  const std::string& source,
                                                  class ScriptBridge& bridge) const;

    ScriptHostRegistry& m_registry;
    SharedScriptSource m_sharedScripts;
};

}  // namespace zemblaro
