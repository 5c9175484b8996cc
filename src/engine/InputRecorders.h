#pragma once

#include "core/AppLogger.h"
#include "core/AutoAction.h"
#include "core/ClickButton.h"
#include "core/DragWaypoint.h"
#include "core/Observable.h"
#include "platform/InputObserver.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zemblaro {

inline constexpr const char* dragRecordingFailedLine
    = "⚠️ Drag recording: event tap creation failed — check Accessibility permission";
inline constexpr const char* scrollRecordingFailedLine
    = "⚠️ Scroll recording: event tap creation failed — check Accessibility permission";
inline constexpr const char* sequenceRecordingFailedLine
    = "⚠️ Sequence recording: event tap creation failed — check Accessibility permission";
inline constexpr const char* recordingLinePrefix = "⏺ Recording → ";
inline constexpr const char* recordedDragName = "드래그";
inline constexpr const char* recordedClickName = "클릭";
inline constexpr const char* recordedScrollName = "스크롤";

// The clock the recorders read; tests step one of their own.
using RecorderClock = std::function<std::chrono::steady_clock::time_point()>;

// Milliseconds from `start` to `now`, truncated, at least 0; 0 without a start.
std::int64_t elapsedMilliseconds(std::optional<std::chrono::steady_clock::time_point> start,
                                 std::chrono::steady_clock::time_point now);

// Records one drag with the left button: the press point once the pointer has moved
// `dragThreshold` points from it, then a sample every `sampleDistance` points, then the release.
// Presses that never move that far are not drags. Ends itself at the release of a drag. Every
// event passes on. The program's own presses are not recorded.
//
// Threads: the callbacks run on the input observer's thread; start() and stop() are safe from any
// thread, and destroying the recorder stops it.
class MouseDragRecorder
{
public:
    MouseDragRecorder(std::shared_ptr<InputObserver> observer, AppLogger& logger);
    ~MouseDragRecorder();
    MouseDragRecorder(const MouseDragRecorder&) = delete;
    MouseDragRecorder& operator=(const MouseDragRecorder&) = delete;

    std::function<void(Point)> onStart;
    std::function<void(Point, std::int64_t)> onSample;
    std::function<void(Point, std::int64_t)> onEnd;
    double sampleDistance = 5;
    double dragThreshold = 5;

    // False, after logging dragRecordingFailedLine, when the desktop's input cannot be observed;
    // the callbacks are then never called. True when running (also when it already ran).
    bool start();
    void stop();
    // True from start() until stop(), or until the release that ends a drag has been handed to
    // onEnd and onEnd has returned: once it is false, no callback comes any more.
    bool isRunning() const;

    void setClockForTesting(RecorderClock clock) { m_clock = std::move(clock); }

private:
    InputDisposition handle(const ObservedInput& input);
    void reset();

    std::shared_ptr<InputObserver> m_observer;
    AppLogger& m_logger;
    RecorderClock m_clock;
    mutable std::mutex m_mutex;
    std::optional<Disposable> m_registration;
    std::optional<Point> m_lastSamplePoint;
    std::optional<Point> m_pendingStart;
    bool m_didStartDrag = false;
    std::optional<std::chrono::steady_clock::time_point> m_dragStartTime;
    bool m_ending = false;  // onEnd runs; the registration goes once it has returned
};

// Sums the user's scrolling until the first click after it, which it swallows and which ends it.
// Clicks before any scrolling pass and the recorder goes on. Scroll events pass, so the content
// scrolls as usual. Amounts are lines, vertical up positive, horizontal left positive.
//
// Threads: as MouseDragRecorder.
class ScrollWheelRecorder
{
public:
    ScrollWheelRecorder(std::shared_ptr<InputObserver> observer, AppLogger& logger);
    ~ScrollWheelRecorder();
    ScrollWheelRecorder(const ScrollWheelRecorder&) = delete;
    ScrollWheelRecorder& operator=(const ScrollWheelRecorder&) = delete;

    std::function<void(double, double)> onDelta;  // vertical, horizontal
    std::function<void(double, double)> onEnd;    // summed vertical, horizontal

    // False, after logging scrollRecordingFailedLine, when the input cannot be observed or the
    // ending click could not be swallowed.
    bool start();
    // Keeps the sums.
    void stop();
    // As MouseDragRecorder's: false once the ending click's onEnd has returned, or after stop().
    bool isRunning() const;
    double sumDy() const;
    double sumDx() const;

private:
    InputDisposition handle(const ObservedInput& input);

    std::shared_ptr<InputObserver> m_observer;
    AppLogger& m_logger;
    mutable std::mutex m_mutex;
    std::optional<Disposable> m_registration;
    std::optional<Disposable> m_hold;
    double m_sumDy = 0;
    double m_sumDx = 0;
    bool m_hasScrolled = false;
    bool m_ending = false;  // onEnd runs; the registration and the hold go once it has returned
};

// Records clicks, drags and scrolls as new actions until the user presses ESC, which it swallows.
// Each action is logged with its "⏺ Recording → " line and handed to onAction on the main queue,
// in the order recorded; onEnd follows on the main queue after ESC. Other keys pass unrecorded.
// The program's own input is never recorded.
//
// Threads: events are handled on the input observer's thread and the scroll's quiet time on a
// timer thread of the recorder's own; start() and stop() are safe from any thread, and destroying
// the recorder stops it.
class SequenceRecorder
{
public:
    SequenceRecorder(std::shared_ptr<InputObserver> observer, AppLogger& logger);
    ~SequenceRecorder();
    SequenceRecorder(const SequenceRecorder&) = delete;
    SequenceRecorder& operator=(const SequenceRecorder&) = delete;

    std::function<void(std::shared_ptr<AutoAction>)> onAction;
    std::function<void()> onEnd;
    double dragThreshold = 5;
    double dragSampleDistance = 5;
    int scrollIdleMs = 400;

    // False, after logging sequenceRecordingFailedLine, when the input cannot be observed or ESC
    // cannot be kept from the other applications; nothing is recorded then.
    bool start();
    // Ends the recording without emitting anything.
    void stop();
    bool isRunning() const;

    void setClockForTesting(RecorderClock clock) { m_clock = std::move(clock); }

    // The scroll words and ticks of a summed scroll (lines): ("down", 3) for 7 lines down.
    static std::pair<std::string, std::int64_t> scrollDirectionAndTicks(double sumDy, double sumDx);
    // The emission delay in seconds between two emissions, clamped to 0.1 ... 5.0.
    static double emissionDelay(std::chrono::steady_clock::duration sinceLast);

private:
    InputDisposition handle(const ObservedInput& input);
    // m_mutex held.
    void flushScroll();
    void emitAction(std::shared_ptr<AutoAction> action, const std::string& line);
    std::shared_ptr<AutoAction>
    newAction(ActionType type, const char* name, Point point, std::int64_t count, std::string text);
    void stopLocked(std::unique_lock<std::mutex>& lock,
                    std::optional<Disposable>& registration,
                    std::optional<Disposable>& hold);
    void timerLoop(std::stop_token stop);

    std::shared_ptr<InputObserver> m_observer;
    AppLogger& m_logger;
    RecorderClock m_clock;
    mutable std::mutex m_mutex;
    std::optional<Disposable> m_registration;
    std::optional<Disposable> m_escHold;
    bool m_running = false;

    bool m_isMouseDown = false;
    Point m_downPoint{};
    ModifierFlags m_downModifiers;
    ClickButton m_downButton = ClickButton::left;
    std::optional<Point> m_lastSamplePoint;
    std::vector<DragWaypoint> m_dragWaypoints;
    std::optional<std::chrono::steady_clock::time_point> m_dragStartTime;
    bool m_didCrossDragThreshold = false;
    double m_scrollSumDy = 0;
    double m_scrollSumDx = 0;
    Point m_scrollAnchorPoint{};
    // The scroll's quiet-time timer: a deadline the timer thread waits for.
    std::optional<std::chrono::steady_clock::time_point> m_scrollIdleDeadline;
    std::condition_variable_any m_timerWake;
    std::optional<std::chrono::steady_clock::time_point> m_lastEmissionTime;
    std::jthread m_timer;
};

}  // namespace zemblaro
