#pragma once

#include "core/CallGate.h"
#include "core/Observable.h"

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zemblaro {

struct Notification
{
    std::string name;
    const void* object = nullptr;              // the poster, compared by identity only
    std::map<std::string, std::any> userInfo;  // empty when the poster sends none

    // The user-info entry `key` as a T, or nothing when absent or of another type.
    template <typename T> const T* info(const std::string& key) const
    {
        auto it = userInfo.find(key);
        return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
    }
};

// Named notifications, delivered synchronously on the poster's thread. Observers are called
// outside the centre's lock, so an observer may post, add or remove observers itself. Disposing
// an observer waits for a call of it running on another thread (see Disposable); the centre must
// outlive the disposables it hands out.
class NotificationCenter
{
public:
    using Observer = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // Observes every notification called `name` (an empty name observes all of them).
    Disposable addObserver(const std::string& name, Observer observer);
    void post(const Notification& notification);
    void post(const std::string& name, const void* object = nullptr, std::map<std::string, std::any> userInfo = {});

private:
    struct Subscriber
    {
        Observer observer;
        // Shared with the disposer, which closes it even when the subscriber has gone.
        std::shared_ptr<CallGate> gate = std::make_shared<CallGate>();
    };

    struct Entry
    {
        std::string name;
        std::shared_ptr<Subscriber> subscriber;
    };

    std::mutex m_mutex;
    std::uint64_t m_nextId = 0;
    std::map<std::uint64_t, Entry> m_observers;
};

}  // namespace zemblaro
