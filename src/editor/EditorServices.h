#pragma once

#include "core/AppLogger.h"
#include "core/NotificationCenter.h"
#include "core/Preferences.h"
#include "core/Scheduler.h"
#include "engine/AutomationRunner.h"
#include "engine/RunCoordinator.h"
#include "engine/RunThreads.h"
#include "stores/ActionStore.h"
#include "stores/FlowModeStore.h"
#include "stores/ImageStores.h"
#include "stores/RunnerRegistry.h"
#include "stores/ScenarioStore.h"
#include "stores/TableStore.h"

#include <functional>
#include <memory>
#include <string>

namespace zemblaro {

class PickerContext;
class ScenarioSnapshotWriter;
class ScreenCapture;
class SharedScriptStore;
class VariableStore;

// What a Runner tab's editor works with, handed in by the application; never looked up.
struct EditorServices
{
    Preferences& preferences;
    ScenarioStore& scenarios;
    ActionStore& actions;
    FlowModeStore& flowModes;
    OCRSnapshotStore& snapshots;
    TemplateImageStore& templates;
    TableStore& tables;
    RunCoordinator& runCoordinator;
    NotificationCenter& notifications;
    AppLogger& logger;
    Scheduler& scheduler;
    RunnerRegistry& registry;
    // Where the tab's runs run: the program's end stops and waits for every one of them.
    RunThreads& runs;
    // Makes a tab's runner under its log key; nothing when runs are not available.
    std::function<std::shared_ptr<AutomationRunner>(const std::string& key)> makeRunner;
    // What brings up the Tables window; nothing where it is not available.
    std::function<void()> showTables;
    // The variables the forms offer and the screen their picks capture; the forms that need
    // one leave their lists empty and their picks capture nothing without it.
    VariableStore* variables = nullptr;
    ScreenCapture* capture = nullptr;
    // The shared scripts the full export and import carry; without it they stay out of both.
    SharedScriptStore* sharedScripts = nullptr;
    // The on-screen picks the forms' buttons start; without it those buttons are disabled.
    PickerContext* pickers = nullptr;
    // Writes the undo states of every tab, so that the tabs share the texts of the scenarios
    // they have in common; without it each tab writes its own.
    ScenarioSnapshotWriter* snapshotWriter = nullptr;
};

}  // namespace zemblaro
