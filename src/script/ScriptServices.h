#pragma once

namespace zemblaro {

class ActionDispatcher;

// Hands the script engine's services to the run engine: the skip-condition evaluator over the
// shared variable store. The application calls it once at start-up, before any run.
void registerScriptServices(ActionDispatcher& dispatcher);

}  // namespace zemblaro
