#pragma once

#include "core/NotificationCenter.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro::testing {

// Records every notification of the given names posted while it lives.
class NotificationRecorder
{
public:
    struct Entry
    {
        std::string name;
        bool hasUserInfo = false;
        std::optional<std::string> id;  // the "id" entry when it is a std::string
        const void* object = nullptr;
    };

    explicit NotificationRecorder(std::vector<std::string> names)
    {
        for (auto& name : names) {
            m_bag.insert(NotificationCenter::defaultCenter().addObserver(name, [this](const Notification& n) {
                Entry e{n.name, !n.userInfo.empty(), std::nullopt, n.object};
                if (auto* id = n.info<std::string>("id"))
                    e.id = *id;
                std::lock_guard lock(m_mutex);
                m_entries.push_back(std::move(e));
            }));
        }
    }

    std::vector<Entry> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

    std::vector<std::string> ids() const
    {
        std::vector<std::string> out;
        for (auto& e : entries())
            out.push_back(e.id.value_or("<none>"));
        return out;
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    DisposeBag m_bag;
};

}  // namespace zemblaro::testing
