#include "platform/fake/FakeInputObserver.h"

#include <vector>

namespace zemblaro {

std::optional<Disposable> FakeInputObserver::observe(Handler handler)
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->available)
        return std::nullopt;
    std::uint64_t id = m_state->nextId++;
    m_state->handlers[id] = std::make_shared<Handler>(std::move(handler));
    std::weak_ptr<State> weak = m_state;
    return Disposable([weak, id] {
        if (auto state = weak.lock()) {
            std::lock_guard stateLock(state->mutex);
            state->handlers.erase(id);
        }
    });
}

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

bool FakeInputObserver::deliver(const ObservedInput& input)
{
    std::vector<std::shared_ptr<Handler>> handlers;
    {
        std::lock_guard lock(m_state->mutex);
        for (auto& [id, handler] : m_state->handlers)
            handlers.push_back(handler);
    }
    bool swallowed = false;
    for (auto& handler : handlers) {
        if ((*handler)(input) == InputDisposition::swallow)
            swallowed = true;
    }
    bool isPress = input.type == InputEventType::leftMouseDown || input.type == InputEventType::rightMouseDown;
    return !(swallowed && isPress && holdCount() > 0);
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
