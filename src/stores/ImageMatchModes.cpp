/*
 * Converts an action between image-match and image-switch settings and carries its template
 * picture to the key that belongs to the new form. A conversion decodes the current text, copies
 * the template, sets the type and pushes the new text last. Copies leave the source picture in
 * place; only removing a trigger deletes one.
 */
#include "stores/ImageMatchModes.h"

#include "core/Identifier.h"
#include "core/ImageMatchPayload.h"
#include "core/ImageSwitchPayload.h"

namespace zemblaro {

namespace {

void changeFromSwitch(AutoAction& action,
                      ImageMatchMode mode,
                      ImageMatchMode keepingTextFrom,
                      TemplateImageStore& templates)
{
    // Click and script share one text form, so swapping them must not decode: match settings read
    // as a switch would be converted a second time.
    if (action.type().isImageMatch(keepingTextFrom)) {
        action.setType(ActionType::imageMatch(mode));
        return;
    }
    auto imageSwitch = ImageSwitchPayload::decode(action.currentText());
    auto match = imageMatchFromSwitch(imageSwitch);
    if (!imageSwitch.triggers.empty())
        templates.copy(TemplateImageStore::templateKey(action.id(), imageSwitch.triggers.front().id), action.id());
    action.setType(ActionType::imageMatch(mode));
    action.text.push(match.encode());
}

}  // namespace

void removeImageSwitchTrigger(AutoAction& action, std::ptrdiff_t index, TemplateImageStore& templates)
{
    auto triggers = ImageSwitchPayload::decode(action.currentText()).triggers;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(triggers.size()))
        return;
    auto position = triggers.begin() + index;
    // The template goes first, since its key needs the trigger's id, which the erase below
    // destroys.
    templates.deleteImage(TemplateImageStore::templateKey(action.id(), position->id));
    triggers.erase(position);
    setImageSwitchTriggers(action, std::move(triggers));
}

void changeImageMatchModeToClick(AutoAction& action, TemplateImageStore& templates)
{
    changeFromSwitch(action, ImageMatchMode::click, ImageMatchMode::script, templates);
}

void changeImageMatchModeToScript(AutoAction& action, TemplateImageStore& templates)
{
    changeFromSwitch(action, ImageMatchMode::script, ImageMatchMode::click, templates);
}

void changeImageMatchModeToScenarioMove(AutoAction& action, TemplateImageStore& templates)
{
    auto match = ImageMatchPayload::decode(action.currentText());
    ImageSwitchTrigger trigger;
    trigger.id = newIdentifier();
    trigger.templateScale = match.templateScale;
    // Only a template that decodes is copied, and the id is read here before the trigger is moved
    // away below.
    if (templates.image(action.id()))
        templates.copy(action.id(), TemplateImageStore::templateKey(action.id(), trigger.id));
    action.setType(ActionType::imageMatch(ImageMatchMode::scenarioMove));
    action.text.push(imageSwitchFromMatch(match, std::move(trigger)).encode());
}

}  // namespace zemblaro
