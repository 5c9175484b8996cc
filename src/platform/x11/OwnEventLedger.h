#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace zemblaro::x11 {

// XTest events carry no user data, so the poster notes each button and key event it posts here
// before posting it, and the observer takes the matching note back when the event comes in from
// an XTEST device. A note without its event (nobody listening) expires after a few seconds.
// Process-wide and thread-safe.
class OwnEventLedger
{
public:
    enum class Kind
    {
        buttonPress,
        buttonRelease,
        keyPress,
        keyRelease,
    };

    static OwnEventLedger& shared();

    void push(Kind kind, unsigned int detail, std::uint64_t userData);
    // The user data of the oldest matching note, which is removed; none when this process did not
    // post such an event.
    std::optional<std::uint64_t> pop(Kind kind, unsigned int detail);

private:
    struct Entry
    {
        Kind kind;
        unsigned int detail;
        std::uint64_t userData;
        std::chrono::steady_clock::time_point posted;
    };

    void prune(std::chrono::steady_clock::time_point now);

    std::mutex m_mutex;
    std::deque<Entry> m_entries;
};

}  // namespace zemblaro::x11
