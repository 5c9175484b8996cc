#include "script/ScriptServices.h"

#include "engine/ActionDispatcher.h"
#include "engine/AutomationRunner.h"
#include "script/ScriptEngine.h"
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

}  // namespace zemblaro
