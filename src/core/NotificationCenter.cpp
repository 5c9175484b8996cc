/*
 * Keeps observers in a map under rising ids and delivers a notification to a snapshot of the
 * matching ones, taken under the lock and called outside it. Each subscriber's gate is asked just
 * before its call, so disposal also reaches snapshots already taken.
 */
#include "core/NotificationCenter.h"

#include <vector>

namespace zemblaro {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

Disposable NotificationCenter::addObserver(const std::string& name, Observer observer)
{
    auto subscriber = std::make_shared<Subscriber>();
    subscriber->observer = std::move(observer);
    std::uint64_t id;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        m_observers.emplace(id, Entry{name, subscriber});
    }
    // Erasing first keeps later posts from picking the observer up. The gate is closed after the
    // lock is released, because closing can wait for a running call that itself needs the lock.
    return Disposable([this, id, gate = subscriber->gate] {
        {
            std::lock_guard lock(m_mutex);
            m_observers.erase(id);
        }
        gate->close();
    });
}

void NotificationCenter::post(const Notification& notification)
{
    std::vector<std::shared_ptr<Subscriber>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, entry] : m_observers) {
            if (entry.name.empty() || entry.name == notification.name)
                targets.push_back(entry.subscriber);
        }
    }
    for (auto& target : targets) {
        if (CallGate::Pass pass{*target->gate})
            target->observer(notification);
    }
}

void NotificationCenter::post(const std::string& name, const void* object, std::map<std::string, std::any> userInfo)
{
    post(Notification{name, object, std::move(userInfo)});
}

}  // namespace zemblaro
