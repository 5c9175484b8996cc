#include "platform/x11/X11WindowSystem.h"

#include "core/NumberText.h"
#include "platform/x11/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <charconv>
#include <cmath>
#include <deque>
#include <vector>

namespace zemblaro {

namespace {

// _NET_MOVERESIZE_WINDOW: the gravity in the low byte, then which values are given, then the
// source indication. We act on the user's behalf like a pager, so window managers honour it.
constexpr long northWestGravity = 1;
constexpr long moveResizeX = 1L << 8;
constexpr long moveResizeY = 1L << 9;
constexpr long moveResizeWidth = 1L << 10;
constexpr long moveResizeHeight = 1L << 11;
constexpr long sourcePager = 2L << 12;
constexpr long sourcePagerActivate = 2;
// _NET_ACTIVE_WINDOW's source indication for a request of the window's own application.
constexpr long sourceApplicationActivate = 1;
// _NET_WM_DESKTOP's value for a window on every desktop, and the source indications of that
// request and of _NET_WM_STATE's.
constexpr unsigned long allDesktops = 0xFFFFFFFFul;
constexpr long sourcePagerRequest = 2;
constexpr long sourceApplicationRequest = 1;
// _NET_WM_STATE's action that adds a state.
constexpr long stateAdd = 1;

// Frames and decorations are a few levels deep; anything deeper is not a window tree we know.
constexpr int maxTreeDepth = 64;
// Bounds the search in windowOf, which holds the connection's lock while it makes round trips for
// each window.
constexpr std::size_t maxSearchedWindows = 4096;

}  // namespace

struct X11WindowSystem::Impl
{
    explicit Impl(const char* name)
        : connection(name)
    {
        if (!connection.valid())
            return;
        Display* d = connection.display();
        root = DefaultRootWindow(d);
        wmState = XInternAtom(d, "WM_STATE", False);
        netWmPid = XInternAtom(d, "_NET_WM_PID", False);
        netActiveWindow = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        netClientListStacking = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
        netFrameExtents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
        netMoveResizeWindow = XInternAtom(d, "_NET_MOVERESIZE_WINDOW", False);
        netSupportingWmCheck = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        netCurrentDesktop = XInternAtom(d, "_NET_CURRENT_DESKTOP", False);
        netWmDesktop = XInternAtom(d, "_NET_WM_DESKTOP", False);
        netWmState = XInternAtom(d, "_NET_WM_STATE", False);
        netWmStateDemandsAttention = XInternAtom(d, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
    }

    Display* display() const { return connection.display(); }

    // The 32-bit items of a property (Xlib hands them out as longs); empty when it is missing.
    std::vector<unsigned long> cardinals(Window window, Atom property, Atom type) const
    {
        x11::ErrorTrap trap(display());
        Atom actualType = None;
        int actualFormat = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so at most 65536 items are read. A property of another
        // type than asked for comes back with a count of zero and thus as an empty list.
        const int status = XGetWindowProperty(
            display(), window, property, 0, 1L << 16, False, type, &actualType, &actualFormat, &count, &after, &data);
        std::vector<unsigned long> values;
        if (status == Success && data && actualFormat == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            values.assign(items, items + count);
        }
        if (data)
            XFree(data);
        if (trap.failed())
            return {};
        return values;
    }

    bool hasWMState(Window window) const
    {
        x11::ErrorTrap trap(display());
        Atom actualType = None;
        int actualFormat = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // A length of zero fetches no data: the reply's type alone tells whether the property
        // exists, being None when it does not.
        const int status = XGetWindowProperty(display(),
                                              window,
                                              wmState,
                                              0,
                                              0,
                                              False,
                                              AnyPropertyType,
                                              &actualType,
                                              &actualFormat,
                                              &count,
                                              &after,
                                              &data);
        if (data)
            XFree(data);
        return !trap.failed() && status == Success && actualType != None;
    }

    // Parent and children; nothing when the window is gone.
    bool queryTree(Window window, Window& parentOut, std::vector<Window>* childrenOut) const
    {
        // Windows belong to other programs and can be destroyed between two requests. Untrapped,
        // the resulting BadWindow would reach Xlib's default handler, which ends the process.
        x11::ErrorTrap trap(display());
        Window rootOut = None;
        Window* children = nullptr;
        unsigned int count = 0;
        const Status ok = XQueryTree(display(), window, &rootOut, &parentOut, &children, &count);
        // A window without children leaves childrenOut untouched, so callers pass an empty vector.
        if (ok && childrenOut && children)
            childrenOut->assign(children, children + count);
        if (children)
            XFree(children);
        return ok && !trap.failed();
    }

    // Chooses between asking the window manager and acting on the window directly. A window
    // manager following EWMH names its check window in this property of the root.
    bool windowManagerRuns() const
    {
        const auto check = cardinals(root, netSupportingWmCheck, XA_WINDOW);
        return !check.empty() && check.front() != None;
    }

    // left, right, top, bottom; zeros when the window manager gives none.
    std::vector<long> frameExtents(Window window) const
    {
        const auto values = cardinals(window, netFrameExtents, XA_CARDINAL);
        // Requiring exactly four values lets callers index 0 to 3 without a check of their own.
        if (values.size() != 4)
            return {0, 0, 0, 0};
        return {static_cast<long>(values[0]),
                static_cast<long>(values[1]),
                static_cast<long>(values[2]),
                static_cast<long>(values[3])};
    }

    // The server's time now: the time stamp of a zero-length change of a property of a small
    // window of this connection's own (ICCCM's way to get one); 0 (CurrentTime) when none came.
    Time serverTime()
    {
        Display* d = display();
        // Created on first use and kept for later calls; it goes when the connection closes. The
        // event mask must be set before the property changes, or no event would be reported.
        if (timeProbe == None) {
            XSetWindowAttributes attributes{};
            attributes.event_mask = PropertyChangeMask;
            attributes.override_redirect = True;
            timeProbe = XCreateWindow(
                d, root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask | CWOverrideRedirect, &attributes);
            timeProbeProperty = XInternAtom(d, "_ZEMBLARO_TIME_PROBE", False);
        }
        // Appending nothing keeps the property from growing, yet the server still reports the
        // change with its time.
        XChangeProperty(d, timeProbe, timeProbeProperty, XA_STRING, 8, PropModeAppend, nullptr, 0);
        // The event comes before the sync's reply, so it is queued once this returns.
        XSync(d, False);
        Time time = CurrentTime;
        XEvent event;
        // Takes the probe's events alone and empties them from the queue, so the last one read
        // gives the newest time and none is left for the next call.
        while (XCheckTypedWindowEvent(d, timeProbe, PropertyNotify, &event))
            time = event.xproperty.time;
        return time;
    }

    // The event goes to the root, where the window manager listens with these masks, while its
    // window field names the target. No answer comes back, so a caller's success means that no X
    // error was seen, not that the window manager complied. The flush is needed because nothing
    // here waits for a reply that would push the request out.
    void sendToRoot(Window window, Atom type, const long (&data)[5]) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        for (int i = 0; i < 5; ++i)
            event.xclient.data.l[i] = data[i];
        XSendEvent(display(), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(display());
    }

    x11::Connection connection;
    Window root = None;
    Atom wmState = None;
    Atom netWmPid = None;
    Atom netActiveWindow = None;
    Atom netClientListStacking = None;
    Atom netFrameExtents = None;
    Atom netMoveResizeWindow = None;
    Atom netSupportingWmCheck = None;
    Atom netCurrentDesktop = None;
    Atom netWmDesktop = None;
    Atom netWmState = None;
    Atom netWmStateDemandsAttention = None;
    Window timeProbe = None;
    Atom timeProbeProperty = None;
};

X11WindowSystem::X11WindowSystem(std::optional<std::string> displayName)
    : m_impl(std::make_unique<Impl>(displayName ? displayName->c_str() : nullptr))
{}

// Defined here because unique_ptr needs the complete Impl to delete it.
X11WindowSystem::~X11WindowSystem() = default;

bool X11WindowSystem::available() const
{
    return m_impl->connection.valid();
}

std::optional<WindowElement> X11WindowSystem::elementAt(float x, float y)
{
    if (!available())
        return std::nullopt;
    // Rounding down first keeps points left of or above the origin on their own side: -0.5 becomes
    // -1, where plain truncation would give 0.
    const auto px = truncatedInt(std::floor(static_cast<double>(x)));
    const auto py = truncatedInt(std::floor(static_cast<double>(y)));
    if (!px || !py)
        return std::nullopt;
    auto lock = m_impl->connection.lock();
    x11::ErrorTrap trap(m_impl->display());
    Window current = m_impl->root;
    for (int depth = 0; depth < maxTreeDepth; ++depth) {
        int childX = 0;
        int childY = 0;
        Window child = None;
        // Each pass asks which child of the current window holds the point, for example from root
        // to frame to client to an inner window. The point is always given in root coordinates, so
        // nothing has to be converted between levels. It stops at the deepest window, where child
        // is None.
        if (!XTranslateCoordinates(m_impl->display(), m_impl->root, current, *px, *py, &childX, &childY, &child)
            || child == None)
            break;
        current = child;
    }
    // Still being at the root means the point lies over no window.
    if (trap.failed() || current == m_impl->root)
        return std::nullopt;
    return current;
}

// Climbs to the child of the root, then searches down from there for the window carrying WM_STATE.
// With root, frame, client and button nested in that order, a button leads up to the frame and
// back down to the client. The downward search is needed because a frame or its title bar has the
// client beside or below it, not above.
std::optional<WindowElement> X11WindowSystem::windowOf(WindowElement element)
{
    if (!available() || element == 0 || element == m_impl->root)
        return std::nullopt;
    auto lock = m_impl->connection.lock();
    // The top-level ancestor is the window manager's frame (or the window itself); the managed
    // client inside it is the element's window, also for the frame's own decorations.
    Window top = static_cast<Window>(element);
    for (int depth = 0; depth < maxTreeDepth; ++depth) {
        Window parentWindow = None;
        if (!m_impl->queryTree(top, parentWindow, nullptr))
            return std::nullopt;
        if (parentWindow == m_impl->root || parentWindow == None)
            break;
        top = parentWindow;
    }
    // Breadth first, so a window nearer the top wins over one nested deeper.
    std::deque<Window> queue{top};
    std::size_t searched = 0;
    while (!queue.empty() && searched++ < maxSearchedWindows) {
        const Window window = queue.front();
        queue.pop_front();
        if (m_impl->hasWMState(window))
            return window;
        Window parentWindow = None;
        std::vector<Window> children;
        // A window that vanished during the search adds no children, and the rest of the queue is
        // still searched.
        if (m_impl->queryTree(window, parentWindow, &children))
            queue.insert(queue.end(), children.begin(), children.end());
    }
    return std::nullopt;
}

std::optional<std::string> X11WindowSystem::role(WindowElement element)
{
    if (!available() || element == 0)
        return std::nullopt;
    auto lock = m_impl->connection.lock();
    if (m_impl->hasWMState(static_cast<Window>(element)))
        return std::string(windowRole);
    // A window that is gone also ends here, since hasWMState is false for it too.
    return std::string("AXUnknown");
}

std::optional<WindowElement> X11WindowSystem::parent(WindowElement element)
{
    if (!available() || element == 0)
        return std::nullopt;
    auto lock = m_impl->connection.lock();
    Window parentWindow = None;
    // The root's parent is None and gives nothing; a top-level window's parent is the root itself,
    // which is returned.
    if (!m_impl->queryTree(static_cast<Window>(element), parentWindow, nullptr) || parentWindow == None)
        return std::nullopt;
    return parentWindow;
}

std::optional<pid_t> X11WindowSystem::processId(WindowElement element)
{
    if (!available() || element == 0)
        return std::nullopt;
    auto lock = m_impl->connection.lock();
    const auto values = m_impl->cardinals(static_cast<Window>(element), m_impl->netWmPid, XA_CARDINAL);
    // A pid of 0 counts as missing, so callers can compare pids without meeting that value.
    if (values.empty() || values.front() == 0)
        return std::nullopt;
    return static_cast<pid_t>(values.front());
}

bool X11WindowSystem::activateApplication(WindowElement window)
{
    if (!available() || window == 0)
        return false;
    auto lock = m_impl->connection.lock();
    x11::ErrorTrap trap(m_impl->display());
    // On X11 an application is active when one of its windows is; the window manager does it.
    if (m_impl->windowManagerRuns()) {
        m_impl->sendToRoot(
            static_cast<Window>(window), m_impl->netActiveWindow, {sourcePagerActivate, CurrentTime, None, 0, 0});
    } else {
        // The server refuses focus to a window that is not viewable with an error, which the trap
        // turns into false.
        XSetInputFocus(m_impl->display(), static_cast<Window>(window), RevertToParent, CurrentTime);
    }
    return !trap.failed();
}

// Reads the launch time that a startup id carries after its last _TIME. For example,
// a_TIME12_TIME4567x gives 4567: the earlier marker is skipped and reading stops at the x. No
// marker, no digits, or a number beyond 32 bits, the width of X time stamps, gives nothing. Zero
// is refused as well, because it would mean CurrentTime.
std::optional<unsigned long> X11WindowSystem::startupIdTime(std::string_view startupId)
{
    constexpr std::string_view marker = "_TIME";
    const auto at = startupId.rfind(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view digits = startupId.substr(at + marker.size());
    digits = digits.substr(0, digits.find_first_not_of("0123456789"));
    unsigned long time = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || time == 0
        || time > 0xFFFFFFFFul)
        return std::nullopt;
    return time;
}

bool X11WindowSystem::presentWindow(WindowElement window, const std::string& startupId)
{
    if (!available() || window == 0)
        return false;
    auto lock = m_impl->connection.lock();
    x11::ErrorTrap trap(m_impl->display());
    if (!m_impl->windowManagerRuns()) {
        XRaiseWindow(m_impl->display(), static_cast<Window>(window));
        XSetInputFocus(m_impl->display(), static_cast<Window>(window), RevertToParent, CurrentTime);
        return !trap.failed();
    }
    // Window managers weigh this time against the user's latest activity when deciding whether to
    // hand over the focus. The launch's own time is therefore preferred, and the server's present
    // time stands in when the id has none.
    const auto launched = startupIdTime(startupId);
    const Time time = launched ? static_cast<Time>(*launched) : m_impl->serverTime();
    m_impl->sendToRoot(static_cast<Window>(window),
                       m_impl->netActiveWindow,
                       {sourceApplicationActivate, static_cast<long>(time), None, 0, 0});
    return !trap.failed();
}

bool X11WindowSystem::moveToCurrentDesktop(WindowElement window)
{
    if (!available() || window == 0)
        return false;
    auto lock = m_impl->connection.lock();
    if (!m_impl->windowManagerRuns())
        return false;
    const auto current = m_impl->cardinals(m_impl->root, m_impl->netCurrentDesktop, XA_CARDINAL);
    const auto on = m_impl->cardinals(static_cast<Window>(window), m_impl->netWmDesktop, XA_CARDINAL);
    if (current.empty() || on.empty())
        return false;
    // Xlib hands 32-bit items out in longs: only their low 32 bits count.
    const unsigned long desktop = on.front() & allDesktops;
    const unsigned long userDesktop = current.front() & allDesktops;
    if (desktop == allDesktops || desktop == userDesktop)
        return false;
    x11::ErrorTrap trap(m_impl->display());
    m_impl->sendToRoot(static_cast<Window>(window),
                       m_impl->netWmDesktop,
                       {static_cast<long>(userDesktop), sourcePagerRequest, 0, 0, 0});
    return !trap.failed();
}

bool X11WindowSystem::demandAttention(WindowElement window)
{
    if (!available() || window == 0)
        return false;
    auto lock = m_impl->connection.lock();
    if (!m_impl->windowManagerRuns())
        return false;
    x11::ErrorTrap trap(m_impl->display());
    m_impl->sendToRoot(
        static_cast<Window>(window),
        m_impl->netWmState,
        {stateAdd, static_cast<long>(m_impl->netWmStateDemandsAttention), None, sourceApplicationRequest, 0});
    return !trap.failed();
}

bool X11WindowSystem::raise(WindowElement window)
{
    if (!available() || window == 0)
        return false;
    auto lock = m_impl->connection.lock();
    x11::ErrorTrap trap(m_impl->display());
    // Under a window manager this becomes a restack request for the window's frame.
    XRaiseWindow(m_impl->display(), static_cast<Window>(window));
    return !trap.failed();
}

std::optional<FrontApplication> X11WindowSystem::frontmostApplication()
{
    if (!available())
        return std::nullopt;
    auto lock = m_impl->connection.lock();
    const auto active = m_impl->cardinals(m_impl->root, m_impl->netActiveWindow, XA_WINDOW);
    if (active.empty() || active.front() == None)
        return std::nullopt;
    FrontApplication application;
    application.focusedWindow = active.front();
    // processId takes the connection's lock again while it is held here, so the lock must allow
    // that on one thread. The pid may be absent even though the focused window is known;
    // mainWindow then returns nothing.
    application.pid = processId(active.front());
    return application;
}

std::optional<WindowElement> X11WindowSystem::mainWindow(const FrontApplication& application)
{
    if (!available() || !application.pid)
        return std::nullopt;
    auto lock = m_impl->connection.lock();
    const auto stacking = m_impl->cardinals(m_impl->root, m_impl->netClientListStacking, XA_WINDOW);
    // Bottom to top: the topmost window of the process is its main one.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        // With windows of pids 10, 20 and 10 from bottom to top, pid 10 gives the third. A window
        // without a pid cannot match, as application.pid was checked to be set.
        if (processId(*it) == application.pid)
            return *it;
    }
    return std::nullopt;
}

std::optional<std::pair<double, double>> X11WindowSystem::position(WindowElement window)
{
    if (!available() || window == 0)
        return std::nullopt;
    auto lock = m_impl->connection.lock();
    x11::ErrorTrap trap(m_impl->display());
    int x = 0;
    int y = 0;
    Window child = None;
    // Translating the client's own origin gives its place on the root however deeply the frame
    // nests it; the geometry's x and y would be relative to the parent.
    if (!XTranslateCoordinates(m_impl->display(), static_cast<Window>(window), m_impl->root, 0, 0, &x, &y, &child))
        return std::nullopt;
    if (trap.failed())
        return std::nullopt;
    const auto extents = m_impl->frameExtents(static_cast<Window>(window));
    // A client at (104, 130) with 4 on the left and 30 on top gives a frame at (100, 100).
    return std::pair<double, double>(x - extents[0], y - extents[2]);
}

std::optional<std::pair<double, double>> X11WindowSystem::size(WindowElement window)
{
    if (!available() || window == 0)
        return std::nullopt;
    auto lock = m_impl->connection.lock();
    x11::ErrorTrap trap(m_impl->display());
    Window rootOut = None;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    if (!XGetGeometry(
            m_impl->display(), static_cast<Window>(window), &rootOut, &x, &y, &width, &height, &border, &depth))
        return std::nullopt;
    if (trap.failed())
        return std::nullopt;
    const auto extents = m_impl->frameExtents(static_cast<Window>(window));
    // With extents of 4, 4, 30 and 4, a client of 800 by 600 is reported as 808 by 634; setSize
    // takes the same 8 and 34 off again.
    return std::pair<double, double>(static_cast<double>(width) + static_cast<double>(extents[0] + extents[1]),
                                     static_cast<double>(height) + static_cast<double>(extents[2] + extents[3]));
}

bool X11WindowSystem::setSize(WindowElement window, int width, int height)
{
    if (!available() || window == 0)
        return false;
    auto lock = m_impl->connection.lock();
    const auto extents = m_impl->frameExtents(static_cast<Window>(window));
    // The frame's size less the decorations is the client's size, which must be at least 1.
    const long clientWidth = static_cast<long>(width) - extents[0] - extents[1];
    const long clientHeight = static_cast<long>(height) - extents[2] - extents[3];
    // Refused before anything is sent. The check also guards the casts to unsigned below, where a
    // negative size would become a huge one.
    if (clientWidth < 1 || clientHeight < 1)
        return false;
    x11::ErrorTrap trap(m_impl->display());
    if (m_impl->windowManagerRuns()) {
        // x and y are zero and their flags clear, so the window manager leaves the position as it
        // is.
        m_impl->sendToRoot(
            static_cast<Window>(window),
            m_impl->netMoveResizeWindow,
            {northWestGravity | moveResizeWidth | moveResizeHeight | sourcePager, 0, 0, clientWidth, clientHeight});
    } else {
        XResizeWindow(m_impl->display(),
                      static_cast<Window>(window),
                      static_cast<unsigned>(clientWidth),
                      static_cast<unsigned>(clientHeight));
    }
    return !trap.failed();
}

bool X11WindowSystem::setPosition(WindowElement window, int x, int y)
{
    if (!available() || window == 0)
        return false;
    auto lock = m_impl->connection.lock();
    x11::ErrorTrap trap(m_impl->display());
    if (m_impl->windowManagerRuns()) {
        // With north-west gravity the given point is where the frame's top-left corner goes.
        m_impl->sendToRoot(static_cast<Window>(window),
                           m_impl->netMoveResizeWindow,
                           {northWestGravity | moveResizeX | moveResizeY | sourcePager, x, y, 0, 0});
    } else {
        // With no window manager there is no frame to allow for, and the point is used directly as
        // the window's corner in its parent.
        XMoveWindow(m_impl->display(), static_cast<Window>(window), x, y);
    }
    return !trap.failed();
}

}  // namespace zemblaro
