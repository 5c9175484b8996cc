// The zemblaro program: builds the application on the real backends, then the main window, and
// runs the Qt event loop.

#include "main/UpdateTrust.h"
#include "pickers/OCRDebugWindowController.h"
#include "pickers/PickerContext.h"
#include "pickers/PickerWindowHiding.h"
#include "shell/DisplayLoss.h"
#include "shell/MainWindowController.h"
#include "shell/PermissionsWindow.h"
#include "shell/PreviousAppTracker.h"
#include "shell/QtArguments.h"
#include "shell/RemoteWork.h"
#include "shell/StatusItem.h"
#include "shell/TerminationSignal.h"
#include "shell/UpdateDialogs.h"
#include "ui/EventLoopProbe.h"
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
#include "platform/posix/AllocatorTuning.h"
#include "platform/posix/RuntimeFolder.h"
#include "platform/posix/SingleInstance.h"
#include "platform/x11/HeldInputRecord.h"
#include "platform/x11/X11Platform.h"
#include "platform/x11/X11StartupNotification.h"
#include "stores/RunnerRegistry.h"
#include "stores/ScenarioSnapshots.h"

#include <QApplication>
#include <QIcon>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

using namespace zemblaro;

namespace {

// The Google flow exists only when the build has a client for it.
std::unique_ptr<GoogleSignInService> makeGoogleSignIn(Application& a, HttpClient& http)
{
    if (!GoogleSignInService::isConfigured(GoogleSignInService::builtSettings()))
        return nullptr;
    return std::make_unique<GoogleSignInService>(
        GoogleSignInService::builtSettings(), http, a.logger(), [&a](const std::string& url) {
            if (!a.browserOpener())
                return false;
            a.browserOpener()->open(url, BrowserChoice::defaultBrowser);
            return true;
        });
}

// What the windows are given: everything below them, by reference from the application.
ShellServices shellServices(Application& a,
                            Scheduler& scheduler,
                            RunnerRegistry& registry,
                            PickerContext& pickers,
                            GoogleSignInService* google,
                            ScenarioSnapshotWriter& undoStates)
{
    ShellServices services{EditorServices{a.preferences(),
                                          a.scenarios(),
                                          a.actions(),
                                          a.flowModes(),
                                          a.snapshots(),
                                          a.templates(),
                                          a.tables(),
                                          a.runCoordinator(),
                                          a.notifications(),
                                          a.logger(),
                                          scheduler,
                                          registry,
                                          a.runThreads(),
                                          [&a](const std::string& key) { return a.makeRunner(key); },
                                          {}},
                           a.platform().windowSystem.get()};
    services.editor.snapshotWriter = &undoStates;
    services.editor.variables = &a.variables();
    services.editor.capture = &a.capture();
    services.editor.sharedScripts = &a.sharedScripts();
    services.editor.pickers = &pickers;
    services.variables = &a.variables();
    services.variableImages = &a.variableImages();
    services.sharedScripts = &a.sharedScripts();
    // The account panel's services: the session, this computer as a device, the Google flow.
    services.auth = &a.auth();
    services.devices = &a.device();
    services.google = google;
    services.tableCaptures = &a.tableCaptures();
    services.saveReporter = &a.saveReporter();
    services.dataFolderTooLong = a.dataFolderTooLong();
    return services;
}

// The on-screen picks hide the main window and give the focus back to the previous application.
void installPickerHost(Application& a, PreviousAppTracker& tracker)
{
    PickerWindowHiding::installHost(PickerWindowHost{
        [] { return static_cast<QWidget*>(MainWindowController::current()); },
        [](QWidget* w) { return dynamic_cast<MainWindowController*>(w) != nullptr; },
        [&tracker] { return tracker.previousApp(); },
        a.platform().windowSystem.get(),
    });
}

// The status item keeps the program within reach while its window is closed: closing the window
// then only hides it, and the program quits through the window's one quit path.
std::unique_ptr<StatusItem> makeStatusItem(Application& a, std::unique_ptr<MainWindowController>& window)
{
    QApplication::setQuitOnLastWindowClosed(false);
    auto item = std::make_unique<StatusItem>(a.runCoordinator(),
                                             StatusItemActions{[&window] { window->presentForUser(); },
                                                               [&window] { window->stopAllRuns(); },
                                                               [&window] {
                                                                   window->requestQuit();
                                                               }});
    window->setStatusItem(item.get());
    return item;
}

// Once per launch: a newer release is offered, a current one logged, a failed check silent. The
// update asks before it quits whether unsaved changes may be lost.
std::unique_ptr<UpdateService> checkForUpdate(std::unique_ptr<MainWindowController>& window)
{
    const UpdateTrust trust = updateTrust();
    UpdateSettings settings;
    settings.trustedCertificates = trust.certificates;
    auto updates
        = std::make_unique<UpdateService>(makeUpdateUi([&window] { return window && window->confirmUnsavedChanges(); }),
                                          nullptr,
                                          settings,
                                          trust.publicKey);
    updates->checkOnLaunch();
    return updates;
}

// Account work: the device's registration and uploads, and the work the web service sends. The
// screenshot of a remote request is the screen that shows the main window.
class AccountWork
{
public:
    AccountWork(Application& a, MainWindowController& window)
        : m_window(window)
    {
        a.startAccountServices();
        m_triggers = std::make_unique<TriggerService>(
            a.auth(), [&a] { return a.auth().isLoggedIn(); }, [&a] { return a.device().serial(); });
        m_remote = std::make_shared<RemoteWork>(
            window.container(),
            *m_triggers,
            RemoteEditStores{a.scenarios(), a.tables(), a.actions(), a.snapshots()},
            [&a] { a.device().syncScenarios(true); },
            RemoteWork::screenOfWindow(a.capture(), &window));
        window.container().setRemoteReporter(m_remote.get());
        m_triggers->setRunHandler(m_remote);
        m_triggers->start();
    }

    AccountWork(const AccountWork&) = delete;
    AccountWork& operator=(const AccountWork&) = delete;

    // The poll ends before the work it hands out, and both before the tabs they reach.
    ~AccountWork()
    {
        m_triggers.reset();
        m_window.container().setRemoteReporter(nullptr);
        m_remote.reset();
    }

private:
    MainWindowController& m_window;
    std::unique_ptr<TriggerService> m_triggers;
    std::shared_ptr<RemoteWork> m_remote;
};

// Start-up: what an ended copy left held (it was killed, or it crashed) is let go before this copy
// presses anything or shows its window, from the records in the runtime folder and in the fresh
// folders of ended copies, which then go.
void letGoOfWhatEndedCopiesHeld(const RuntimeFolder& runtime, AppLogger& logger)
{
    if (runtime.path().empty())
        logger.log(std::string(x11::kNotKeptLine) + "no private runtime folder");
    else
        x11::repairHeldInput(runtime.path(), logger);
    RuntimeFolder::sweepEndedFolders(
        {std::string(x11::kHeldInputPrefix), [&logger](const std::filesystem::path& folder) {
             x11::repairHeldInput(folder, logger);
         }});
}

// The startup notification id the launching desktop gave this launch; empty without one.
std::string launchStartupId()
{
    const char* id = std::getenv("DESKTOP_STARTUP_ID");
    return id ? id : "";
}

// A later launch opens no window of its own, so it tells its desktop itself that the launch is
// over (the toolkit does it for the first window of a first launch).
void endLaterLaunchNotification()
{
    if (const std::string id = launchStartupId(); !id.empty())
        completeStartupNotification(id);
}

// Ctrl-Z (SIGTSTP) and SIGTTIN: nothing the program holds stays down while it is stopped, and no
// grab of its own waits for it to answer. When it continues, what its runs held is pressed again
// where it was before they post anything more; the runs go on, as a job a shell continues does.
TerminationSignal::Stop holdNothingWhileStopped(const PlatformBundle& platform, AppLogger& logger)
{
    auto held = std::make_shared<bool>(false);
    return {[&platform, &logger, held] {
                *held = platform.inputPoster->suspendForStop();
                platform.inputObserver->suspendForStop();
                if (*held)
                    logger.log("Stopped: every button and key the runs held is up until the program continues");
            },
            [&platform, &logger, held](bool ending) {
                platform.inputPoster->resumeAfterStop(!ending);
                platform.inputObserver->resumeAfterStop();
                if (*held && !ending)
                    logger.log("Continued: the buttons and keys the runs held are down again where they were");
            }};
}

void startQtApplication()
{
    QApplication::setApplicationName("Zemblaro");
    QApplication::setDesktopFileName("zemblaro");
    QApplication::setWindowIcon(QIcon::fromTheme("zemblaro", programIcon()));
    installQtMainQueue();
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything allocates a frame: large blocks go back to the system when freed.
    AllocatorTuning::apply();

    // The data and preferences folders, read from the environment and resolved to their real
    // paths once: the locks, the socket's name and every store are named from these.
    const std::filesystem::path dataFolder = DataPaths::dataFolder();
    const std::filesystem::path preferencesFile = DataPaths::configFolder() / Preferences::kFileName;

    // The program's private runtime folder, chosen once: the instance socket and the input poster's
    // record of held input live there.
    const std::shared_ptr<RuntimeFolder> runtime = RuntimeFolder::choose();
    // One copy per data folder: a later launch has the first one show its window and ends here,
    // before it opens a window or a store of its own.
    SingleInstance::Claim instance = SingleInstance::claim(
        runtime, dataFolder, preferencesFile.parent_path(), std::chrono::seconds(2), launchStartupId());
    if (!instance.owner) {
        endLaterLaunchNotification();
        return SingleInstance::tellUser(instance.outcome, dataFolder);
    }

    QtArguments qtArguments(argc, argv, std::getenv("QT_QPA_PLATFORM"));
    QApplication qtApp(qtArguments.argc(), qtArguments.argv());
    startQtApplication();
    // Off unless a benchmark asks for it; its last report is written when main ends.
    auto loopProbe = EventLoopProbe::fromEnvironment();

    // Everything below the windows, built once; the windows get it by reference from here.
    auto app = std::make_unique<Application>(
        makeX11Platform({}, runtime->path()), dataFolder, qtMainQueueDispatcher(), preferencesFile);
    Application& a = *app;
    letGoOfWhatEndedCopiesHeld(*runtime, a.logger());
    // Start-up step one: what the session lacks for the automation is named before anything else.
    std::unique_ptr<PermissionsWindow> permissions
        = PermissionsWindow::openIfNeeded(a.platform().sessionChecks, a.logger());
    QtScheduler scheduler;
    RunnerRegistry registry(a.preferences());
    // One writer of undo states for every tab, so that a state is serialised once.
    ScenarioSnapshotWriter undoStates(a.scenarios());
    HttpClient googleHttp;
    std::unique_ptr<GoogleSignInService> google = makeGoogleSignIn(a, googleHttp);
    // The menus read the solver's availability on the main thread; the flag follows each answer of
    // the health check before the window's own handling of the change runs.
    Disposable puzzleFlag = a.notifications().addObserver(kPuzzleAvailabilityChanged, [](const Notification&) {
        MainQueue::post([] { ViewController::puzzleSolverAvailable = puzzleAvailable(); });
    });
    // The runs hide the text-recognition debug window.
    PickerContext pickers(
        PickerServices{a.platform().inputObserver, &a.capture(), &a.logger(), &a.snapshots(), a.windows().get()});
    auto window = std::make_unique<MainWindowController>(
        shellServices(a, scheduler, registry, pickers, google.get(), undoStates));
    PreviousAppTracker tracker(*a.platform().windowSystem, getpid());
    std::unique_ptr<StatusItem> statusItem = makeStatusItem(a, window);
    installPickerHost(a, tracker);
    auto debugWindow = std::make_unique<OCRDebugWindowController>();
    debugWindow->attach(a.ocrDebugWindow());

    ServiceAddress::selectServer();
    QObject::connect(&qtApp, &QApplication::aboutToQuit, window.get(), [&window, &tracker] {
        tracker.stop();
        window->prepareForQuit();
    });

    // The main window to the front, shown again when it was closed or minimised: at launch and
    // whenever a later launch asks for it, with what that launch knows.
    auto showMainWindow = [&window] {
        if (window)
            window->bringToFront();
    };
    instance.owner->setShowRequestHandler([&window](const SingleInstance::ShowRequest& request) {
        if (window)
            window->presentForUser(request.startupId);
    });

    // After the launch: the window comes to the front, then the saved tabs return.
    MainQueue::post(showMainWindow);
    MainQueue::post([&window] { window->container().restoreSavedRunners(); });
    window->presentLoginIfNeeded();
    tracker.start();
    a.checkPuzzleSolver();
    std::unique_ptr<UpdateService> updates = checkForUpdate(window);
    auto accountWork = std::make_unique<AccountWork>(a, *window);

    // A SIGTERM, a Ctrl-C (SIGINT), a closed terminal (SIGHUP) or SIGQUIT quits without asking; what
    // could not be written gets one last attempt below. A Ctrl-Z stops it holding nothing.
    TerminationSignal termination([] { QCoreApplication::exit(0); }, holdNothingWhileStopped(a.platform(), a.logger()));
    // A lost display ends the program here, on the main thread, after the same last attempt: the
    // edits still held back are written, the runs stopped, what failed to write tried once more.
    if (auto* x11 = qtApp.nativeInterface<QNativeInterface::QX11Application>())
        keepProcessOnToolkitLoss(x11->display());
    DisplayLoss displayLoss(*a.platform().sessionChecks, a.logger(), [&] {
        tracker.stop();
        window->prepareForQuit();
        instance.owner->stopAnswering();
        app->shutdown();
        a.saveReporter().retryNow();
    });

    int status = qtApp.exec();
    // Quitting: a later launch waits for this copy to end rather than being told it shows.
    instance.owner->stopAnswering();
    statusItem.reset();
    accountWork.reset();
    // Every run stops before the tabs go, and the tabs go before what they were built on.
    app->shutdown();
    permissions.reset();
    if (termination.received())
        a.saveReporter().retryNow();
    window.reset();
    // The debug window is the application's: its controller lets go of it before it goes.
    debugWindow.reset();
    updates.reset();
    google.reset();
    app.reset();
    MainQueue::setDispatcher(nullptr);
    return status;
}
