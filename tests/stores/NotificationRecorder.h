#pragma once

#include "core/NotificationCenter.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro::testing {

// Records every notification of the given names posted while it lives: by `object` only, or by
// any poster when it is null.
class NotificationRecorder
{
public:
    struct Entry
    {
        std::string name;
        bool hasUserInfo = false;
        std::optional<std::string> id;  // the "id" entry when it is a std::string
        const void* object = nullptr;
        std::optional<const void*> originator;  // the "originator" entry when it is a const void*
    };

    explicit NotificationRecorder(std::vector<std::string> names, const void* object = nullptr)
    {
        for (auto& name : names) {
            m_bag.insert(NotificationCenter::defaultCenter().addObserver(name, [this, object](const Notification& n) {
                if (object && n.object != object)
                    return;
                Entry e{n.name, !n.userInfo.empty(), std::nullopt, n.object, std::nullopt};
                if (auto* id = n.info<std::string>("id"))
                    e.id = *id;
                if (auto* originator = n.info<const void*>("originator"))
                    e.originator = *originator;
                std::lock_guard lock(m_mutex);
                m_entries.push_back(std::move(e));
            }));
        }
    }

    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    std::vector<Entry> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries.size();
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
