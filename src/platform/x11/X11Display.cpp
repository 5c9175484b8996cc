#include "platform/x11/X11Display.h"

#include <atomic>

namespace zemblaro::x11 {

namespace {

// One handler for the whole process (Xlib has only one); it records into the trap of the
// thread that made the request. Errors outside a trap are ignored rather than fatal.
thread_local int t_trapDepth = 0;
thread_local int t_firstError = 0;
thread_local Display* t_trapDisplay = nullptr;

int recordError(Display* display, XErrorEvent* event)
{
    if (t_trapDepth > 0 && display == t_trapDisplay && t_firstError == 0)
        t_firstError = event->error_code ? event->error_code : -1;
    return 0;
}

int ignoreIoError(Display*)
{
    // Xlib exits after this handler returns; nothing better can be done for a lost server.
    return 0;
}

// Waits until the errors of every request sent so far have been handled. Once the server has
// answered the last request sent (a reply read, as after XGetImage), every error before it has
// been handled already, and a sync would only wait for one more round trip.
void awaitErrors(Display* display)
{
    if (LastKnownRequestProcessed(display) != NextRequest(display) - 1)
        XSync(display, False);
}

std::once_flag g_handlerOnce;

void installHandlers()
{
    std::call_once(g_handlerOnce, [] {
        XInitThreads();
        XSetErrorHandler(recordError);
        XSetIOErrorHandler(ignoreIoError);
    });
}

}  // namespace

Connection::Connection(const char* name)
{
    installHandlers();
    m_display = XOpenDisplay(name);
}

Connection::~Connection()
{
    if (m_display)
        XCloseDisplay(m_display);
}

ErrorTrap::ErrorTrap(Display* display)
    : m_display(display)
    , m_previous(t_trapDisplay)
{
    installHandlers();
    if (t_trapDepth == 0)
        t_firstError = 0;
    ++t_trapDepth;
    t_trapDisplay = display;
}

ErrorTrap::~ErrorTrap()
{
    awaitErrors(m_display);
    --t_trapDepth;
    t_trapDisplay = static_cast<Display*>(m_previous);
}

bool ErrorTrap::failed()
{
    awaitErrors(m_display);
    return t_firstError != 0;
}

int ErrorTrap::errorCode() const
{
    return t_firstError;
}

}  // namespace zemblaro::x11
