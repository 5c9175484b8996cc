#include "shell/DesktopFixture.h"

#include "support/DesktopReaders.h"
#include "support/TextFit.h"
#include "ui/QtMainQueue.h"

#include "core/Identifier.h"
#include "platform/x11/X11InputPoster.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QPointer>

#include <cstdlib>
#include <thread>

namespace zemblaro::testing {

// The statics are set up in order on the first call, and later calls return the same application.
// QApplication keeps references to argc and argv, so both must live as long as it does.
QApplication& desktopApplication()
{
    static XvfbServer server(1920, 1080, true);
    static int argc = 1;
    static char name[] = "shell_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Qt picks its platform plugin and display inside the QApplication constructor, so both
        // variables must be set before it runs.
        setenv("DISPLAY", server.display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        auto* created = new QApplication(argc, argv);
        installQtMainQueue();
        DesktopReadersEnd::install(server.display());
        return created;
    }();
    return *app;
}

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds succeeds without
    // handling an event, even with a zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::yield();
    }
    return true;
}

void pumpEvents()
{
    // Handling an event may queue further ones, hence several passes; a result that takes longer
    // needs pumpUntil.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool typeOverField(QLineEdit& field, const std::string& text)
{
    QWidget* window = field.window();
    window->raise();
    window->activateWindow();
    // Real keys go to the window with the X focus, and activation arrives later as an event, so
    // typing must wait for it.
    if (!pumpUntil([&] { return window->isActiveWindow(); }))
        return false;
    field.setFocus(Qt::OtherFocusReason);
    field.selectAll();
    if (!pumpUntil([&] { return field.hasFocus(); }))
        return false;
    X11InputPoster poster(std::getenv("DISPLAY"));
    InputEvent key;
    key.type = InputEventType::keyDown;
    key.text = text;
    poster.post(key);
    key.type = InputEventType::keyUp;
    poster.post(key);
    return pumpUntil([&] { return field.text() == QString::fromStdString(text); });
}

std::filesystem::path saveScreenshot(QWidget& widget, const std::string& name)
{
    std::filesystem::path folder = std::filesystem::path(ZEMBLARO_SCREENSHOT_DIR);
    std::filesystem::create_directories(folder);
    std::filesystem::path file = folder / (name + ".png");
    QWidget& window = *widget.window();
    // The layouts that are due first, so that the picture shows what a person would see.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (window.isVisible()) {
        QPointer<QWidget> shown(&window);
        auto cut = [&] {
            return shown ? cutTexts(*shown) : std::vector<std::string>{};
        };
        EXPECT_TRUE(pumpUntil([&] { return cut().empty(); })) << name << ": " << ::testing::PrintToString(cut());
    }
    window.grab().save(QString::fromStdString(file.string()));
    return file;
}

DesktopFixture::DesktopFixture()
{
    desktopApplication();
    // Each test builds the tree it needs.
    scenarios.setTree({});
}

EditorServices DesktopFixture::editorServices()
{
    auto makeRunner = [this](const std::string& key) {
        RunnerServices services{
            .dispatcher = dispatcher, .preferences = preferences, .debugWindow = debugWindow, .power = power};
        // The factory is looked up when a runner is made, so a test may set it after calling
        // editorServices.
        std::shared_ptr<RunListener> keys
            = keyListenerFactory ? keyListenerFactory() : std::make_shared<QuietListener>();
        return std::make_shared<AutomationRunner>(std::make_shared<QuietListener>(), keys, services, key);
    };
    EditorServices services{preferences,
                            scenarios,
                            actions,
                            flowModes,
                            snapshots,
                            templates,
                            tables,
                            runCoordinator,
                            NotificationCenter::defaultCenter(),
                            AppLogger::shared(),
                            scheduler,
                            registry,
                            runs,
                            makeRunner,
                            {}};
    services.snapshotWriter = &undoStates;
    return services;
}

void DesktopFixture::runClicksUntilStopped(std::atomic<bool>& entered, std::atomic<bool>& left)
{
    dispatcher.registerHandler(ActionType::plain(ActionType::Kind::click), [&](const ActionContext& context) {
        entered = true;
        try {
            // The loop ends when pause throws, which sets `left` and passes the exception on. Both
            // flags are held by reference and must outlive the handler.
            for (;;)
                context.pause(std::chrono::milliseconds(10));
        } catch (...) {
            left = true;
            throw;
        }
    });
}

ActionDetailServices DesktopFixture::detailServices()
{
    ActionDetailServices services{actions, NotificationCenter::defaultCenter()};
    services.scenarios = &scenarios;
    services.flowModes = &flowModes;
    return services;
}

Scenario DesktopFixture::addScenario(const std::string& name, const std::vector<std::string>& actionNames)
{
    Scenario scenario{newIdentifier(), name, {}};
    for (const auto& n : actionNames)
        scenario.actions.push_back(AutoAction::create(ActionType::plain(ActionType::Kind::click), n));
    // The tree's copy points to the same actions, so a test can change them through the returned
    // scenario.
    scenarios.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(scenario); });
    scenarios.save();
    return scenario;
}

std::optional<Dictionary> DesktopFixture::savedRow(const std::string& actionId)
{
    AutoAction probe(actionId, ActionType::plain(ActionType::Kind::click), "");
    if (!actions.restore(probe))
        return std::nullopt;
    return probe.toDictionary();
}

}  // namespace zemblaro::testing
