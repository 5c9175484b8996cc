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

MouseMoveCacheObserver& MouseMoveCacheObserver::installShared(std::shared_ptr<SyntheticPointer> pointer)
{
    static MouseMoveCacheObserver observer(std::move(pointer), NotificationCenter::defaultCenter());
    return observer;
}

}  // namespace zemblaro
