/*
 * Tests two building blocks of the pickers: the monitor that turns Escape into one cancel, and the
 * capture session that follows the pointer. Keys come from xdotool and pointer moves from the
 * poster, both through the X server, so the observer sees them as real input. The captures are
 * held back by a gate the test opens, which makes it certain that moves arrive while one is
 * running. Where something must not happen, the loop is run a little longer and the counts are
 * read again.
 */
#include "pickers/EscCancelMonitor.h"
#include "pickers/PickerCaptureSession.h"

#include "platform/x11/X11InputObserver.h"
#include "platform/x11/X11InputPoster.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "PickerDesktop.h"
#include "support/X11InputWindow.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zemblaro::testing {
namespace {

// Counts the keys that reach it.
class KeyProbe final : public QWidget
{
public:
    KeyProbe()
    {
        setObjectName("KeyProbe");
        // Without a focus policy that takes the keyboard the probe could be active and still
        // receive no keys.
        setFocusPolicy(Qt::StrongFocus);
        setGeometry(300, 300, 300, 200);
    }

    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

// The members are built before SetUp runs, so pickerDisplay() has already started the server when
// the application is made.
class PickFoundation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pickerApplication();
        ASSERT_TRUE(observer->valid());
        ASSERT_TRUE(poster->valid());
    }

    std::shared_ptr<X11InputObserver> observer = std::make_shared<X11InputObserver>(pickerDisplay());
    std::shared_ptr<X11InputPoster> poster = std::make_shared<X11InputPoster>(pickerDisplay());
};

TEST_F(PickFoundation, EscapeInAnotherClientCancelsOnceOnALaterTurn)
{
    X11InputWindow other(pickerDisplay(), 100, 100, 400, 300);
    ASSERT_TRUE(other.waitShown());
    EscCancelMonitor monitor(observer);
    int cancels = 0;
    monitor.onCancel = [&] {
        ++cancels;
    };
    monitor.start();
    // Two Escapes in one go: the second must not cancel again, because the monitor stops listening
    // once it has fired.
    xdotool({"key", "Return", "Escape", "Escape"});
    EXPECT_TRUE(pumpUntil([&] { return cancels == 1; }));
    EXPECT_TRUE(monitor.fired());
    EXPECT_FALSE(monitor.isListening());
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(cancels, 1);
    // The other client got every key: the global monitor only observes.
    EXPECT_TRUE(other.waitFor([](const auto& r) {
        // Presses alone are counted, as releases are received too: Return and two Escapes make
        // three.
        int presses = 0;
        for (const auto& e : r)
            presses += e.kind == X11InputWindow::Received::Kind::keyPress;
        return presses == 3;
    }));
}

TEST_F(PickFoundation, LocalEscapeIsConsumedAndReturnStillArrives)
{
    KeyProbe probe;
    probe.show();
    // The window manager may take a moment to hand the focus over; ask again until it has.
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (!probe.isActiveWindow()) {
                probe.raise();
                probe.activateWindow();
            }
            probe.setFocus();
            return probe.isActiveWindow() && probe.hasFocus();
        },
        std::chrono::seconds(15)));
    EscCancelMonitor monitor(observer);
    int cancels = 0;
    monitor.onCancel = [&] {
        ++cancels;
    };
    monitor.start();
    xdotool({"key", "Return", "Escape", "KP_Enter", "a"});
    // Waiting for three or more, not exactly three, lets a leaked Escape show up in the comparison
    // below as a wrong list.
    EXPECT_TRUE(pumpUntil([&] { return probe.keys.size() >= 3 && cancels == 1; }));
    // The four keys sent leave three here, in order and without Escape; the keypad's Enter arrives
    // as Key_Enter, apart from Key_Return.
    EXPECT_EQ(probe.keys, (std::vector<int>{Qt::Key_Return, Qt::Key_Enter, Qt::Key_A}));
    EXPECT_EQ(cancels, 1);

    // After the monitor is gone Escape reaches the window again.
    xdotool({"key", "Escape"});
    EXPECT_TRUE(pumpUntil([&] { return probe.keys.size() == 4; }));
    EXPECT_EQ(probe.keys.back(), Qt::Key_Escape);
}

TEST_F(PickFoundation, AStoppedMonitorOrOneWithoutCancelDoesNothingMore)
{
    EscCancelMonitor stopped(observer);
    int cancels = 0;
    stopped.onCancel = [&] {
        ++cancels;
    };
    stopped.stop();  // before start: harmless
    stopped.start();
    stopped.stop();
    stopped.stop();
    // No onCancel is set on this one. It must still fire and stop, and its firing also tells the
    // test that the Escape has been delivered, so the stopped monitor had its chance to react.
    EscCancelMonitor bare(observer);
    bare.start();
    xdotool({"key", "Escape"});
    EXPECT_TRUE(pumpUntil([&] { return bare.fired(); }));
    EXPECT_FALSE(bare.isListening());
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(stopped.fired());
}

// A capture the test lets finish: it blocks until released and records the rectangles asked for.
struct GatedCapture
{
    std::optional<cv::Mat> operator()(const Rect& rect)
    {
        std::unique_lock lock(mutex);
        rects.push_back(rect);
        changed.notify_all();
        // Call n passes once release() has been called n times: the first waits for released > 0,
        // the second for released > 1. Releases add up, so one given early lets the next call
        // straight through. The size is read again at each wake, which fits captures that run one
        // at a time.
        changed.wait(lock, [&] { return released > static_cast<int>(rects.size()) - 1; });
        return cv::Mat(static_cast<int>(rect.height), static_cast<int>(rect.width), CV_8UC4, cv::Scalar(1, 2, 3, 255));
    }

    void release()
    {
        std::lock_guard lock(mutex);
        ++released;
        changed.notify_all();
    }

    // Takes the lock because the capture runs off the main thread, which has to keep pumping while
    // the gate is shut.
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return rects.size();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Rect> rects;
    int released = 0;
};

TEST_F(PickFoundation, FiveHundredMovesDuringACaptureGiveOneFurtherCaptureAtTheLastPosition)
{
    const double height = 1080;
    auto gate = std::make_shared<GatedCapture>();
    PickerCaptureSession session(
        QSizeF(200, 200),
        observer,
        [gate](const Rect& r) { return (*gate)(r); },
        PickerCaptureSession::qtPointer(height));
    InputEvent move;
    move.type = InputEventType::mouseMoved;
    move.location = {400, 500};
    poster->post(move);
    ASSERT_TRUE(pumpUntil([] { return QCursor::pos() == QPoint(400, 500); }));
    session.start();
    ASSERT_TRUE(pumpUntil([&] { return gate->count() == 1; }));
    // The rectangle is centred on the pointer with y counted from the bottom: x = 400 - 100 = 300,
    // y = 1080 - 500 - 100 = 480.
    EXPECT_EQ(gate->rects[0], (Rect{300, height - 500 - 100, 200, 200}));

    for (int i = 1; i <= 500; ++i) {
        // Integer division moves y by one on every second step; the last move, i = 500, lands on
        // (900, 750).
        move.location = {400.0 + i, 500.0 + i / 2};
        poster->post(move);
    }
    // Every move has reached the main loop before the first capture comes back.
    ASSERT_TRUE(pumpUntil([] { return QCursor::pos() == QPoint(900, 750); }));
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    // Still the first capture: moves made meanwhile are not started beside it.
    EXPECT_EQ(gate->count(), 1u);
    gate->release();
    ASSERT_TRUE(pumpUntil([&] { return gate->count() == 2; }));
    // The 500 moves shrink to one capture at the final place: x = 900 - 100 = 800, y = 1080 - 750
    // - 100 = 230.
    EXPECT_EQ(gate->rects[1], (Rect{800, height - 750 - 100, 200, 200}));
    gate->release();
    ASSERT_TRUE(pumpUntil([&] { return !session.isCapturing(); }));
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(gate->count(), 2u);
    auto image = session.stop();
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->cols, 200);
    EXPECT_EQ(image->rows, 200);
}

TEST_F(PickFoundation, ARestingPointerGivesOneCaptureAndAnEarlyStopNoImage)
{
    auto gate = std::make_shared<GatedCapture>();
    PickerCaptureSession session(
        QSizeF(200, 200),
        observer,
        [gate](const Rect& r) { return (*gate)(r); },
        PickerCaptureSession::qtPointer(1080));
    session.start();
    ASSERT_TRUE(pumpUntil([&] { return gate->count() == 1; }));
    EXPECT_FALSE(session.stop().has_value());  // the first capture is still running
    // Lets the blocked capture return after the stop. Its late result must neither start another
    // capture nor disturb the stopped session.
    gate->release();
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(gate->count(), 1u);
}

}  // namespace
}  // namespace zemblaro::testing
