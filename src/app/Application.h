#pragma once

#include "account/AuthService.h"
#include "account/DelayTimer.h"
#include "account/DeviceService.h"
#include "assisted/PuzzleSolver.h"
#include "core/AppLogger.h"
#include "core/MainQueue.h"
#include "core/NotificationCenter.h"
#include "core/Preferences.h"
#include "core/SaveReporter.h"
#include "engine/ActionDispatcher.h"
#include "engine/AutomationRunner.h"
#include "engine/InputSynth.h"
#include "engine/OCRDebugWindow.h"
#include "engine/RunCoordinator.h"
#include "engine/RunThreads.h"
#include "engine/SyntheticPointer.h"
#include "platform/BrowserOpener.h"
#include "platform/Keychain.h"
#include "platform/PlatformBundle.h"
#include "platform/WindowAX.h"
#include "script/ScriptEngine.h"
#include "script/ScriptHost.h"
#include "stores/ActionStore.h"
#include "stores/DatabasePath.h"
#include "stores/FlowModeStore.h"
#include "stores/ImageStores.h"
#include "stores/ScenarioStore.h"
#include "stores/SharedScriptStore.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"
#include "stores/VariableStore.h"
#include "vision/ScreenCapture.h"
#include "vision/TextRecognizer.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zemblaro {

// The composition root: everything below the user interface, built once from a platform bundle
// and a data folder. It builds the preferences, the stores, the action dispatcher with every
// handler registered, the run coordinator, the input synthesis, the capture, the recognition,
// the script engine, the window access, the browser opener and the keychain. The runners and
// handlers get their services from here by reference; the stores and preferences are also
// installed as what their process-wide `shared()` accessors answer while it lives (asked at any
// other time they abort). The user interface gets these references from here and never calls a
// `shared()` accessor itself.
//
// Threads: construct, shut down and destroy on the main thread, at most one application at a
// time. The accessors may be called from any thread; what they answer is as thread-safe as its
// own class says. Runs started here execute on threads of their own.
//
// Shutdown, in order: new runs are refused, every run is stopped and joined, the synthetic
// pointer observer is removed, the retries of unsaved writes stop, the accessors are uninstalled
// and the main-queue dispatcher given here is removed; the services themselves are destroyed with
// the application, stores last.
class Application
{
public:
    using RunId = RunThreads::RunId;

    // `dataFolder` holds every store (created 0700 when missing); the stores are built on its real
    // path, so the user's own path to it may hold links. `mainQueue` backs MainQueue
    // (the Qt event loop in the program); an empty one leaves MainQueue as it is, so tests drain
    // it. The preferences are read from `preferencesFile`, by default "preferences.json" in the
    // preferences folder. The platform bundle must be complete; a missing member throws
    // std::invalid_argument before anything is built.
    Application(PlatformBundle platform,
                std::filesystem::path dataFolder,
                MainQueue::Dispatcher mainQueue = {},
                std::optional<std::filesystem::path> preferencesFile = std::nullopt);
    ~Application();  // shuts down first when that has not happened yet

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Stops and joins every run, then uninstalls what the constructor installed. Harmless twice.
    void shutdown();

    bool isShutDown() const { return m_shutDown.load(); }

    // --- What the application is built on.
    const PlatformBundle& platform() const { return m_platform; }

    // The data folder's real path.
    const std::filesystem::path& dataFolder() const { return m_dataFolder; }

    // Set when the data folder's path is too long for the databases below it: at least the longest
    // (a table's captured rows) cannot be opened then, and what it holds is not saved. Said in the
    // log at construction; the window says it too.
    const std::optional<storedb::FolderTooLong>& dataFolderTooLong() const { return m_dataFolderTooLong; }

    // --- Preferences and stores.
    // Where every store below says that a write failed or works again, and what retries them.
    SaveReporter& saveReporter() { return m_saveReporter; }

    Preferences& preferences() { return m_preferences; }

    ActionStore& actions() { return m_actions; }

    ScenarioStore& scenarios() { return m_scenarios; }

    FlowModeStore& flowModes() { return m_flowModes; }

    TableCaptureStore& tableCaptures() { return m_tableCaptures; }

    TableStore& tables() { return m_tables; }

    VariableStore& variables() { return m_variables; }

    SharedScriptStore& sharedScripts() { return m_sharedScripts; }

    OCRSnapshotStore& snapshots() { return m_snapshots; }

    TemplateImageStore& templates() { return m_templates; }

    VariableImageStore& variableImages() { return m_variableImages; }

    // The process's notification centre, on which the stores post their changes.
    NotificationCenter& notifications() { return NotificationCenter::defaultCenter(); }

    // The process's log, into which the runs write their lines and from which a tab's log pane reads.
    AppLogger& logger() { return AppLogger::shared(); }

    // Asks the local puzzle solver's health on a thread of its own; the answer goes to the
    // process-wide flag and, when it changes, to its notification. The thread is joined by shutdown.
    void checkPuzzleSolver(PuzzleSolverPorts ports = {});

    // --- Services.
    ActionDispatcher& dispatcher() { return m_dispatcher; }

    RunCoordinator& runCoordinator() { return m_runCoordinator; }

    const std::shared_ptr<InputSynth>& inputSynth() const { return m_inputSynth; }

    ScreenCapture& capture() { return m_capture; }

    TextRecognizer& recognizer() { return m_recognizer; }

    // The seam through which the runs hide the text-recognition debug window of the interface.
    OCRDebugWindow& ocrDebugWindow() { return m_ocrDebugWindow; }

    // The functions every script gets, and the engine that runs the scripts.
    ScriptHostRegistry& scriptFunctions() { return m_scriptFunctions; }

    const ScriptEngine& scriptEngine() const { return m_scriptEngine; }

    const std::shared_ptr<WindowAX>& windows() const { return m_windows; }

    const std::shared_ptr<BrowserOpener>& browserOpener() const { return m_browserOpener; }

    Keychain& keychain() { return m_keychain; }

    AuthService& auth() { return m_auth; }

    DeviceService& device() { return m_device; }

    // At launch, once: the device service's subscriptions and its launch sync. Nothing is sent
    // while nobody is signed in.
    void startAccountServices();

    // --- Runs.
    // What a runner is built on here: the bundle's power assertions, this dispatcher, the
    // preferences and the input synthesis. `hideApplication` is the user interface's ("hide the
    // window on run"); empty hides nothing.
    RunnerServices runnerServices(std::function<void()> hideApplication = {}) const;
    // A runner with a mouse and a key listener on the bundle's input observer.
    std::shared_ptr<AutomationRunner> makeRunner(std::string key = {},
                                                 std::function<void()> hideApplication = {}) const;
    // Runs `actions` once with `runner` on a thread of its own; `finished` is posted on the main
    // queue when the run has returned, with the description of what it threw when it failed.
    // Nothing is started (and nothing answered) once shut down. The Runner tabs start their runs
    // on the same threads (runThreads()), so that the shutdown stops and waits for theirs too.
    std::optional<RunId> startRun(std::shared_ptr<AutomationRunner> runner,
                                  std::vector<AutoActionPtr> actions,
                                  RunThreads::Finished finished = {});
    // Requests the run's stop and stops its runner; returns without waiting. Unknown ids are ignored.
    void stopRun(RunId id);
    // True from startRun() until the run has returned.
    bool isRunning(RunId id) const;
    std::size_t runningCount() const;

    RunThreads& runThreads() { return m_runs; }

private:
    // Every folder's handlers, registered with the dispatcher: one line per folder.
    void registerHandlers();
    void install();
    void uninstall();

    const PlatformBundle m_platform;
    const std::filesystem::path m_dataFolder;
    const bool m_ownsMainQueue;
    std::optional<storedb::FolderTooLong> m_dataFolderTooLong;

    // Declared in build order: each is built on those above it and destroyed before them.
    SaveReporter m_saveReporter;
    Preferences m_preferences;
    OCRSnapshotStore m_snapshots;
    TemplateImageStore m_templates;
    VariableImageStore m_variableImages;
    ActionStore m_actions;
    TableCaptureStore m_tableCaptures;
    TableStore m_tables;
    ScenarioStore m_scenarios;
    FlowModeStore m_flowModes;
    VariableStore m_variables;
    SharedScriptStore m_sharedScripts;

    ActionDispatcher m_dispatcher;
    RunCoordinator m_runCoordinator;
    std::shared_ptr<InputSynth> m_inputSynth;
    std::unique_ptr<MouseMoveCacheObserver> m_mouseMoveCache;
    ScreenCapture m_capture;
    TextRecognizer m_recognizer;
    OCRDebugWindow m_ocrDebugWindow;
    ScriptHostRegistry m_scriptFunctions;
    ScriptEngine m_scriptEngine;
    std::shared_ptr<WindowAX> m_windows;
    std::shared_ptr<BrowserOpener> m_browserOpener;
    Keychain m_keychain;
    // The signed-in session; the account windows and the services that send authorised requests
    // share this one.
    AuthService m_auth;
    MainQueueTimer m_deviceTimer;
    // This computer's registration with the service and the uploads of its lists.
    DeviceService m_device;

    RunThreads m_runs;
    std::atomic<bool> m_shutDown{false};
    std::jthread m_puzzleCheck;
    std::atomic<bool> m_accountStarted{false};
};

}  // namespace zemblaro
