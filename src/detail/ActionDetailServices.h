#pragma once

#include "core/AutoAction.h"
#include "detail/DetailPicks.h"
#include "detail/ImageFormPicks.h"

#include <functional>
#include <optional>
#include <string>

namespace zemblaro {

class ActionStore;
class FlowModeStore;
class NotificationCenter;
class OCRSnapshotStore;
class PickerContext;
class ScenarioStore;
class ScreenCapture;
class SharedScriptStore;
class TableStore;
class TemplateImageStore;
class VariableStore;

// Everything the detail pane works with, given by its owner once, when the builder is made. The
// stores and the screen may each be missing: a row without its store says so, or shows only its
// fixed items, and a pick without its seam is not offered. Every closure is called on the main
// thread; an empty one is not called.
struct ActionDetailServices
{
    // Where the controls that save at once save the action.
    ActionStore& actions;
    // What the forms follow the image and table stores' changes by.
    NotificationCenter& notifications;

    // What the forms list, show or save.
    ScenarioStore* scenarios = nullptr;
    const FlowModeStore* flowModes = nullptr;
    SharedScriptStore* sharedScripts = nullptr;
    VariableStore* variables = nullptr;
    TableStore* tables = nullptr;
    TemplateImageStore* templates = nullptr;
    OCRSnapshotStore* snapshots = nullptr;
    // The screen the image picks capture.
    ScreenCapture* capture = nullptr;
    // The key of a stored variable by its identifier, for actions that name one that way.
    std::function<std::optional<std::string>(const std::string& id)> variableKey = {};
    // Where the forms' log lines go (the application log, without a tab key).
    std::function<void(const std::string&)> log = {};

    // Called after the shown action's name was changed and saved.
    std::function<void()> onActionRenamed = {};
    // Called after "Skip this action" was toggled and the action saved.
    std::function<void()> onActionDisabledToggled = {};
    // Called after the shown action's type or mode changed; the owner rebuilds the pane.
    std::function<void()> onActionTypeChanged = {};
    // Called after a change of the shown action that the scenario file keeps (the wait type):
    // the owner saves the scenario file, reloads the list rows and records an undo step.
    std::function<void()> onScenarioFileChanged = {};
    // Opens the Tables window from the table-capture card's "Manage Tables…" button.
    std::function<void()> onManageTables = {};

    // The on-screen picks behind the rows' buttons; without it those buttons are disabled.
    PickerContext* pickers = nullptr;
    // The picks and recordings of the input and browser forms.
    DetailPicks picks = {};
    // The picks of the image, AI, save-screen and puzzle cards.
    ImageFormPicks imagePicks = {};
};

// Gives the services the picker context and fills the picks' seams that are still empty from it.
// Main thread only.
void usePickers(ActionDetailServices& services, PickerContext& pickers);

}  // namespace zemblaro
