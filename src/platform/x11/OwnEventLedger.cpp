#include "platform/x11/OwnEventLedger.h"

namespace zemblaro::x11 {

namespace {

constexpr auto noteLifetime = std::chrono::seconds(5);
constexpr std::size_t mostNotes = 4096;

}  // namespace

OwnEventLedger& OwnEventLedger::shared()
{
    static OwnEventLedger ledger;
    return ledger;
}

void OwnEventLedger::prune(std::chrono::steady_clock::time_point now)
{
    // The caller must hold m_mutex. Only the front is tested because notes join at the back. A
    // push can leave 4097 notes; the next call trims them to 4096.
    while (!m_entries.empty() && (now - m_entries.front().posted > noteLifetime || m_entries.size() > mostNotes))
        m_entries.pop_front();
}

void OwnEventLedger::addObserver(const std::string& display)
{
    std::lock_guard lock(m_mutex);
    ++m_observers[display];
}

int OwnEventLedger::observers(const std::string& display)
{
    std::lock_guard lock(m_mutex);
    auto it = m_observers.find(display);
    return it == m_observers.end() ? 0 : it->second;
}

void OwnEventLedger::removeObserver(const std::string& display)
{
    std::lock_guard lock(m_mutex);
    auto it = m_observers.find(display);
    if (it == m_observers.end())
        return;
    if (--it->second > 0)
        return;
    // Reached only by the last observer: going from 2 to 1 returned above and kept the notes.
    m_observers.erase(it);
    std::erase_if(m_entries, [&](const Entry& e) { return e.display == display; });
}

void OwnEventLedger::push(const std::string& display, Kind kind, unsigned int detail, std::uint64_t userData)
{
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    prune(now);
    if (!m_observers.count(display))
        return;
    m_entries.push_back({display, kind, detail, userData, now});
}

void OwnEventLedger::renew(const std::string& display)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    for (Entry& entry : m_entries) {
        if (entry.display == display)
            entry.posted = now;
    }
}

std::optional<std::uint64_t> OwnEventLedger::pop(const std::string& display, Kind kind, unsigned int detail)
{
    std::lock_guard lock(m_mutex);
    prune(std::chrono::steady_clock::now());
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->kind == kind && it->detail == detail && it->display == display) {
            std::uint64_t userData = it->userData;
            m_entries.erase(it);
            return userData;
        }
    }
    return std::nullopt;
}

}  // namespace zemblaro::x11
