#pragma once

#include "core/AutoAction.h"
#include "stores/ImageStores.h"

namespace zemblaro {

// The stores that hold an action's images: its snapshot and its templates.
struct ActionImageStores
{
    OCRSnapshotStore& snapshots;
    TemplateImageStore& templates;

    static ActionImageStores shared() { return {OCRSnapshotStore::shared(), TemplateImageStore::shared()}; }
};

// Dictionary keys of an action's images, standard Base64 of PNG bytes.
inline constexpr const char* kSnapshotPNGKey = "snapshotPNG";
inline constexpr const char* kTemplatePNGKey = "templatePNG";
inline constexpr const char* kTriggerTemplatesKey = "triggerTemplates";
inline constexpr const char* kTriggerIdKey = "triggerId";
inline constexpr const char* kTriggerPNGKey = "png";

// Adds the action's images to `into`: the snapshot re-encoded as PNG, the template file's bytes
// as they are and, for an image switch, the template of each match trigger that has one. An image
// that is missing or cannot be read leaves its key out.
void exportTemplateImages(const AutoAction& action,
                          Dictionary& into,
                          ActionImageStores stores = ActionImageStores::shared());

// Writes the images a dictionary carries into the stores for the action; each store posts its
// notification. An action whose identifier is not canonical identifier text imports nothing, and a
// trigger whose identifier is not is skipped.
void importTemplateImages(const AutoAction& action,
                          const Dictionary& from,
                          ActionImageStores stores = ActionImageStores::shared());

// The full dictionary, with the image keys when `includeTemplates` is true.
Dictionary
fullDictionary(const AutoAction& action, bool includeTemplates, ActionImageStores stores = ActionImageStores::shared());

// A new action from a dictionary, with the images it carries imported under its identifier; nothing
// when the dictionary holds no readable kind. The action is not saved.
AutoActionPtr actionFromDictionary(const Dictionary& dictionary,
                                   ActionImageStores stores = ActionImageStores::shared());

// Removes the action's snapshot and templates (a switch's trigger templates included).
void deleteActionImages(const AutoAction& action, ActionImageStores stores = ActionImageStores::shared());

// A copy under a new identifier with an empty group; its snapshot and templates (a switch's
// trigger templates included) are copied to the new identifier. The copy is not saved.
AutoActionPtr duplicate(const AutoAction& action, ActionImageStores stores = ActionImageStores::shared());

}  // namespace zemblaro
