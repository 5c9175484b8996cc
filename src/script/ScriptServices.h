#pragma once

namespace zemblaro {

class ActionDispatcher;
class ScriptEngine;
class VariableStore;

// Hands the script engine's services to the run engine: the handler of script actions, on
// `engine`, and the skip-condition evaluator over `variables`. The application calls it once at
// start-up, before any run; the engine and the store must outlive the dispatcher's handlers.
void registerScriptServices(ActionDispatcher& dispatcher, const ScriptEngine& engine, const VariableStore& variables);

}  // namespace zemblaro
