/*
 * Fakes input observation by keeping handlers, click holds and key holds in one mutex-guarded
 * state, and by calling the handlers on the thread that calls deliver(). Registrations and holds
 * end through the Disposable each returns, which reaches the state by a weak pointer and so does
 * nothing once the observer is gone. A handler's wish to swallow an event counts only together
 * with a matching hold.
 */
#include "platform/fake/FakeInputObserver.h"

#include <vector>

namespace zemblaro {

std::optional<Disposable> FakeInputObserver::observe(Handler handler, InputInterest interest)
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->available)
        return std::nullopt;
    // Ids grow by one and key an ordered map, so deliver() calls handlers in the order they
    // registered.
    std::uint64_t id = m_state->nextId++;
    m_state->handlers[id] = {std::make_shared<Handler>(std::move(handler)), interest};
    std::weak_ptr<State> weak = m_state;
    return Disposable([weak, id] {
        if (auto state = weak.lock()) {
            std::lock_guard stateLock(state->mutex);
            state->handlers.erase(id);
        }
    });
}

// Holds are counted, so overlapping ones add up and clicks stay held until the last ends; unlike
// holdKey(), this works while unavailable too.
Disposable FakeInputObserver::holdClicks()
{
    std::lock_guard lock(m_state->mutex);
    ++m_state->holds;
    std::weak_ptr<State> weak = m_state;
    return Disposable([weak] {
        if (auto state = weak.lock()) {
            std::lock_guard stateLock(state->mutex);
            --state->holds;
        }
    });
}

std::optional<Disposable> FakeInputObserver::holdKey(int keyCode)
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->available)
        return std::nullopt;
    ++m_state->keyHolds[keyCode];
    std::weak_ptr<State> weak = m_state;
    return Disposable([weak, keyCode] {
        if (auto state = weak.lock()) {
            std::lock_guard stateLock(state->mutex);
            --state->keyHolds[keyCode];
        }
    });
}

int FakeInputObserver::keyHoldCount(int keyCode) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->keyHolds.find(keyCode);
    return it == m_state->keyHolds.end() ? 0 : it->second;
}

bool FakeInputObserver::deliver(const ObservedInput& input)
{
    const bool motion = input.type == InputEventType::mouseMoved || input.type == InputEventType::leftMouseDragged
        || input.type == InputEventType::rightMouseDragged;
    const bool scroll = input.type == InputEventType::scrollWheel;
    // Holds count as they stand when the event arrives: a handler may end one while answering.
    const bool clicksHeld = holdCount() > 0;
    const bool keyHeld = keyHoldCount(input.keyCode) > 0;
    std::vector<std::shared_ptr<Handler>> handlers;
    {
        std::lock_guard lock(m_state->mutex);
        for (auto& [id, entry] : m_state->handlers) {
            if ((motion && !entry.second.pointerMotion) || (scroll && !entry.second.scrollWheel))
                continue;
            // Sharing ownership keeps a handler alive if it is disposed during the delivery; it
            // still gets this event.
            handlers.push_back(entry.first);
        }
    }
    bool swallowed = false;
    // Handlers run without the lock, so they may register, dispose or end holds. One swallowing
    // does not keep the event from the rest.
    for (auto& handler : handlers) {
        if ((*handler)(input) == InputDisposition::swallow)
            swallowed = true;
    }
    // With key code 7 held, a swallowed keyDown of 7 gives false; with no hold on 7 it gives true.
    if (input.type == InputEventType::keyDown)
        return !(swallowed && keyHeld);
    bool isPress = input.type == InputEventType::leftMouseDown || input.type == InputEventType::rightMouseDown;
    // Button releases, motion and scrolling give true whatever the handlers answer, since isPress
    // is false for them.
    return !(swallowed && isPress && clicksHeld);
}

int FakeInputObserver::handlerCount() const
{
    std::lock_guard lock(m_state->mutex);
    return static_cast<int>(m_state->handlers.size());
}

int FakeInputObserver::holdCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->holds;
}

void FakeInputObserver::setAvailable(bool available)
{
    std::lock_guard lock(m_state->mutex);
    m_state->available = available;
}

}  // namespace zemblaro
