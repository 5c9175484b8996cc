#include "vision/OCRActions.h"

#include "vision/OCRSaveAction.h"

namespace zemblaro {

void registerOCRActions(ActionDispatcher& dispatcher, const OCRActionServices& services)
{
    OCRClickAction(services).registerWith(dispatcher);
    OCRSaveAction(services).registerWith(dispatcher);
}

}  // namespace zemblaro
