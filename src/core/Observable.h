#pragma once

#include "core/CallGate.h"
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
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(d));
    }

    void disposeAll()
    {
        std::vector<Disposable> items;
        {
            std::lock_guard lock(m_mutex);
            items.swap(m_items);
        }
        for (auto& d : items)
            d.dispose();
    }

private:
    std::mutex m_mutex;
    std::vector<Disposable> m_items;
};

// An observable value with a current value. Reads and pushes are safe from any thread; each
// subscriber receives every pushed value on the pushing thread, called outside the value's lock.
// Disposing a subscription waits for a call of it running on another thread (see Disposable).
// Once terminated, the value cannot be read (value() answers nothing) and pushes are dropped.
template <typename T> class Observable
{
public:
    using Observer = std::function<void(const T&)>;

    explicit Observable(T initial = T{})
        : m_state(std::make_shared<State>())
    {
        m_state->value = std::move(initial);
    }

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
        std::lock_guard lock(m_state->mutex);
        if (m_state->terminated)
            return std::nullopt;
        return m_state->value;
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
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->terminated)
                return;
            m_state->value = v;
            observers.reserve(m_state->observers.size());
            for (auto& [id, obs] : m_state->observers)
                observers.push_back(obs);
        }
        // A subscriber that asks the owner's counter already sees this change.
        if (m_changes)
            m_changes->raise();
        for (auto& obs : observers)
            obs->call(v);
    }

    // Calls `observer` with the current value now, then with every pushed value.
    Disposable subscribe(Observer observer)
    {
        auto obs = std::make_shared<Subscriber>(std::move(observer));
        std::optional<T> current;
        std::uint64_t id;
        {
            std::lock_guard lock(m_state->mutex);
            id = m_state->nextId++;
            m_state->observers.emplace(id, obs);
            if (!m_state->terminated)
                current = m_state->value;
        }
        Disposable disposable = unsubscriber(id, obs);
        if (current)
            obs->call(*current);
        return disposable;
    }

    // Like subscribe, without the call for the current value.
    Disposable subscribeChanges(Observer observer)
    {
        auto obs = std::make_shared<Subscriber>(std::move(observer));
        std::uint64_t id;
        {
            std::lock_guard lock(m_state->mutex);
            id = m_state->nextId++;
            m_state->observers.emplace(id, obs);
        }
        return unsubscriber(id, obs);
    }

    void terminate()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->terminated = true;
        m_state->observers.clear();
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

    struct State
    {
        mutable std::mutex mutex;
        T value{};
        bool terminated = false;
        std::uint64_t nextId = 0;
        std::map<std::uint64_t, std::shared_ptr<Subscriber>> observers;
    };

    Disposable unsubscriber(std::uint64_t id, const std::shared_ptr<Subscriber>& subscriber)
    {
        std::weak_ptr<State> weakState = m_state;
        return Disposable([weakState, gate = subscriber->gate, id] {
            if (auto state = weakState.lock()) {
                std::lock_guard lock(state->mutex);
                state->observers.erase(id);
            }
            // Outside the value's lock: the call being waited for may read the value.
            gate->close();
        });
    }

    std::shared_ptr<State> m_state;
    RevisionCounter* m_changes = nullptr;
};

}  // namespace zemblaro
