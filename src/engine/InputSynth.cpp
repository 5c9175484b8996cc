/*
 * Turns clicks, drags, scrolls and typing into InputEvents and hands them to the poster one at a
 * time, with pauses between them. mouseEvent and keyEvent fill in the events, post sends them, and
 * pause and uniform supply the timing and the randomness. The pointer methods also share a
 * remembered point: moveMouse starts its path there, and pointer operations store where they
 * ended, so a new one must do the same or the next path starts from an old place. A mutex guards
 * that point and the deterministic flag, and is held only while they are read or written.
 */
#include "engine/InputSynth.h"

#include "core/Constants.h"
#include "core/Unicode.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <unicode/uchar.h>

namespace zemblaro {

namespace {

constexpr int commandKeyCode = 55;
constexpr int shiftKeyCode = 56;
constexpr int optionKeyCode = 58;
constexpr int controlKeyCode = 59;

// Also spaces the press, the drag event and the release in drag(), not only the hold of a fast
// click.
constexpr std::int64_t fastStepMs = 12;
// Largest shift of the curve's control point on each axis: a draw of 0 gives -60, 0.5 gives 0, and
// the top stays just under +60. pathJitter is used the same way for the single points.
constexpr double curveOffset = 60.0;
constexpr double pathJitter = 2.0;
constexpr int pathSteps = 9;

// The engine and its mutex sit behind shared pointers because std::function needs a copyable
// callable; copies of the result therefore draw from one sequence. The lock is needed since the
// engine changes with each draw and operations may run on several threads.
std::function<double()> seededRandom()
{
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    auto mutex = std::make_shared<std::mutex>();
    return [engine, mutex] {
        std::lock_guard lock(*mutex);
        return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    };
}

// A tMs of -1 means that a waypoint has no time. One timed waypoint is enough to make the whole
// drag a timed one.
bool hasTimes(const std::vector<DragWaypoint>& waypoints)
{
    return std::any_of(waypoints.begin(), waypoints.end(), [](const DragWaypoint& w) { return w.tMs != -1; });
}

// Without waypoints a drag ends where it began, so the release still has a valid place.
Point endPoint(const std::vector<DragWaypoint>& waypoints, Point start)
{
    return waypoints.empty() ? start : waypoints.back().point;
}

}  // namespace

// m_random is read from m_services after the move into it, which works because m_services is
// declared first in the class. The sleeper and the preferences are held by reference and must
// outlive this object.
InputSynth::InputSynth(InputSynthServices services)
    : m_services(std::move(services))
    , m_random(m_services.random ? m_services.random : seededRandom())
{
    if (!m_services.now)
        m_services.now = [] {
            return std::chrono::steady_clock::now();
        };
}

// Without a poster the event is dropped, yet pauses still run and the remembered point still
// changes.
void InputSynth::post(InputEvent event)
{
    if (m_services.poster)
        m_services.poster->post(event);
}

void InputSynth::pause(std::int64_t ms, std::stop_token stop)
{
    // A stopped task's pauses end at once; the operation goes on with its next event.
    if (ms > 0)
        m_services.sleeper.sleepFor(std::chrono::milliseconds(ms), stop);
}

// The clamp keeps a source that returns exactly 1.0 below 1, so the floor() formulas built on it
// stay within their ranges.
double InputSynth::uniform()
{
    double r = m_random();
    return std::clamp(r, 0.0, std::nextafter(1.0, 0.0));
}

InputEvent InputSynth::mouseEvent(InputEventType type, Point at, int button, EventSourceKind source) const
{
    InputEvent event;
    event.type = type;
    event.location = at;
    event.mouseButton = button;
    event.source = source;
    // The tag travels in userData and marks the event as the program's own; events from other
    // sources carry 0.
    event.userData = source == EventSourceKind::tagged ? ownEventTag : 0;
    return event;
}

InputEvent InputSynth::keyEvent(InputEventType type, int keyCode, ModifierFlags flags, EventSourceKind source) const
{
    InputEvent event;
    event.type = type;
    event.keyCode = keyCode;
    event.flags = flags;
    event.source = source;
    event.userData = source == EventSourceKind::tagged ? ownEventTag : 0;
    return event;
}

// Walks a quadratic Bezier curve from the remembered point to the target. With no remembered point
// it asks the poster for the pointer's location, and falls back to the origin if there is none.
void InputSynth::moveMouse(InputEventType eventType, Point to, std::stop_token stop)
{
    std::optional<Point> cached = lastSyntheticMousePoint();
    Point start = cached ? *cached : Point{};
    if (!cached && m_services.poster)
        start = m_services.poster->pointerLocation().value_or(Point{});
    // Read once, so a change of the setting during a move takes effect with the next one.
    const bool deterministic = deterministicMotion();

    // A control point exactly halfway makes the curve a straight line, which is the path
    // deterministic motion takes.
    Point control{(start.x + to.x) / 2, (start.y + to.y) / 2};
    if (!deterministic) {
        control.x += -curveOffset + 2 * curveOffset * uniform();
        control.y += -curveOffset + 2 * curveOffset * uniform();
    }
    for (int k = 1; k <= pathSteps; ++k) {
        double t = static_cast<double>(k) / pathSteps;
        // Smoothstep easing: s runs from 0 to 1 but changes slowly at both ends, so the points lie
        // closer together near the start and the target. For t = 1/3, s is 7/27, about 0.26.
        double s = t * t * (3 - 2 * t);
        Point p{(1 - s) * (1 - s) * start.x + 2 * s * (1 - s) * control.x + s * s * to.x,
                (1 - s) * (1 - s) * start.y + 2 * s * (1 - s) * control.y + s * s * to.y};
        // The last point is set to the target itself, without jitter or rounding error, because a
        // click or release that follows must land exactly there.
        if (k == pathSteps) {
            p = to;
        } else if (!deterministic) {
            p.x += -pathJitter + 2 * pathJitter * uniform();
            p.y += -pathJitter + 2 * pathJitter * uniform();
        }
        post(mouseEvent(eventType, p, leftMouseButton, EventSourceKind::none));
        // Pauses grow along the path, so the pointer slows as it arrives: 2 ms after the first
        // event, 7 ms after the fifth and 20 ms after the ninth. Random motion adds 0 to 3 ms to
        // each.
        auto ms = 2 + static_cast<std::int64_t>(std::floor(18 * t * t));
        if (!deterministic)
            ms += std::min<std::int64_t>(3, static_cast<std::int64_t>(std::floor(uniform() * 4)));
        pause(ms, stop);
    }
    setLastSyntheticMousePoint(to);
}

// Sends the move, modifier presses, button press, hold, button release and modifier releases, in
// that order. The modifiers must enclose the button events for the target to see a modified click.
void InputSynth::click(Point at,
                       int mouseButton,
                       InputEventType downType,
                       InputEventType upType,
                       ModifierFlags modifiers,
                       bool fast,
                       std::stop_token stop)
{
    if (fast) {
        post(mouseEvent(InputEventType::mouseMoved, at, leftMouseButton, EventSourceKind::tagged));
        setLastSyntheticMousePoint(at);
    } else {
        moveMouse(InputEventType::mouseMoved, at, stop);
    }
    // The same flags go on the key presses and on both button events, so a receiver that looks
    // only at the mouse event still sees the modifiers.
    const ModifierFlags flags = eventFlags(modifiers);
    const std::vector<int> keys = modifierKeyCodes(modifiers);
    for (int key : keys)
        post(keyEvent(InputEventType::keyDown, key, flags, EventSourceKind::tagged));

    InputEvent down = mouseEvent(downType, at, mouseButton, EventSourceKind::tagged);
    // Each click counts as a single one, even when clickTimes() repeats it at the same point.
    down.clickState = 1;
    down.flags = flags;
    InputEvent up = mouseEvent(upType, at, mouseButton, EventSourceKind::tagged);
    up.clickState = 1;
    up.flags = flags;
    post(down);

    std::int64_t hold = fastStepMs;
    if (!fast) {
        double r = uniform();
        // Squaring r favours short holds. The extra time is 0 to 32 ms on top of the preference,
        // which is read anew for each click; r = 0.5 adds 8 ms.
        hold = Constants::clickHoldMs(m_services.preferences) + static_cast<std::int64_t>(std::floor(33 * r * r));
    }
    pause(hold, stop);

    post(up);
    // Released in reverse, so the keys nest: command and option go down as 55, 58 and come up as
    // 58, 55.
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        post(keyEvent(InputEventType::keyUp, *key, ModifierFlags{}, EventSourceKind::tagged));
}

void InputSynth::leftClick(Point at, std::stop_token stop)
{
    click(
        at, leftMouseButton, InputEventType::leftMouseDown, InputEventType::leftMouseUp, ModifierFlags{}, false, stop);
}

void InputSynth::clickTimes(Point at,
                            std::int64_t times,
                            std::chrono::milliseconds gap,
                            Sleeper& gapSleeper,
                            ClickGaps gaps,
                            std::stop_token stop)
{
    for (std::int64_t i = 0; i < times; ++i) {
        leftClick(at, stop);
        // Gaps lie only between clicks, so three clicks have two. For keptOnStop the sleeper gets
        // an empty token, which can never be stopped, and the gap runs in full; the pauses inside
        // leftClick() still end on a stop.
        if (i + 1 < times)
            gapSleeper.sleepFor(gap, gaps == ClickGaps::endOnStop ? stop : std::stop_token{});
    }
}

// The approach leaves the remembered point at the start, and each untimed waypoint then continues
// from the one before, so the dragged path has no jumps.
void InputSynth::humanPressDrag(const std::vector<DragWaypoint>& waypoints,
                                std::int64_t holdMs,
                                Point start,
                                std::stop_token stop)
{
    moveMouse(InputEventType::mouseMoved, start, stop);
    InputEvent down = mouseEvent(InputEventType::leftMouseDown, start, leftMouseButton, EventSourceKind::tagged);
    down.clickState = 1;
    post(down);
    if (holdMs >= 1)
        pause(holdMs, stop);
    // A timed replay posts one event per waypoint, while untimed waypoints each get a full
    // nine-step path.
    if (hasTimes(waypoints)) {
        replayTimedDrag(waypoints, stop);
    } else {
        for (const auto& waypoint : waypoints)
            moveMouse(InputEventType::leftMouseDragged, waypoint.point, stop);
    }
    // Must match the last dragged position, or the drop would land elsewhere. With no waypoints it
    // is the start, which makes this a long press.
    Point end = endPoint(waypoints, start);
    InputEvent up = mouseEvent(InputEventType::leftMouseUp, end, leftMouseButton, EventSourceKind::tagged);
    up.clickState = 1;
    post(up);
    setLastSyntheticMousePoint(end);
}

// Waypoints before the last one are ignored, and so are their times.
void InputSynth::drag(const std::vector<DragWaypoint>& waypoints, Point start, std::stop_token stop)
{
    post(mouseEvent(InputEventType::mouseMoved, start, leftMouseButton, EventSourceKind::tagged));
    InputEvent down = mouseEvent(InputEventType::leftMouseDown, start, leftMouseButton, EventSourceKind::tagged);
    down.clickState = 1;
    post(down);
    setLastSyntheticMousePoint(start);
    pause(fastStepMs, stop);

    Point end = endPoint(waypoints, start);
    // If the end equals the start no dragged event goes out, and press and release form a plain
    // click.
    if (end != start) {
        post(mouseEvent(InputEventType::leftMouseDragged, end, leftMouseButton, EventSourceKind::tagged));
        setLastSyntheticMousePoint(end);
        pause(fastStepMs, stop);
    }
    InputEvent up = mouseEvent(InputEventType::leftMouseUp, end, leftMouseButton, EventSourceKind::tagged);
    up.clickState = 1;
    post(up);
    setLastSyntheticMousePoint(end);
}

// Expects the button to be down already and leaves it down; humanPressDrag() does the press and
// the release.
void InputSynth::replayTimedDrag(const std::vector<DragWaypoint>& waypoints, std::stop_token stop)
{
    const auto started = m_services.now();
    for (const auto& waypoint : waypoints) {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_services.now() - started).count();
        // Waits are measured from the start of the replay, so delays do not add up. A waypoint at
        // 100 ms reached after 30 ms waits 70; reached after 120 ms it goes out at once. A missing
        // time counts as 0 and does not wait either.
        std::int64_t wait = std::max<std::int64_t>(waypoint.tMs, 0) - elapsed;
        if (wait >= 1)
            pause(wait, stop);
        post(mouseEvent(InputEventType::leftMouseDragged, waypoint.point, leftMouseButton, EventSourceKind::none));
    }
    // The replay leaves the pointer at its last waypoint, so the next humanised move starts there.
    if (!waypoints.empty())
        setLastSyntheticMousePoint(waypoints.back().point);
}

// wheel1 is the vertical axis and wheel2 the horizontal one; negative values scroll down and
// right. The event is built apart from posting so that it can be had without sending it.
InputEvent InputSynth::scrollWheelEvent(ScrollDirection direction)
{
    InputEvent event;
    event.type = InputEventType::scrollWheel;
    event.source = EventSourceKind::plain;
    switch (direction) {
    case ScrollDirection::down:
        event.wheel1 = -3;
        break;
    case ScrollDirection::up:
        event.wheel1 = 3;
        break;
    case ScrollDirection::left:
        event.wheel2 = 3;
        break;
    case ScrollDirection::right:
        event.wheel2 = -3;
        break;
    }
    return event;
}

void InputSynth::scrollWheel(ScrollDirection direction)
{
    post(scrollWheelEvent(direction));
}

// Unlike click(), this sends no separate modifier key events; the modifiers are only flags on the
// key's own events. For a text they are not used at all, and an empty key does nothing.
void InputSynth::pressKey(ModifierFlags modifiers, const std::string& key, bool isText, std::stop_token stop)
{
    if (key.empty())
        return;
    if (isText) {
        typeText(key, stop);
        return;
    }
    const ModifierFlags flags = eventFlags(modifiers);
    // Whitespace characters are turned into the names that keyCode() knows: "\r" becomes "return"
    // and so gets code 36.
    std::string name = key;
    if (key == " ")
        name = "space";
    else if (key == "\t")
        name = "tab";
    else if (key == "\n" || key == "\r")
        name = "return";

    InputEvent down = keyEvent(InputEventType::keyDown, 0, flags, EventSourceKind::plain);
    // A key without a known code is sent as text with key code 0, so "a" goes out as the text "a".
    // The release is a copy and carries the same code or text.
    if (auto code = keyCode(name))
        down.keyCode = *code;
    else
        down.text = key;
    InputEvent up = down;
    up.type = InputEventType::keyUp;
    post(down);
    // This tiny gap bypasses the sleeper, so an injected sleeper does not see it and a stop does
    // not shorten it.
    std::this_thread::sleep_for(std::chrono::microseconds(10));
    post(up);
}

// Random values are drawn in a fixed order per scalar: hold, gap, chance of a longer break, then
// its length if there is one. An injected random source depends on that order.
void InputSynth::typeText(const std::string& text, std::stop_token stop)
{
    for (char32_t scalar : unicode::codePoints(text)) {
        // Checked before each key pair only: a pair in progress always gets its release.
        if (stop.stop_requested())
            return;
        InputEvent down = keyEvent(InputEventType::keyDown, 0, ModifierFlags{}, EventSourceKind::combined);
        down.text = unicode::utf8(scalar);
        InputEvent up = down;
        up.type = InputEventType::keyUp;

        post(down);
        double r = uniform();
        // Holds the key for 40 to 129 ms, mostly near the low end: r = 0.5 gives 62 ms.
        pause(40 + static_cast<std::int64_t>(std::floor(90 * r * r)), stop);
        post(up);

        auto c = static_cast<UChar32>(scalar);
        // Digits and punctuation get a longer base gap than other characters. Up to 159 ms is
        // added, again leaning to short values: a draw of 0.5 adds 45 ms.
        std::int64_t base = (u_charType(c) == U_DECIMAL_DIGIT_NUMBER || u_ispunct(c)) ? 130 : 90;
        pause(base + static_cast<std::int64_t>(std::floor(160 * std::pow(uniform(), 1.8))), stop);
        // About one scalar in eight is followed by an extra break of 220 to 550 ms; a length draw
        // of 0.5 gives 385 ms.
        if (uniform() < 0.12) {
            auto micros = 220000 + static_cast<std::int64_t>(std::floor(uniform() * 330001));
            pause(micros / 1000, stop);
        }
    }
}

// Ignores case, so "ESC" gives 53. Letters and digits are not in the table; the empty result makes
// pressKey() send them as text.
std::optional<int> InputSynth::keyCode(std::string_view name)
{
    static const std::vector<std::pair<std::string_view, int>> table = {
        {"space", 49},
        {"tab", 48},
        {"return", 36},
        {"enter", 36},
        {"esc", 53},
        {"escape", 53},
        {"delete", 51},
        {"backspace", 51},
        {"left", 123},
        {"right", 124},
        {"down", 125},
        {"up", 126},
    };
    std::string lower = unicode::lowercased(name);
    for (const auto& [entry, code] : table) {
        if (entry == lower)
            return code;
    }
    return std::nullopt;
}

std::vector<int> InputSynth::modifierKeyCodes(ModifierFlags modifiers)
{
    std::vector<int> codes;
    if (modifiers.contains(ModifierFlags::command()))
        codes.push_back(commandKeyCode);
    if (modifiers.contains(ModifierFlags::shift()))
        codes.push_back(shiftKeyCode);
    if (modifiers.contains(ModifierFlags::option()))
        codes.push_back(optionKeyCode);
    if (modifiers.contains(ModifierFlags::control()))
        codes.push_back(controlKeyCode);
    return codes;
}

ModifierFlags InputSynth::eventFlags(ModifierFlags modifiers)
{
    return modifiers
        & (ModifierFlags::command() | ModifierFlags::shift() | ModifierFlags::option() | ModifierFlags::control());
}

// Returns a copy, so the lock is not held while a caller posts or pauses. The mutex is not
// recursive: code that already holds it must not call these accessors.
std::optional<Point> InputSynth::lastSyntheticMousePoint() const
{
    std::lock_guard lock(m_mutex);
    return m_lastSyntheticMousePoint;
}

void InputSynth::setLastSyntheticMousePoint(std::optional<Point> point)
{
    std::lock_guard lock(m_mutex);
    m_lastSyntheticMousePoint = point;
}

bool InputSynth::deterministicMotion() const
{
    std::lock_guard lock(m_mutex);
    return m_deterministicMotion;
}

void InputSynth::setDeterministicMotion(bool deterministic)
{
    std::lock_guard lock(m_mutex);
    m_deterministicMotion = deterministic;
}

// The next moveMouse() then asks the poster where the pointer is instead of starting from the
// remembered point.
void InputSynth::forgetLastSyntheticMousePoint()
{
    setLastSyntheticMousePoint(std::nullopt);
}

// Event type and button number must agree, so each case sets both. Posts just the release, with no
// move before it, and remembers its point for the next path.
void InputSynth::postOwnButtonUp(Button button, Point point)
{
    InputEvent up;
    switch (button) {
    case Button::left:
        up = mouseEvent(InputEventType::leftMouseUp, point, leftMouseButton, EventSourceKind::tagged);
        break;
    case Button::right:
        up = mouseEvent(InputEventType::rightMouseUp, point, rightMouseButton, EventSourceKind::tagged);
        break;
    case Button::center:
        up = mouseEvent(InputEventType::otherMouseUp, point, centerMouseButton, EventSourceKind::tagged);
        break;
    }
    up.clickState = 1;
    post(up);
    setLastSyntheticMousePoint(point);
}

void InputSynth::postOwnButtonDown(Button button, Point point)
{
    InputEvent down;
    switch (button) {
    case Button::left:
        down = mouseEvent(InputEventType::leftMouseDown, point, leftMouseButton, EventSourceKind::tagged);
        break;
    case Button::right:
        down = mouseEvent(InputEventType::rightMouseDown, point, rightMouseButton, EventSourceKind::tagged);
        break;
    case Button::center:
        down = mouseEvent(InputEventType::otherMouseDown, point, centerMouseButton, EventSourceKind::tagged);
        break;
    }
    down.clickState = 1;
    post(down);
    setLastSyntheticMousePoint(point);
}

// The event type depends on the held button, as a move with a button down has to go out as a drag.
void InputSynth::postOwnMove(std::optional<Button> heldButton, Point point)
{
    InputEvent move;
    if (!heldButton)
        move = mouseEvent(InputEventType::mouseMoved, point, leftMouseButton, EventSourceKind::tagged);
    else if (*heldButton == Button::right)
        move = mouseEvent(InputEventType::rightMouseDragged, point, rightMouseButton, EventSourceKind::tagged);
    else
        // Scripts hold the left or the right button only; there is no drag type of the others.
        move = mouseEvent(InputEventType::leftMouseDragged, point, leftMouseButton, EventSourceKind::tagged);
    post(move);
    setLastSyntheticMousePoint(point);
}

}  // namespace zemblaro
