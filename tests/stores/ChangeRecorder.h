#pragma once

#include "core/NotificationCenter.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro::testing {

// Records the store change notifications of one name, with the originator they carry.
class ChangeRecorder
{
public:
    struct Entry
    {
        const void* object = nullptr;
        bool hasUserInfo = false;
        std::optional<const void*> originator;  // the "originator" entry when it is a const void*
    };

    explicit ChangeRecorder(const std::string& name)
    {
        m_bag.insert(NotificationCenter::defaultCenter().addObserver(name, [this](const Notification& n) {
            Entry e{n.object, !n.userInfo.empty(), std::nullopt};
            if (auto* originator = n.info<const void*>("originator"))
                e.originator = *originator;
            std::lock_guard lock(m_mutex);
            m_entries.push_back(e);
        }));
    }

    std::vector<Entry> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

    std::size_t count() const { return entries().size(); }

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
