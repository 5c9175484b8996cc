#include "core/Preferences.h"
#include "engine/InputListeners.h"
#include "engine/InputSynth.h"
#include "platform/x11/X11InputObserver.h"
#include "platform/x11/X11InputPoster.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "EngineDoubles.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/X11InputWindow.h"
#include "support/X11ServerState.h"
#include "support/Xvfb.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zemblaro::testing {
namespace {

using Kind = X11InputWindow::Received::Kind;

// xdotool posts through XTest as well, but it is another process: the ledger holds no note for
// its events, so the observer takes them for the user's, just as a second keyboard or mouse.
class ListenersOnX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running, so the tests can take a live
        // server, a shown window and open connections for granted.
        ASSERT_TRUE(server.valid());
        ASSERT_TRUE(window.waitShown());
        ASSERT_TRUE(observer->valid());
        ASSERT_TRUE(poster->valid());
    }

    // Returns once xdotool has exited, which says nothing about whether a listener has run yet;
    // callers have to poll for the effect.
    void user(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto result = runProcess(argv, {{"DISPLAY", server.display()}}, "", std::chrono::seconds(10));
        ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output;
    }

    // Positions are screen positions, not offsets in the window: a click at 150,150 is expected
    // back as 150,150 although the window sits at 100,100.
    std::vector<std::pair<int, int>> windowPresses()
    {
        std::vector<std::pair<int, int>> out;
        for (const auto& r : window.received())
            if (r.kind == Kind::buttonPress)
                out.emplace_back(r.x, r.y);
        return out;
    }

    // The server comes first because the members below connect to its display, and as the first
    // member it is also destroyed last.
    XvfbServer server{1024, 768};
    X11InputWindow window{server.display(), 100, 100, 600, 400};
    std::shared_ptr<X11InputObserver> observer = std::make_shared<X11InputObserver>(server.display());
    std::shared_ptr<X11InputPoster> poster = std::make_shared<X11InputPoster>(server.display());
    NoPauses sleeper;
    TempDir prefsDir;
    Preferences preferences{prefsDir.path() / "preferences.json"};
    // The fixed 0.5 makes whatever the synth derives from it the same in each run.
    InputSynth synth{{poster, sleeper, preferences, [] { return 0.5; }, {}}};
};

TEST_F(ListenersOnX11, KeyRelayGetsTheUsersEscapeButNotTheProgramsOwnKeys)
{
    GlobalKeyListener listener(observer);
    std::mutex mutex;
    std::vector<KeyPress> relayed;
    auto subscription = listener.keyRelay.subscribeChanges([&](const KeyPress& k) {
        std::lock_guard lock(mutex);
        relayed.push_back(k);
    });
    listener.start();

    // The program's own Escape goes out before the user's; if it were relayed, the list compared
    // below would start with an extra entry.
    synth.pressKey({}, "esc", false);
    synth.pressKey(ModifierFlags::shift(), "return", false);
    synth.typeText("a1");
    user({"key", "Escape"});
    user({"key", "shift+1", "alt+KP_Enter"});

    // Waits for three or more, not exactly three, so that a surplus key shows up in the comparison
    // instead of being waited past.
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return relayed.size() >= 3;
    }));
    std::lock_guard lock(mutex);
    // Escape is 53 without modifiers, shift+1 is 18 with the first flag set, and alt+KP_Enter is
    // 76 with the second. Shift and alt themselves make no entries.
    EXPECT_EQ(relayed, (std::vector<KeyPress>{{53, false, false}, {18, true, false}, {76, false, true}}));
    subscription.dispose();
}

// The observer may handle an event well after it happened, on a busy machine: the modifiers it
// reports are those held when the event happened, not those held when it is handled. The first
// event's handler holds the observer until the user's whole Shift+1 (and Ctrl+Alt+2) is over.
TEST_F(ListenersOnX11, AKeyHandledLateCarriesTheModifiersHeldWhenItWasPressed)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool firstSeen = false;
    std::vector<std::pair<int, ModifierFlags>> downs;
    auto subscription = observer->observe([&](const ObservedInput& input) {
        std::unique_lock lock(mutex);
        if (!std::exchange(firstSeen, true)) {
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        if (input.type == InputEventType::keyDown)
            downs.emplace_back(input.keyCode, input.flags);
        changed.notify_all();
        return InputDisposition::pass;
    });
    ASSERT_TRUE(subscription);

    user({"key", "b"});
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return firstSeen; }));
    }
    user({"key", "shift+1", "ctrl+alt+2", "3"});
    {
        std::unique_lock lock(mutex);
        released = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return downs.size() >= 4; }));
        const std::vector<std::pair<int, std::uint64_t>> expected{
            {11, 0},
            {18, ModifierFlags::shiftBit},
            {19, ModifierFlags::controlBit | ModifierFlags::optionBit},
            {20, 0}};
        std::vector<std::pair<int, std::uint64_t>> seen;
        for (const auto& [code, flags] : downs)
            seen.emplace_back(code, flags.rawValue);
        EXPECT_EQ(seen, expected);
    }
    subscription->dispose();
}

TEST_F(ListenersOnX11, MouseListenerReportsTheUsersPressesAndLetsTaggedClicksPass)
{
    MouseListener listener(observer);
    std::mutex mutex;
    std::vector<std::pair<Point, InputEventType>> reported;
    listener.setOnMouseDown([&](Point p, InputEventType t) {
        std::lock_guard lock(mutex);
        reported.emplace_back(p, t);
    });
    listener.start();

    synth.click({150, 150}, leftMouseButton, InputEventType::leftMouseDown, InputEventType::leftMouseUp, {}, true);
    synth.drag({{{180, 190}, -1}}, {160, 160});
    user({"mousemove", "200", "220", "click", "3"});
    // The middle button is pressed but not reported, which is why three user clicks give two
    // reports.
    user({"click", "2"});
    user({"mousemove", "250", "260", "click", "1"});

    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return reported.size() >= 2;
    }));
    std::lock_guard lock(mutex);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], (std::pair{Point{200, 220}, InputEventType::rightMouseDown}));
    EXPECT_EQ(reported[1], (std::pair{Point{250, 260}, InputEventType::leftMouseDown}));
    // Nothing is consumed here, so the window gets five presses: the synth's click, the synth's
    // drag, and the user's right, middle and left clicks.
    EXPECT_TRUE(window.waitFor([](const auto& r) {
        int presses = 0;
        for (const auto& e : r)
            presses += e.kind == Kind::buttonPress;
        return presses == 5;
    }));
}

TEST_F(ListenersOnX11, ConsumingListenerSwallowsTheUsersClicksAndUntaggedOnesOnly)
{
    MouseListener listener(observer);
    std::atomic<int> reports{0};
    listener.setOnMouseDown([&](Point, InputEventType) { ++reports; });
    listener.setConsumesAllClicks(true);
    listener.start();

    synth.click({150, 150}, leftMouseButton, InputEventType::leftMouseDown, InputEventType::leftMouseUp, {}, true);
    user({"mousemove", "300", "300", "click", "1"});
    // The program's own press without the tag counts as the user's.
    InputEvent press;
    // Posting through the poster directly goes round the synth, which is what tags the other
    // clicks.
    press.type = InputEventType::leftMouseDown;
    press.location = {320, 320};
    press.clickState = 1;
    poster->post(press);
    press.type = InputEventType::leftMouseUp;
    poster->post(press);
    // Both reports must be in before consuming is switched off, or a late press could still reach
    // the window and spoil the counts below.
    EXPECT_TRUE(waitUntil([&] { return reports == 2; }));

    listener.setConsumesAllClicks(false);
    user({"mousemove", "400", "300", "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return reports == 3; }));
    // The second release belongs to the click at 400,300, the last input sent, so by then the
    // window's log can be compared as a whole.
    EXPECT_TRUE(window.waitFor([](const auto& r) {
        int releases = 0;
        for (const auto& e : r)
            releases += e.kind == Kind::buttonRelease;
        return releases == 2;
    }));
    // The presses at 300,300 and 320,320 were reported but swallowed, so they are missing here.
    EXPECT_EQ(windowPresses(), (std::vector<std::pair<int, int>>{{150, 150}, {400, 300}}));
    EXPECT_TRUE(window.nothingHeld());
}

TEST_F(ListenersOnX11, UsersEscapeStopsTypingAfterTheKeyPairInProgress)
{
    GlobalKeyListener listener(observer);
    std::stop_source stop;
    auto subscription = listener.keyRelay.subscribeChanges([&](const KeyPress& k) {
        // 53 is the key code for Escape. The relay only sets the stop request; the typing thread
        // notices it through its token.
        if (k.keyCode == 53)
            stop.request_stop();
    });
    listener.start();

    // Typed at its real pace, about 0.2 s a character.
    InputSynth paced{{poster, MonotonicSleeper::shared(), preferences, [] { return 0.5; }, {}}};
    const std::string text = "abcdefghijklmnopqrstuvwxyz";
    // Typing needs its own thread so that Escape can be sent meanwhile. Declared after the synth,
    // text and stop source, the thread is joined before they are destroyed, even if an assertion
    // returns early.
    std::jthread typing([&] { paced.typeText(text, stop.get_token()); });
    auto typedLetters = [](const std::vector<X11InputWindow::Received>& r) {
        std::size_t n = 0;
        for (const auto& e : r)
            n += e.kind == Kind::keyPress && e.keysym >= 'a' && e.keysym <= 'z';
        return n;
    };
    // Two letters take about 0.4 s of a text that needs about 5 s, so Escape falls well inside the
    // typing.
    ASSERT_TRUE(window.waitFor([&](const auto& r) { return typedLetters(r) >= 2; }));
    user({"key", "Escape"});
    // After the join no more keys can be posted, so the log read below covers the whole run.
    typing.join();
    EXPECT_TRUE(stop.stop_requested());

    // Whatever was typed is a prefix of the text, each key released, and nothing came after.
    auto received = window.received();
    std::string typed;
    int balance = 0;
    for (const auto& e : received) {
        if (e.keysym >= 'a' && e.keysym <= 'z') {
            if (e.kind == Kind::keyPress)
                typed.push_back(static_cast<char>(e.keysym));
            // A press adds one and a release takes one away, so 0 at the end means no letter was
            // left down.
            balance += e.kind == Kind::keyPress ? 1 : -1;
        }
    }
    EXPECT_GE(typed.size(), 2u);
    // A shorter result proves that the stop cut the typing off; the full 26 letters would mean
    // Escape had no effect.
    EXPECT_LT(typed.size(), text.size());
    EXPECT_EQ(text.substr(0, typed.size()), typed);
    EXPECT_EQ(balance, 0);
    EXPECT_TRUE(window.nothingHeld());
    subscription.dispose();
}

TEST(X11InputObserver, SwallowsClicksUnderAWindowManagerToo)
{
    // Has its own server instead of the fixture's, because the third argument asks for the window
    // manager.
    XvfbServer server{1024, 768, true};
    ASSERT_TRUE(server.valid());
    X11InputWindow window{server.display(), 100, 100, 600, 400};
    ASSERT_TRUE(window.waitShown());
    MouseListener listener(std::make_shared<X11InputObserver>(server.display()));
    std::atomic<int> reports{0};
    listener.setOnMouseDown([&](Point, InputEventType) { ++reports; });
    listener.setConsumesAllClicks(true);
    listener.start();
    auto user = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), "xdotool");
        auto result = runProcess(argv, {{"DISPLAY", server.display()}}, "", std::chrono::seconds(10));
        EXPECT_EQ(result.exitCode, 0) << result.output;
    };
    user({"mousemove", "300", "300", "click", "1", "click", "3"});
    EXPECT_TRUE(waitUntil([&] { return reports == 2; }));
    listener.setConsumesAllClicks(false);
    user({"mousemove", "400", "300", "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return reports == 3; }));
    ASSERT_TRUE(window.waitFor([](const auto& r) { return r.size() >= 2; }));
    auto received = window.received();
    // Four of the six button events were swallowed; the exact count shows that neither their
    // presses nor their releases leaked through.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].kind, Kind::buttonPress);
    EXPECT_EQ(received[0].x, 400);
    EXPECT_EQ(received[1].kind, Kind::buttonRelease);
}

// A stopped process could never answer a press its synchronous grabs caught, and the user's pointer
// or keyboard would wait for it: a stop lifts the grabs of the clicks and keys held, and they come
// back when the process continues.
TEST(X11InputObserver, AStopLiftsItsGrabsUntilTheProcessContinues)
{
    XvfbServer server{1024, 768};
    ASSERT_TRUE(server.valid());
    X11ServerState other(server.display());
    ASSERT_TRUE(other.valid());
    constexpr unsigned long escapeKeysym = 0xff1b;  // XK_Escape; Xlib's own header clashes with names here
    const unsigned int escape = other.codeOf(escapeKeysym);
    ASSERT_NE(escape, 0u);
    auto observer = std::make_shared<X11InputObserver>(server.display());
    ASSERT_TRUE(observer->valid());
    Disposable clicks = observer->holdClicks();
    std::optional<Disposable> key = observer->holdKey(53);
    ASSERT_TRUE(key);
    auto grabbed = [&] {
        return !other.canGrabButtonOnRoot(1) && !other.canGrabButtonOnRoot(3) && !other.canGrabKeyOnRoot(escape);
    };
    ASSERT_TRUE(grabbed());

    observer->suspendForStop();
    EXPECT_TRUE(other.canGrabButtonOnRoot(1));
    EXPECT_TRUE(other.canGrabButtonOnRoot(3));
    EXPECT_TRUE(other.canGrabKeyOnRoot(escape));

    observer->resumeAfterStop();
    EXPECT_TRUE(grabbed());
    clicks.dispose();
    key->dispose();
    EXPECT_TRUE(other.canGrabButtonOnRoot(1));
    EXPECT_TRUE(other.canGrabKeyOnRoot(escape));
}

TEST(X11InputObserver, WithoutADisplayListenersStayStopped)
{
    auto observer = std::make_shared<X11InputObserver>(":no-such-display");
    EXPECT_FALSE(observer->valid());
    MouseListener listener(observer);
    // Starting on an observer without a connection must leave the listener stopped, so callers can
    // find out through isRunning.
    listener.start();
    EXPECT_FALSE(listener.isRunning());
}

}  // namespace
}  // namespace zemblaro::testing
