/*
 * Keeps posted events in a list under a mutex and then passes each to an optional callback, while
 * the pointer location is simply the value last set.
 */
#include "platform/fake/FakeInputPoster.h"

namespace zemblaro {

void FakeInputPoster::post(const InputEvent& event)
{
    std::function<void(const InputEvent&)> onPost;
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
        // The callback is copied under the lock and called after it is released, so it may itself
        // call events(), clear() or post() without deadlocking.
        onPost = m_onPost;
    }
    if (onPost)
        onPost(event);
}

std::optional<Point> FakeInputPoster::pointerLocation()
{
    std::lock_guard lock(m_mutex);
    return m_pointer;
}

std::vector<InputEvent> FakeInputPoster::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

void FakeInputPoster::clear()
{
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

void FakeInputPoster::setPointerLocation(std::optional<Point> point)
{
    std::lock_guard lock(m_mutex);
    m_pointer = point;
}

void FakeInputPoster::setOnPost(std::function<void(const InputEvent&)> onPost)
{
    std::lock_guard lock(m_mutex);
    m_onPost = std::move(onPost);
}

}  // namespace zemblaro
