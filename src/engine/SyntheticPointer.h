#pragma once

#include "core/AutoAction.h"
#include "core/NotificationCenter.h"

#include <memory>
#include <optional>

namespace zemblaro {

// Posted on the default notification centre, with the runner as object, when a run starts.
inline constexpr const char* actionSequenceWillStartNotification = "actionSequenceWillStart";

// What the run engine needs of the input synthesis, which owns the cached position of the last
// pointer event the program posted itself. All calls are safe from any thread.
class SyntheticPointer
{
public:
    enum class Button
    {
        left,
        right,
        center,
    };

    virtual ~SyntheticPointer() = default;

    // Forgets the cached position, so the next humanised move starts from the real pointer.
    virtual void forgetLastSyntheticMousePoint() = 0;
    // Posts one button-up at `point` carrying the program's own-event tag (click state 1) and
    // caches `point` as the last synthetic position. Used to release a button a script holds.
    virtual void postOwnButtonUp(Button button, Point point) = 0;
    // A script's raw events, all carrying the own-event tag and caching `point`: one button-down
    // (click state 1) without an approach move, and one move to `point` that is a drag of the
    // held button when one is held.
    virtual void postOwnButtonDown(Button button, Point point) = 0;
    virtual void postOwnMove(std::optional<Button> heldButton, Point point) = 0;
};

// Forgets the cached synthetic pointer position at the start of every run. The application
// makes one for its input synthesis; tests build their own on their own centre.
class MouseMoveCacheObserver
{
public:
    MouseMoveCacheObserver(std::shared_ptr<SyntheticPointer> pointer, NotificationCenter& center);
    ~MouseMoveCacheObserver();

    MouseMoveCacheObserver(const MouseMoveCacheObserver&) = delete;
    MouseMoveCacheObserver& operator=(const MouseMoveCacheObserver&) = delete;

private:
    Disposable m_subscription;
};

}  // namespace zemblaro
