/*
 * Covers the windows that come and go around a pick, mostly on a real X display. Hiding is counted
 * in PickerWindowHiding, shared by the whole process: the first begin hides the main window or the
 * sender's and lets the application used before come to the front, and the last end brings the
 * window back. ActivePick builds on that count and ties hiding, click holds, cursor and cleanups
 * to one pick, however it ends. The remaining tests follow a preview frame that trails the pointer
 * without catching clicks, and a debug window told to hide from other threads.
 */
#include "pickers/ActivePick.h"
#include "pickers/OCRDebugWindowController.h"
#include "pickers/PickerWindowHiding.h"
#include "pickers/ScanPreviewPanel.h"

#include "engine/OCRDebugWindow.h"
#include "platform/fake/FakeInputObserver.h"
#include "platform/x11/X11InputObserver.h"
#include "platform/x11/X11InputPoster.h"
#include "platform/x11/X11WindowSystem.h"

#include <QMainWindow>
#include <QPushButton>

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "PickerDesktop.h"
#include "support/X11InputWindow.h"

#include <cstdlib>
#include <thread>

namespace zemblaro::testing {
namespace {

void moveTo(X11InputPoster& poster, double x, double y)
{
    InputEvent move;
    move.type = InputEventType::mouseMoved;
    move.location = {x, y};
    poster.post(move);
}

// The main window beside an application of another process (xmessage) that was frontmost before.
class WindowHiding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pickerApplication();
        ASSERT_TRUE(windows.available());
        main.setObjectName("MainWindow");
        main.setWindowTitle("Zemblaro");
        main.setGeometry(200, 150, 640, 420);
        main.setCentralWidget(button = new QPushButton("Pick", &main));
        ASSERT_GT(other.pid(), 0);
        // The other application comes up first and is frontmost.
        WindowElement otherWindow = waitForWindowOfClass("xmessage");
        ASSERT_NE(otherWindow, 0u);
        // Asks again on each poll until the focus has really arrived, since one request may come
        // before the window can take it.
        ASSERT_TRUE(pumpUntil(
            [&] {
                windows.activateApplication(otherWindow);
                auto front = windows.frontmostApplication();
                return front && front->focusedWindow == otherWindow;
            },
            std::chrono::seconds(10)));
        // Taken before the main window is shown, which takes the front itself; hiding needs to
        // know whom to give it back to.
        previous = windows.frontmostApplication();
        PickerWindowHiding::installHost(PickerWindowHost{
            [this]() -> QWidget* { return &main; },
            [this](QWidget* w) { return w == &main; },
            [this] { return previous; },
            &windows,
        });
        showMain();
    }

    void TearDown() override
    {
        // The depth outlives a fixture, so a test that stopped halfway would leave the next one
        // starting with a count above 0. The ends run while the host is still installed, as it
        // names the window.
        while (PickerWindowHiding::depth() > 0)
            PickerWindowHiding::setPickerWindowsHidden(false, nullptr);
        PickerWindowHiding::installHost({});
    }

    void showMain()
    {
        main.show();
        main.raise();
        main.activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return frontIsMain(); }));
    }

    bool frontIsMain()
    {
        auto front = windows.frontmostApplication();
        return front && front->pid == getpid() && main.isVisible();
    }

    // Being in front is judged by the focused window, not by the process alone.
    bool frontIsOther()
    {
        auto front = windows.frontmostApplication();
        return front && previous && front->focusedWindow == previous->focusedWindow;
    }

    QApplication& app = pickerApplication();
    X11WindowSystem windows{pickerDisplay()};
    OtherProgram other{{"xmessage", "-geometry", "+1200+600", "The other application"}};
    std::optional<FrontApplication> previous;
    QMainWindow main;
    QPushButton* button = nullptr;
};

TEST_F(WindowHiding, TwoBeginsHideOnceAndTheSecondEndShowsAgain)
{
    // The depth runs 1, 2, 1, 0 through this test, and the window comes back only at 0.
    PickerWindowHiding::setPickerWindowsHidden(true, button);
    EXPECT_FALSE(main.isVisible());
    EXPECT_TRUE(pumpUntil([&] { return frontIsOther(); }));
    saveScreenshot("picker-hiding-main-window-hidden");
    PickerWindowHiding::setPickerWindowsHidden(true, button);
    EXPECT_EQ(PickerWindowHiding::depth(), 2);
    PickerWindowHiding::setPickerWindowsHidden(false, button);
    // Gives a wrongly early show time to appear before the check that the window is still hidden.
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(main.isVisible());
    PickerWindowHiding::setPickerWindowsHidden(false, button);
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(pumpUntil([&] { return frontIsMain(); }));
    EXPECT_EQ(PickerWindowHiding::depth(), 0);
    EXPECT_TRUE(PickerWindowHiding::hiddenWindows().empty());
}

TEST_F(WindowHiding, AnEndWithoutABeginAndAMinimisedWindowChangeNothing)
{
    // The depth stops at 0 instead of going to -1, so a stray end does not swallow a later begin.
    PickerWindowHiding::setPickerWindowsHidden(false, button);
    EXPECT_EQ(PickerWindowHiding::depth(), 0);
    EXPECT_TRUE(main.isVisible());

    main.showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return main.isMinimized(); }));
    // The begin is counted although there is nothing to hide, so its matching end returns to 0 and
    // leaves the minimised window as it was.
    PickerWindowHiding::setPickerWindowsHidden(true, button);
    EXPECT_EQ(PickerWindowHiding::depth(), 1);
    EXPECT_TRUE(PickerWindowHiding::hiddenWindows().empty());
    PickerWindowHiding::setPickerWindowsHidden(false, button);
    EXPECT_TRUE(main.isMinimized());
    EXPECT_EQ(PickerWindowHiding::depth(), 0);
}

TEST_F(WindowHiding, WithoutAVisibleControllerWindowTheSendersWindowIsHidden)
{
    QWidget form;
    form.setGeometry(900, 150, 300, 200);
    auto* formButton = new QPushButton("Pick", &form);
    form.show();
    ASSERT_TRUE(pumpUntil([&] { return form.isVisible(); }));
    // The host still returns the main window, but it is not visible, so the hiding falls back to
    // the window that holds the button passed in.
    main.hide();
    PickerWindowHiding::setPickerWindowsHidden(true, formButton);
    EXPECT_FALSE(form.isVisible());
    PickerWindowHiding::setPickerWindowsHidden(false, formButton);
    EXPECT_TRUE(form.isVisible());
}

TEST_F(WindowHiding, APickEndsItsHidingItsGrabAndItsCursorWhicheverWayItEnds)
{
    // The fake counts holds and handlers, which lets the test see that nothing stays registered
    // after a pick, and it takes an Escape without a real key press.
    auto observer = std::make_shared<FakeInputObserver>();
    ActivePick picks(observer);
    std::vector<std::string> released;
    int cancels = 0;
    {
        PickOptions options;
        options.sender = button;
        options.owner = button;
        options.cursor = Qt::CrossCursor;
        auto pick = picks.begin(options, [&] { ++cancels; });
        pick->own(observer->holdClicks());
        // What a pick owns is released in reverse order, last in first out, so panel comes before
        // listener in the list checked below.
        pick->own([&] { released.push_back("listener"); });
        pick->own([&] { released.push_back("panel"); });
        EXPECT_FALSE(main.isVisible());
        EXPECT_EQ(observer->holdCount(), 1);
        EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
        ASSERT_TRUE(picks.isActive());

        // A user's Escape in another application cancels it.
        ASSERT_TRUE(pumpUntil([&] { return frontIsOther() && !QGuiApplication::focusWindow(); }));
        // Delivered through the observer while no window here has the focus, so Qt itself would
        // receive no such key.
        ObservedInput escape;
        escape.type = InputEventType::keyDown;
        escape.keyCode = 53;
        observer->deliver(escape);
        EXPECT_TRUE(pumpUntil([&] { return cancels == 1; }));
        EXPECT_FALSE(pick->isActive());
        EXPECT_TRUE(main.isVisible());
    }
    EXPECT_EQ(released, (std::vector<std::string>{"panel", "listener"}));
    EXPECT_EQ(observer->holdCount(), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(observer->handlerCount(), 0);
    EXPECT_FALSE(picks.isActive());

    // A newer pick cancels the one before; a rebuilt form (its owner gone) cancels the newer one.
    auto* owner = new QObject;
    PickOptions first;
    first.hidesWindows = false;
    // cancels stands at 1 from the Escape. This pick adds one when newer begins, and newer adds
    // one when its owner is deleted, which gives the 3 awaited below. Both picks are inactive at
    // once, while the callbacks are waited for.
    auto older = picks.begin(first, [&] { ++cancels; });
    PickOptions second;
    second.owner = owner;
    auto newer = picks.begin(second, [&] { ++cancels; });
    EXPECT_FALSE(older->isActive());
    delete owner;
    EXPECT_FALSE(newer->isActive());
    EXPECT_TRUE(pumpUntil([&] { return cancels == 3; }));
    EXPECT_EQ(PickerWindowHiding::depth(), 0);

    // The watchdog ends a pick nobody ends; a finished pick calls no cancel.
    PickOptions watched;
    // After 50 ms the pick ends by itself, drops its click hold and reports a cancel, the fourth.
    watched.watchdog = std::chrono::milliseconds(50);
    auto forgotten = picks.begin(watched, [&] { ++cancels; });
    forgotten->own(observer->holdClicks());
    EXPECT_TRUE(pumpUntil([&] { return !forgotten->isActive(); }));
    EXPECT_EQ(observer->holdCount(), 0);
    EXPECT_TRUE(pumpUntil([&] { return cancels == 4; }));
    auto done = picks.begin(PickOptions{}, [&] { ++cancels; });
    // Finishing is the normal end, so the count stays at 4. A cleanup handed over afterwards is
    // run immediately, since no later end would release it.
    done->finish();
    done->own([&] { released.push_back("late"); });  // released at once
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(cancels, 4);
    EXPECT_EQ(released.back(), "late");
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(PickerWindowHiding::depth(), 0);
}

class Panels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pickerApplication();
        ASSERT_TRUE(observer->valid());
        ASSERT_TRUE(poster->valid());
    }

    QApplication& app = pickerApplication();
    std::shared_ptr<X11InputObserver> observer = std::make_shared<X11InputObserver>(pickerDisplay());
    std::shared_ptr<X11InputPoster> poster = std::make_shared<X11InputPoster>(pickerDisplay());
    X11WindowSystem windows{pickerDisplay()};
};

TEST_F(Panels, PreviewFrameIsCentredOnThePointerFollowsItAndLetsClicksThrough)
{
    // Spans 300 to 800 by 200 to 500, so the frame centred on 500, 300 lies over it when the click
    // comes.
    X11InputWindow below(pickerDisplay(), 300, 200, 500, 300);
    ASSERT_TRUE(below.waitShown());
    moveTo(*poster, 500, 300);
    ASSERT_TRUE(pumpUntil([] { return QCursor::pos() == QPoint(500, 300); }));
    ScanPreviewPanel panel(observer);
    panel.showPreview(QSize(40, 40));
    ASSERT_TRUE(pumpUntil([&] { return panel.isVisible(); }));
    EXPECT_EQ(panel.geometry(), QRect(480, 280, 40, 40));
    // The server's own view of the window.
    auto position = windows.position(panel.winId());
    auto size = windows.size(panel.winId());
    ASSERT_TRUE(position && size);
    EXPECT_EQ(*position, (std::pair<double, double>{480, 280}));
    EXPECT_EQ(*size, (std::pair<double, double>{40, 40}));
    pumpUntil([] { return false; }, std::chrono::milliseconds(150));
    saveScreenshot("scan-preview-panel-40x40");

    // A click at the pointer lands on the window below the frame.
    xdotool({"click", "1"});
    // The window starts at 300, 200, so a press reported as 500, 300 is in screen coordinates;
    // within the window it would be 200, 100.
    EXPECT_TRUE(below.waitFor([](const auto& r) {
        for (const auto& e : r)
            if (e.kind == X11InputWindow::Received::Kind::buttonPress && e.x == 500 && e.y == 300)
                return true;
        return false;
    }));

    moveTo(*poster, 700, 400);
    EXPECT_TRUE(pumpUntil([&] { return panel.geometry() == QRect(680, 380, 40, 40); }));

    panel.hidePreview();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.isFollowing());
    moveTo(*poster, 900, 500);
    pumpUntil([] { return QCursor::pos() == QPoint(900, 500); });
    // The pointer has moved on; the pause gives a frame that still followed it time to show
    // itself.
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(panel.geometry(), QRect(680, 380, 40, 40));
    panel.hidePreview();  // hidden again: harmless

    // A side shorter than 20 is raised to 20, so 10 x 60 becomes 20 x 60 and, around the pointer
    // at 900, 500, starts at 890, 470. The empty size below becomes 20 x 20.
    panel.showPreview(QSize(10, 60));
    EXPECT_EQ(panel.geometry(), QRect(890, 470, 20, 60));
    panel.hidePreview();
    panel.showPreview(QSize(0, 0));
    EXPECT_EQ(panel.previewSize(), QSize(20, 20));
    panel.hidePreview();
}

TEST_F(Panels, DebugWindowHiddenFromManyThreadsIsOneHiddenWindow)
{
    OCRDebugWindow engineWindow;
    OCRDebugWindowController controller;
    controller.attach(engineWindow);
    std::vector<std::thread> threads;
    // Eight threads make 50 calls each, 400 in all. The main thread blocks in join meanwhile and
    // runs no events, so hide must not wait for that thread; events are pumped only afterwards.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                engineWindow.hide();
        });
    for (auto& t : threads)
        t.join();
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    // Although nothing has shown it, the window exists by now, and the count by object name below
    // proves that the calls did not create one each.
    QWidget* window = controller.window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    int debugWindows = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        debugWindows += top->objectName() == "OCRDebugWindow";
    EXPECT_EQ(debugWindows, 1);
    EXPECT_EQ(window->windowTitle(), "Text Recognition Debug");
    EXPECT_EQ(window->width(), 360);
    EXPECT_GE(window->height(), 420);

    // How it would look if something showed it.
    controller.targetLabel()->setText("target: 로그인");
    controller.resultsView()->setPlainText("0.98  로그인\n0.41  Log in");
    QImage sample(120, 120, QImage::Format_RGB32);
    sample.fill(QColor(40, 90, 160));
    controller.imageView()->setPixmap(QPixmap::fromImage(sample));
    window->show();
    ASSERT_TRUE(pumpUntil([&] { return window->isVisible(); }));
    pumpUntil([] { return false; }, std::chrono::milliseconds(150));
    window->grab().save(
        QString::fromStdString((std::filesystem::path(ZEMBLARO_SCREENSHOT_DIR) / "ocr-debug-window.png").string()));
    EXPECT_EQ(controller.imageView()->height(), controller.imageView()->width());
    EXPECT_GE(controller.resultsView()->height(), 80);
    engineWindow.hide();
    EXPECT_TRUE(pumpUntil([&] { return !window->isVisible(); }));
}

}  // namespace
}  // namespace zemblaro::testing
