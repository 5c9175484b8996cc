#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zemblaro::testing {

// What a launching desktop hears of its launches on an X display: the startup notification
// messages ("remove: ID=...") that clients send to the root window from the moment this is made.
class StartupNotices
{
public:
    explicit StartupNotices(const std::string& display);
    ~StartupNotices();
    StartupNotices(const StartupNotices&) = delete;
    StartupNotices& operator=(const StartupNotices&) = delete;

    bool valid() const;

    // Every whole message that has come so far, in order.
    std::vector<std::string> messages();

    // The server's time now, as a desktop puts it in the ids it makes ("..._TIME<time>").
    unsigned long serverTime();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zemblaro::testing
