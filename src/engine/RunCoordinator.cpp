/*
 * Hands a single run slot to one token at a time and queues the others in order of arrival. A run
 * calls request(), starts when its proceed block is posted to the main queue, and must end with
 * release() or cancel(), which pass the slot on. Scanners that run without the slot are kept in a
 * separate map, and a grant removes the owner from it. State changes under m_lock, while observers
 * are told after it is let go, so they can call back in.
 */
#include "engine/RunCoordinator.h"

#include "core/Identifier.h"
#include "core/MainQueue.h"

#include <algorithm>

namespace zemblaro {

RunCoordinator::Token::Token(std::string scenario, const Owner& ownerObject, std::function<void()> onGrant)
    : id(newIdentifier())
    , scenarioId(std::move(scenario))
    , owner(ownerObject)
    , proceed(std::move(onGrant))
{}

// The caller must hold m_lock. Entries are keyed by the owner's address.
void RunCoordinator::removeScannerLocked(const void* owner)
{
    if (owner)
        m_slotFreeScanners.erase(owner);
}

// Each call makes a new token, so one scenario can wait several times. The caller needs the
// returned token to give the slot back or to leave the queue.
RunCoordinator::TokenRef
RunCoordinator::request(const std::string& scenarioId, const Owner& owner, std::function<void()> proceed)
{
    auto token = std::make_shared<Token>(scenarioId, owner, std::move(proceed));
    // Owners kept alive under the lock are let go only after it: an owner's destructor may call
    // back into the coordinator.
    Owner alive;
    {
        std::unique_lock lock(m_lock);
        if (m_active) {
            m_queue.push_back(token);
            lock.unlock();
            queueDidChange.fire();
            return token;
        }
        m_active = token;
        // The new holder no longer runs without the slot; this removal is silent.
        if ((alive = token->owner.lock()))
            removeScannerLocked(alive.get());
    }
    activeScenarioId.push(token->scenarioId);
    auto grant = token->proceed;
    if (grant)
        MainQueue::post(std::move(grant));
    return token;
}

// Passes the slot to the first waiting token whose owner still lives: if A's owner is gone and B's
// is not, A is dropped and B granted.
void RunCoordinator::release(const TokenRef& token)
{
    if (!token)
        return;
    TokenRef next;
    Owner alive;  // released after the lock, see request()
    {
        std::lock_guard lock(m_lock);
        // Only the current holder can release, so a second release or one from a waiting token
        // changes nothing. A waiting token leaves through cancel().
        if (!m_active || m_active->id != token->id)
            return;
        m_active.reset();
        while (!m_queue.empty()) {
            TokenRef candidate = m_queue.front();
            m_queue.erase(m_queue.begin());
            // A token whose owner has gone is never granted.
            if ((alive = candidate->owner.lock())) {
                next = candidate;
                m_active = next;
                removeScannerLocked(alive.get());
                break;
            }
        }
    }
    if (next) {
        // The new scenario is announced before its proceed block is posted.
        activeScenarioId.push(next->scenarioId);
        queueDidChange.fire();
        if (next->proceed)
            MainQueue::post(next->proceed);
        return;
    }
    activeScenarioId.push(std::nullopt);
    queueDidChange.fire();
}

// Works for both states: the holder gives up the slot and the next in line gets it, while a
// waiting token just leaves the queue. An unknown token fires nothing.
void RunCoordinator::cancel(const TokenRef& token)
{
    if (!token)
        return;
    bool shortened = false;
    {
        std::unique_lock lock(m_lock);
        if (m_active && m_active->id == token->id) {
            lock.unlock();
            // release takes the lock again and checks the holder anew.
            release(token);
            return;
        }
        auto before = m_queue.size();
        std::erase_if(m_queue, [&](const TokenRef& queued) { return queued->id == token->id; });
        shortened = m_queue.size() < before;
    }
    if (shortened)
        queueDidChange.fire();
}

void RunCoordinator::registerSlotFreeScanner(const Owner& owner)
{
    if (!owner)
        return;
    {
        std::lock_guard lock(m_lock);
        // Overwrites an older entry, which matters when a new owner has the address of one that is
        // gone.
        m_slotFreeScanners[owner.get()] = owner;
    }
    runningMarkDidChange.fire();
}

void RunCoordinator::unregisterSlotFreeScanner(const Owner& owner)
{
    if (!owner)
        return;
    bool removed = false;
    {
        std::lock_guard lock(m_lock);
        removed = m_slotFreeScanners.erase(owner.get()) > 0;
    }
    if (removed)
        runningMarkDidChange.fire();
}

// True for the slot's holder and for a registered scanner.
bool RunCoordinator::isRunningMark(const Owner& owner) const
{
    if (!owner)
        return false;
    Owner holder, marked;  // released after the lock, see request()
    std::lock_guard lock(m_lock);
    if (m_active) {
        holder = m_active->owner.lock();
        if (holder && holder.get() == owner.get())
            return true;
    }
    auto it = m_slotFreeScanners.find(owner.get());
    if (it == m_slotFreeScanners.end())
        return false;
    // An address match alone is not enough, since it may be that of a destroyed owner; its expired
    // entry then gives null and the answer is false.
    marked = it->second.lock();
    return marked && marked.get() == owner.get();
}

// A held slot counts even if its owner has gone; scanners count only while they live. expired()
// takes no ownership, so no owner can be destroyed under the lock here.
bool RunCoordinator::isAnyRunning() const
{
    std::lock_guard lock(m_lock);
    if (m_active)
        return true;
    return std::any_of(m_slotFreeScanners.begin(), m_slotFreeScanners.end(), [](const auto& entry) {
        return !entry.second.expired();
    });
}

// Counts from 1; the holder has no position. Tokens with vanished owners still count until
// release() drops them.
std::optional<int> RunCoordinator::queuePosition(const TokenRef& token) const
{
    if (!token)
        return std::nullopt;
    std::lock_guard lock(m_lock);
    for (std::size_t i = 0; i < m_queue.size(); ++i) {
        if (m_queue[i]->id == token->id)
            return static_cast<int>(i + 1);
    }
    return std::nullopt;
}

// A snapshot: the slot may have passed on by the time the caller uses it.
RunCoordinator::TokenRef RunCoordinator::activeToken() const
{
    std::lock_guard lock(m_lock);
    return m_active;
}

}  // namespace zemblaro
