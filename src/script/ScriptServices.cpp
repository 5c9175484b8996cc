#include "script/ScriptServices.h"

#include "engine/ActionDispatcher.h"
#include "script/SkipCondition.h"

namespace zemblaro {

void registerScriptServices(ActionDispatcher& dispatcher)
{
    dispatcher.setSkipConditionEvaluator(evaluateSkipCondition);
}

}  // namespace zemblaro
