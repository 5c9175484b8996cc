/*
 * Builds each action here as a temporary on the same services and has it register itself, so what
 * the dispatcher keeps must not point back into that temporary.
 */
#include "vision/OCRActions.h"

#include "vision/OCRSaveAction.h"
#include "vision/OCRScriptAction.h"
#include "vision/OCRScrollAction.h"
#include "vision/OCRSwitchAction.h"

namespace zemblaro {

void registerOCRActions(ActionDispatcher& dispatcher, const OCRActionServices& services)
{
    OCRClickAction(services).registerWith(dispatcher);
    OCRSaveAction(services).registerWith(dispatcher);
    OCRSwitchAction(services).registerWith(dispatcher);
    OCRScrollAction(services).registerWith(dispatcher);
    OCRScriptAction(services).registerWith(dispatcher);
}

}  // namespace zemblaro
