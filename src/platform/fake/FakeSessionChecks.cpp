#include "platform/fake/FakeSessionChecks.h"

namespace zemblaro {

FakeSessionChecks::FakeSessionChecks()
{
    m_state = SessionState{true, true, true, true, true};
}

SessionState FakeSessionChecks::session()
{
    std::lock_guard lock(m_mutex);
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

}  // namespace zemblaro
