#pragma once

#include "core/AutoAction.h"
#include "core/Observable.h"
#include "engine/RunListener.h"
#include "platform/InputObserver.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zemblaro {

inline constexpr const char* mouseListenerFailedLine = "Failed to create event tap. Check Accessibility permissions.";
inline constexpr const char* mouseListenerStartedLine = "Mouse listener started.";
inline constexpr const char* mouseListenerStoppedLine = "Mouse listener stopped.";
inline constexpr const char* keyListenerFailedLine = "event tap 생성 실패!";
inline constexpr const char* keyListenerStartedLine = "키 감지 시작됨";
inline constexpr const char* keyListenerStoppedLine = "키 감지 중지됨";

// Reports the user's presses of the left and right mouse button; the program's own presses (those
// posted with the own-event tag) pass without a report. Can swallow the user's presses.
//
// Threads: onMouseDown runs on the input observer's thread, before the press reaches any
// application; users on other threads pass what they need through their own synchronised state.
// All other members are safe from any thread. The start and stop lines go to standard output.
class MouseListener final : public RunListener
{
public:
    using Callback = std::function<void(Point, InputEventType)>;

    explicit MouseListener(std::shared_ptr<InputObserver> observer);
    ~MouseListener() override;
    MouseListener(const MouseListener&) = delete;
    MouseListener& operator=(const MouseListener&) = delete;

    void start() override;
    void stop() override;

    bool isRunning() const;
    // Called with the press's location and type (leftMouseDown or rightMouseDown).
    void setOnMouseDown(Callback callback);
    bool consumesAllClicks() const;
    // When set, each reported press is swallowed: no application receives it.
    void setConsumesAllClicks(bool consumes);

private:
    InputDisposition handle(const ObservedInput& input);
    void updateHold();

    std::shared_ptr<InputObserver> m_observer;
    mutable std::mutex m_mutex;
    std::optional<Disposable> m_registration;
    std::mutex m_holdMutex;
    std::optional<Disposable> m_hold;  // guarded by m_holdMutex
    std::shared_ptr<Callback> m_onMouseDown;
    bool m_consumesAllClicks = false;
};

// The last key press of another process: virtual key code, shift held, option held.
struct KeyPress
{
    int keyCode = 0;
    bool shift = false;
    bool option = false;
    bool operator==(const KeyPress&) const = default;
};

// Relays every key press that did not come from this process through keyRelay. Never swallows.
//
// Threads: keyRelay publishes on the input observer's thread. start() and stop() are safe from
// any thread; the lines go to standard output.
class GlobalKeyListener final : public RunListener
{
public:
    explicit GlobalKeyListener(std::shared_ptr<InputObserver> observer);
    ~GlobalKeyListener() override;
    GlobalKeyListener(const GlobalKeyListener&) = delete;
    GlobalKeyListener& operator=(const GlobalKeyListener&) = delete;

    // A second start while listening keeps the one registration.
    void start() override;
    void stop() override;
    bool isListening() const;

    Observable<KeyPress> keyRelay{KeyPress{}};

private:
    std::shared_ptr<InputObserver> m_observer;
    mutable std::mutex m_mutex;
    std::optional<Disposable> m_registration;
};

}  // namespace zemblaro
