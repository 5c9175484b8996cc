/*
 * Wires scripting into the application: one call fills the host function registry group by group,
 * the other gives the dispatcher its skip-condition evaluator and its handler for script actions.
 */
#include "script/ScriptServices.h"

#include "engine/ActionDispatcher.h"
#include "engine/AutomationRunner.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFunctions.h"
#include "script/SkipCondition.h"

namespace zemblaro {

void addScriptFunctions(ScriptHostRegistry& registry, const ScriptDataStores& stores)
{
    // For names in hostFunctionOrder, the order of these calls does not matter, as the registry
    // installs them by that list.
    addInputFunctions(registry);
    addActionFunctions(registry);
    addDataFunctions(registry, stores);
    addScenarioFunctions(registry, stores);
    addUtilityFunctions(registry);
}

void registerScriptServices(ActionDispatcher& dispatcher, const ScriptEngine& engine, const VariableStore& variables)
{
    dispatcher.setSkipConditionEvaluator(skipConditionEvaluator(variables));
    dispatcher.registerHandler(ActionType::plain(ActionType::Kind::script), [&engine](const ActionContext& context) {
        engine.runScript(context.runner, *context.action, context.stopToken);
    });
}

}  // namespace zemblaro
