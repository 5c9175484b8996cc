#pragma once

#include "core/Observable.h"
#include "engine/EventStream.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro {

// The one run slot of the application: at most one run drives the input devices while it holds
// the slot; the others wait first come, first served. Owners are held weakly: a queued token
// whose owner has gone is dropped when it reaches the head of the queue and is never granted.
//
// Every operation may be called from any thread. Events are fired on the calling thread after
// the coordinator's lock is released, so observers may call back in; `proceed` callbacks always
// run later on the main queue.
class RunCoordinator
{
public:
    // Anything whose lifetime marks a run's owner (a Runner tab's editor).
    using Owner = std::shared_ptr<void>;

    class Token
    {
    public:
        Token(std::string scenario, const Owner& ownerObject, std::function<void()> onGrant);

        // A new identifier for every token; tokens are compared by it.
        const std::string id;
        const std::string scenarioId;
        // Empty once the owner has gone.
        const std::weak_ptr<void> owner;
        // What the owner wants done when it gets the slot; run on the main queue.
        const std::function<void()> proceed;

        bool ownerIsAlive() const { return !owner.expired(); }
    };

    using TokenRef = std::shared_ptr<Token>;

    RunCoordinator() = default;
    RunCoordinator(const RunCoordinator&) = delete;
    RunCoordinator& operator=(const RunCoordinator&) = delete;

    // The scenario identifier of the token holding the slot; nothing when the slot is free.
    Observable<std::optional<std::string>> activeScenarioId;
    // Fires when a token is queued, after every release of the holder, and when a cancel removed
    // a queued token.
    EventStream queueDidChange;
    // Fires on every registration of a slot-free scanner and every unregistration that removed one.
    EventStream runningMarkDidChange;

    // Asks for the slot. On a free slot the new token holds it at once and its `proceed` is
    // scheduled on the main queue (it runs after this returns); otherwise the token is queued.
    TokenRef request(const std::string& scenarioId, const Owner& owner, std::function<void()> proceed);

    // Frees the slot when `token` holds it and grants it to the next queued token with a live
    // owner. Does nothing for any other token (a queued one included).
    void release(const TokenRef& token);

    // Withdraws a token: releases it when it holds the slot, otherwise takes it off the queue.
    void cancel(const TokenRef& token);

    // Marks an owner as running without the slot (replacing an earlier mark of the same owner).
    void registerSlotFreeScanner(const Owner& owner);
    void unregisterSlotFreeScanner(const Owner& owner);

    // True when the holder's owner is this very object, or it has a live slot-free mark.
    bool isRunningMark(const Owner& owner) const;
    // True when a token holds the slot (live owner or not) or any slot-free mark has a live owner.
    bool isAnyRunning() const;
    // The token's place in the queue counted from 1; nothing when not queued (also for the holder).
    std::optional<int> queuePosition(const TokenRef& token) const;

    // The token holding the slot, for tests and the status views.
    TokenRef activeToken() const;

private:
    // Callers hold m_lock.
    void removeScannerLocked(const void* owner);

    mutable std::mutex m_lock;
    TokenRef m_active;
    std::vector<TokenRef> m_queue;
    std::map<const void*, std::weak_ptr<void>> m_slotFreeScanners;
};

}  // namespace zemblaro
