#pragma once

#include "core/AutoAction.h"
#include "stores/ImageStores.h"

#include <cstddef>

namespace zemblaro {

// The image-match operations that also move template images: removing a switch trigger deletes
// its template, and the mode changes carry the template between the action's own key and the
// first trigger's key. They do not save the action.

// Deletes the trigger's template and removes it; an index outside the list changes nothing.
void removeImageSwitchTrigger(AutoAction& action,
                              std::ptrdiff_t index,
                              TemplateImageStore& templates = TemplateImageStore::shared());

// From the script mode only the mode changes. From anything else the text is read as image-switch
// settings and becomes an image match in the click mode; the first trigger's template, when there
// is one, is copied to the action's own key.
void changeImageMatchModeToClick(AutoAction& action, TemplateImageStore& templates = TemplateImageStore::shared());
// The same with click and script exchanged.
void changeImageMatchModeToScript(AutoAction& action, TemplateImageStore& templates = TemplateImageStore::shared());
// The text is read as image-match settings and becomes an image switch with one new trigger; the
// action's template, when there is one, is copied to that trigger's key and also stays.
void changeImageMatchModeToScenarioMove(AutoAction& action,
                                        TemplateImageStore& templates = TemplateImageStore::shared());

}  // namespace zemblaro
