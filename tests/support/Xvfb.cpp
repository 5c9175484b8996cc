#include "support/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zemblaro::testing {

namespace {

// Starts `args` with `display` as its DISPLAY when given, and the "NAME=value" entries of `extra`
// over the environment. Everything the child needs is made before the fork: the test's other
// threads may hold a lock the child would wait on for ever.
pid_t spawn(const std::vector<std::string>& args,
            int keepFd = -1,
            const std::string& display = {},
            std::vector<std::string> extra = {})
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!display.empty())
        extra.push_back("DISPLAY=" + display);
    auto replaced = [&extra](const char* entry) {
        return std::any_of(extra.begin(), extra.end(), [entry](const std::string& e) {
            const auto name = e.substr(0, e.find('=') + 1);
            return std::strncmp(entry, name.c_str(), name.size()) == 0;
        });
    };
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        if (!replaced(*e))
            entries.emplace_back(*e);
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    // Every descriptor of the test but the one the child is given, however high its number.
    if (keepFd > STDERR_FILENO) {
        fcntl(keepFd, F_SETFD, 0);
        close_range(STDERR_FILENO + 1, static_cast<unsigned>(keepFd) - 1, 0);
        close_range(static_cast<unsigned>(keepFd) + 1, ~0U, 0);
    } else {
        close_range(STDERR_FILENO + 1, ~0U, 0);
    }
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
}

void stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Replaces the root window's monitors by `monitors`; the output goes to the first one.
bool declareMonitors(const std::string& display, const std::vector<XvfbMonitor>& monitors)
{
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    Window root = DefaultRootWindow(d);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root);
    RROutput output = resources && resources->noutput > 0 ? resources->outputs[0] : None;
    if (resources)
        XRRFreeScreenResources(resources);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const bool first = i == 0;
        XRRMonitorInfo* info = XRRAllocateMonitor(d, first && output != None ? 1 : 0);
        std::string name = "MONITOR-" + std::to_string(i + 1);
        info->name = XInternAtom(d, name.c_str(), False);
        info->primary = first;
        info->automatic = False;
        info->x = monitors[i].x;
        info->y = monitors[i].y;
        info->width = monitors[i].width;
        info->height = monitors[i].height;
        // About 96 dots per inch.
        info->mwidth = monitors[i].width * 254 / 960;
        info->mheight = monitors[i].height * 254 / 960;
        if (first && output != None)
            info->outputs[0] = output;
        XRRSetMonitor(d, root, info);
        XRRFreeMonitors(info);
    }
    int count = 0;
    XRRMonitorInfo* declared = XRRGetMonitors(d, root, True, &count);
    if (declared)
        XRRFreeMonitors(declared);
    XCloseDisplay(d);
    return count == static_cast<int>(monitors.size());
}

// Maps a small probe window until the window manager has taken it in (set its WM_STATE), then
// destroys it; answers whether it was taken in.
bool waitUntilManaging(Display* d)
{
    Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    // It never takes the focus, so the desktop's active window stays what the test expects.
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(d, probe, &hints);
    const unsigned long never = 0;
    XChangeProperty(d,
                    probe,
                    XInternAtom(d, "_NET_WM_USER_TIME", False),
                    XA_CARDINAL,
                    32,
                    PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&never),
                    1);
    Atom state = XInternAtom(d, "WM_STATE", False);
    auto managed = [&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found
            = XGetWindowProperty(d, probe, state, 0, 2, False, AnyPropertyType, &type, &format, &count, &after, &data)
                == Success
            && type != None;
        if (data)
            XFree(data);
        return found;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool taken = false;
    while (!taken && std::chrono::steady_clock::now() < deadline) {
        XMapWindow(d, probe);
        XSync(d, False);
        taken = waitUntil(managed, std::chrono::milliseconds(500));
        if (!taken) {
            XUnmapWindow(d, probe);
            XSync(d, False);
        }
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
    // Gone only once the manager has let go of it: no longer listed, no longer active.
    auto listed = [&](const char* name) {
        Atom property = XInternAtom(d, name, False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(
                d, DefaultRootWindow(d), property, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data)
                == Success
            && data && format == 32) {
            const auto* windows = reinterpret_cast<const unsigned long*>(data);
            found = std::find(windows, windows + count, probe) != windows + count;
        }
        if (data)
            XFree(data);
        return found;
    };
    waitUntil([&] { return !listed("_NET_CLIENT_LIST") && !listed("_NET_ACTIVE_WINDOW"); });
    return taken;
}

}  // namespace

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

UnansweredDisplay::UnansweredDisplay(bool listening)
{
    m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return;
    // Clients try the abstract name of a display's socket first, then its file in /tmp/.X11-unix,
    // which no server makes for numbers this high.
    for (int number = 4000 + getpid() % 1000; number < 6000; ++number) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) == 0
            && (!listening || ::listen(m_socket, 4) == 0)) {
            m_display = ":" + std::to_string(number);
            return;
        }
    }
}

UnansweredDisplay::~UnansweredDisplay()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

XvfbServer::XvfbServer(int width, int height, bool withWindowManager, const std::vector<std::string>& serverArguments)
{
    start(width, height, {}, withWindowManager ? WindowManager::openbox : WindowManager::none, serverArguments);
}

XvfbServer::XvfbServer(int width, int height, WindowManager windowManager)
{
    start(width, height, {}, windowManager);
}

XvfbServer::XvfbServer(const std::vector<XvfbMonitor>& monitors, bool withWindowManager)
{
    int width = 0;
    int height = 0;
    for (const auto& m : monitors) {
        width = std::max(width, m.x + m.width);
        height = std::max(height, m.y + m.height);
    }
    start(width, height, monitors, withWindowManager ? WindowManager::openbox : WindowManager::none);
}

void XvfbServer::start(int width,
                       int height,
                       const std::vector<XvfbMonitor>& monitors,
                       WindowManager windowManager,
                       const std::vector<std::string>& serverArguments)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    // -displayfd lets the server pick a free display and tells us once it accepts clients.
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> serverArgs{
        "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"};
    // Declared monitors would go with the reset that follows the last client's leaving.
    if (!monitors.empty())
        serverArgs.emplace_back("-noreset");
    serverArgs.insert(serverArgs.end(), serverArguments.begin(), serverArguments.end());
    m_server = spawn(serverArgs, fds[1]);
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, static_cast<std::size_t>(n));
        if (number.find('\n') != std::string::npos)
            break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
        number.pop_back();
    if (number.empty()) {
        stop(m_server);
        return;
    }
    m_display = ":" + number;
    if (!monitors.empty() && !declareMonitors(m_display, monitors)) {
        stop(m_server);
        m_display.clear();
        return;
    }
    if (windowManager != WindowManager::none) {
        if (windowManager == WindowManager::openbox)
            m_windowManager = spawn({"openbox", "--sm-disable"}, -1, m_display);
        else
            m_windowManager = spawn({"mutter", "--x11", "--replace", "--sm-disable"},
                                    -1,
                                    m_display,
                                    {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
        // The window manager is ready once it owns the manager selection of screen 0 and manages
        // a window mapped after that: a window mapped while it was still starting can be left
        // unmapped for good, which a test then waits for in vain.
        bool ready = false;
        Display* d = XOpenDisplay(m_display.c_str());
        if (d) {
            Atom selection = XInternAtom(d, "WM_S0", False);
            ready = waitUntil([&] { return XGetSelectionOwner(d, selection) != None; }, std::chrono::seconds(20))
                && waitUntilManaging(d);
            XCloseDisplay(d);
        }
        // Openbox has always come up; a window manager that did not is a machine without it.
        if (!ready && windowManager == WindowManager::mutter) {
            stop(m_windowManager);
            stop(m_server);
            m_display.clear();
        }
    }
}

XvfbServer::~XvfbServer()
{
    stop(m_windowManager);
    stop(m_server);
}

void XvfbServer::kill()
{
    if (m_server > 0) {
        ::kill(m_server, SIGKILL);
        waitpid(m_server, nullptr, 0);
        m_server = -1;
    }
    stop(m_windowManager);
}

}  // namespace zemblaro::testing
