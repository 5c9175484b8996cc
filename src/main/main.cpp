// The zemblaro program: builds the application on the real backends, then the main window, and
// runs the Qt event loop.

#include "pickers/OCRDebugWindowController.h"
#include "pickers/PickerContext.h"
#include "pickers/PickerWindowHiding.h"
#include "shell/MainWindowController.h"
#include "shell/PreviousAppTracker.h"
#include "shell/RemoteWork.h"
#include "shell/UpdateDialogs.h"
#include "ui/QtMainQueue.h"

#include "account/GoogleSignIn.h"
#include "account/HttpClient.h"
#include "account/ServiceAddress.h"
#include "account/TriggerService.h"
#include "account/UpdateService.h"
#include "app/Application.h"
#include "assisted/PuzzleSolver.h"
#include "core/DataPaths.h"
#include "core/MainQueue.h"
#include "platform/BrowserOpener.h"
#include "platform/x11/X11Platform.h"
#include "stores/RunnerRegistry.h"
#include "stores/ScenarioSnapshots.h"

#include <QApplication>
#include <QIcon>

#include <memory>
#include <unistd.h>

using namespace zemblaro;

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName("Zemblaro");
    QApplication::setDesktopFileName("zemblaro");
    QApplication::setWindowIcon(QIcon::fromTheme("zemblaro"));
    installQtMainQueue();

    // Everything below the windows, built once; the windows get it by reference from here.
    auto app = std::make_unique<Application>(makeX11Platform(), DataPaths::dataFolder(), qtMainQueueDispatcher());
    Application* a = app.get();
    QtScheduler scheduler;
    RunnerRegistry registry(a->preferences());
    ShellServices services{EditorServices{a->preferences(),
                                          a->scenarios(),
                                          a->actions(),
                                          a->flowModes(),
                                          a->snapshots(),
                                          a->templates(),
                                          a->tables(),
                                          a->runCoordinator(),
                                          a->notifications(),
                                          a->logger(),
                                          scheduler,
                                          registry,
                                          [a](const std::string& key) { return a->makeRunner(key); },
                                          {}},
                           a->platform().windowSystem.get()};

    ScenarioSnapshotWriter undoStates(a->scenarios());
    services.editor.snapshotWriter = &undoStates;
    services.editor.variables = &a->variables();
    services.editor.capture = &a->capture();
    services.editor.sharedScripts = &a->sharedScripts();
    services.variables = &a->variables();
    services.variableImages = &a->variableImages();
    services.sharedScripts = &a->sharedScripts();
    // The account panel's services: the session, this computer as a device, and the Google flow
    // when the build has a client for it.
    HttpClient googleHttp;
    std::unique_ptr<GoogleSignInService> google;
    if (GoogleSignInService::isConfigured(GoogleSignInService::builtSettings())) {
        google = std::make_unique<GoogleSignInService>(
            GoogleSignInService::builtSettings(), googleHttp, a->logger(), [a](const std::string& url) {
                if (!a->browserOpener())
                    return false;
                a->browserOpener()->open(url, BrowserChoice::defaultBrowser);
                return true;
            });
    }
    services.auth = &a->auth();
    services.devices = &a->device();
    services.google = google.get();
    services.tableCaptures = &a->tableCaptures();
    // The menus read the solver's availability on the main thread; the flag follows each answer of
    // the health check before the window's own handling of the change runs.
    Disposable puzzleFlag = a->notifications().addObserver(kPuzzleAvailabilityChanged, [](const Notification&) {
        MainQueue::post([] { ViewController::puzzleSolverAvailable = puzzleAvailable(); });
    });
    // The on-screen picks: they hide the main window and give the focus back to the previous
    // application; the runs hide the text-recognition debug window.
    PickerContext pickers(
        PickerServices{a->platform().inputObserver, &a->capture(), &a->logger(), &a->snapshots(), a->windows().get()});
    services.editor.pickers = &pickers;
    auto window = std::make_unique<MainWindowController>(services);
    PreviousAppTracker tracker(*a->platform().windowSystem, getpid());

    PickerWindowHiding::installHost(PickerWindowHost{
        [] { return static_cast<QWidget*>(MainWindowController::current()); },
        [](QWidget* w) { return dynamic_cast<MainWindowController*>(w) != nullptr; },
        [&tracker] { return tracker.previousApp(); },
        a->platform().windowSystem.get(),
    });
    OCRDebugWindowController debugWindow;
    debugWindow.attach(a->ocrDebugWindow());

    ServiceAddress::selectServer();
    QObject::connect(&qtApp, &QApplication::aboutToQuit, window.get(), [&window, &tracker] {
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
    window->presentLoginIfNeeded();
    tracker.start();
    a->checkPuzzleSolver();
    // Once per launch: a newer release is offered, a current one logged, a failed check silent.
    UpdateService updates(makeUpdateUi());
    updates.checkOnLaunch();

    // Account work: the device's registration and uploads, and the work the web service sends.
    // The screenshot of a remote request is the screen that shows the main window.
    a->startAccountServices();
    auto triggers = std::make_unique<TriggerService>(
        a->auth(), [a] { return a->auth().isLoggedIn(); }, [a] { return a->device().serial(); });
    auto remote = std::make_shared<RemoteWork>(
        window->container(),
        *triggers,
        RemoteEditStores{a->scenarios(), a->tables(), a->actions(), a->snapshots()},
        [a] { a->device().syncScenarios(true); },
        RemoteWork::screenOfWindow(a->capture(), window.get()));
    window->container().setRemoteReporter(remote.get());
    triggers->setRunHandler(remote);
    triggers->start();

    int status = qtApp.exec();
    // The poll ends before the work it hands out, and both before the tabs they reach.
    triggers.reset();
    window->container().setRemoteReporter(nullptr);
    remote.reset();
    // Every run stops before the tabs go, and the tabs go before what they were built on.
    app->shutdown();
    window.reset();
    google.reset();
    app.reset();
    MainQueue::setDispatcher(nullptr);
    return status;
}
