#pragma once

#include "core/AutoAction.h"
#include "core/DragWaypoint.h"
#include "core/ModifierFlags.h"
#include "core/Preferences.h"
#include "core/ScrollDirection.h"
#include "engine/InterruptibleSleep.h"
#include "engine/SyntheticPointer.h"
#include "platform/InputPoster.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// What InputSynth is built on. The preferences (the click hold time) must be given; the poster
// may be empty (nothing is posted), the sleeper is the process's own unless a test gives another.
struct InputSynthServices
{
    std::shared_ptr<InputPoster> poster;
    Sleeper& sleeper = MonotonicSleeper::shared();
    Preferences& preferences;
    std::function<double()> random = {};                              // uniform in [0, 1); empty: a seeded generator
    std::function<std::chrono::steady_clock::time_point()> now = {};  // empty: the steady clock
};

// How the gaps between repeated clicks take a stop: a search's clicks keep their gaps (the
// clicks land as far apart as always), a script's end them at once.
enum class ClickGaps
{
    keptOnStop,
    endOnStop,
};

// The one place where the program's own input events are built: the humanised pointer path,
// clicks, drags, the timed drag replay, scroll ticks, key presses and typed text. The application
// makes one and shares it; it keeps the end of the last pointer movement the program made, so that
// a humanised move starts where the previous one ended.
//
// Threads: every operation is safe from any thread; one operation at a time per run is expected.
// Pauses go through the sleeper with the caller's stop token: once the stop is requested the rest
// of an operation goes out without pauses, so a started click still releases its button and
// modifier keys and a started drag its button. Nothing here throws or reports failure.
class InputSynth final : public SyntheticPointer
{
public:
    explicit InputSynth(InputSynthServices services);

    // The humanised path of nine events of `eventType` to `to`, untagged, with eased pauses.
    void moveMouse(InputEventType eventType, Point to, std::stop_token stop = {});
    // A click at `at`; callers pass (0, leftMouseDown, leftMouseUp) or (1, rightMouseDown,
    // rightMouseUp). Fast clicks jump to the point and hold 12 ms.
    void click(Point at,
               int mouseButton,
               InputEventType downType,
               InputEventType upType,
               ModifierFlags modifiers,
               bool fast,
               std::stop_token stop = {});
    // A humanised left click at `at`, without modifiers.
    void leftClick(Point at, std::stop_token stop = {});
    // `times` humanised left clicks at `at` (none for 0 or less), `gap` apart. The gaps pass on
    // `gapSleeper`, the run's, so that they are the run's pauses. Once begun every click goes
    // out, also after a stop.
    void clickTimes(Point at,
                    std::int64_t times,
                    std::chrono::milliseconds gap,
                    Sleeper& gapSleeper,
                    ClickGaps gaps,
                    std::stop_token stop = {});
    // The humanised drag from `start`: approach, tagged press, hold, the waypoints (by their
    // times when they have any), tagged release at the end point.
    void humanPressDrag(const std::vector<DragWaypoint>& waypoints,
                        std::int64_t holdMs,
                        Point start,
                        std::stop_token stop = {});
    // The fast drag from `start` straight to the end point, every event tagged.
    void drag(const std::vector<DragWaypoint>& waypoints, Point start, std::stop_token stop = {});
    // Untagged left-dragged events at each waypoint's time since the call.
    void replayTimedDrag(const std::vector<DragWaypoint>& waypoints, std::stop_token stop = {});
    // One scroll-wheel tick of three lines at the pointer's current position.
    void scrollWheel(ScrollDirection direction);
    static InputEvent scrollWheelEvent(ScrollDirection direction);

    // Presses a named key (or types a text) with the three fields of a custom key. Blocks for the
    // press; a text is typed as typeText() types it.
    void pressKey(ModifierFlags modifiers, const std::string& key, bool isText, std::stop_token stop = {});
    // Types `text` one scalar at a time with human gaps. A stop requested meanwhile ends the
    // typing after the key pair in progress: nothing more goes to whatever has focus now.
    void typeText(const std::string& text, std::stop_token stop = {});

    static std::optional<int> keyCode(std::string_view name);
    // Key codes of the set's modifiers in the order command, shift, option, control.
    static std::vector<int> modifierKeyCodes(ModifierFlags modifiers);
    // Only the command, shift, option and control bits of `modifiers`.
    static ModifierFlags eventFlags(ModifierFlags modifiers);

    std::optional<Point> lastSyntheticMousePoint() const;
    void setLastSyntheticMousePoint(std::optional<Point> point);
    bool deterministicMotion() const;
    void setDeterministicMotion(bool deterministic);

    void forgetLastSyntheticMousePoint() override;
    void postOwnButtonUp(Button button, Point point) override;
    void postOwnButtonDown(Button button, Point point) override;
    void postOwnMove(std::optional<Button> heldButton, Point point) override;

private:
    void post(InputEvent event);
    void pause(std::int64_t ms, std::stop_token stop);
    double uniform();
    InputEvent mouseEvent(InputEventType type, Point at, int button, EventSourceKind source) const;
    InputEvent keyEvent(InputEventType type, int keyCode, ModifierFlags flags, EventSourceKind source) const;

    InputSynthServices m_services;

    mutable std::mutex m_mutex;
    std::optional<Point> m_lastSyntheticMousePoint;
    bool m_deterministicMotion = false;
    std::function<double()> m_random;
};

}  // namespace zemblaro
