#pragma once

namespace zemblaro {

class ActionDispatcher;
class ScriptEngine;
struct ScriptDataStores;

// Hands the script engine's services to the run engine: the handler of script actions (on
// `engine`, by default the shared one) and the skip-condition evaluator over the shared
// variable store. The application calls it once at start-up, before any run.
void registerScriptServices(ActionDispatcher& dispatcher);
void registerScriptServices(ActionDispatcher& dispatcher, const ScriptEngine& engine);
// The same, with the variable, table, flow-mode and scenario functions of every script on the
// application's own stores (a store left empty: the shared one), so scripts see what the
// application's windows edit.
void registerScriptServices(ActionDispatcher& dispatcher, const ScriptDataStores& stores);

}  // namespace zemblaro
