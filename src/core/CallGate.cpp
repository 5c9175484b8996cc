/*
 * Records each running call by its thread under one mutex; close first bars new calls, then sleeps
 * until leave has removed the entries of other threads.
 */
#include "core/CallGate.h"

#include <algorithm>

namespace zemblaro {

bool CallGate::enter()
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return false;
    m_inside.push_back(std::this_thread::get_id());
    return true;
}

void CallGate::leave()
{
    {
        std::lock_guard lock(m_mutex);
        // Erases a single entry, because a thread nested in two calls has two and leaves twice.
        auto it = std::find(m_inside.begin(), m_inside.end(), std::this_thread::get_id());
        if (it != m_inside.end())
            m_inside.erase(it);
    }
    m_left.notify_all();
}

bool CallGate::onlyThisThreadInside() const
{
    const auto self = std::this_thread::get_id();
    return std::all_of(m_inside.begin(), m_inside.end(), [self](std::thread::id id) { return id == self; });
}

void CallGate::close()
{
    std::unique_lock lock(m_mutex);
    m_closed = true;
    m_left.wait(lock, [this] { return onlyThisThreadInside(); });
}

}  // namespace zemblaro
