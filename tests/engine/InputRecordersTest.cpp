/*
 * Feeds hand-made events to the sequence, drag and scroll recorders through a fake observer, so no
 * X server is needed and time moves just when a test moves it. The observer's deliver hands an
 * event to the recorder and returns whether it passes on to other programs; false means swallowed.
 * The sequence recorder posts its actions and its end to the main queue, so a test must drain that
 * queue before reading them. The drag and scroll recorders call back during deliver, and their
 * results can be read at once.
 */
#include "engine/InputRecorders.h"

#include "support/Xvfb.h"

#include "core/MainQueue.h"
#include "platform/fake/FakeInputObserver.h"

#include <gtest/gtest.h>

#include <mutex>

namespace zemblaro::testing {
namespace {

using namespace std::chrono_literals;
using Type = InputEventType;

// Just the right press and release carry the right button; the other types get the left one.
ObservedInput event(Type type, Point p, ModifierFlags flags = {})
{
    ObservedInput input;
    input.type = type;
    input.location = p;
    input.flags = flags;
    input.mouseButton
        = (type == Type::rightMouseDown || type == Type::rightMouseUp) ? rightMouseButton : leftMouseButton;
    return input;
}

// Takes the vertical amount first. Negative dy scrolls down and positive dy up; positive dx
// scrolls left and negative dx right.
ObservedInput scroll(Point p, double dy, double dx = 0)
{
    ObservedInput input = event(Type::scrollWheel, p);
    input.scrollLinesY = dy;
    input.scrollLinesX = dx;
    return input;
}

// A key press without modifiers. The tests use 53 for Escape, which ends a recording, and 36 for
// Return, which does not.
ObservedInput key(int code)
{
    ObservedInput input;
    input.type = Type::keyDown;
    input.keyCode = code;
    return input;
}

// Log lines printed, without their time stamps.
struct LogProbe
{
    LogProbe()
    {
        // The sink locks because a line may come from a recorder's timer thread while the test is
        // reading.
        logger.setSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }

    // Compares just the end of each line, since the time stamp stands in front of the message. The
    // size check has to come first: without it the subtraction would wrap round for a line shorter
    // than the message.
    bool printed(const std::string& message)
    {
        std::lock_guard lock(mutex);
        for (auto& l : lines)
            if (l.size() >= message.size() && l.compare(l.size() - message.size(), message.size(), message) == 0)
                return true;
        return false;
    }

    AppLogger logger;
    std::mutex mutex;
    std::vector<std::string> lines;
};

class SequenceRecording : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock is replaced before start, so that the first action's delay, which counts from
        // the start, is measured in the test's time too.
        recorder.setClockForTesting([this] { return now; });
        recorder.onAction = [this](std::shared_ptr<AutoAction> a) {
            actions.push_back(std::move(a));
        };
        recorder.onEnd = [this] {
            ++ends;
        };
        ASSERT_TRUE(recorder.start());
    }

    // Posted callbacks capture the fixture. Running them here, while its members still exist,
    // keeps them from firing in a later test on a destroyed object.
    void TearDown() override { MainQueue::drain(); }

    // Sends no drag event between press and release and does not move the clock, so a distance
    // between the two points shows just in the release.
    void clickAt(Point down,
                 Point up,
                 Type press = Type::leftMouseDown,
                 Type release = Type::leftMouseUp,
                 ModifierFlags flags = {})
    {
        observer->deliver(event(press, down, flags));
        observer->deliver(event(release, up, flags));
    }

    std::shared_ptr<FakeInputObserver> observer = std::make_shared<FakeInputObserver>();
    LogProbe log;
    // Declared after the observer and the log it uses, so it is destroyed before them.
    SequenceRecorder recorder{observer, log.logger};
    // Stands still unless a test adds to it, which makes delays and drag times exact.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000s;
    std::vector<std::shared_ptr<AutoAction>> actions;
    int ends = 0;
};

TEST_F(SequenceRecording, SmallMovesAreClicksAtTheReleaseAndLargerOnesDrags)
{
    // Three pixels between press and release still make a click, and it is placed at the release,
    // 103,100.
    clickAt({100, 100}, {103, 100});
    observer->deliver(event(Type::leftMouseDown, {200, 200}));
    now += 50ms;
    observer->deliver(event(Type::leftMouseDragged, {203, 200}));  // under the threshold
    observer->deliver(event(Type::leftMouseDragged, {206, 200}));  // crosses it: the time base
    now += 30ms;
    observer->deliver(event(Type::leftMouseDragged, {208, 200}));  // too near the last sample
    // At 6 pixels from the last sample, 206,200, this one is kept; 208,200 was just 2 away and is
    // dropped.
    observer->deliver(event(Type::leftMouseDragged, {212, 200}));
    now += 20ms;
    observer->deliver(event(Type::leftMouseUp, {213, 201}));
    clickAt({300, 300}, {301, 301}, Type::rightMouseDown, Type::rightMouseUp);
    MainQueue::drain();

    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0]->type().kind, ActionType::Kind::click);
    EXPECT_EQ(actions[0]->name(), "클릭");
    EXPECT_EQ(actions[0]->currentPoint(), (Point{103, 100}));
    EXPECT_EQ(actions[0]->currentText(), "");
    EXPECT_EQ(actions[0]->currentClicks(), 1);
    EXPECT_EQ(actions[0]->currentClickIntervalMs(), 100);
    EXPECT_EQ(actions[0]->currentDragHoldMs(), 30);

    EXPECT_EQ(actions[1]->type().kind, ActionType::Kind::drag);
    EXPECT_EQ(actions[1]->name(), "드래그");
    EXPECT_EQ(actions[1]->currentPoint(), (Point{200, 200}));
    // The 50 ms before the threshold was crossed do not count. Times run 0 at 206,200, 30 at
    // 212,200 and 30 + 20 = 50 at the release, which is added although it lies close to the last
    // sample.
    EXPECT_EQ(dragWaypoints(*actions[1]),
              (std::vector<DragWaypoint>{{{206, 200}, 0}, {{212, 200}, 30}, {{213, 201}, 50}}));
    EXPECT_TRUE(log.printed("⏺ Recording → drag 3 waypoints, 50ms"));

    EXPECT_EQ(actions[2]->currentText(), "right");
    EXPECT_TRUE(log.printed("⏺ Recording → click  @ 103,100"));
    EXPECT_TRUE(log.printed("⏺ Recording → click (right) @ 301,301"));
    // Each action needs an id of its own, even when two are of the same kind.
    EXPECT_NE(actions[0]->id(), actions[2]->id());
}

TEST_F(SequenceRecording, AClickKeepsCommandAndShiftAndARightDragIsADrag)
{
    // Caps lock is held as well, but the text expected below names just command and shift: a lock
    // state is not part of the click.
    clickAt({50, 50},
            {50, 50},
            Type::leftMouseDown,
            Type::leftMouseUp,
            ModifierFlags::command() | ModifierFlags::shift() | ModifierFlags::capsLock());
    observer->deliver(event(Type::rightMouseDown, {10, 10}));
    // One move of 20 pixels crosses the threshold, so it is both the start of the drag and its
    // first sample, at time 0.
    observer->deliver(event(Type::rightMouseDragged, {30, 10}));
    observer->deliver(event(Type::rightMouseUp, {30, 10}));
    MainQueue::drain();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0]->currentText(),
              encodeClickText(ClickButton::left, ModifierFlags::command() | ModifierFlags::shift(), false));
    EXPECT_EQ(actions[1]->type().kind, ActionType::Kind::drag);
    // The release at the last sample adds no second waypoint there.
    EXPECT_EQ(dragWaypoints(*actions[1]), (std::vector<DragWaypoint>{{{30, 10}, 0}}));
}

TEST_F(SequenceRecording, ScrollIsEmittedAfterItsQuietTimeOrBeforeTheNextClick)
{
    recorder.scrollIdleMs = 100;
    // Seven events of one line each add up to -7, which makes one action of 3 ticks down. The
    // pointer drifts from 400 to 406, but the action keeps the first position.
    for (int i = 0; i < 7; ++i)
        observer->deliver(scroll({400.0 + i, 400}, -1));
    // The line is logged on the recorder's timer thread just before the action is posted.
    EXPECT_TRUE(waitUntil([&] {
        // Drained inside the poll because the action is posted from the timer thread at a moment
        // the test cannot know.
        MainQueue::drain();
        return !actions.empty();
    }));
    EXPECT_TRUE(log.printed("⏺ Recording → scroll down 3 ticks"));
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->type().kind, ActionType::Kind::scroll);
    EXPECT_EQ(actions[0]->name(), "스크롤");
    EXPECT_EQ(actions[0]->currentPoint(), (Point{400, 400}));
    EXPECT_EQ(actions[0]->currentCount(), 3);
    EXPECT_EQ(actions[0]->currentText(), "down");

    // A minute of quiet time cannot run out during the test, so just the click can bring the
    // pending scroll out.
    recorder.scrollIdleMs = 60000;
    // Two events of 2.5 make 5 lines sideways, which gives 2 ticks to the left at the first
    // event's position.
    observer->deliver(scroll({10, 20}, 0, 2.5));
    observer->deliver(scroll({11, 20}, 0, 2.5));
    clickAt({5, 5}, {5, 5});
    MainQueue::drain();
    // The scroll must come at index 1 and the click at 2: replaying them the other way round would
    // change what the user did.
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[1]->currentText(), "left");
    EXPECT_EQ(actions[1]->currentCount(), 2);
    EXPECT_EQ(actions[1]->currentPoint(), (Point{10, 20}));
    EXPECT_EQ(actions[2]->type().kind, ActionType::Kind::click);
}

TEST(SequenceScrollWords, DirectionAndTicksFollowTheLargerSum)
{
    struct Case
    {
        double dy, dx;
        std::string word;
        std::int64_t ticks;
    };

    // The expected ticks fit three lines a tick, rounded up: 7 gives 3, 4 gives 2, 9 gives 3, and
    // 0.2 still gives 1. With equal sums, as in 3 and 3, the vertical direction wins.
    for (const Case& c : std::vector<Case>{{-7, 0, "down", 3},
                                           {7, 0, "up", 3},
                                           {1, 0, "up", 1},
                                           {3, 3, "up", 1},
                                           {1, -4, "right", 2},
                                           {0, 9, "left", 3},
                                           {0.2, 0, "up", 1}}) {
        EXPECT_EQ(SequenceRecorder::scrollDirectionAndTicks(c.dy, c.dx), (std::pair{c.word, c.ticks}))
            << c.dy << "," << c.dx;
    }
}

TEST_F(SequenceRecording, DelaysMeasureFromTheLastEmissionClampedToATenthAndFiveSeconds)
{
    // Ten seconds after the start are cut to 5.0, the 20 ms that follow are raised to 0.1, and
    // 1500 ms lie within the range and stay 1.5.
    now += 10s;
    clickAt({1, 1}, {1, 1});
    now += 20ms;
    clickAt({2, 2}, {2, 2});
    now += 1500ms;
    clickAt({3, 3}, {3, 3});
    MainQueue::drain();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_DOUBLE_EQ(actions[0]->currentDelay(), 5.0);
    EXPECT_DOUBLE_EQ(actions[1]->currentDelay(), 0.1);
    EXPECT_DOUBLE_EQ(actions[2]->currentDelay(), 1.5);
}

TEST_F(SequenceRecording, EscapeFlushesTheScrollEndsTheRecordingAndIsSwallowed)
{
    recorder.scrollIdleMs = 60000;
    // While it runs, the recorder holds Escape so that it can keep the key from other programs.
    // The hold must be gone after the end, or Escape would stay blocked.
    EXPECT_EQ(observer->keyHoldCount(53), 1);
    EXPECT_TRUE(observer->deliver(key(36)));  // Return passes and is not recorded
    // This scroll is still waiting for its quiet time when Escape arrives; it must be emitted, not
    // lost.
    observer->deliver(scroll({7, 8}, 3));
    EXPECT_FALSE(observer->deliver(key(53)));
    // The recorder has stopped by the time deliver returns, while the action and onEnd still wait
    // in the queue until it is drained.
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_EQ(observer->keyHoldCount(53), 0);
    EXPECT_EQ(observer->handlerCount(), 0);
    clickAt({1, 1}, {1, 1});  // after the end: nothing
    MainQueue::drain();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->currentText(), "up");
    EXPECT_EQ(ends, 1);
    // With the recording over, the same key passes again.
    EXPECT_TRUE(observer->deliver(key(53)));
}

TEST_F(SequenceRecording, TheProgramsOwnInputAndAStopRecordNothing)
{
    auto own = event(Type::leftMouseDown, {1, 1});
    own.fromThisProcess = true;
    own.userData = ownEventTag;
    observer->deliver(own);
    own.type = Type::leftMouseUp;
    observer->deliver(own);
    auto ownScroll = scroll({1, 1}, -3);
    // No tag is set on this one; coming from this process is enough for it to be ignored.
    ownScroll.fromThisProcess = true;
    observer->deliver(ownScroll);
    // A user's press left open when the recorder stops. It must not turn into an action, and the
    // release that follows must not complete it.
    observer->deliver(event(Type::leftMouseDown, {1, 1}));
    recorder.stop();
    observer->deliver(event(Type::leftMouseUp, {1, 1}));
    MainQueue::drain();
    EXPECT_TRUE(actions.empty());
    // Calling stop does not report an end; onEnd is for a recording that the user finished with
    // Escape.
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(observer->keyHoldCount(53), 0);
}

TEST(RecorderStart, ARecorderThatCannotListenSaysSoAtOnce)
{
    auto observer = std::make_shared<FakeInputObserver>();
    observer->setAvailable(false);
    LogProbe log;
    SequenceRecorder sequence(observer, log.logger);
    MouseDragRecorder drag(observer, log.logger);
    ScrollWheelRecorder scrolls(observer, log.logger);
    // Each start must return false at once and log its own message, so the caller need not wait
    // for events that will not come.
    EXPECT_FALSE(sequence.start());
    EXPECT_FALSE(drag.start());
    EXPECT_FALSE(scrolls.start());
    EXPECT_FALSE(sequence.isRunning());
    EXPECT_TRUE(log.printed("⚠️ Sequence recording: event tap creation failed — check Accessibility permission"));
    EXPECT_TRUE(log.printed("⚠️ Drag recording: event tap creation failed — check Accessibility permission"));
    EXPECT_TRUE(log.printed("⚠️ Scroll recording: event tap creation failed — check Accessibility permission"));
    // A failed start must not leave Escape held.
    EXPECT_EQ(observer->keyHoldCount(53), 0);

    // Without an observer, start fails in the same way instead of using the null pointer.
    SequenceRecorder none(nullptr, log.logger);
    EXPECT_FALSE(none.start());
}

TEST(ScrollRecording, ClicksBeforeScrollingPassAndTheFirstOneAfterIsSwallowedAndEndsIt)
{
    auto observer = std::make_shared<FakeInputObserver>();
    LogProbe log;
    ScrollWheelRecorder recorder(observer, log.logger);
    std::vector<std::pair<double, double>> deltas;
    std::optional<std::pair<double, double>> end;
    recorder.onDelta = [&](double dy, double dx) {
        deltas.emplace_back(dy, dx);
    };
    recorder.onEnd = [&](double dy, double dx) {
        end = {dy, dx};
    };
    ASSERT_TRUE(recorder.start());
    // Before the first scroll a click passes and the recording goes on, so the user can still
    // click to get to the place to scroll.
    EXPECT_TRUE(observer->deliver(event(Type::leftMouseDown, {1, 1})));
    EXPECT_TRUE(recorder.isRunning());
    observer->deliver(scroll({1, 1}, -3));
    observer->deliver(scroll({1, 1}, -3, 3));
    // After scrolling, the right button ends the recording as the left would. The click is
    // swallowed, so it does nothing in the program under the pointer.
    EXPECT_FALSE(observer->deliver(event(Type::rightMouseDown, {1, 1})));
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_EQ(observer->holdCount(), 0);
    EXPECT_EQ(deltas, (std::vector<std::pair<double, double>>{{-3, 0}, {-3, 3}}));
    // The end reports the sums of both events: -3 - 3 = -6 vertically and 0 + 3 = 3 sideways. The
    // sums can still be read after the end.
    EXPECT_EQ(end, (std::pair<double, double>{-6, 3}));
    EXPECT_DOUBLE_EQ(recorder.sumDy(), -6);
    EXPECT_TRUE(observer->deliver(event(Type::leftMouseDown, {1, 1})));
}

TEST(DragRecording, AShortPressIsNoDragAndTheNextRealDragIsRecordedOnce)
{
    auto observer = std::make_shared<FakeInputObserver>();
    LogProbe log;
    MouseDragRecorder recorder(observer, log.logger);
    auto now = std::chrono::steady_clock::time_point{} + 5s;
    recorder.setClockForTesting([&] { return now; });
    std::vector<std::string> calls;
    recorder.onStart = [&](Point p) {
        calls.push_back("start " + AutoAction::pointText(p));
    };
    recorder.onSample = [&](Point p, std::int64_t ms) {
        calls.push_back("sample " + AutoAction::pointText(p) + " " + std::to_string(ms));
    };
    recorder.onEnd = [&](Point p, std::int64_t ms) {
        calls.push_back("end " + AutoAction::pointText(p) + " " + std::to_string(ms));
    };
    ASSERT_TRUE(recorder.start());
    observer->deliver(event(Type::leftMouseDown, {100, 100}));
    // Four pixels are under the threshold. The start is not announced until a press has become a
    // drag, so a short press leaves no calls to undo, and the recorder keeps waiting.
    observer->deliver(event(Type::leftMouseDragged, {104, 100}));
    observer->deliver(event(Type::leftMouseUp, {104, 100}));
    EXPECT_TRUE(calls.empty());

    observer->deliver(event(Type::leftMouseDown, {200, 200}));
    // Six pixels cross the threshold: onStart gets the position of the press, 200,200, and the
    // first sample follows with time 0.
    observer->deliver(event(Type::leftMouseDragged, {200, 206}));
    now += 40ms;
    observer->deliver(event(Type::leftMouseDragged, {200, 208}));
    // Kept at 40 ms, being 9 pixels from the last sample; 200,208 was just 2 away.
    observer->deliver(event(Type::leftMouseDragged, {200, 215}));
    now += 10ms;
    // The release goes to onEnd and not to onSample, with the time 40 + 10 = 50.
    observer->deliver(event(Type::leftMouseUp, {200, 216}));
    EXPECT_FALSE(recorder.isRunning());
    observer->deliver(event(Type::leftMouseDown, {1, 1}));
    observer->deliver(event(Type::leftMouseDragged, {50, 50}));
    EXPECT_EQ(calls,
              (std::vector<std::string>{"start 200&200", "sample 200&206 0", "sample 200&215 40", "end 200&216 50"}));
}

// A recorder counts as running until its end callback has returned, so that a caller who sees it
// stopped gets no callback after that; the callback may start it again or stop it.
TEST(RecordingEnds, TheRecorderRunsUntilOnEndHasReturnedAndOnEndMayRestartOrStopIt)
{
    for (const bool restart : {true, false}) {
        SCOPED_TRACE(restart ? "restarted from onEnd" : "stopped from onEnd");
        auto observer = std::make_shared<FakeInputObserver>();
        LogProbe log;
        MouseDragRecorder drag(observer, log.logger);
        ScrollWheelRecorder wheel(observer, log.logger);
        std::vector<bool> runningInEnd;
        int dragEnds = 0;
        int wheelEnds = 0;
        drag.onEnd = [&](Point, std::int64_t) {
            runningInEnd.push_back(drag.isRunning());
            // Restarts just on the first end, otherwise the recorder would never stop. On the
            // second end neither branch runs, and the recorder ends by itself.
            if (++dragEnds == 1 && restart)
                drag.start();
            else if (!restart)
                drag.stop();
        };
        wheel.onEnd = [&](double, double) {
            runningInEnd.push_back(wheel.isRunning());
            if (++wheelEnds == 1 && restart)
                wheel.start();
            else if (!restart)
                wheel.stop();
        };
        ASSERT_TRUE(drag.start());
        ASSERT_TRUE(wheel.start());
        // These clicks do not end the scroll recorder, which has seen no scrolling yet in this
        // round and lets them pass.
        auto dragOnce = [&] {
            observer->deliver(event(Type::leftMouseDown, {100, 100}));
            observer->deliver(event(Type::leftMouseDragged, {120, 100}));
            observer->deliver(event(Type::leftMouseUp, {120, 100}));
        };
        auto wheelOnce = [&] {
            observer->deliver(scroll({10, 10}, 2));
            observer->deliver(event(Type::rightMouseDown, {10, 10}));
        };

        dragOnce();
        wheelOnce();
        EXPECT_EQ(drag.isRunning(), restart);
        EXPECT_EQ(wheel.isRunning(), restart);
        // Restarting must leave one hold and not two: the hold of the finished recording has to be
        // released as well.
        EXPECT_EQ(observer->holdCount(), restart ? 1 : 0);
        // The second round ends the restarted recorders for good. For the stopped ones it must
        // change nothing.
        dragOnce();
        wheelOnce();
        EXPECT_EQ(dragEnds, restart ? 2 : 1);
        EXPECT_EQ(wheelEnds, restart ? 2 : 1);
        EXPECT_FALSE(drag.isRunning());
        EXPECT_FALSE(wheel.isRunning());
        EXPECT_EQ(observer->handlerCount(), 0);
        EXPECT_EQ(observer->holdCount(), 0);
        // Two recorders with two ends each give four entries, or two without a restart, and in
        // each the recorder still counted as running.
        EXPECT_EQ(runningInEnd, std::vector<bool>(restart ? 4 : 2, true));
    }
}

}  // namespace
}  // namespace zemblaro::testing
