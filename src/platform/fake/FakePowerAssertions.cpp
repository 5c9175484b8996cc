/*
 * Hands out numbered assertions, tracks which are held, and logs each creation, failure and
 * release in the order they happen.
 */
#include "platform/fake/FakePowerAssertions.h"

namespace zemblaro {

PowerAssertionResult FakePowerAssertions::createNoDisplaySleep(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    // A set failure lasts until it is reset to 0; a failed creation is logged with id 0 and uses
    // up no id.
    if (m_failure != 0) {
        m_events.push_back({Event::Kind::failed, 0, name});
        return {0, m_failure};
    }
    const std::uint32_t id = m_nextId++;
    // After id 4294967295 the unsigned counter wraps to 0, which is skipped.
    if (m_nextId == 0)
        m_nextId = 1;  // 0 means "no assertion"
    m_held.emplace(id, name);
    m_events.push_back({Event::Kind::created, id, name});
    return {id, 0};
}

void FakePowerAssertions::release(std::uint32_t id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_held.find(id);
    if (it == m_held.end()) {
        m_events.push_back({Event::Kind::releasedUnknown, id, {}});
        return;
    }
    // The name is read from the held entry, so the event must be logged before the erase.
    // Releasing the same id again logs releasedUnknown.
    m_events.push_back({Event::Kind::released, id, it->second});
    m_held.erase(it);
}

void FakePowerAssertions::setFailure(int errorCode)
{
    std::lock_guard lock(m_mutex);
    m_failure = errorCode;
}

std::map<std::uint32_t, std::string> FakePowerAssertions::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

std::vector<FakePowerAssertions::Event> FakePowerAssertions::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

}  // namespace zemblaro
