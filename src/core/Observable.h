#pragma once

#include "core/CallGate.h"
#include "core/LockPool.h"
#include "core/RevisionCounter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zemblaro {

// A subscription that can be ended. Ending it twice is harmless; destroying the handle does not
// end it (keep it in a DisposeBag for that). For the subscriptions of Observable and
// NotificationCenter, dispose() returns only once a callback already running on another thread
// has finished, and the callback is never called afterwards; called from inside the callback
// itself, it returns at once. A callback must therefore never wait for the thread that disposes
// of it (post to the main queue instead of waiting for it).
class Disposable
{
public:
    Disposable() = default;

    explicit Disposable(std::function<void()> dispose)
        : m_dispose(std::make_shared<std::function<void()>>(std::move(dispose)))
    {}

    void dispose()
    {
        if (m_dispose && *m_dispose) {
            auto fn = std::exchange(*m_dispose, nullptr);
            fn();
        }
    }

private:
    std::shared_ptr<std::function<void()>> m_dispose;
};

// Ends every subscription it holds when it is destroyed or emptied. Thread-safe.
class DisposeBag
{
public:
    DisposeBag() = default;
    DisposeBag(const DisposeBag&) = delete;
    DisposeBag& operator=(const DisposeBag&) = delete;

    ~DisposeBag() { disposeAll(); }

    void insert(Disposable d)
    {
        std::lock_guard lock(lockFor(this));
        m_items.push_back(std::move(d));
    }

    void disposeAll()
    {
        std::vector<Disposable> items;
        {
            std::lock_guard lock(lockFor(this));
            items.swap(m_items);
        }
        for (auto& d : items)
            d.dispose();
    }

private:
    std::vector<Disposable> m_items;
};

// An observable value with a current value. Reads and pushes are safe from any thread; each
// subscriber receives every pushed value on the pushing thread, called outside the value's lock.
// Disposing a subscription waits for a call of it running on another thread (see Disposable).
// Once terminated, the value cannot be read (value() answers nothing) and pushes are dropped.
//
// A library holds a dozen values per action, nearly all of them never subscribed to: a value
// keeps only itself and a flag, takes its lock from the shared pool, and makes its list of
// subscribers at the first subscription.
template <typename T> class Observable
{
public:
    using Observer = std::function<void(const T&)>;

    explicit Observable(T initial = T{})
        : m_value(std::move(initial))
    {}

    // Every push also raises `changes`, before any subscriber is called, so that the owner of
    // several values learns from one counter whether any of them changed. `changes` must outlive
    // the value.
    Observable(T initial, RevisionCounter* changes)
        : Observable(std::move(initial))
    {
        m_changes = changes;
    }

    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    // The current value, or nothing once terminated.
    std::optional<T> value() const
    {
        std::lock_guard lock(lockFor(this));
        if (m_terminated)
            return std::nullopt;
        return m_value;
    }

    // The current value, or `fallback` once terminated.
    T valueOr(T fallback) const
    {
        auto v = value();
        return v ? std::move(*v) : std::move(fallback);
    }

    void push(T v)
    {
        std::vector<std::shared_ptr<Subscriber>> observers;
        // The value replaced goes only once the lock is released: its destruction may reach
        // other values (an action's last owner, say), whose locks may be this one.
        std::optional<T> previous;
        {
            std::lock_guard lock(lockFor(this));
            if (m_terminated)
                return;
            previous.emplace(std::exchange(m_value, v));
            if (m_subscribers) {
                observers.reserve(m_subscribers->observers.size());
                for (auto& [id, obs] : m_subscribers->observers)
                    observers.push_back(obs);
            }
        }
        previous.reset();
        // A subscriber that asks the owner's counter already sees this change.
        if (m_changes)
            m_changes->raise();
        for (auto& obs : observers)
            obs->call(v);
    }

    // Calls `observer` with the current value now, then with every pushed value.
    Disposable subscribe(Observer observer) { return add(std::move(observer), true); }

    // Like subscribe, without the call for the current value.
    Disposable subscribeChanges(Observer observer) { return add(std::move(observer), false); }

    void terminate()
    {
        // Emptied after the lock is released (it is declared first, so it goes last): ending a
        // callback may free what takes locks of the pool.
        std::map<std::uint64_t, std::shared_ptr<Subscriber>> ended;
        std::lock_guard lock(lockFor(this));
        m_terminated = true;
        if (m_subscribers)
            ended.swap(m_subscribers->observers);
    }

private:
    // One subscription: its callback behind the gate that disposing closes.
    struct Subscriber
    {
        explicit Subscriber(Observer fn)
            : observer(std::move(fn))
        {}

        void call(const T& value)
        {
            if (CallGate::Pass pass{*gate})
                observer(value);
        }

        Observer observer;
        // Shared with the disposer, which closes it even when the subscriber has gone: the close
        // is what orders every earlier call before whatever follows the disposal.
        std::shared_ptr<CallGate> gate = std::make_shared<CallGate>();
    };

    // The subscribers, guarded by the value's lock; shared with the disposers, which may outlive
    // the value.
    struct Subscribers
    {
        std::uint64_t nextId = 0;
        std::map<std::uint64_t, std::shared_ptr<Subscriber>> observers;
    };

    Disposable add(Observer observer, bool withCurrent)
    {
        auto obs = std::make_shared<Subscriber>(std::move(observer));
        std::optional<T> current;
        std::uint64_t id;
        std::shared_ptr<Subscribers> subscribers;
        std::mutex& mutex = lockFor(this);
        {
            std::lock_guard lock(mutex);
            if (!m_subscribers)
                m_subscribers = std::make_shared<Subscribers>();
            subscribers = m_subscribers;
            id = subscribers->nextId++;
            subscribers->observers.emplace(id, obs);
            if (withCurrent && !m_terminated)
                current = m_value;
        }
        std::weak_ptr<Subscribers> weakSubscribers = subscribers;
        Disposable disposable([weakSubscribers, mutex = &mutex, gate = obs->gate, id] {
            // Both released after the lock: the last reference to either may end callbacks.
            std::shared_ptr<Subscribers> alive;
            std::shared_ptr<Subscriber> removed;
            {
                std::lock_guard lock(*mutex);
                if ((alive = weakSubscribers.lock())) {
                    if (auto it = alive->observers.find(id); it != alive->observers.end()) {
                        removed = std::move(it->second);
                        alive->observers.erase(it);
                    }
                }
            }
            // Outside the value's lock: the call being waited for may read the value.
            gate->close();
        });
        if (current)
            obs->call(*current);
        return disposable;
    }

    T m_value;
    bool m_terminated = false;
    std::shared_ptr<Subscribers> m_subscribers;
    RevisionCounter* m_changes = nullptr;
};

}  // namespace zemblaro
