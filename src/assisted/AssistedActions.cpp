#include "assisted/AssistedActions.h"

#include "assisted/AIAction.h"
#include "assisted/PuzzleAction.h"
#include "assisted/TableCaptureAction.h"

namespace zemblaro {

void registerAssistedActions(ActionDispatcher& dispatcher, const AssistedActionServices& services)
{
    dispatcher.registerTableCaptureHandler(
        [services](const ActionContext& context) { runTableCapture(context, services); });
    dispatcher.registerAIHandler([services](const ActionContext& context) { runAI(context, services); });
    dispatcher.registerPuzzleHandler([services](const ActionContext& context) { runPuzzle(context, services); });
}

}  // namespace zemblaro
