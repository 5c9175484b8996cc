#include "script/ScriptServices.h"

#include "engine/ActionDispatcher.h"
#include "engine/AutomationRunner.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"
#include "script/SkipCondition.h"

namespace zemblaro {

void registerScriptServices(ActionDispatcher& dispatcher)
{
    registerScriptServices(dispatcher, ScriptEngine::shared());
}

void registerScriptServices(ActionDispatcher& dispatcher, const ScriptEngine& engine)
{
    dispatcher.setSkipConditionEvaluator(evaluateSkipCondition);
    dispatcher.registerHandler(ActionType::plain(ActionType::Kind::script), [&engine](const ActionContext& context) {
        engine.runScript(context.runner, *context.action, context.stopToken);
    });
}

void registerScriptServices(ActionDispatcher& dispatcher, const ScriptDataStores& stores)
{
    ScriptDataStores complete = ScriptDataStores::shared();
    if (stores.variables)
        complete.variables = stores.variables;
    if (stores.tables)
        complete.tables = stores.tables;
    if (stores.rows)
        complete.rows = stores.rows;
    if (stores.flowModes)
        complete.flowModes = stores.flowModes;
    if (stores.scenarios)
        complete.scenarios = stores.scenarios;
    // Adding a function again replaces it in place.
    addDataFunctions(ScriptHostRegistry::shared(), complete);
    addScenarioFunctions(ScriptHostRegistry::shared(), complete);
    registerScriptServices(dispatcher);
}

}  // namespace zemblaro
