/*
 * Runs the same recorders on a real X server, where xdotool makes the gestures and the observer
 * reads them back. A gesture is checked twice: as the action or callback it produced, and by what
 * arrived in the test window, which shows what the recorder let through. Sequence actions come
 * through the main queue and are read after a drain in the test's own thread; log lines and the
 * other recorders' results arrive on their own and are waited for.
 */
#include "core/MainQueue.h"
#include "core/Preferences.h"
#include "engine/InputRecorders.h"
#include "engine/InputSynth.h"
#include "platform/x11/X11InputObserver.h"
#include "platform/x11/X11InputPoster.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "EngineDoubles.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/X11InputWindow.h"
#include "support/Xvfb.h"

#include <X11/keysym.h>

#include <cctype>
#include <mutex>

namespace zemblaro::testing {
namespace {

using Kind = X11InputWindow::Received::Kind;

// xdotool plays the user: another process's XTest events have no note in the ledger. Its absolute
// mousemove warps the pointer, which makes no raw motion (a real mouse does); moves while a button
// is down are therefore relative, which xdotool posts through XTest. Raw events carry no position,
// so the observer reads the pointer when it takes an event; the gestures are paced as a hand
// would make them (xdotool's own sleep between steps) so that each step is read where it happened.
class RecordersOnX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.valid());
        ASSERT_TRUE(window.waitShown());
        ASSERT_TRUE(observer->valid());
        ASSERT_TRUE(poster->valid());
    }

    // Puts "sleep 0.05" before each xdotool command but the first: "mousemove 200 200 click 1"
    // becomes "mousemove 200 200 sleep 0.05 click 1".
    void user(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{"xdotool"};
        for (const auto& argument : arguments) {
            // A word that starts with a letter is taken for a command, so key names must be
            // excepted by hand. A test that sends another letter key has to add it here, or the
            // sleep would land between "key" and its argument. Numbers and "--repeat" do not start
            // with a letter.
            bool command = !argument.empty() && std::isalpha(static_cast<unsigned char>(argument[0]))
                && argument != "Escape" && argument != "a";
            if (command && argv.size() > 1) {
                argv.push_back("sleep");
                argv.push_back("0.05");
            }
            argv.push_back(argument);
        }
        auto result = runProcess(argv, {{"DISPLAY", server.display()}}, "", std::chrono::seconds(10));
        ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output;
    }

    // A keysym of 0 counts the events of that kind whatever their key, which is what button events
    // need.
    std::size_t count(Kind kind, unsigned long keysym = 0)
    {
        std::size_t n = 0;
        for (const auto& r : window.received())
            n += r.kind == kind && (keysym == 0 || r.keysym == keysym);
        return n;
    }

    XvfbServer server{1024, 768};
    X11InputWindow window{server.display(), 100, 100, 600, 400};
    std::shared_ptr<X11InputObserver> observer = std::make_shared<X11InputObserver>(server.display());
    std::shared_ptr<X11InputPoster> poster = std::make_shared<X11InputPoster>(server.display());
    NoPauses sleeper;
    TempDir prefsDir;
    Preferences preferences{prefsDir.path() / "preferences.json"};
    InputSynth synth{{poster, sleeper, preferences, [] { return 0.5; }, {}}};
    AppLogger logger;
};

TEST_F(RecordersOnX11, UserGesturesBecomeActionsAndEscapeEndsTheRecordingUnseen)
{
    SequenceRecorder recorder(observer, logger);
    std::mutex mutex;
    std::vector<std::string> lines;
    logger.setSink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        // Cuts off the time stamp in front of the mark. Lines logged in this test must contain the
        // mark, since substr throws when find comes back empty-handed.
        lines.push_back(line.substr(line.find("⏺")));
    });
    std::vector<std::shared_ptr<AutoAction>> actions;
    bool ended = false;
    // Needs no lock: actions are delivered by the drain below, in the test's own thread.
    recorder.onAction = [&](std::shared_ptr<AutoAction> a) {
        actions.push_back(std::move(a));
    };
    recorder.onEnd = [&] {
        ended = true;
    };
    recorder.scrollIdleMs = 200;
    ASSERT_TRUE(recorder.start());

    // The program's own click and drag are not recorded.
    synth.click({150, 150}, leftMouseButton, InputEventType::leftMouseDown, InputEventType::leftMouseUp, {}, true);
    synth.drag({{{180, 190}, -1}}, {160, 160});

    user({"mousemove", "200", "220", "click", "3"});
    user({"mousemove", "300", "300", "mousedown", "1"});
    // The button stays down between the two xdotool runs. The moves lead from 300,300 over 310,300
    // and 320,305 to 330,310, each far enough from the last to be kept; the release at the same
    // place adds no fourth waypoint.
    user({"mousemove_relative",
          "10",
          "0",
          "mousemove_relative",
          "10",
          "5",
          "mousemove_relative",
          "10",
          "5",
          "mouseup",
          "1"});
    // Button 5 is the wheel turned down, so three clicks of it are three ticks.
    user({"mousemove", "400", "200", "click", "--repeat", "3", "5"});
    auto scrolled = [&] {
        std::lock_guard lock(mutex);
        return lines.size() >= 3;
    };
    // The third line appears after 200 ms of quiet. Waiting for it before Escape shows that the
    // timer emitted the scroll, not the end of the recording.
    EXPECT_TRUE(waitUntil(scrolled));
    user({"key", "a", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return !recorder.isRunning(); }));
    MainQueue::drain();

    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "⏺ Recording → click (right) @ 200,220");
        // The duration depends on the real pace of xdotool, so just the part before it is
        // compared.
        EXPECT_EQ(lines[1].rfind("⏺ Recording → drag 3 waypoints, ", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2], "⏺ Recording → scroll down 3 ticks");
    }
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[1]->currentPoint(), (Point{300, 300}));
    auto waypoints = dragWaypoints(*actions[1]);
    ASSERT_EQ(waypoints.size(), 3u);
    EXPECT_EQ(waypoints.back().point, (Point{330, 310}));
    EXPECT_EQ(actions[2]->currentPoint(), (Point{400, 200}));
    EXPECT_TRUE(ended);

    // "a" reached the window, Escape did not; Escape passes again once the recording is over.
    EXPECT_TRUE(window.waitFor([&](const auto&) { return count(Kind::keyPress, 'a') == 1; }));
    EXPECT_EQ(count(Kind::keyPress, XK_Escape), 0u);
    // A second Escape shows that the key was given back when the recording ended.
    user({"key", "Escape"});
    EXPECT_TRUE(window.waitFor([&](const auto&) { return count(Kind::keyPress, XK_Escape) == 1; }));
    EXPECT_TRUE(window.nothingHeld());
}

TEST_F(RecordersOnX11, ScrollRecorderSwallowsOnlyTheClickThatEndsIt)
{
    ScrollWheelRecorder recorder(observer, logger);
    std::atomic<bool> ended{false};
    recorder.onEnd = [&](double, double) {
        ended = true;
    };
    ASSERT_TRUE(recorder.start());
    // No scrolling has been seen yet, so this click must pass and must not end the recording.
    user({"mousemove", "200", "200", "click", "1"});
    user({"click", "4", "click", "4"});
    // The next click ends the recording just if the scrolling has been counted, so both wheel
    // clicks must have arrived first.
    EXPECT_TRUE(waitUntil([&] { return recorder.sumDy() == 2 * linesPerWheelClick; }));
    user({"click", "1"});
    // Waiting for the end keeps the next click, which is meant to pass, out of the recording.
    EXPECT_TRUE(waitUntil([&] { return ended.load(); }));
    user({"mousemove", "250", "250", "click", "1"});
    EXPECT_TRUE(window.waitFor([&](const auto&) { return count(Kind::buttonPress) >= 4; }));
    // The first click and the last one arrived, with the two wheel clicks between them.
    std::vector<unsigned int> buttons;
    for (const auto& r : window.received())
        if (r.kind == Kind::buttonPress)
            buttons.push_back(r.button);
    // X delivers wheel clicks as presses of button 4, so they stand in the list. The click that
    // ended the recording is the one missing between the last 4 and the last 1.
    EXPECT_EQ(buttons, (std::vector<unsigned int>{1, 4, 4, 1}));
    EXPECT_TRUE(window.nothingHeld());
}

TEST_F(RecordersOnX11, DragRecorderIgnoresAShortPressAndRecordsTheDragAfterIt)
{
    MouseDragRecorder recorder(observer, logger);
    std::mutex mutex;
    std::optional<Point> start;
    std::optional<Point> end;
    int samples = 0;
    recorder.onStart = [&](Point p) {
        std::lock_guard lock(mutex);
        start = p;
    };
    recorder.onSample = [&](Point, std::int64_t) {
        std::lock_guard lock(mutex);
        ++samples;
    };
    recorder.onEnd = [&](Point p, std::int64_t) {
        std::lock_guard lock(mutex);
        end = p;
    };
    ASSERT_TRUE(recorder.start());
    // The pointer moves 3 and 2 pixels, about 3.6 in all, which is too short for a drag; the
    // recorder must still be running for the next gesture.
    user({"mousemove", "200", "200", "mousedown", "1", "mousemove_relative", "3", "2", "mouseup", "1"});
    user({"mousemove",
          "300",
          "300",
          "mousedown",
          "1",
          "mousemove_relative",
          "10",
          "0",
          "mousemove_relative",
          "10",
          "0",
          "mouseup",
          "1"});
    // The recorder counts as running until onEnd has returned, so once it is seen stopped, the end
    // position is set and no further callback comes.
    EXPECT_TRUE(waitUntil([&] { return !recorder.isRunning(); }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(start, (Point{300, 300}));
    EXPECT_EQ(end, (Point{320, 300}));
    // The two moves of 10 pixels are the samples; the release at 320,300 is reported through onEnd
    // alone.
    EXPECT_EQ(samples, 2);
}

}  // namespace
}  // namespace zemblaro::testing
