#include "platform/x11/X11Display.h"

#include <csetjmp>
#include <map>
#include <set>
#include <utility>
#include <vector>

// The display's request buffer and flags, which a lost display needs set right.
#include <X11/Xlibint.h>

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

// XOpenDisplay makes requests of its own before it hands the display out, so before an exit
// handler can be set: a server that goes in that moment would have Xlib end the process. The
// thread that is opening jumps back out of XOpenDisplay instead (only C frames lie between), and
// the half-open display is kept aside, never used again.
thread_local std::jmp_buf* t_opening = nullptr;

void abandon(Display* display)
{
    static std::mutex mutex;
    // Never freed: Xlib still holds the display locked for the thread that found it lost.
    static auto* abandoned = new std::vector<Display*>;
    std::lock_guard lock(mutex);
    abandoned->push_back(display);
}

// The exit handler of each connection decides what a lost server means; this one, shared by the
// process, only keeps Xlib's default from printing and ending the process first.
int ignoreIoError(Display* display)
{
    if (std::jmp_buf* opening = t_opening) {
        t_opening = nullptr;
        abandon(display);
        std::longjmp(*opening, 1);
    }
    return 0;
}

Display* openDisplay(const char* name)
{
    std::jmp_buf opening;
    if (setjmp(opening) != 0)
        return nullptr;
    t_opening = &opening;
    Display* display = XOpenDisplay(name);
    t_opening = nullptr;
    return display;
}

// Waits until the errors of every request sent so far have been handled. Once the server has
// answered the last request sent (a reply read, as after XGetImage), every error before it has
// been handled already, and a sync would only wait for one more round trip.
void awaitErrors(Display* display)
{
    if (LastKnownRequestProcessed(display) != NextRequest(display) - 1)
        XSync(display, False);
}

std::once_flag g_threadsOnce;

// Set again at every connection opened: the toolkit installs handlers of its own (one of them ends
// the process on a lost server), and whichever was set last serves every connection.
void installHandlers()
{
    std::call_once(g_threadsOnce, [] { XInitThreads(); });
    XSetErrorHandler(recordError);
    XSetIOErrorHandler(ignoreIoError);
}

struct LossListeners
{
    std::mutex mutex;
    // Held while a listener runs, so that a removed listener is never running after removal.
    std::recursive_mutex calling;
    std::map<std::uint64_t, std::function<void(const std::string&)>> listeners;
    std::uint64_t nextId = 1;
    // Connections opened elsewhere that were found lost already.
    std::set<Display*> lostForeign;
};

LossListeners& lossListeners()
{
    // Never destroyed: a connection may be found lost while the process ends.
    static auto* listeners = new LossListeners;
    return *listeners;
}

void tellListeners(const std::string& display)
{
    LossListeners& all = lossListeners();
    std::lock_guard calling(all.calling);
    std::vector<std::function<void(const std::string&)>> current;
    {
        std::lock_guard lock(all.mutex);
        for (const auto& [id, listener] : all.listeners)
            current.push_back(listener);
    }
    for (const auto& listener : current)
        listener(display);
}

// Xlib leaves a lost display locked for the thread that found it, expecting the process to end
// there; other threads' calls on it would then wait for ever. Letting go makes them fail at once.
//
// Its request buffer is made usable first. Marked broken, a display keeps what it buffered for
// good, and one that shares its connection with XCB (the toolkit's) has no room at all while XCB
// holds the socket: the next request, such as the window title the toolkit sets through Xlib,
// would be written through a null pointer. Unmarked, with an empty buffer of at least Xlib's
// least size, every request is taken, each full buffer goes to the broken connection, which drops
// it, and the buffer empties again; the next failure calls the handlers once more.
void releaseLostDisplay(Display* display)
{
    display->flags = display->flags & ~XlibDisplayIOError;
    display->bufptr = display->buffer;
    if (display->bufmax - display->buffer < BUFSIZE)
        display->bufmax = display->buffer + BUFSIZE;
    XUnlockDisplay(display);
}

void onForeignLost(Display* display, void*)
{
    releaseLostDisplay(display);
    {
        LossListeners& all = lossListeners();
        std::lock_guard lock(all.mutex);
        if (!all.lostForeign.insert(display).second)
            return;
    }
    tellListeners(DisplayString(display));
}

}  // namespace

Connection::Connection(const char* name)
{
    installHandlers();
    m_display = openDisplay(name);
    if (m_display)
        XSetIOErrorExitHandler(m_display, &Connection::onLost, this);
}

Connection::~Connection()
{
    // A lost connection closes without waiting: Xlib's calls on it return at once.
    if (m_display)
        XCloseDisplay(m_display);
}

void Connection::onLost(Display* display, void* data)
{
    releaseLostDisplay(display);
    auto* connection = static_cast<Connection*>(data);
    if (connection->m_lost.exchange(true, std::memory_order_acq_rel))
        return;
    tellListeners(DisplayString(display));
}

void keepProcessOnLoss(Display* display)
{
    if (!display)
        return;
    installHandlers();
    XSetIOErrorExitHandler(display, onForeignLost, nullptr);
}

std::uint64_t addLossListener(std::function<void(const std::string& display)> listener)
{
    LossListeners& all = lossListeners();
    std::lock_guard lock(all.mutex);
    const std::uint64_t id = all.nextId++;
    all.listeners.emplace(id, std::move(listener));
    return id;
}

void removeLossListener(std::uint64_t id)
{
    LossListeners& all = lossListeners();
    {
        std::lock_guard lock(all.mutex);
        all.listeners.erase(id);
    }
    // Wait out a call in progress on another thread; a listener removing itself goes on.
    std::lock_guard calling(all.calling);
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
