/*
 * Subscribes to the run-start notification for the observer's lifetime; the handler shares
 * ownership of the pointer and makes it drop its cached position.
 */
#include "engine/SyntheticPointer.h"

namespace zemblaro {

MouseMoveCacheObserver::MouseMoveCacheObserver(std::shared_ptr<SyntheticPointer> pointer, NotificationCenter& center)
{
    m_subscription = center.addObserver(actionSequenceWillStartNotification, [pointer](const Notification&) {
        if (pointer)
            pointer->forgetLastSyntheticMousePoint();
    });
}

MouseMoveCacheObserver::~MouseMoveCacheObserver()
{
    m_subscription.dispose();
}

}  // namespace zemblaro
