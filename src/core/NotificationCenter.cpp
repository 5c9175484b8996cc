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
    std::uint64_t id;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        m_observers.emplace(id, Entry{name, std::make_shared<Observer>(std::move(observer))});
    }
    return Disposable([this, id] {
        std::lock_guard lock(m_mutex);
        m_observers.erase(id);
    });
}

void NotificationCenter::post(const Notification& notification)
{
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, entry] : m_observers) {
            if (entry.name.empty() || entry.name == notification.name)
                targets.push_back(entry.observer);
        }
    }
    for (auto& target : targets)
        (*target)(notification);
}

void NotificationCenter::post(const std::string& name, const void* object, std::map<std::string, std::any> userInfo)
{
    post(Notification{name, object, std::move(userInfo)});
}

}  // namespace zemblaro
