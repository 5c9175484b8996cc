#pragma once

#include "core/NotificationCenter.h"

#include <atomic>
#include <string>

namespace zemblaro::testing {

// Counts the notifications called `name` that `object` posts (any poster when it is null), for
// the counter's life.
class NotificationCount
{
public:
    NotificationCount(const std::string& name, const void* object)
    {
        m_subscription = NotificationCenter::defaultCenter().addObserver(name, [this, object](const Notification& n) {
            if (!object || n.object == object)
                ++m_count;
        });
    }

    ~NotificationCount() { m_subscription.dispose(); }

    NotificationCount(const NotificationCount&) = delete;
    NotificationCount& operator=(const NotificationCount&) = delete;

    int count() const { return m_count.load(); }

private:
    Disposable m_subscription;
    std::atomic<int> m_count{0};
};

}  // namespace zemblaro::testing
