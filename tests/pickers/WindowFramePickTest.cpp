/*
 * Exercises picking another program's window by clicking it and putting that window back later. A
 * real xmessage window is the usual target; the program's own main window hides during a pick,
 * xdotool supplies the click or Escape, and the frame found at the click is written to the action
 * as "x,y,width,height". pickWindow returns while the pick is still running, so the tests that
 * pick pump events until its callback has run before they check the outcome. Restoring reads the
 * saved text and moves the window found at that frame's centre.
 */
#include "pickers/WindowFramePick.h"

#include "PickerDesktop.h"
#include "pickers/PickButton.h"
#include "pickers/PickerWindowHiding.h"
#include "support/TempDir.h"

#include "core/BrowserChoice.h"
#include "core/NotificationCenter.h"
#include "detail/ActionDetailBuilder.h"
#include "engine/RectText.h"
#include "platform/fake/FakeWindowSystem.h"
#include "platform/x11/X11InputObserver.h"
#include "platform/x11/X11ScreenSource.h"
#include "platform/x11/X11WindowSystem.h"
#include "stores/ActionStore.h"

#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace zemblaro::testing {
namespace {

class WindowPicking : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(observer->valid());
        logger.setSink([this](const std::string& line) { lines.push_back(line); });
        main.setGeometry(100, 100, 400, 200);
        main.setCentralWidget(button = new QPushButton("📍 Pick Window", &main));
        PickerWindowHiding::installHost(PickerWindowHost{
            [this]() -> QWidget* { return &main; }, [this](QWidget* w) { return w == &main; }, {}, nullptr});
        main.show();
        ASSERT_TRUE(shownOnScreen(main));
        ASSERT_NE(waitForWindowOfClass("xmessage"), 0u);
        // The target is asked for at 300 x 120 from 700, 480, so 800, 520 lies inside it. Finding
        // a window of the class does not yet prove that a frame can be read at that point, hence
        // the second wait.
        ASSERT_TRUE(pumpUntil([&] { return windowAX.windowFrame({800, 520}).has_value(); }, std::chrono::seconds(10)));
    }

    // The host's functions capture this fixture, so they are dropped before it is destroyed.
    void TearDown() override { PickerWindowHiding::installHost({}); }

    // Looks anywhere in a line, because the logger puts text of its own in front of the message.
    bool logged(const std::string& text)
    {
        for (auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    QApplication& app = pickerApplication();
    TempDir dir;
    AppLogger logger;
    std::vector<std::string> lines;
    OCRSnapshotStore snapshots{dir.path() / "snapshots"};
    std::shared_ptr<X11InputObserver> observer = std::make_shared<X11InputObserver>(pickerDisplay());
    ScreenCapture capture{std::make_shared<X11ScreenSource>(pickerDisplay().c_str())};
    X11WindowSystem windows{pickerDisplay()};
    WindowAX windowAX{windows};
    OtherProgram other{{"xmessage", "-geometry", "300x120+700+480", "The window to pick"}};
    // Takes the addresses of capture, logger, snapshots and windowAX, which is itself built on
    // windows. Members are destroyed in reverse order, so declaring pickers after them keeps what
    // it points to alive for longer than pickers itself.
    PickerContext pickers{PickerServices{observer, &capture, &logger, &snapshots, &windowAX}};
    std::shared_ptr<AutoAction> action = AutoAction::create(ActionType::plain(ActionType::Kind::windowFrame), "frame");
    QMainWindow main;
    QPushButton* button = nullptr;
};

TEST_F(WindowPicking, AClickOnAWindowStoresItsFrameAndRestoreAppliesIt)
{
    // Read before the pick, since the expected text has to come from the target's untouched frame
    // rather than from the geometry asked for, which a window manager may adjust.
    const std::string expected = scanAreaText(*windowAX.windowFrame({800, 520}));
    bool ended = false;
    bool stored = false;
    pickWindow(pickers, button, action, [&](bool s) {
        stored = s;
        ended = true;
    });
    EXPECT_TRUE(isPickRunning(button));
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(main.isVisible());
    xdotool({"mousemove", "800", "520", "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_TRUE(stored);
    EXPECT_EQ(action->currentText(), expected);
    EXPECT_TRUE(logged("🪟 Window picked: " + expected));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible(); }));
    // The image may arrive later than the callback, so it is polled for.
    EXPECT_TRUE(pumpUntil([&] { return snapshots.image(action->id()).has_value(); }));

    // Grown (still under the saved centre), then put back by the restore.
    auto frame = rectFromScanAreaText(expected);
    ASSERT_TRUE(frame);
    // A target of 300 x 120 at 700, 480 has its centre at 850, 540. Moving it by -50, -40 and
    // growing it by 100, 80 gives 400 x 200 at 650, 440, with the same centre.
    Point center{frame->x + frame->width / 2, frame->y + frame->height / 2};
    ASSERT_TRUE(
        windowAX.setWindowFrame(center, Rect{frame->x - 50, frame->y - 40, frame->width + 100, frame->height + 80}));
    ASSERT_TRUE(pumpUntil([&] {
        auto now = windowAX.windowFrame(center);
        return now && now->width == frame->width + 100;
    }));
    EXPECT_TRUE(restoreWindow(pickers, action));
    EXPECT_TRUE(pumpUntil([&] {
        auto now = windowAX.windowFrame({800, 520});
        return now && scanAreaText(*now) == expected;
    }));
    EXPECT_TRUE(logged("🪟 Frame restored: " + expected));
}

TEST_F(WindowPicking, EscapeKeepsTheFrameAndABadFrameIsNoSavedFrame)
{
    auto browser = AutoAction::create(ActionType::openBrowser("https://example.org"), "browser");
    // Three numbers are no frame. The saved text is handed back as it stands, and the refusal
    // comes from the restore, which returns false and logs a hint.
    browser->text.push(encodeOpenBrowserText("https://example.org", "1,2,3", BrowserChoice::defaultBrowser));
    EXPECT_EQ(savedWindowFrameText(*browser), "1,2,3");
    EXPECT_FALSE(restoreWindow(pickers, browser));
    EXPECT_TRUE(logged("⚠️ No saved frame — pick a window first"));

    action->text.push("10,20,300,200");
    bool ended = false;
    pickWindow(pickers, button, action, [&](bool) { ended = true; });
    // Escape is pressed once no window of this program has the keyboard focus, so it has to be
    // noticed while typed elsewhere.
    ASSERT_TRUE(pumpUntil([&] { return !QGuiApplication::focusWindow(); }));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_EQ(action->currentText(), "10,20,300,200");
    EXPECT_TRUE(logged("⎋ Window pick cancelled"));
    EXPECT_FALSE(snapshots.image(action->id()).has_value());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible(); }));
}

TEST_F(WindowPicking, TheBrowserFormsRestoreButtonAppliesItsSavedFrame)
{
    const auto frame = windowAX.windowFrame({800, 520});
    ASSERT_TRUE(frame);
    const std::string saved = scanAreaText(*frame);
    auto browser = AutoAction::create(ActionType::openBrowser("https://example.org"), "browser");
    browser->text.push(encodeOpenBrowserText("https://example.org", saved, BrowserChoice::defaultBrowser));
    ActionStore actions{dir.path() / "actions.sqlite3"};
    ActionDetailServices services{actions, NotificationCenter::defaultCenter()};
    services.pickers = &pickers;
    ActionDetailBuilder builder{services};
    DisposeBag bag;
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    layout->addWidget(builder.build(browser, bag, QApplication::palette()));
    // Placed from x 1100 on, clear of the grown target, which ends near 1050, so the form does not
    // cover the point looked up below.
    form.setGeometry(1100, 60, 720, 800);
    form.show();
    ASSERT_TRUE(pumpUntil([&] { return form.isVisible(); }));

    // The window was moved and grown since (still under the saved centre); the button puts it back.
    const Point center{frame->x + frame->width / 2, frame->y + frame->height / 2};
    ASSERT_TRUE(
        windowAX.setWindowFrame(center, Rect{frame->x - 50, frame->y - 40, frame->width + 100, frame->height + 80}));
    ASSERT_TRUE(pumpUntil([&] {
        auto now = windowAX.windowFrame(center);
        return now && now->width == frame->width + 100;
    }));
    auto* restore = form.findChild<QPushButton*>("restoreWindowButton");
    ASSERT_TRUE(restore);
    // The click is sent straight to the widget inside the process, so the pointer does not move
    // and stacking on the desktop plays no part.
    QTest::mouseClick(restore, Qt::LeftButton);
    EXPECT_TRUE(pumpUntil([&] {
        auto now = windowAX.windowFrame({800, 520});
        return now && scanAreaText(*now) == saved;
    }));
    EXPECT_TRUE(logged("🪟 Frame restored: " + saved));
}

TEST_F(WindowPicking, OurOwnWindowOverThePointIsNeverTheOnePicked)
{
    const auto target = windowAX.windowFrame({800, 520});
    ASSERT_TRUE(target);
    // The program's window lies over the other window where the user clicks.
    main.setGeometry(650, 440, 400, 200);
    main.raise();
    main.activateWindow();
    // A different frame at the point shows that the main window now really lies on top; without
    // this wait the click could hit the target even if nothing were hidden.
    ASSERT_TRUE(pumpUntil([&] { return windowAX.windowFrame({800, 520}) != target; }));
    bool ended = false;
    pickWindow(pickers, button, action, [&](bool) { ended = true; });
    ASSERT_TRUE(pumpUntil([&] { return !main.isVisible(); }));
    xdotool({"mousemove", "800", "520", "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_EQ(action->currentText(), scanAreaText(*target));
    EXPECT_TRUE(logged("🪟 Window picked: " + scanAreaText(*target)));
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible(); }));

    // Another window of the program, which the pick leaves on the screen, is not picked either.
    main.move(100, 100);
    // The host names only the main window as one to hide, so this one stays up. It covers 700 to
    // 1060 by 460 to 620, including the point clicked, and the pick reports no window instead of
    // reaching through to the target beneath.
    QWidget tool;
    tool.setGeometry(700, 460, 360, 160);
    tool.show();
    tool.raise();
    ASSERT_TRUE(pumpUntil([&] { return windowAX.windowFrame({800, 520}) != target; }));
    action->text.push("1,2,3,4");
    ended = false;
    pickWindow(pickers, button, action, [&](bool) { ended = true; });
    ASSERT_TRUE(pumpUntil([&] { return !main.isVisible(); }));
    xdotool({"mousemove", "800", "520", "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_EQ(action->currentText(), "1,2,3,4");
    EXPECT_TRUE(logged("⚠️ No window found at that location"));
}

TEST_F(WindowPicking, AWindowAtFractionalPlacesIsStoredInWholeNumbers)
{
    // Fractions are cut off, not rounded: 100.6 becomes 100 and 800.9 becomes 800, where rounding
    // would give 101 and 801. The fake supplies such a frame, while the press still goes through
    // the real display.
    FakeWindowSystem fakeWindows;
    fakeWindows.add(7,
                    FakeWindowSystem::Element{Rect{100.6, 50.2, 800.9, 600.4},
                                              7,
                                              std::string(WindowSystem::windowRole),
                                              std::nullopt,
                                              4242,
                                              std::pair{100.6, 50.2},
                                              std::pair{800.9, 600.4}});
    WindowAX fakeAX{fakeWindows};
    PickerContext fractional{PickerServices{observer, &capture, &logger, &snapshots, &fakeAX}};
    bool ended = false;
    bool stored = false;
    pickWindow(fractional, button, action, [&](bool s) {
        stored = s;
        ended = true;
    });
    // The user's real press somewhere inside that window.
    xdotool({"mousemove", "400", "300", "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_TRUE(stored);
    EXPECT_EQ(action->currentText(), "100,50,800,600");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with("] 🪟 Window picked: 100,50,800,600")) << lines.back();
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible(); }));

    // A press where no window is: the frame stays, the snapshot is taken all the same.
    auto bare = AutoAction::create(ActionType::plain(ActionType::Kind::windowFrame), "none");
    bare->text.push("1,2,3,4");
    ended = false;
    pickWindow(fractional, button, bare, [&](bool s) {
        stored = s;
        ended = true;
    });
    xdotool({"mousemove", "1500", "900"});
    // The condition never holds, so this is a plain pause of 250 ms that keeps events running
    // between the move and the press.
    pumpUntil([] { return false; }, std::chrono::milliseconds(250));
    xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_FALSE(stored);
    EXPECT_EQ(bare->currentText(), "1,2,3,4");
    EXPECT_TRUE(lines.back().ends_with("] ⚠️ No window found at that location")) << lines.back();
    EXPECT_TRUE(pumpUntil([&] { return snapshots.image(bare->id()).has_value(); }));
}

}  // namespace
}  // namespace zemblaro::testing
