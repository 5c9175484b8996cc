#pragma once

#include "engine/ActionDispatcher.h"
#include "vision/OCRClickAction.h"

namespace zemblaro {

// Registers the text-recognition action handlers of this folder with the dispatcher, by kind and
// mode. Call once from the composition root; the handlers share the services.
void registerOCRActions(ActionDispatcher& dispatcher, const OCRActionServices& services);

}  // namespace zemblaro
