#include "app/Application.h"

#include "account/HttpClient.h"
#include "core/DataPaths.h"
#include "core/Identifier.h"
#include "core/Installed.h"
#include "core/NumberText.h"
#include "engine/InputListeners.h"
#include "stores/ActionSync.h"

#include <stdexcept>
#include <utility>

namespace zemblaro {

namespace {

namespace fs = std::filesystem;

PlatformBundle completeBundle(PlatformBundle bundle)
{
    if (!bundle.isComplete())
        throw std::invalid_argument("Application: the platform bundle lacks an interface");
    return bundle;
}

// The folder's real path: SQLite refuses a link anywhere in a database's path when it is told
// not to follow one, and the stores check only their own files' places.
fs::path createdFolder(const fs::path& folder)
{
    DataPaths::ensureFolder(folder);
    return DataPaths::realFolder(folder);
}

constexpr std::string_view kTooLongLog = "⚠️ The data folder's path is too long for its databases: ";

// The data folder's path against SQLite's limit, taken by the longest database below it: a
// table's captured rows ("tables/table_<identifier>.sqlite"; every identifier has one length).
std::optional<storedb::FolderTooLong> tooLongForDatabases(const fs::path& folder, const TableCaptureStore& captures)
{
    std::vector<fs::path> databases = {folder / ActionStore::kFileName,
                                       folder / VariableStore::kDatabaseFile,
                                       folder / TableStore::kFileName,
                                       folder / SharedScriptStore::kDatabaseFile};
    if (auto rows = captures.filePath(newIdentifier()))
        databases.push_back(*rows);
    auto tooLong = storedb::folderTooLong(folder, databases);
    if (tooLong)
        AppLogger::shared().log(
            std::string(kTooLongLog) + folder.string() + " is "
            + integerText(static_cast<std::int64_t>(tooLong->length))
            + " bytes long; SQLite opens them only in a folder whose path is at most "
            + integerText(static_cast<std::int64_t>(tooLong->limit))
            + " bytes, so some or all of the actions, variables, tables and shared scripts are not saved");
    return tooLong;
}

fs::path preferencesPath(const std::optional<fs::path>& file)
{
    return file ? *file : DataPaths::configFolder() / Preferences::kFileName;
}

}  // namespace

namespace {

// The uploads summarise table-capture actions over this application's own table stores.
DeviceServiceOptions deviceOptions(const TableStore& tables, const TableCaptureStore& captures)
{
    DeviceServiceOptions options;
    options.actionSummary = [&tables, &captures](const AutoAction& action) {
        return syncDictionary(action, tableSyncLookup(tables, captures));
    };
    return options;
}

}  // namespace

Application::Application(PlatformBundle platform,
                         fs::path dataFolder,
                         MainQueue::Dispatcher mainQueue,
                         std::optional<fs::path> preferencesFile)
    : m_platform(completeBundle(std::move(platform)))
    , m_dataFolder(createdFolder(std::move(dataFolder)))
    , m_ownsMainQueue(static_cast<bool>(mainQueue))
    , m_preferences(preferencesPath(preferencesFile), &m_saveReporter)
    , m_snapshots(m_dataFolder / OCRSnapshotStore::kFolder, &m_saveReporter)
    , m_templates(m_dataFolder / TemplateImageStore::kFolder, &m_saveReporter)
    , m_variableImages(m_dataFolder / VariableImageStore::kFolder, &m_saveReporter)
    , m_actions(m_dataFolder / ActionStore::kFileName, &m_saveReporter)
    , m_tableCaptures(m_dataFolder / TableCaptureStore::kFolderName, &m_saveReporter)
    , m_tables(m_dataFolder, TableStoreLinks{&m_tableCaptures, &m_snapshots, &m_templates, &m_actions}, &m_saveReporter)
    , m_scenarios(m_dataFolder / ScenarioStore::kFileName,
                  ScenarioSideStores{&m_actions, &m_snapshots, &m_templates},
                  &m_saveReporter)
    , m_flowModes(m_dataFolder / FlowModeStore::kFileName, &m_saveReporter)
    , m_variables(m_dataFolder, m_variableImages, &m_saveReporter)
    , m_sharedScripts(m_dataFolder, &m_saveReporter)
    , m_runCoordinator()
    , m_inputSynth(std::make_shared<InputSynth>(
          InputSynthServices{.poster = m_platform.inputPoster, .preferences = m_preferences}))
    , m_capture(m_platform.screenSource)
    , m_scriptEngine(m_scriptFunctions, sharedScriptsOf(m_sharedScripts))
    , m_windows(std::make_shared<WindowAX>(*m_platform.windowSystem))
    , m_browserOpener(std::make_shared<BrowserOpener>(*m_platform.processLauncher))
    , m_keychain(*m_platform.secretStore)
    , m_auth(m_keychain, m_preferences)
    , m_device(m_auth,
               m_preferences,
               DeviceSyncStores{m_scenarios, m_flowModes, m_variables},
               m_deviceTimer,
               deviceOptions(m_tables, m_tableCaptures))
{
    m_dataFolderTooLong = tooLongForDatabases(m_dataFolder, m_tableCaptures);
    if (m_ownsMainQueue)
        MainQueue::setDispatcher(std::move(mainQueue));
    registerHandlers();
    install();
    // Construction only loaded; the start-up saves and their notifications come now, when an
    // observer that asks an accessor already gets these stores.
    m_scenarios.start();
    m_flowModes.start();
    m_variables.importLegacyJSON();
    m_mouseMoveCache = std::make_unique<MouseMoveCacheObserver>(m_inputSynth, NotificationCenter::defaultCenter());
}

Application::~Application()
{
    shutdown();
}

void Application::install()
{
    Installed<Preferences>::install(&m_preferences);
    Installed<OCRSnapshotStore>::install(&m_snapshots);
    Installed<TemplateImageStore>::install(&m_templates);
    Installed<VariableImageStore>::install(&m_variableImages);
    Installed<ActionStore>::install(&m_actions);
    Installed<TableCaptureStore>::install(&m_tableCaptures);
    Installed<TableStore>::install(&m_tables);
    Installed<ScenarioStore>::install(&m_scenarios);
    Installed<FlowModeStore>::install(&m_flowModes);
    Installed<VariableStore>::install(&m_variables);
    Installed<SharedScriptStore>::install(&m_sharedScripts);
}

void Application::uninstall()
{
    Installed<SharedScriptStore>::uninstall(&m_sharedScripts);
    Installed<VariableStore>::uninstall(&m_variables);
    Installed<FlowModeStore>::uninstall(&m_flowModes);
    Installed<ScenarioStore>::uninstall(&m_scenarios);
    Installed<TableStore>::uninstall(&m_tables);
    Installed<TableCaptureStore>::uninstall(&m_tableCaptures);
    Installed<ActionStore>::uninstall(&m_actions);
    Installed<VariableImageStore>::uninstall(&m_variableImages);
    Installed<TemplateImageStore>::uninstall(&m_templates);
    Installed<OCRSnapshotStore>::uninstall(&m_snapshots);
    Installed<Preferences>::uninstall(&m_preferences);
}

void Application::shutdown()
{
    if (m_shutDown.exchange(true))
        return;
    // Every run, the Runner tabs' too, stops and is waited for before anything it uses goes.
    m_runs.shutdown();
    if (m_puzzleCheck.joinable())
        m_puzzleCheck.join();
    m_device.shutdown();
    m_auth.shutdown();
    m_mouseMoveCache.reset();
    // Nothing is retried behind the back of a program that is ending; retryNow() still works.
    m_saveReporter.stop();
    uninstall();
    if (m_ownsMainQueue)
        MainQueue::setDispatcher(nullptr);
}

void Application::startAccountServices()
{
    if (m_shutDown.load() || m_accountStarted.exchange(true))
        return;
    m_device.observeScenarioChanges();
    m_device.observeFlowModeChanges();
    m_device.observeVariableChanges();
    m_device.observeSessionForAutoRegister();
    m_device.startLaunchSync();
}

void Application::checkPuzzleSolver(PuzzleSolverPorts ports)
{
    if (m_shutDown.load() || m_puzzleCheck.joinable())
        return;
    m_puzzleCheck = std::jthread([ports] {
        // The solver lives on this machine: a short wait is enough to tell that none is running.
        HttpClient http(HttpTimeouts{std::chrono::seconds(3), std::chrono::seconds(5)});
        refreshPuzzleAvailability(PuzzleSolverClient(http, ports), NotificationCenter::defaultCenter());
    });
}

RunnerServices Application::runnerServices(std::function<void()> hideApplication) const
{
    return RunnerServices{.dispatcher = const_cast<ActionDispatcher&>(m_dispatcher),
                          .preferences = const_cast<Preferences&>(m_preferences),
                          .debugWindow = const_cast<OCRDebugWindow&>(m_ocrDebugWindow),
                          .power = m_platform.powerAssertions,
                          .pointer = m_inputSynth,
                          .hideApplication = std::move(hideApplication)};
}

std::shared_ptr<AutomationRunner> Application::makeRunner(std::string key, std::function<void()> hideApplication) const
{
    return std::make_shared<AutomationRunner>(std::make_shared<MouseListener>(m_platform.inputObserver),
                                              std::make_shared<GlobalKeyListener>(m_platform.inputObserver),
                                              runnerServices(std::move(hideApplication)),
                                              std::move(key));
}

std::optional<Application::RunId> Application::startRun(std::shared_ptr<AutomationRunner> runner,
                                                        std::vector<AutoActionPtr> actions,
                                                        RunThreads::Finished finished)
{
    return m_runs.start(std::move(runner), std::move(actions), std::move(finished));
}

void Application::stopRun(RunId id)
{
    m_runs.stop(id);
}

bool Application::isRunning(RunId id) const
{
    return m_runs.isRunning(id);
}

std::size_t Application::runningCount() const
{
    return m_runs.runningCount();
}

}  // namespace zemblaro
