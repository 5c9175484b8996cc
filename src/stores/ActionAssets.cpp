/*
 * Carries an action's images between the image stores and a dictionary, and copies or deletes them
 * along with the action. The snapshot and the main template are stored under the action's
 * identifier, the template of a switch's trigger under a key made from the action's and the
 * trigger's identifiers. Export, duplication and deletion learn the trigger identifiers by
 * decoding the action's text, while import takes them from the dictionary.
 */
#include "stores/ActionAssets.h"

#include "core/Base64.h"
#include "core/Identifier.h"
#include "core/ImageSwitchPayload.h"

namespace zemblaro {

namespace {

bool isImageSwitch(const AutoAction& action)
{
    return action.type().isImageMatch(ImageMatchMode::scenarioMove);
}

// A list of dictionaries whose every value is text, or nothing.
const Dictionary* triggerTemplateList(const Dictionary& from)
{
    auto it = from.find(kTriggerTemplatesKey);
    if (it == from.end() || !it->is_array())
        return nullptr;
    // The list is accepted or refused as a whole: one entry that is no object, or one value that
    // is not text, discards every trigger template. An empty array passes and imports nothing.
    for (const auto& entry : *it) {
        if (!entry.is_object())
            return nullptr;
        for (const auto& [key, value] : entry.items()) {
            if (!value.is_string())
                return nullptr;
        }
    }
    // The result points into `from`, so it is valid only while that dictionary lives unchanged.
    return &*it;
}

const std::string* textAt(const Dictionary& dict, const char* key)
{
    auto it = dict.find(key);
    // Null stands for a missing key or a value that is not text; an empty string still gives a
    // valid pointer. The text is not copied, so the dictionary must outlive the result.
    return it != dict.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

void exportTemplateImages(const AutoAction& action, Dictionary& into, ActionImageStores stores)
{
    const std::string& id = action.id();
    if (auto snapshot = stores.snapshots.image(id)) {
        if (auto png = ImageStore::encodePNG(*snapshot))
            into[kSnapshotPNGKey] = base64Encode(*png);
    }
    if (auto bytes = stores.templates.fileData(id))
        into[kTemplatePNGKey] = base64Encode(*bytes);
    if (isImageSwitch(action)) {
        Dictionary list = Dictionary::array();
        for (const auto& trigger : ImageSwitchPayload::decode(action.currentText()).triggers) {
            auto bytes = stores.templates.fileData(TemplateImageStore::templateKey(id, trigger.id));
            if (!bytes)
                continue;
            Dictionary entry = Dictionary::object();
            entry[kTriggerIdKey] = trigger.id;
            entry[kTriggerPNGKey] = base64Encode(*bytes);
            list.push_back(std::move(entry));
        }
        // A switch without a single trigger template gets no key at all, rather than an empty
        // list.
        if (!list.empty())
            into[kTriggerTemplatesKey] = std::move(list);
    }
}

void importTemplateImages(const AutoAction& action, const Dictionary& from, ActionImageStores stores)
{
    const std::string& id = action.id();
    // Checked before any store is touched, because every image below is saved under this
    // identifier or a key built from it.
    if (!from.is_object() || !isSafeIdentifier(id))
        return;
    if (const std::string* text = textAt(from, kSnapshotPNGKey)) {
        // Each image stands alone: text that does not decode drops this image only, and the import
        // goes on with the next.
        if (auto bytes = base64Decode(*text)) {
            if (auto image = ImageStore::decodeImage(*bytes, "an embedded snapshot"))
                stores.snapshots.save(*image, id);
        }
    }
    if (const std::string* text = textAt(from, kTemplatePNGKey)) {
        if (auto bytes = base64Decode(*text))
            stores.templates.importData(*bytes, id);
    }
    if (const Dictionary* list = triggerTemplateList(from)) {
        for (const auto& entry : *list) {
            const std::string* triggerId = textAt(entry, kTriggerIdKey);
            const std::string* png = textAt(entry, kTriggerPNGKey);
            if (!triggerId || !png)
                continue;
            // An empty trigger identifier goes through without the check; only text that is
            // present has to pass it.
            if (!triggerId->empty() && !isSafeIdentifier(*triggerId))
                continue;
            if (auto bytes = base64Decode(*png))
                stores.templates.importData(*bytes, TemplateImageStore::templateKey(id, *triggerId));
        }
    }
}

Dictionary fullDictionary(const AutoAction& action, bool includeTemplates, ActionImageStores stores)
{
    Dictionary d = action.fullDictionary();
    if (includeTemplates)
        exportTemplateImages(action, d, stores);
    return d;
}

AutoActionPtr actionFromDictionary(const Dictionary& dictionary, ActionImageStores stores)
{
    auto action = AutoAction::fromDictionary(dictionary);
    // The import needs the identifier of the action just made, so it comes second; without an
    // action no image is written.
    if (action)
        importTemplateImages(*action, dictionary, stores);
    return action;
}

AutoActionPtr duplicate(const AutoAction& action, ActionImageStores stores)
{
    ActionFields fields;
    fields.runsDisablePopup = action.runsDisablePopup();
    fields.point = action.currentPoint();
    fields.delay = action.currentDelay();
    fields.count = action.currentCount();
    fields.text = action.currentText();
    fields.clicks = action.currentClicks();
    fields.clickIntervalMs = action.currentClickIntervalMs();
    fields.dragHoldMs = action.currentDragHoldMs();
    fields.fastMode = action.currentFastMode();
    fields.disabled = action.currentDisabled();
    fields.disableExpr = action.currentDisableExpr();
    fields.delayUnitIsMinutes = action.currentDelayUnitIsMinutes();
    // The copy has to exist before its images can be copied, since they are stored under its new
    // identifier.
    auto copy = AutoAction::create(action.type(), action.name(), fields);

    stores.snapshots.copy(action.id(), copy->id());
    stores.templates.copy(action.id(), copy->id());
    if (copy->type().isImageMatch(ImageMatchMode::scenarioMove)) {
        // The copy has the same text and so the same trigger identifiers; only the action's part
        // of each key changes.
        for (const auto& trigger : ImageSwitchPayload::decode(fields.text).triggers) {
            stores.templates.copy(TemplateImageStore::templateKey(action.id(), trigger.id),
                                  TemplateImageStore::templateKey(copy->id(), trigger.id));
        }
    }
    return copy;
}

void deleteActionImages(const AutoAction& action, ActionImageStores stores)
{
    stores.snapshots.deleteImage(action.id());
    stores.templates.deleteImage(action.id());
    if (action.type().isImageMatch(ImageMatchMode::scenarioMove)) {
        // The text is the only source of the trigger keys here, so call this while the action
        // still holds it.
        for (const auto& trigger : ImageSwitchPayload::decode(action.currentText()).triggers)
            stores.templates.deleteImage(TemplateImageStore::templateKey(action.id(), trigger.id));
    }
}

}  // namespace zemblaro
