#include "vision/OCRActions.h"

namespace zemblaro {

void registerOCRActions(ActionDispatcher& dispatcher, const OCRActionServices& services)
{
    OCRClickAction(services).registerWith(dispatcher);
}

}  // namespace zemblaro
