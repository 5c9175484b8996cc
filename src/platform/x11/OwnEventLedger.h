#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zemblaro::x11 {

// XTest events carry no user data, so the poster notes each button and key event it posts here
// before posting it, and the observer takes the matching note back when the event comes in from
// an XTEST device. Notes are kept per display and only while an observer of that display exists:
// a note nobody takes back could otherwise claim another program's XTest event as ours. A note
// whose event never came expires after a few seconds. Process-wide and thread-safe.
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

    // An observer of `display` (its DisplayString) starts or stops taking notes back.
    void addObserver(const std::string& display);
    void removeObserver(const std::string& display);
    // How many observers of `display` exist now.
    int observers(const std::string& display);

    void push(const std::string& display, Kind kind, unsigned int detail, std::uint64_t userData);
    // The user data of the oldest matching note, which is removed; none when this process did not
    // post such an event.
    std::optional<std::uint64_t> pop(const std::string& display, Kind kind, unsigned int detail);
    // The notes of `display` start their lifetime afresh: the process was stopped, and its observer
    // reads the events they stand for only now.
    void renew(const std::string& display);

private:
    struct Entry
    {
        std::string display;
        Kind kind;
        unsigned int detail;
        std::uint64_t userData;
        std::chrono::steady_clock::time_point posted;
    };

    void prune(std::chrono::steady_clock::time_point now);

    std::mutex m_mutex;
    std::deque<Entry> m_entries;
    std::map<std::string, int> m_observers;
};

}  // namespace zemblaro::x11
