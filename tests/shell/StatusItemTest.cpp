#include "shell/StatusItem.h"

#include "shell/DesktopFixture.h"
#include "shell/MainWindowController.h"
#include "support/DesktopPager.h"
#include "support/Subprocess.h"
#include "support/TrayHost.h"
#include "support/X11WindowClose.h"

#include "platform/x11/X11InputPoster.h"
#include "platform/x11/X11WindowSystem.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

struct StatusItemFixture : ::testing::Test, DesktopFixture
{
    // DISPLAY must be set before the fixture is built, since a string cannot be made from a null
    // pointer. The member stands before the poster because the poster is initialised from it.
    std::string display = std::getenv("DISPLAY");
    X11InputPoster poster{display};

    // This runs after the test body has returned, so a TrayHost held as a local there has already
    // been destroyed.
    void TearDown() override { ASSERT_FALSE(TrayHost::trayOwned(display)) << "a test left its tray running"; }

    // Being in the tray is not enough for the tests: clicks and screen grabs need the icon's
    // rectangle, so a width above zero is awaited too.
    static bool docked(StatusItem& item) { return item.isInTray() && item.trayIcon().geometry().width() > 0; }

    // A real click of the pointer at a point of the screen, through XTest.
    void click(QPoint at, bool right)
    {
        // The pointer is moved first, then pressed and released. Each event is copied from the one
        // before, so the three share one location and the release carries the button of the press.
        InputEvent move;
        move.type = InputEventType::mouseMoved;
        move.location = {static_cast<double>(at.x()), static_cast<double>(at.y())};
        poster.post(move);
        InputEvent press = move;
        press.type = right ? InputEventType::rightMouseDown : InputEventType::leftMouseDown;
        press.mouseButton = right ? rightMouseButton : leftMouseButton;
        poster.post(press);
        InputEvent release = press;
        release.type = right ? InputEventType::rightMouseUp : InputEventType::leftMouseUp;
        poster.post(release);
    }

    // What the screen shows of the docked icon.
    static QImage trayPicture(StatusItem& item)
    {
        const QRect icon = item.trayIcon().geometry();
        // Window 0 is the whole screen, so the picture holds what the tray shows and not the icon
        // object the item keeps.
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, icon.x(), icon.y(), icon.width(), icon.height())
            .toImage();
    }

    // Pixels of the running badge's green disc.
    static int badgePixels(const QImage& picture)
    {
        int count = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                // The colour (40, 200, 80) counts. White fails on red and blue, and the blue tile,
                // tested elsewhere for blue above 180, fails on blue, so a plain icon gives 0.
                if (c.green() > 150 && c.red() < 90 && c.blue() < 120)
                    ++count;
            }
        }
        return count;
    }

    // Opens the item's menu with a right click on the icon, as a person does.
    bool openMenu(StatusItem& item)
    {
        click(item.trayIcon().geometry().center(), true);
        return pumpUntil([&] { return item.menu().isVisible(); });
    }

    // Clicks the menu item of that name; answers once the menu has gone.
    bool choose(StatusItem& item, const char* name)
    {
        QAction* action = item.menu().findChild<QAction*>(name);
        if (!action)
            return false;
        // An action's rectangle is empty until the menu has been laid out, and the centre of an
        // empty one would be the wrong place to click.
        pumpUntil([&] { return item.menu().actionGeometry(action).isValid(); });
        click(item.menu().mapToGlobal(item.menu().actionGeometry(action).center()), false);
        return pumpUntil([&] { return !item.menu().isVisible(); });
    }

    // A window manager's close, as its close button asks the window. (Openbox's own Alt+F4 can
    // reach the window as plain keys while openbox sets its key grabs up again.)
    void closeByWindowManager(QWidget& window)
    {
        // A failed ASSERT leaves this helper but not the test that called it. The caller's own
        // waits, or its watchdog, must then notice that the window did not close.
        ASSERT_TRUE(pumpUntil([&] { return window.isActiveWindow(); }));
        pumpEvents();
        ASSERT_TRUE(closeLikeTheWindowManager(display, window.winId()));
    }
};

// One item is built before any tray host exists and outlives the first of two hosts, so the same
// object has to dock, leave and dock again.
TEST_F(StatusItemFixture, DocksIntoATrayHostThatStartsLaterAndLeavesWithIt)
{
    StatusItem item(runCoordinator, {});
    pumpEvents();
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_FALSE(item.isInTray()) << "no tray host runs yet";
    EXPECT_EQ(item.trayIcon().toolTip(), "Zemblaro");

    {
        TrayHost tray(display);
        ASSERT_TRUE(tray.valid());
        ASSERT_TRUE(pumpUntil([&] { return docked(item); }, 10s));
        // The program's icon, without the badge: the blue tile.
        ASSERT_TRUE(pumpUntil([&] {
            // The sample is taken at half the width and a quarter of the height: pixel (12, 6) of
            // a 24 by 24 icon. It is polled because the picture can reach the screen after the
            // icon has docked.
            const QImage picture = trayPicture(item);
            const QColor middle = picture.pixelColor(picture.width() / 2, picture.height() / 4);
            return middle.blue() > 180 && middle.red() < 100;
        }));
        EXPECT_EQ(badgePixels(trayPicture(item)), 0);
        // The strip covers the right 240 pixels of a screen 1920 wide, x from 1680 to 1919. It is
        // saved for people to look at; no check reads it.
        QGuiApplication::primaryScreen()
            ->grabWindow(0, 1920 - 240, 0, 240, 40)
            .save(QString::fromStdString(
                (std::filesystem::path(ZEMBLARO_SCREENSHOT_DIR) / "status-item-tray.png").string()));

        // The host is stopped by hand so that the item's departure can be watched while the host
        // object still exists.
        tray.stop();
        ASSERT_TRUE(pumpUntil([&] { return !item.isInTray(); }, 10s));
    }

    // A tray host that comes back gets the item again.
    TrayHost again(display);
    ASSERT_TRUE(again.valid());
    EXPECT_TRUE(pumpUntil([&] { return docked(item); }, 10s));
}

TEST_F(StatusItemFixture, TheBadgeShowsWhileAnyRunGoesOnAndGoesAfterIt)
{
    TrayHost tray(display);
    ASSERT_TRUE(tray.valid());
    StatusItem item(runCoordinator, {});
    ASSERT_TRUE(pumpUntil([&] { return docked(item); }, 10s));
    ASSERT_FALSE(item.showsRunningBadge());

    // A run holding the slot, asked for on a run's own thread as the engine does.
    auto owner = std::make_shared<int>(1);
    RunCoordinator::TokenRef token;
    // Joining at once means the token is set before this thread reads it, with no race. The badge
    // is then awaited in the main thread's event loop.
    std::thread([&] { token = runCoordinator.request("scenario", owner, {}); }).join();
    ASSERT_TRUE(pumpUntil([&] { return item.showsRunningBadge(); }));
    EXPECT_EQ(item.trayIcon().toolTip(), "Zemblaro — running");
    // The flag turns before the tray has repainted, so the screen needs a wait of its own. More
    // than 10 matching pixels are asked for, so a few odd edge pixels do not pass for a badge.
    ASSERT_TRUE(pumpUntil([&] { return badgePixels(trayPicture(item)) > 10; })) << "the badge is on the screen";
    QGuiApplication::primaryScreen()
        ->grabWindow(0, 1920 - 240, 0, 240, 40)
        .save(QString::fromStdString(
            (std::filesystem::path(ZEMBLARO_SCREENSHOT_DIR) / "status-item-running.png").string()));

    runCoordinator.release(token);
    ASSERT_TRUE(pumpUntil([&] { return !item.showsRunningBadge(); }));
    EXPECT_EQ(item.trayIcon().toolTip(), "Zemblaro");
    EXPECT_TRUE(pumpUntil([&] { return badgePixels(trayPicture(item)) == 0; }));

    // A run that goes on without the slot counts too, until its mark is taken away.
    runCoordinator.registerSlotFreeScanner(owner);
    // The token is already released, so the badge can come from the owner's mark alone.
    ASSERT_TRUE(pumpUntil([&] { return item.showsRunningBadge(); }));
    runCoordinator.unregisterSlotFreeScanner(owner);
    EXPECT_TRUE(pumpUntil([&] { return !item.showsRunningBadge(); }));
}

TEST_F(StatusItemFixture, EachMenuItemDoesItsJob)
{
    // The run sets these on its own side while this thread polls them, hence atomics.
    std::atomic<bool> entered = false, left = false;
    runClicksUntilStopped(entered, left);
    Scenario s = addScenario("Long", {"wait here"});
    std::mutex logMutex;
    std::vector<std::string> logged;
    // Log lines can come from a run's thread, so the sink and the later search take the same lock.
    AppLogger::shared().setSink([&](const std::string& line) {
        std::lock_guard lock(logMutex);
        logged.push_back(line);
    });

    TrayHost tray(display);
    ASSERT_TRUE(tray.valid());
    auto window = std::make_unique<MainWindowController>(shellServices());
    // The callbacks refer to the window, so it has to exist first. The window is then told about
    // the item, which it needs when it is closed: with a tray it hides, without one it quits.
    StatusItem item(runCoordinator,
                    StatusItemActions{[&] { window->bringToFront(); },
                                      [&] { window->stopAllRuns(); },
                                      [&] {
                                          window->requestQuit();
                                      }});
    window->setStatusItem(&item);
    window->bringToFront();
    ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow() && docked(item); }, 10s));

    // "Stop All" ends the run, as Escape does.
    ViewController* editor = window->container().currentEditor();
    editor->selectScenario(s.id);
    editor->runControl().onStart();
    // Waiting for the click to be entered makes sure that Stop All meets a run in the middle of
    // its work and not one still starting.
    ASSERT_TRUE(pumpUntil([&] { return entered.load() && item.showsRunningBadge(); }));
    ASSERT_TRUE(openMenu(item));
    QGuiApplication::primaryScreen()
        ->grabWindow(0, 1920 - 400, 0, 400, 160)
        .save(
            QString::fromStdString((std::filesystem::path(ZEMBLARO_SCREENSHOT_DIR) / "status-item-menu.png").string()));
    ASSERT_TRUE(choose(item, "statusStopAllItem"));
    // An unknown running state counts as running, so a missing value cannot pass for a stopped
    // run.
    ASSERT_TRUE(pumpUntil([&] { return left.load() && !editor->isRunning.valueOr(true); }));
    {
        std::lock_guard lock(logMutex);
        // The text is searched for inside each line, so whatever the logger puts around it does
        // not matter.
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
            return line.find("⏹ Stopped via Stop All: Runner1") != std::string::npos;
        }));
    }
    EXPECT_TRUE(pumpUntil([&] { return !item.showsRunningBadge(); }));

    // With the tray, closing the window only hides it; "Show Zemblaro" brings the same one back.
    closeByWindowManager(*window);
    ASSERT_TRUE(pumpUntil([&] { return !window->isVisible(); }));
    // The condition is never true, so this simply pumps events for 200 ms. A wrong quit or a
    // closed tab would have time to show before the next check.
    pumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(window->container().currentEditor(), editor) << "the window and its tabs live on";
    ASSERT_TRUE(openMenu(item));
    ASSERT_TRUE(choose(item, "statusShowItem"));
    ASSERT_TRUE(pumpUntil([&] { return window->isVisible() && window->isActiveWindow(); }));
    // Minimised, it comes back too.
    window->showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return window->isMinimized(); }));
    ASSERT_TRUE(openMenu(item));
    ASSERT_TRUE(choose(item, "statusShowItem"));
    ASSERT_TRUE(pumpUntil([&] { return !window->isMinimized() && window->isActiveWindow(); }));

    // "Quit" ends the program's event loop.
    QTimer watchdog;
    // The exit code tells what happened: 0 for a real quit, 7 when nothing ended the loop within
    // 20 seconds, 8 when the menu could not be used. Without the watchdog a broken quit would hang
    // the test.
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(20000);
    // Queued with no delay, this runs once exec has started, so the quit finds a running loop to
    // end.
    QTimer::singleShot(0, [&] {
        if (!openMenu(item) || !choose(item, "statusQuitItem"))
            QCoreApplication::exit(8);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    watchdog.stop();
    // The sink refers to locals of this test and must be gone before they are.
    AppLogger::shared().setSink(nullptr);
}

// The window left on another desktop: "Show Zemblaro" brings it to the one the user is on, active,
// as the program wires the item.
TEST_F(StatusItemFixture, ShowBringsTheWindowFromAnotherDesktopToTheUsersOne)
{
    TrayHost tray(display);
    ASSERT_TRUE(tray.valid());
    X11WindowSystem windows(display);
    ShellServices services = shellServices();
    services.windows = &windows;
    auto window = std::make_unique<MainWindowController>(services);
    StatusItem item(runCoordinator, StatusItemActions{[&] { window->presentForUser(); }, {}, {}});
    window->setStatusItem(&item);
    window->bringToFront();
    ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow() && docked(item); }, 10s));
    DesktopPager pager(display);
    const unsigned long id = window->winId();
    ASSERT_EQ(pager.currentDesktop(), 0ul);
    ASSERT_TRUE(pager.move(id, 2));
    ASSERT_TRUE(pumpUntil([&] { return !window->isActiveWindow() && !window->windowHandle()->isExposed(); }));

    ASSERT_TRUE(openMenu(item));
    ASSERT_TRUE(choose(item, "statusShowItem"));
    EXPECT_TRUE(pumpUntil([&] { return pager.desktopOf(id) == 0ul && pager.activeWindow() == id; }, 10s))
        << "on desktop " << pager.desktopOf(id).value_or(99) << ", active " << pager.activeWindow();
    EXPECT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
    EXPECT_EQ(pager.currentDesktop(), 0ul);
    window.reset();
    tray.stop();
}

// The same close request that hides the window when a tray is there has to end the program here.
TEST_F(StatusItemFixture, WithoutATrayClosingTheWindowQuits)
{
    auto window = std::make_unique<MainWindowController>(shellServices());
    StatusItem item(runCoordinator, {});
    window->setStatusItem(&item);
    window->bringToFront();
    ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
    ASSERT_FALSE(item.isInTray());

    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(20000);
    // The close is queued because an exit asked for before exec starts has no effect on the loop
    // that follows.
    QTimer::singleShot(0, [&] { closeByWindowManager(*window); });
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the close went through the quit";
    watchdog.stop();
}

}  // namespace
