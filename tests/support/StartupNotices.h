#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zemblaro::testing {

// What a launching desktop hears of its launches on an X display: the startup notification
// messages ("remove: ID=...") that clients send to the root window from the moment this is made.
// It can also begin a launch's notification, as the desktop does.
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
    // The same less those the window manager sent: openbox and mutter end a launch's notification
    // themselves once a window that names its id maps.
    std::vector<std::string> messagesOfClients();

    // The server's time now, as a desktop puts it in the ids it makes ("..._TIME<time>").
    unsigned long serverTime();

    // Sends a message as a launching desktop does ("new: ID=..."), in pieces of 20 bytes to the
    // root window; this listener hears it too.
    bool send(const std::string& message);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zemblaro::testing
