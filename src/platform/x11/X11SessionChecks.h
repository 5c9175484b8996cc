#pragma once

#include "platform/SessionChecks.h"

#include <functional>
#include <string>

namespace zemblaro {

// The session checks on an X server: the display (`display`, empty: $DISPLAY) reached on a
// connection of each check's own, its XTEST and XInput 2.2 extensions, a one-pixel read of its
// root window, and the session type in the environment. The keyring check asks libsecret for the
// Secret Service.
class X11SessionChecks final : public SessionChecks
{
public:
    // Reads an environment variable; nothing (nullptr) when unset.
    using Environment = std::function<const char*(const char*)>;

    explicit X11SessionChecks(std::string display = {}, Environment environment = {});

    SessionState session() override;
    bool keyringAvailable() override;
    // Hears of every connection of the process's own made through x11::Connection.
    Disposable whenDisplayLost(std::function<void()> handler) override;

    // A Wayland session: XDG_SESSION_TYPE is "wayland", or WAYLAND_DISPLAY is set.
    static bool isWaylandSession(const Environment& environment);

private:
    std::string m_display;
    Environment m_environment;
};

}  // namespace zemblaro
