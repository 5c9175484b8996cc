#include "platform/x11/X11PowerAssertions.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace zemblaro {

struct X11PowerAssertions::Connection
{
    explicit Connection(Display* d)
        : display(d)
    {}

    ~Connection()
    {
        if (display) {
            XScreenSaverSuspend(display, False);
            XFlush(display);
            XCloseDisplay(display);
        }
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display;
};

X11PowerAssertions::X11PowerAssertions(std::optional<std::string> displayName)
    : m_displayName(std::move(displayName))
{}

X11PowerAssertions::~X11PowerAssertions() = default;

PowerAssertionResult X11PowerAssertions::createNoDisplaySleep(const std::string& /*name*/)
{
    // The extension has no place for a name; the session sees only that blanking is suspended.
    Display* display = XOpenDisplay(m_displayName ? m_displayName->c_str() : nullptr);
    if (!display)
        return {0, errorNoDisplay};
    auto connection = std::make_unique<Connection>(display);

    // Asking for a missing extension would raise an X error, whose default handler exits.
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)
        || !XScreenSaverQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 1)) {
        connection->display = nullptr;
        XCloseDisplay(display);
        return {0, errorNoExtension};
    }
    XScreenSaverSuspend(display, True);
    XSync(display, False);

    std::lock_guard lock(m_mutex);
    const std::uint32_t id = m_nextId++;
    if (m_nextId == 0)
        m_nextId = 1;  // 0 means "no assertion"
    m_held.emplace(id, std::move(connection));
    return {id, 0};
}

void X11PowerAssertions::release(std::uint32_t id)
{
    std::unique_ptr<Connection> connection;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_held.find(id);
        if (it == m_held.end())
            return;
        connection = std::move(it->second);
        m_held.erase(it);
    }
    // Closing the connection outside the lock: it waits for the server.
}

}  // namespace zemblaro
