// The zemblaro program: builds the real backends, the stores and the handlers, then the main
// window, and runs the Qt event loop.

#include "shell/MainWindowController.h"
#include "shell/PreviousAppTracker.h"
#include "ui/QtMainQueue.h"

#include "core/AppLogger.h"
#include "core/MainQueue.h"
#include "core/NotificationCenter.h"
#include "core/Preferences.h"
#include "core/ServerAddress.h"
#include "engine/ActionDispatcher.h"
#include "engine/AutomationRunner.h"
#include "engine/DesktopActions.h"
#include "engine/InputActions.h"
#include "engine/InputListeners.h"
#include "engine/InputSynth.h"
#include "engine/RunCoordinator.h"
#include "engine/SyntheticPointer.h"
#include "platform/BrowserOpener.h"
#include "platform/WindowAX.h"
#include "platform/x11/PosixProcessLauncher.h"
#include "platform/x11/X11InputObserver.h"
#include "platform/x11/X11InputPoster.h"
#include "platform/x11/X11PowerAssertions.h"
#include "platform/x11/X11WindowSystem.h"
#include "script/ScriptServices.h"
#include "stores/ActionStore.h"
#include "stores/FlowModeStore.h"
#include "stores/ImageStores.h"
#include "stores/RunnerRegistry.h"
#include "stores/ScenarioStore.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <unistd.h>

using namespace zemblaro;

namespace {

// The service base address, once, before any request: logged without a tab.
std::string selectServer(AppLogger& logger)
{
    const char* override = std::getenv(kServerAddressVariable);
    std::string address = serverBaseAddress(override ? std::optional<std::string_view>(override) : std::nullopt);
    logger.log(kServerSelectedLog + address);
    return address;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Zemblaro");
    QApplication::setDesktopFileName("zemblaro");
    QApplication::setWindowIcon(QIcon::fromTheme("zemblaro"));
    installQtMainQueue();

    Preferences& preferences = Preferences::shared();
    NotificationCenter& notifications = NotificationCenter::defaultCenter();
    AppLogger& logger = AppLogger::shared();
    ActionStore& actionStore = ActionStore::shared();
    ScenarioStore& scenarios = ScenarioStore::shared();
    FlowModeStore& flowModes = FlowModeStore::shared();
    OCRSnapshotStore& snapshots = OCRSnapshotStore::shared();
    RunCoordinator& runCoordinator = RunCoordinator::shared();
    scenarios.start();
    flowModes.start();

    // The real backends.
    auto windowSystem = std::make_shared<X11WindowSystem>();
    auto windows = std::make_shared<WindowAX>(*windowSystem, getpid());
    auto launcher = std::make_shared<PosixProcessLauncher>();
    auto browsers = std::make_shared<BrowserOpener>(*launcher);
    auto poster = std::make_shared<X11InputPoster>();
    auto observer = std::make_shared<X11InputObserver>();
    auto power = std::make_shared<X11PowerAssertions>();
    auto synth = std::make_shared<InputSynth>(InputSynthServices{poster, nullptr, &preferences, {}, {}});

    ActionDispatcher& dispatcher = ActionDispatcher::shared();
    InputActions(InputActionServices{synth, poster, windows, &flowModes, {}}).registerWith(dispatcher);
    DesktopActions(windows, browsers).registerWith(dispatcher);
    registerScriptServices(dispatcher);
    MouseMoveCacheObserver::installShared(synth);

    QtScheduler scheduler;
    RunnerRegistry registry(preferences);
    auto makeRunner = [observer, power, synth, &dispatcher, &preferences, &notifications](const std::string& key) {
        RunnerServices services;
        services.power = power;
        services.dispatcher = &dispatcher;
        services.preferences = &preferences;
        services.notifications = &notifications;
        services.pointer = synth;
        return std::make_shared<AutomationRunner>(
            std::make_shared<MouseListener>(observer), std::make_shared<GlobalKeyListener>(observer), services, key);
    };
    ShellServices services{EditorServices{preferences,
                                          scenarios,
                                          actionStore,
                                          flowModes,
                                          snapshots,
                                          runCoordinator,
                                          notifications,
                                          logger,
                                          scheduler,
                                          registry,
                                          makeRunner},
                           windowSystem.get()};

    MainWindowController window(services);
    PreviousAppTracker tracker(*windowSystem, getpid());

    selectServer(logger);
    QObject::connect(&app, &QApplication::aboutToQuit, &window, [&window, &tracker] {
        tracker.stop();
        window.prepareForQuit();
    });

    // After the launch: the window comes to the front, then the saved tabs return.
    MainQueue::post([&window] {
        window.show();
        window.raise();
        window.activateWindow();
    });
    MainQueue::post([&window] { window.container().restoreSavedRunners(); });
    tracker.start();

    int status = app.exec();
    MainQueue::setDispatcher(nullptr);
    return status;
}
