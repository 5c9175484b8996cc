#include "EngineDoubles.h"

#include "core/ClickButton.h"
#include "core/CustomKey.h"
#include "core/DragWaypoint.h"
#include "engine/InputActions.h"
#include "engine/InputListeners.h"
#include "platform/x11/OwnEventLedger.h"
#include "platform/x11/X11InputObserver.h"
#include "platform/x11/X11InputPoster.h"
#include "stores/FlowModeStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "support/Subprocess.h"
#include "support/X11InputWindow.h"
#include "support/Xvfb.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <atomic>
#include <thread>

namespace zemblaro::testing {
namespace {

using Kind = X11InputWindow::Received::Kind;
using ActionKind = ActionType::Kind;

// The input actions of a runner posting through XTest into a window of the test's own. The
// runner's pauses are recorded, not waited, unless a test asks for the real sleeper.
class InputActionsOnX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.valid());
        ASSERT_TRUE(window.waitShown());
        ASSERT_TRUE(poster->valid());
        ASSERT_TRUE(observer->valid());
    }

    // Waits until the observer has read every event posted so far (it reads them in order, and a
    // marker click goes last), so that no note of this test's events outlives its server.
    void TearDown() override
    {
        std::atomic<bool> markerSeen{false};
        auto watcher = observer->observe([&](const ObservedInput& input) {
            if (input.type == InputEventType::leftMouseUp && input.fromThisProcess)
                markerSeen = true;
            return InputDisposition::pass;
        });
        ASSERT_TRUE(watcher.has_value());
        synth->click({5, 5}, leftMouseButton, InputEventType::leftMouseDown, InputEventType::leftMouseUp, {}, true);
        EXPECT_TRUE(waitUntil([&] { return markerSeen.load(); }));
        watcher->dispose();
    }

    std::unique_ptr<AutomationRunner> makeRunner(Sleeper& sleeper, std::shared_ptr<RunListener> mouse)
    {
        InputActions({synth, poster, nullptr, flowModes}).registerWith(h.dispatcher);
        RunnerServices services = h.runnerServices(sleeper);
        services.pointer = synth;
        return std::make_unique<AutomationRunner>(mouse ? mouse : h.mouse, h.keyboard, std::move(services));
    }

    // Presses and key presses as "press <button> x,y", "key <keysym>".
    std::vector<std::string> pressesAndKeys() const
    {
        std::vector<std::string> out;
        for (const auto& r : window.received()) {
            if (r.kind == Kind::buttonPress) {
                std::string text = "press " + std::to_string(r.button);
                if (r.button <= 3)
                    text += " " + std::to_string(r.x) + "," + std::to_string(r.y);
                if (r.state & ShiftMask)
                    text += " shift";
                out.push_back(text);
            } else if (r.kind == Kind::keyPress && r.keysym != XK_Shift_L) {
                out.push_back("key " + std::to_string(r.keysym));
            }
        }
        return out;
    }

    // The server outlives everything: the dispatcher in the harness still holds the poster.
    XvfbServer server{1024, 768};
    RunnerHarness h;
    FlowModeStore flowModes{h.dir.path() / FlowModeStore::kFileName};
    X11InputWindow window{server.display(), 100, 100, 600, 400};
    std::shared_ptr<X11InputPoster> poster = std::make_shared<X11InputPoster>(server.display());
    std::shared_ptr<X11InputObserver> observer = std::make_shared<X11InputObserver>(server.display());
    std::shared_ptr<InputSynth> synth
        = std::make_shared<InputSynth>(InputSynthServices{poster, h.sleeper, h.preferences, [] { return 0.5; }, {}});
};

TEST_F(InputActionsOnX11, AScenarioOfClicksADragAScrollAndKeysReachesTheWindow)
{
    auto runner = makeRunner(h.sleeper, nullptr);
    auto make = [](ActionKind kind, ActionFields fields) {
        return makeAction(ActionType::plain(kind), "A", fields);
    };
    ActionFields click;
    click.point = {200, 200};
    click.fastMode = true;
    ActionFields right = click;
    right.point = {300, 250};
    right.text = encodeClickText(ClickButton::right, ModifierFlags::shift(), false);
    ActionFields drag;
    drag.point = {150, 150};
    drag.fastMode = true;
    drag.text = encodeDragPoints({{250, 200}, {400, 300}});
    ActionFields scroll;
    scroll.count = 2;
    scroll.text = "up";
    ActionFields enter;
    enter.text = ":return";
    ActionFields typed;
    typed.text = "T::ok";

    for (const auto& action : {make(ActionKind::click, click),
                               make(ActionKind::click, right),
                               make(ActionKind::drag, drag),
                               make(ActionKind::scroll, scroll),
                               make(ActionKind::key, enter),
                               make(ActionKind::key, typed)})
        runner->executeAction(action, {});

    const std::vector<std::string> expected{"press 1 200,200",
                                            "press 3 300,250 shift",
                                            "press 1 150,150",
                                            "press 4",
                                            "press 4",
                                            "key " + std::to_string(XK_Return),
                                            "key " + std::to_string(XK_o),
                                            "key " + std::to_string(XK_k)};
    EXPECT_TRUE(window.waitFor([&](const auto&) { return pressesAndKeys().size() >= expected.size(); }));
    EXPECT_EQ(pressesAndKeys(), expected);
    // The drag let go where it ended, and nothing is left held.
    bool releasedAtEnd = false;
    for (const auto& r : window.received())
        releasedAtEnd = releasedAtEnd || (r.kind == Kind::buttonRelease && r.button == 1 && r.x == 400 && r.y == 300);
    EXPECT_TRUE(releasedAtEnd);
    EXPECT_TRUE(window.nothingHeld());
    // The scroll paused once between its two ticks.
    const auto events = h.events.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "sleep 100"), 1);
}

TEST_F(InputActionsOnX11, AWaitForClickEndsOnTheUsersClickOnly)
{
    auto listener = std::make_shared<MouseListener>(observer);
    auto runner = makeRunner(MonotonicSleeper::shared(), listener);

    std::atomic<bool> done{false};
    std::stop_source stop;
    std::thread waiting([&] {
        try {
            runner->runHandler(makeAction(ActionType::wait(WaitType::click), "W"), stop.get_token());
            done = true;
        } catch (const std::exception&) {}
    });
    ASSERT_TRUE(waitUntil([&] { return listener->isRunning(); }));

    // A second watcher, registered after the listener, sees each press after the listener did.
    std::atomic<bool> ownPressSeen{false};
    auto watcher = observer->observe([&](const ObservedInput& input) {
        if (input.type == InputEventType::leftMouseDown && input.fromThisProcess)
            ownPressSeen = true;
        return InputDisposition::pass;
    });
    ASSERT_TRUE(watcher.has_value());

    synth->click({200, 200}, leftMouseButton, InputEventType::leftMouseDown, InputEventType::leftMouseUp, {}, true);
    ASSERT_TRUE(waitUntil([&] { return ownPressSeen.load(); }));
    EXPECT_TRUE(listener->isRunning()) << "the program's own click ended the wait";
    EXPECT_FALSE(done.load());

    const auto user = runProcess({"xdotool", "mousemove", "250", "260", "click", "1"},
                                 {{"DISPLAY", server.display()}},
                                 "",
                                 std::chrono::seconds(10));
    EXPECT_TRUE(user.finished && user.exitCode == 0) << user.output;
    EXPECT_TRUE(waitUntil([&] { return done.load(); }));
    stop.request_stop();  // ends a wait that missed the click instead of hanging the test
    waiting.join();
    EXPECT_FALSE(listener->isRunning());
    watcher->dispose();
}

}  // namespace
}  // namespace zemblaro::testing
