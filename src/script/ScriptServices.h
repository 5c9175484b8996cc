#pragma once

namespace zemblaro {

class ActionDispatcher;
class ScriptEngine;

// Hands the script engine's services to the run engine: the handler of script actions (on
// `engine`, by default the shared one) and the skip-condition evaluator over the shared
// variable store. The application calls it once at start-up, before any run.
void registerScriptServices(ActionDispatcher& dispatcher);
void registerScriptServices(ActionDispatcher& dispatcher, const ScriptEngine& engine);

}  // namespace zemblaro
