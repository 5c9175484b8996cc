/*
 * Turns the user's observed mouse, wheel and key events into recordings: a single drag with timed
 * samples, a summed scroll, or a sequence of ready-made actions. Each recorder registers its
 * handle() with the input observer in start(), and from then on events reach it on the observer's
 * thread. State lives under the recorder's mutex; handle() decides under the lock, then makes
 * callbacks and disposals after releasing it, because both may come back for the same lock. The
 * drag and scroll recorders call their callbacks directly from handle(), whereas the sequence
 * recorder posts to the main queue and has a timer thread that closes a scroll once the wheel has
 * been quiet. A recording ends through stop() or through its own ending event, and may be started
 * again afterwards.
 */
#include "engine/InputRecorders.h"

#include "core/MainQueue.h"
#include "core/ScrollDirection.h"

#include <algorithm>
#include <cmath>

namespace zemblaro {

namespace {

constexpr int escapeKeyCode = 53;
// The steady clock never runs backwards, so a change of the system time cannot distort the
// measured intervals.
constexpr auto defaultClock = [] {
    return std::chrono::steady_clock::now();
};

double distance(Point a, Point b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Each handle() asks this first and lets such input pass before taking its lock, so the program's
// own input changes no recording state.
bool isOwn(const ObservedInput& input)
{
    return input.fromThisProcess;
}

// Truncates toward zero instead of rounding: 12.9 gives "12" and -3.7 gives "-3".
std::string wholeText(double value)
{
    return std::to_string(static_cast<std::int64_t>(std::trunc(value)));
}

// Keeps just the four modifiers that are stored with a click; other flag bits in the event are
// dropped so that they do not end up in the encoded text.
ModifierFlags clickModifiers(ModifierFlags flags)
{
    return flags
        & (ModifierFlags::command() | ModifierFlags::shift() | ModifierFlags::control() | ModifierFlags::option());
}

}  // namespace

std::int64_t elapsedMilliseconds(std::optional<std::chrono::steady_clock::time_point> start,
                                 std::chrono::steady_clock::time_point now)
{
    if (!start)
        return 0;
    // The cast drops the fraction, so 12.9 ms counts as 12. The clamp below matters with a
    // replaced clock, which may be stepped to before the start.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *start).count();
    return ms < 0 ? 0 : ms;
}

// MouseDragRecorder

MouseDragRecorder::MouseDragRecorder(std::shared_ptr<InputObserver> observer, AppLogger& logger)
    : m_observer(std::move(observer))
    , m_logger(logger)
    , m_clock(defaultClock)
{}

// The registered handler captures `this`, so the registration must be gone before the members are
// destroyed.
MouseDragRecorder::~MouseDragRecorder()
{
    stop();
}

// Clears the state of the drag but leaves m_registration and m_ending alone, which the callers
// manage themselves. Call it with m_mutex held.
void MouseDragRecorder::reset()
{
    m_lastSamplePoint.reset();
    m_pendingStart.reset();
    m_dragStartTime.reset();
    m_didStartDrag = false;
}

bool MouseDragRecorder::start()
{
    // Held across observe() as well: an event that arrives at once waits in handle() until the
    // registration is stored, instead of being dropped as not running.
    std::lock_guard lock(m_mutex);
    if (m_registration) {
        // Started again from onEnd: the registration that was about to go stays.
        if (m_ending) {
            m_ending = false;
            reset();
        }
        return true;
    }
    std::optional<Disposable> registration;
    // A null observer leaves the registration empty and so takes the same failure path as a
    // refused one.
    if (m_observer) {
        registration = m_observer->observe([this](const ObservedInput& input) { return handle(input); },
                                           InputInterest{.pointerMotion = true});
    }
    if (!registration) {
        m_logger.log(dragRecordingFailedLine);
        return false;
    }
    m_registration = std::move(registration);
    reset();
    return true;
}

void MouseDragRecorder::stop()
{
    std::optional<Disposable> registration;
    {
        std::lock_guard lock(m_mutex);
        // Swapping leaves the member empty, so a second stop() finds nothing to dispose and an
        // event already on its way is ignored by handle(). Clearing m_ending tells a handle() that
        // is still inside onEnd that there is nothing left for it to end.
        registration.swap(m_registration);
        m_ending = false;
        reset();
    }
    // Outside the lock: disposing waits for a handler call in progress, which takes the lock.
    if (registration)
        registration->dispose();
}

bool MouseDragRecorder::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_registration.has_value();
}

InputDisposition MouseDragRecorder::handle(const ObservedInput& input)
{
    if (isOwn(input))
        return InputDisposition::pass;
    const Point p = input.location;
    std::function<void()> call;
    bool ending = false;
    {
        std::lock_guard lock(m_mutex);
        // While onEnd runs the registration still exists, so m_ending is what keeps further events
        // out of the finished drag.
        if (!m_registration || m_ending)
            return InputDisposition::pass;
        switch (input.type) {
        case InputEventType::leftMouseDown:
            m_pendingStart = p;
            m_didStartDrag = false;
            m_lastSamplePoint = p;
            break;
        case InputEventType::leftMouseDragged: {
            // No press was seen, for instance because the button was already down when recording
            // started, so there is no start point to measure from.
            if (!m_pendingStart)
                break;
            std::vector<std::function<void()>> calls;
            if (!m_didStartDrag) {
                // Exactly the threshold counts as a drag: with 5, a press at (100,100) and a move
                // to (103,104) is a distance of 5 and starts one.
                if (distance(*m_pendingStart, p) < dragThreshold)
                    break;
                m_didStartDrag = true;
                // Sampling measures from the press point, so the move that crosses the threshold
                // can also be the first sample. With both distances at 5, the move to (103,104)
                // yields onStart with (100,100) and then onSample with (103,104) at about 0 ms.
                m_lastSamplePoint = m_pendingStart;
                // Sample times count from the crossing of the threshold, not from the press, so
                // holding the button still beforehand adds nothing.
                m_dragStartTime = m_clock();
                calls.push_back([cb = onStart, start = *m_pendingStart] {
                    if (cb)
                        cb(start);
                });
            }
            if (m_lastSamplePoint && distance(*m_lastSamplePoint, p) >= sampleDistance) {
                m_lastSamplePoint = p;
                // The callback and its values are copied here and the time is read now, because
                // the call itself is made after the lock is released.
                calls.push_back([cb = onSample, p, ms = elapsedMilliseconds(m_dragStartTime, m_clock())] {
                    if (cb)
                        cb(p, ms);
                });
            }
            call = [calls] {
                for (auto& c : calls)
                    c();
            };
            break;
        }
        case InputEventType::leftMouseUp: {
            // A press that never became a drag is forgotten and the recorder waits for the next
            // one.
            if (!m_didStartDrag) {
                m_pendingStart.reset();
                m_lastSamplePoint.reset();
                break;
            }
            // Must be read before reset(), which clears the start time.
            auto ms = elapsedMilliseconds(m_dragStartTime, m_clock());
            m_ending = ending = true;
            reset();
            call = [cb = onEnd, p, ms] {
                if (cb)
                    cb(p, ms);
            };
            break;
        }
        default:
            break;
        }
    }
    // The callbacks run outside the lock so that they may stop or restart the recorder.
    if (call)
        call();
    // The drag has ended: the recorder stops now, unless onEnd stopped or restarted it.
    if (ending) {
        std::optional<Disposable> ended;
        {
            std::lock_guard lock(m_mutex);
            // Still set means that neither stop() nor start() ran during onEnd; both clear it.
            // Only then is the registration taken away here.
            if (m_ending) {
                m_ending = false;
                ended.swap(m_registration);
            }
        }
        if (ended)
            ended->dispose();
    }
    return InputDisposition::pass;
}

// ScrollWheelRecorder

ScrollWheelRecorder::ScrollWheelRecorder(std::shared_ptr<InputObserver> observer, AppLogger& logger)
    : m_observer(std::move(observer))
    , m_logger(logger)
{}

// As with the drag recorder, the handler's captured `this` must not outlive the members.
ScrollWheelRecorder::~ScrollWheelRecorder()
{
    stop();
}

bool ScrollWheelRecorder::start()
{
    std::lock_guard lock(m_mutex);
    if (m_registration) {
        // Started again from onEnd: the registration and the hold that were about to go stay.
        if (m_ending) {
            m_ending = false;
            // A restart from onEnd begins from zero, though the registration is reused; onEnd has
            // its totals already, as copies.
            m_sumDy = 0;
            m_sumDx = 0;
            m_hasScrolled = false;
        }
        return true;
    }
    std::optional<Disposable> registration;
    if (m_observer) {
        registration = m_observer->observe([this](const ObservedInput& input) { return handle(input); },
                                           InputInterest{.scrollWheel = true});
    }
    if (!registration) {
        m_logger.log(scrollRecordingFailedLine);
        return false;
    }
    // The click that ends the recording is kept from the applications.
    m_hold = m_observer->holdClicks();
    m_registration = std::move(registration);
    m_sumDy = 0;
    m_sumDx = 0;
    m_hasScrolled = false;
    return true;
}

void ScrollWheelRecorder::stop()
{
    std::optional<Disposable> registration;
    std::optional<Disposable> hold;
    {
        // The sums are left as they are so that they can be read after the end; the next start()
        // clears them.
        std::lock_guard lock(m_mutex);
        registration.swap(m_registration);
        hold.swap(m_hold);
        m_ending = false;
    }
    if (registration)
        registration->dispose();
    if (hold)
        hold->dispose();
}

bool ScrollWheelRecorder::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_registration.has_value();
}

double ScrollWheelRecorder::sumDy() const
{
    std::lock_guard lock(m_mutex);
    return m_sumDy;
}

double ScrollWheelRecorder::sumDx() const
{
    std::lock_guard lock(m_mutex);
    return m_sumDx;
}

InputDisposition ScrollWheelRecorder::handle(const ObservedInput& input)
{
    if (isOwn(input))
        return InputDisposition::pass;
    std::function<void()> call;
    bool ending = false;
    InputDisposition answer = InputDisposition::pass;
    {
        std::lock_guard lock(m_mutex);
        if (!m_registration || m_ending)
            return InputDisposition::pass;
        if (input.type == InputEventType::scrollWheel) {
            m_sumDy += input.scrollLinesY;
            m_sumDx += input.scrollLinesX;
            // A separate flag, because the sums can cancel out: 3 lines up and 3 lines down total
            // 0, yet the next click must still end the recording.
            m_hasScrolled = true;
            call = [cb = onDelta, dy = input.scrollLinesY, dx = input.scrollLinesX] {
                if (cb)
                    cb(dy, dx);
            };
        } else if ((input.type == InputEventType::leftMouseDown || input.type == InputEventType::rightMouseDown)
                   && m_hasScrolled) {
            // m_ending, a member, can be cleared by a stop() or start() from onEnd; the local
            // `ending` remembers that this very call saw the final click.
            m_ending = ending = true;
            answer = InputDisposition::swallow;
            call = [cb = onEnd, dy = m_sumDy, dx = m_sumDx] {
                if (cb)
                    cb(dy, dx);
            };
        }
    }
    if (call)
        call();
    // The click has ended the recording: it stops now, unless onEnd stopped or restarted it.
    std::optional<Disposable> registration;
    std::optional<Disposable> hold;
    if (ending) {
        std::lock_guard lock(m_mutex);
        if (m_ending) {
            m_ending = false;
            registration.swap(m_registration);
            hold.swap(m_hold);
        }
    }
    if (registration)
        registration->dispose();
    // On the observer's thread the hold ends after this answer has been applied to the press.
    if (hold)
        hold->dispose();
    return answer;
}

// SequenceRecorder

SequenceRecorder::SequenceRecorder(std::shared_ptr<InputObserver> observer, AppLogger& logger)
    : m_observer(std::move(observer))
    , m_logger(logger)
    , m_clock(defaultClock)
{}

SequenceRecorder::~SequenceRecorder()
{
    stop();
}

// The axis with the larger amount wins and a tie counts as vertical. Three lines make one tick,
// rounded up: dy = 1, dx = -4 is horizontal and negative, so right, with ceil(4 / 3) = 2 ticks.
// The lower limit of 1 takes effect when both sums are 0.
std::pair<std::string, std::int64_t> SequenceRecorder::scrollDirectionAndTicks(double sumDy, double sumDx)
{
    const bool vertical = std::abs(sumDx) <= std::abs(sumDy);
    ScrollDirection direction = vertical ? (sumDy < 0 ? ScrollDirection::down : ScrollDirection::up)
                                         : (sumDx < 0 ? ScrollDirection::right : ScrollDirection::left);
    double larger = std::max(std::abs(sumDy), std::abs(sumDx));
    auto ticks = static_cast<std::int64_t>(std::ceil(larger / 3.0));
    return {std::string(rawValue(direction)), std::max<std::int64_t>(ticks, 1)};
}

// A gap of 30 ms becomes 0.1 s, 1.5 s stays as it is, and 12 s becomes 5.0 s.
double SequenceRecorder::emissionDelay(std::chrono::steady_clock::duration sinceLast)
{
    double seconds = std::chrono::duration<double>(sinceLast).count();
    return std::clamp(seconds, 0.1, 5.0);
}

bool SequenceRecorder::start()
{
    std::optional<Disposable> registration;
    std::optional<Disposable> hold;
    {
        std::lock_guard lock(m_mutex);
        if (m_running)
            return true;
        if (m_observer) {
            // ESC is claimed before observing starts, and without it no observation is attempted.
            hold = m_observer->holdKey(escapeKeyCode);
            if (hold) {
                registration = m_observer->observe([this](const ObservedInput& input) { return handle(input); },
                                                   InputInterest{.pointerMotion = true, .scrollWheel = true});
            }
        }
        if (hold && registration) {
            m_registration = std::move(registration);
            m_escHold = std::move(hold);
            m_running = true;
            // The first action's delay is therefore measured from the start of the recording.
            m_lastEmissionTime = m_clock();
            // A button already held down at the start does not count as a press; its release is
            // ignored.
            m_isMouseDown = false;
            m_scrollSumDy = 0;
            m_scrollSumDx = 0;
            m_scrollIdleDeadline.reset();
            // The new thread first needs m_mutex, so it begins its wait only after this function
            // has released the lock.
            m_timer = std::jthread([this](std::stop_token stop) { timerLoop(stop); });
            return true;
        }
        m_logger.log(sequenceRecordingFailedLine);
    }
    // Without both, nothing is recorded: ESC could not end the recording.
    if (registration)
        registration->dispose();
    if (hold)
        hold->dispose();
    return false;
}

// Common part of stop() and the ESC branch of handle(), called with m_mutex held. It hands
// registration and hold to the caller, who disposes them after unlocking, and leaves m_timer for
// the caller to move out and join. A pending scroll is discarded here, so a caller that wants it
// must call flushScroll() first.
void SequenceRecorder::stopLocked(std::unique_lock<std::mutex>& lock,
                                  std::optional<Disposable>& registration,
                                  std::optional<Disposable>& hold)
{
    (void)lock;
    m_scrollIdleDeadline.reset();
    m_running = false;
    registration.swap(m_registration);
    hold.swap(m_escHold);
    m_timer.request_stop();
    m_timerWake.notify_all();
}

void SequenceRecorder::stop()
{
    std::optional<Disposable> registration;
    std::optional<Disposable> hold;
    std::jthread timer;
    {
        std::unique_lock lock(m_mutex);
        if (!m_running && !m_timer.joinable())
            return;
        stopLocked(lock, registration, hold);
        // Moved out so that the join happens without the lock, which the timer thread needs to
        // leave its wait, and so that a later start() finds the member empty.
        timer = std::move(m_timer);
    }
    if (registration)
        registration->dispose();
    if (hold)
        hold->dispose();
    // A thread cannot join itself, so in that case it is let go instead.
    if (timer.joinable() && timer.get_id() != std::this_thread::get_id())
        timer.join();
    else if (timer.joinable())
        timer.detach();
}

bool SequenceRecorder::isRunning() const
{
    std::lock_guard lock(m_mutex);
    // Turns false as soon as ESC is handled, so before the posted onEnd gets to run, unlike in the
    // other two recorders.
    return m_running;
}

// Holds m_mutex except while waiting. Without a deadline it sleeps until a scroll sets one or stop
// is requested; with one it sleeps until that time. Each further scroll moves the deadline: with
// 400 ms of quiet time, scrolls at 0 and 300 ms are flushed together at 700 ms.
void SequenceRecorder::timerLoop(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        if (!m_scrollIdleDeadline) {
            m_timerWake.wait(lock, stop, [this] { return m_scrollIdleDeadline.has_value(); });
            continue;
        }
        auto deadline = *m_scrollIdleDeadline;
        // True means the deadline was changed or cleared, so the loop looks again. False means the
        // time ran out or stop was requested, which the next check tells apart.
        if (m_timerWake.wait_until(
                lock, stop, deadline, [&] { return !m_scrollIdleDeadline || *m_scrollIdleDeadline != deadline; }))
            continue;  // replaced by a later scroll, or flushed
        if (stop.stop_requested())
            break;
        flushScroll();
    }
}

// Also advances m_lastEmissionTime, so call it once per emitted action, in order and with m_mutex
// held. A scroll is stamped when it is flushed, hence its delay includes the quiet time that was
// waited out.
std::shared_ptr<AutoAction>
SequenceRecorder::newAction(ActionType type, const char* name, Point point, std::int64_t count, std::string text)
{
    auto now = m_clock();
    double delay = emissionDelay(now - m_lastEmissionTime.value_or(now));
    m_lastEmissionTime = now;
    ActionFields fields;
    fields.point = point;
    fields.delay = delay;
    fields.count = count;
    fields.text = std::move(text);
    return AutoAction::create(type, name, fields);
}

void SequenceRecorder::emitAction(std::shared_ptr<AutoAction> action, const std::string& line)
{
    m_logger.log(line);
    // Posted under the lock so that the actions arrive in the order recorded.
    MainQueue::post([cb = onAction, action] {
        if (cb)
            cb(action);
    });
}

// Emits the collected scroll as one action, from the timer thread or from handle(), whichever
// comes first. Deadline and sums are cleared up front, so the other finds nothing left to emit.
// Scrolling that cancels out to zero on both axes produces no action.
void SequenceRecorder::flushScroll()
{
    m_scrollIdleDeadline.reset();
    double dy = m_scrollSumDy;
    double dx = m_scrollSumDx;
    m_scrollSumDy = 0;
    m_scrollSumDx = 0;
    if (dy == 0 && dx == 0)
        return;
    auto [word, ticks] = scrollDirectionAndTicks(dy, dx);
    auto action
        = newAction(ActionType::plain(ActionType::Kind::scroll), recordedScrollName, m_scrollAnchorPoint, ticks, word);
    emitAction(action, std::string(recordingLinePrefix) + "scroll " + word + " " + std::to_string(ticks) + " ticks");
}

InputDisposition SequenceRecorder::handle(const ObservedInput& input)
{
    if (isOwn(input))
        return InputDisposition::pass;
    const Point p = input.location;
    std::optional<Disposable> registration;
    std::optional<Disposable> hold;
    std::jthread timer;
    InputDisposition answer = InputDisposition::pass;
    {
        std::unique_lock lock(m_mutex);
        if (!m_running)
            return InputDisposition::pass;
        switch (input.type) {
        case InputEventType::leftMouseDown:
        case InputEventType::rightMouseDown:
            // A scroll still waiting for its quiet time is emitted now, so that it comes before
            // the click or drag that follows it.
            flushScroll();
            m_isMouseDown = true;
            m_downPoint = p;
            m_downButton = input.type == InputEventType::rightMouseDown ? ClickButton::right : ClickButton::left;
            m_downModifiers = clickModifiers(input.flags);
            m_lastSamplePoint = p;
            m_dragWaypoints.clear();
            m_dragStartTime = m_clock();
            m_didCrossDragThreshold = false;
            break;
        case InputEventType::leftMouseDragged:
        case InputEventType::rightMouseDragged:
            if (!m_isMouseDown)
                break;
            if (!m_didCrossDragThreshold) {
                if (distance(p, m_downPoint) < dragThreshold)
                    break;
                m_didCrossDragThreshold = true;
                // Replaces the time taken at the press: waypoint times count from the moment the
                // drag began to move.
                m_dragStartTime = m_clock();
            }
            // m_lastSamplePoint starts as the press point, so the crossing move becomes a waypoint
            // only if it is also at least dragSampleDistance away. At 5 and 10, a move of 6 starts
            // the drag but adds no waypoint.
            if (m_lastSamplePoint && distance(p, *m_lastSamplePoint) < dragSampleDistance)
                break;
            if (m_lastSamplePoint)
                m_dragWaypoints.push_back({p, elapsedMilliseconds(m_dragStartTime, m_clock())});
            m_lastSamplePoint = p;
            break;
        case InputEventType::leftMouseUp:
        case InputEventType::rightMouseUp:
            if (!m_isMouseDown)
                break;
            m_isMouseDown = false;
            if (m_didCrossDragThreshold) {
                // Makes the path end exactly at the release point, without doubling it when the
                // last sample was already there. It also ensures at least one waypoint.
                if (m_dragWaypoints.empty() || !(m_dragWaypoints.back().point == p))
                    m_dragWaypoints.push_back({p, elapsedMilliseconds(m_dragStartTime, m_clock())});
                // A drag is placed at its press point and its waypoints hold the rest of the path;
                // a click, below, is placed at the release point.
                auto action
                    = newAction(ActionType::plain(ActionType::Kind::drag), recordedDragName, m_downPoint, 1, {});
                setDragWaypoints(*action, m_dragWaypoints);
                std::int64_t lastMs = m_dragWaypoints.empty() ? 0 : m_dragWaypoints.back().tMs;
                emitAction(action,
                           std::string(recordingLinePrefix) + "drag " + std::to_string(m_dragWaypoints.size())
                               + " waypoints, " + std::to_string(lastMs) + "ms");
            } else {
                auto action = newAction(ActionType::plain(ActionType::Kind::click),
                                        recordedClickName,
                                        p,
                                        1,
                                        encodeClickText(m_downButton, m_downModifiers, false));
                emitAction(action,
                           std::string(recordingLinePrefix) + "click "
                               + (m_downButton == ClickButton::right ? "(right)" : "") + " @ " + wholeText(p.x) + ","
                               + wholeText(p.y));
            }
            m_lastSamplePoint.reset();
            m_dragWaypoints.clear();
            m_dragStartTime.reset();
            m_didCrossDragThreshold = false;
            break;
        case InputEventType::keyDown:
            if (input.keyCode != escapeKeyCode)
                break;
            // Must precede stopLocked(), which drops the deadline and with it the pending scroll.
            // A press still held at this moment is not emitted.
            flushScroll();
            stopLocked(lock, registration, hold);
            timer = std::move(m_timer);
            // Posted after the flushed scroll, and on the same queue, so onEnd follows the last
            // action.
            MainQueue::post([cb = onEnd] {
                if (cb)
                    cb();
            });
            answer = InputDisposition::swallow;
            break;
        case InputEventType::scrollWheel:
            // The first scroll of a group fixes the action's position; later ones add to the sums
            // without moving it.
            if (m_scrollSumDy == 0 && m_scrollSumDx == 0)
                m_scrollAnchorPoint = p;
            m_scrollSumDy += input.scrollLinesY;
            m_scrollSumDx += input.scrollLinesX;
            // Uses the real clock and not m_clock, because the timer thread waits in real time; a
            // stepped test clock does not shorten the quiet time.
            m_scrollIdleDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scrollIdleMs);
            m_timerWake.notify_all();
            break;
        default:
            break;
        }
    }
    if (registration)
        registration->dispose();
    // Joined only after the lock is released: the timer thread must take m_mutex again before it
    // can see the stop request and finish.
    if (timer.joinable())
        timer.join();
    // On the observer's thread the key's hold ends after this answer has been applied to ESC.
    if (hold)
        hold->dispose();
    return answer;
}

}  // namespace zemblaro
