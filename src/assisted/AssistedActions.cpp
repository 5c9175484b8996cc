#include "assisted/AssistedActions.h"

#include "assisted/TableCaptureAction.h"

namespace zemblaro {

void registerAssistedActions(ActionDispatcher& dispatcher, const AssistedActionServices& services)
{
    dispatcher.registerTableCaptureHandler(
        [services](const ActionContext& context) { runTableCapture(context, services); });
}

}  // namespace zemblaro
