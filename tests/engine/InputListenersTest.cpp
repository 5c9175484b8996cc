/*
 * Feeds made-up input to a FakeInputObserver and checks what MouseListener and GlobalKeyListener
 * pass on to their subscribers. The result of deliver tells whether an event goes on to the rest
 * of the system (true) or is swallowed (false). Events posted by an InputSynth are looped back
 * through seenOwn, so that the listeners meet the program's own input next to the user's. Start,
 * stop and failure are checked by the lines they print to standard output, so a capture has to
 * begin before the call it is meant to record.
 */
#include "engine/InputListeners.h"

#include "support/TempDir.h"

#include "core/Preferences.h"
#include "engine/EngineDoubles.h"
#include "engine/InputSynth.h"
#include "platform/fake/FakeInputObserver.h"
#include "platform/fake/FakeInputPoster.h"

#include <gtest/gtest.h>

namespace zemblaro::testing {
namespace {

// The button follows from the type: right for a right press, left for anything else. A test with
// another button has to set it afterwards, as the middle press does.
ObservedInput userPress(InputEventType type, Point at)
{
    ObservedInput input;
    input.type = type;
    input.location = at;
    input.mouseButton = type == InputEventType::rightMouseDown ? rightMouseButton : leftMouseButton;
    return input;
}

// What the observer reports for an event this process posted.
ObservedInput seenOwn(const InputEvent& e)
{
    ObservedInput input;
    input.type = e.type;
    input.location = e.location;
    input.mouseButton = e.mouseButton;
    input.keyCode = e.keyCode;
    input.flags = e.flags;
    input.fromThisProcess = true;
    input.userData = e.userData;
    return input;
}

// Leaves out moves, drags and wheel ticks, so that the approach of a humanised click does not mix
// with the presses and releases being recorded.
bool isButtonOrKey(const InputEvent& e)
{
    return e.type != InputEventType::mouseMoved && e.type != InputEventType::leftMouseDragged
        && e.type != InputEventType::rightMouseDragged && e.type != InputEventType::scrollWheel;
}

class ListenerFixture : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so handler and hold counts start from zero.
    std::shared_ptr<FakeInputObserver> observer = std::make_shared<FakeInputObserver>();
};

TEST_F(ListenerFixture, MouseListenerReportsTheUsersLeftAndRightPressesOnly)
{
    MouseListener listener(observer);
    std::vector<std::pair<Point, InputEventType>> reported;
    listener.setOnMouseDown([&](Point p, InputEventType t) { reported.emplace_back(p, t); });
    listener.start();

    // The listener only watches by default: all four events pass, including the two it reports.
    // The middle press and the left release go by unreported.
    EXPECT_TRUE(observer->deliver(userPress(InputEventType::leftMouseDown, {1, 2})));
    EXPECT_TRUE(observer->deliver(userPress(InputEventType::rightMouseDown, {3, 4})));
    ObservedInput middle = userPress(InputEventType::otherMouseDown, {5, 6});
    middle.mouseButton = centerMouseButton;
    EXPECT_TRUE(observer->deliver(middle));
    EXPECT_TRUE(observer->deliver(userPress(InputEventType::leftMouseUp, {1, 2})));

    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], (std::pair{Point{1, 2}, InputEventType::leftMouseDown}));
    EXPECT_EQ(reported[1], (std::pair{Point{3, 4}, InputEventType::rightMouseDown}));

    listener.stop();
    // After the stop the press still passes but the list does not grow.
    EXPECT_TRUE(observer->deliver(userPress(InputEventType::leftMouseDown, {1, 2})));
    EXPECT_EQ(reported.size(), 2u);
}

TEST_F(ListenerFixture, OwnTaggedClickPassesWhileAnUntaggedOneIsReportedAndSwallowed)
{
    auto poster = std::make_shared<FakeInputPoster>();
    EventLog log;
    RecordingSleeper sleeper(log);
    TempDir dir;
    Preferences preferences(dir.path() / "preferences.json");
    InputSynth synth({poster, sleeper, preferences, [] { return 0.5; }, {}});

    MouseListener listener(observer);
    int reports = 0;
    listener.setOnMouseDown([&](Point, InputEventType) { ++reports; });
    // Set before the start, so the hold on the observer is expected once the listener runs.
    listener.setConsumesAllClicks(true);
    listener.start();
    EXPECT_EQ(observer->holdCount(), 1);

    std::vector<bool> reached;
    poster->setOnPost([&](const InputEvent& e) {
        if (isButtonOrKey(e))
            reached.push_back(observer->deliver(seenOwn(e)));
    });
    synth.click({10, 10}, leftMouseButton, InputEventType::leftMouseDown, InputEventType::leftMouseUp, {}, true);
    // One entry for the press and one for the release; both pass although clicks are being
    // consumed, because the synth tagged them.
    EXPECT_EQ(reached, (std::vector<bool>{true, true}));
    EXPECT_EQ(reports, 0);

    // A humanised approach followed by a press posted without the tag counts as the user's.
    reached.clear();
    synth.moveMouse(InputEventType::mouseMoved, {20, 20});
    // seenOwn marks this press as coming from this process too, so only the missing tag sets it
    // apart from the click above. The tag alone decides: the press is reported once and swallowed.
    // The moves before it were filtered out, which leaves one entry.
    InputEvent untagged;
    untagged.type = InputEventType::leftMouseDown;
    untagged.location = {20, 20};
    untagged.clickState = 1;
    poster->post(untagged);
    EXPECT_EQ(reached, (std::vector<bool>{false}));
    EXPECT_EQ(reports, 1);

    // Switching off takes effect while the listener runs: the hold is given back at once, and the
    // next press is both reported and let through.
    listener.setConsumesAllClicks(false);
    EXPECT_EQ(observer->holdCount(), 0);
    EXPECT_TRUE(observer->deliver(userPress(InputEventType::leftMouseDown, {1, 1})));
    EXPECT_EQ(reports, 2);
}

TEST_F(ListenerFixture, MouseListenerStartAndStopLines)
{
    {
        MouseListener listener(observer);
        ::testing::internal::CaptureStdout();
        listener.start();
        // A second start adds neither a handler nor a line, and a second stop prints nothing
        // either.
        listener.start();
        EXPECT_EQ(observer->handlerCount(), 1);
        listener.stop();
        listener.stop();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  std::string(mouseListenerStartedLine) + "\n" + mouseListenerStoppedLine + "\n");
        EXPECT_FALSE(listener.isRunning());

        // Started before the capture, so that the captured text holds only the line printed by the
        // destructor at the end of the block.
        listener.start();
        ::testing::internal::CaptureStdout();
    }
    // Destroying a running listener stops it.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(mouseListenerStoppedLine) + "\n");
    EXPECT_EQ(observer->handlerCount(), 0);

    observer->setAvailable(false);
    MouseListener failing(observer);
    ::testing::internal::CaptureStdout();
    failing.start();
    // The start failed, so there is nothing to stop and no stopped line may follow the failure.
    failing.stop();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(mouseListenerFailedLine) + "\n");
    EXPECT_FALSE(failing.isRunning());
}

TEST_F(ListenerFixture, KeyRelayGetsTheUsersPressesAndNotTheProgramsOwn)
{
    GlobalKeyListener listener(observer);
    std::vector<KeyPress> relayed;
    // The subscription reports changes only; the value the relay holds at this point does not
    // reach the list.
    auto subscription = listener.keyRelay.subscribeChanges([&](const KeyPress& k) { relayed.push_back(k); });
    ::testing::internal::CaptureStdout();
    listener.start();

    auto poster = std::make_shared<FakeInputPoster>();
    EventLog log;
    RecordingSleeper sleeper(log);
    TempDir dir;
    Preferences preferences(dir.path() / "preferences.json");
    InputSynth synth({poster, sleeper, preferences, [] { return 0.5; }, {}});
    poster->setOnPost([&](const InputEvent& e) { observer->deliver(seenOwn(e)); });
    // Both calls go back through the observer while the listener runs, and none of their key
    // events may show up in the relay.
    synth.pressKey({}, "esc", false);
    synth.typeText("ab");

    ObservedInput esc;
    esc.type = InputEventType::keyDown;
    esc.keyCode = 53;
    observer->deliver(esc);
    ObservedInput shifted = esc;
    shifted.keyCode = 18;
    shifted.flags = ModifierFlags::shift() | ModifierFlags::option();
    observer->deliver(shifted);
    // Same key as the first press, but released: the relay carries presses only, so the list stays
    // at two entries.
    ObservedInput release = esc;
    release.type = InputEventType::keyUp;
    observer->deliver(release);

    EXPECT_EQ(relayed, (std::vector<KeyPress>{{53, false, false}, {18, true, true}}));
    // The relay also keeps the latest press, which can be read without a subscription.
    EXPECT_EQ(listener.keyRelay.value(), (KeyPress{18, true, true}));

    listener.stop();
    // Unlike MouseListener, this listener prints its stopped line on a repeated stop as well,
    // hence the two lines expected below.
    listener.stop();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              std::string(keyListenerStartedLine) + "\n" + keyListenerStoppedLine + "\n" + keyListenerStoppedLine
                  + "\n");
    // The subscription is still alive here, so the unchanged count shows that the listener itself
    // has gone quiet.
    observer->deliver(esc);
    EXPECT_EQ(relayed.size(), 2u);
    subscription.dispose();

    observer->setAvailable(false);
    ::testing::internal::CaptureStdout();
    // A refused start leaves the listener off and prints the failure line alone.
    listener.start();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(keyListenerFailedLine) + "\n");
    EXPECT_FALSE(listener.isListening());
}

}  // namespace
}  // namespace zemblaro::testing
