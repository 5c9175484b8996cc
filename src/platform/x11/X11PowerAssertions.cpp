#include "platform/x11/X11PowerAssertions.h"

#include "platform/x11/X11Display.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace zemblaro {

// An assertion: a connection of its own, suspended until it closes.
struct X11PowerAssertions::Connection
{
    explicit Connection(const char* name)
        : x(name)
    {}

    ~Connection()
    {
        if (suspended && x.valid()) {
            XScreenSaverSuspend(x.display(), False);
            XFlush(x.display());
        }
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    x11::Connection x;
    bool suspended = false;
};

X11PowerAssertions::X11PowerAssertions(std::optional<std::string> displayName)
    : m_displayName(std::move(displayName))
{}

X11PowerAssertions::~X11PowerAssertions() = default;

PowerAssertionResult X11PowerAssertions::createNoDisplaySleep(const std::string& /*name*/)
{
    // The extension has no place for a name; the session sees only that blanking is suspended.
    auto connection = std::make_unique<Connection>(m_displayName ? m_displayName->c_str() : nullptr);
    if (!connection->x.valid())
        return {0, errorNoDisplay};
    Display* display = connection->x.display();

    // Asking for a missing extension would raise an X error, whose default handler exits.
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)
        || !XScreenSaverQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 1))
        return {0, errorNoExtension};
    XScreenSaverSuspend(display, True);
    XSync(display, False);
    connection->suspended = true;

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
