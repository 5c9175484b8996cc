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
    while (!m_entries.empty() && (now - m_entries.front().posted > noteLifetime || m_entries.size() > mostNotes))
        m_entries.pop_front();
}

void OwnEventLedger::push(Kind kind, unsigned int detail, std::uint64_t userData)
{
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    prune(now);
    m_entries.push_back({kind, detail, userData, now});
}

std::optional<std::uint64_t> OwnEventLedger::pop(Kind kind, unsigned int detail)
{
    std::lock_guard lock(m_mutex);
    prune(std::chrono::steady_clock::now());
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->kind == kind && it->detail == detail) {
            std::uint64_t userData = it->userData;
            m_entries.erase(it);
            return userData;
        }
    }
    return std::nullopt;
}

}  // namespace zemblaro::x11
