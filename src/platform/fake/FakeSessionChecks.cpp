/*
 * Answers session and keyring checks from values the test sets, and keeps display-loss handlers
 * until they are disposed or loseDisplay() uses them up.
 */
#include "platform/fake/FakeSessionChecks.h"

namespace zemblaro {

FakeSessionChecks::FakeSessionChecks()
{
    m_state = SessionState{true, true, true, true, true};
}

SessionState FakeSessionChecks::session()
{
    std::lock_guard lock(m_mutex);
    // Only session() counts as a check; keyringAvailable() leaves the counter alone.
    ++m_checks;
    return m_state;
}

bool FakeSessionChecks::keyringAvailable()
{
    std::lock_guard lock(m_mutex);
    return m_keyring;
}

void FakeSessionChecks::setSession(const SessionState& state)
{
    std::lock_guard lock(m_mutex);
    m_state = state;
}

void FakeSessionChecks::setKeyringAvailable(bool available)
{
    std::lock_guard lock(m_mutex);
    m_keyring = available;
}

int FakeSessionChecks::sessionChecks() const
{
    std::lock_guard lock(m_mutex);
    return m_checks;
}

Disposable FakeSessionChecks::whenDisplayLost(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    const int id = m_nextLossHandler++;
    m_lossHandlers.emplace(id, std::move(handler));
    return Disposable([this, id] {
        std::lock_guard erasing(m_mutex);
        m_lossHandlers.erase(id);
    });
}

void FakeSessionChecks::loseDisplay()
{
    std::map<int, std::function<void()>> handlers;
    {
        std::lock_guard lock(m_mutex);
        // Swapping empties the registry, so a second loss does not call the same handlers again.
        // They run outside the lock and may register anew, which then waits for the next loss. The
        // session state is not changed here; a test sets that separately.
        handlers.swap(m_lossHandlers);
    }
    for (auto& [id, handler] : handlers)
        handler();
}

}  // namespace zemblaro
