// The zemblaro program: builds the real backends, the stores and the handlers, then the main
// window, and runs the Qt event loop.

#include "shell/MainWindowController.h"
#include "shell/PreviousAppTracker.h"
#include "ui/QtMainQueue.h"

#include "account/ServiceAddress.h"
#include "core/AppLogger.h"
#include "core/DataPaths.h"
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
#include <filesystem>
#include <memory>
#include <unistd.h>

using namespace zemblaro;

namespace {

// The service base address, once, before any request: the production address, or for tests a
// service of their own on the loopback address.
void selectServer(AppLogger& logger)
{
    const char* test = std::getenv(kServerAddressVariable);
    if (test && isLoopbackServiceAddress(test)) {
        ServiceAddress::setBaseAddress(test);
        logger.log(std::string(ServiceAddress::kSelectedLogPrefix) + test);
        return;
    }
    ServiceAddress::selectServer();
}

// What the program is built on, built once here in the order the stores depend on each other.
// Everything is passed on by reference; nothing below is looked up through a shared accessor.
struct Program
{
    std::filesystem::path dataFolder = DataPaths::dataFolder();
    Preferences preferences{DataPaths::configFolder() / "preferences.json"};
    AppLogger logger;
    OCRSnapshotStore snapshots{dataFolder / OCRSnapshotStore::kFolder};
    TemplateImageStore templates{dataFolder / TemplateImageStore::kFolder};
    ActionStore actions{dataFolder / ActionStore::kFileName};
    ScenarioStore scenarios{dataFolder / ScenarioStore::kFileName,
                            ScenarioSideStores{&actions, &snapshots, &templates}};
    FlowModeStore flowModes{dataFolder / FlowModeStore::kFileName};
    ActionDispatcher dispatcher;
    RunCoordinator runCoordinator;

    // The real backends.
    std::shared_ptr<X11WindowSystem> windowSystem = std::make_shared<X11WindowSystem>();
    std::shared_ptr<WindowAX> windows = std::make_shared<WindowAX>(*windowSystem, getpid());
    PosixProcessLauncher launcher;
    std::shared_ptr<BrowserOpener> browsers = std::make_shared<BrowserOpener>(launcher);
    std::shared_ptr<X11InputPoster> poster = std::make_shared<X11InputPoster>();
    std::shared_ptr<X11InputObserver> observer = std::make_shared<X11InputObserver>();
    std::shared_ptr<X11PowerAssertions> power = std::make_shared<X11PowerAssertions>();
    std::shared_ptr<InputSynth> synth
        = std::make_shared<InputSynth>(InputSynthServices{poster, nullptr, &preferences, {}, {}});
    std::unique_ptr<MouseMoveCacheObserver> mouseMoveCache;

    Program()
    {
        InputActions(InputActionServices{synth, poster, windows, &flowModes, {}}).registerWith(dispatcher);
        DesktopActions(windows, browsers).registerWith(dispatcher);
        registerScriptServices(dispatcher);
        scenarios.start();
        flowModes.start();
        mouseMoveCache = std::make_unique<MouseMoveCacheObserver>(synth, NotificationCenter::defaultCenter());
    }

    std::shared_ptr<AutomationRunner> makeRunner(const std::string& key)
    {
        RunnerServices services;
        services.power = power;
        services.dispatcher = &dispatcher;
        services.preferences = &preferences;
        services.notifications = &NotificationCenter::defaultCenter();
        services.pointer = synth;
        return std::make_shared<AutomationRunner>(
            std::make_shared<MouseListener>(observer), std::make_shared<GlobalKeyListener>(observer), services, key);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Zemblaro");
    QApplication::setDesktopFileName("zemblaro");
    QApplication::setWindowIcon(QIcon::fromTheme("zemblaro"));
    installQtMainQueue();

    auto program = std::make_unique<Program>();
    QtScheduler scheduler;
    RunnerRegistry registry(program->preferences);
    Program* p = program.get();
    ShellServices services{EditorServices{p->preferences,
                                          p->scenarios,
                                          p->actions,
                                          p->flowModes,
                                          p->snapshots,
                                          p->templates,
                                          p->runCoordinator,
                                          NotificationCenter::defaultCenter(),
                                          p->logger,
                                          scheduler,
                                          registry,
                                          [p](const std::string& key) {
                                              return p->makeRunner(key);
                                          }},
                           p->windowSystem.get()};

    auto window = std::make_unique<MainWindowController>(services);
    PreviousAppTracker tracker(*p->windowSystem, getpid());

    selectServer(p->logger);
    QObject::connect(&app, &QApplication::aboutToQuit, window.get(), [&window, &tracker] {
        tracker.stop();
        window->prepareForQuit();
    });

    // After the launch: the window comes to the front, then the saved tabs return.
    MainQueue::post([&window] {
        window->show();
        window->raise();
        window->activateWindow();
    });
    MainQueue::post([&window] { window->container().restoreSavedRunners(); });
    tracker.start();

    int status = app.exec();
    // The tabs go before what they were built on.
    window.reset();
    program.reset();
    MainQueue::setDispatcher(nullptr);
    return status;
}
