#include "platform/WindowAX.h"

#include "platform/fake/FakeWindowSystem.h"
#include "platform/x11/X11WindowSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "support/DesktopPager.h"
#include "support/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zemblaro;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zemblaro::testing::DesktopPager;
using zemblaro::testing::waitUntil;
using zemblaro::testing::XvfbServer;

namespace {

// Freely chosen ids: the tests hand ownPid to WindowAX as the program's own, and so decide which
// windows count as foreign.
constexpr pid_t ownPid = 100;
constexpr pid_t otherPid = 200;

// Makes a window whose reported position and size equal the area in which it is hit, so any point
// inside the frame leads to it. Tests change single fields afterwards for their special cases.
FakeWindowSystem::Element windowElement(WindowFrame hit, pid_t pid)
{
    FakeWindowSystem::Element e;
    e.hit = hit;
    e.role = WindowSystem::windowRole;
    e.pid = pid;
    e.position = std::pair<double, double>(hit.x, hit.y);
    e.size = std::pair<double, double>(hit.width, hit.height);
    return e;
}

}  // namespace

TEST(WindowAX, WindowElementPrefersTheNamedWindowThenWalksUpToAWindowRole)
{
    FakeWindowSystem system;
    system.add(1, windowElement({0, 0, 100, 100}, otherPid));
    FakeWindowSystem::Element group;
    group.role = "AXGroup";
    group.parent = 1;
    system.add(2, group);
    FakeWindowSystem::Element button;
    button.role = "AXButton";
    button.parent = 2;
    system.add(3, button);
    // Parent 9 does not exist, so walking up from here would find nothing; the expected answer 1
    // can only come from the window named directly.
    FakeWindowSystem::Element named;
    named.window = 1;
    named.parent = 9;
    system.add(4, named);
    // Neither a window itself nor the child of one, so the walk ends at once without a result.
    FakeWindowSystem::Element orphan;
    orphan.role = "AXButton";
    system.add(5, orphan);
    // A parent chain that loops back on itself ends without a window.
    FakeWindowSystem::Element loopA;
    loopA.parent = 7;
    system.add(6, loopA);
    FakeWindowSystem::Element loopB;
    loopB.parent = 6;
    system.add(7, loopB);

    WindowAX ax(system, ownPid);
    // Element 3 climbs through group 2 to window 1, while 1 has the window role itself and needs
    // no step.
    EXPECT_EQ(ax.windowElement(3), 1u);
    EXPECT_EQ(ax.windowElement(1), 1u);
    EXPECT_EQ(ax.windowElement(4), 1u);
    EXPECT_EQ(ax.windowElement(5), std::nullopt);
    EXPECT_EQ(ax.windowElement(6), std::nullopt);
}

TEST(WindowAX, RaisesOnlyWindowsOfOtherApplications)
{
    FakeWindowSystem system;
    system.add(1, windowElement({0, 0, 100, 100}, otherPid));
    system.add(2, windowElement({200, 0, 100, 100}, ownPid));
    auto noPid = windowElement({400, 0, 100, 100}, 0);
    // Leaves the owner unknown, which is not the same as an owner with the id 0.
    noPid.pid.reset();
    system.add(3, noPid);
    WindowAX ax(system, ownPid);

    EXPECT_TRUE(ax.raiseWindow({50, 50}));
    EXPECT_FALSE(ax.raiseWindow({250, 50}));  // the program's own window
    EXPECT_FALSE(ax.raiseWindow({450, 50}));  // no process to tell
    EXPECT_FALSE(ax.raiseWindow({50, 500}));  // the desktop
    // Only the first call left requests, so the three refused ones changed nothing.
    EXPECT_THAT(system.requests(), ElementsAre("activate 1", "raise 1"));
}

TEST(WindowAX, AnotherApplicationsWindowFrameIsNeverOneOfTheProgramsOwn)
{
    FakeWindowSystem system;
    system.add(1, windowElement({0, 0, 100, 100}, otherPid));
    system.add(2, windowElement({200, 0, 100, 100}, ownPid));
    auto noPid = windowElement({400, 0, 100, 100}, 0);
    noPid.pid.reset();
    system.add(3, noPid);
    WindowAX ax(system, ownPid);

    EXPECT_EQ(ax.otherApplicationWindowFrame({50, 50}), (WindowFrame{0, 0, 100, 100}));
    EXPECT_EQ(ax.otherApplicationWindowFrame({250, 50}), std::nullopt);
    EXPECT_EQ(ax.windowFrame({250, 50}), (WindowFrame{200, 0, 100, 100}));
    // An unknown owner does not hide the frame here, although raiseWindow refuses the same kind of
    // window. Reading goes ahead unless the window is known to be the program's own; raising needs
    // a known foreign owner.
    EXPECT_EQ(ax.otherApplicationWindowFrame({450, 50}), (WindowFrame{400, 0, 100, 100})) << "no owner to tell";
    EXPECT_EQ(ax.otherApplicationWindowFrame({50, 500}), std::nullopt);
}

TEST(WindowAX, FrontWindowFrameUsesTheFocusedThenTheMainWindow)
{
    FakeWindowSystem system;
    system.add(1, windowElement({0, 0, 100, 100}, otherPid));
    system.add(2, windowElement({200, 0, 100, 100}, otherPid));
    WindowAX ax(system, ownPid);

    EXPECT_FALSE(ax.setFrontWindowFrame({0, 0, 1280, 800}));  // no frontmost application

    // A focused window of 0 means there is none, so the search goes on to the main window, which
    // is not set yet either.
    system.setFrontmost(FrontApplication{otherPid, 0});
    EXPECT_FALSE(ax.setFrontWindowFrame({0, 0, 1280, 800}));  // neither focused nor main window
    system.setMainWindow(2);
    EXPECT_TRUE(ax.setFrontWindowFrame({0, 0, 1280, 800}));
    // Window 2 is still the main window, but the focused window 1 now comes first.
    system.setFrontmost(FrontApplication{otherPid, 1});
    // Requests carry whole pixels, rounded to the nearest: 10.4 becomes 10 and 20.6 becomes 21.
    EXPECT_TRUE(ax.setFrontWindowFrame({10.4, 20.6, 30, 40}));
    EXPECT_THAT(system.requests(),
                ElementsAre("size 2 1280x800", "position 2 0,0", "size 1 30x40", "position 1 10,21"));
    EXPECT_EQ(ax.frame(1), (WindowFrame{10, 21, 30, 40}));
}

TEST(WindowAX, SetFrameFailsOnlyForValuesWithoutAPixelForm)
{
    FakeWindowSystem system;
    auto stubborn = windowElement({0, 0, 100, 100}, otherPid);
    // Lets the test show that a true answer from setFrame means the requests went out, not that
    // the element followed them.
    stubborn.applySets = false;
    system.add(1, stubborn);
    WindowAX ax(system, ownPid);

    // The results of the two sets do not count.
    EXPECT_TRUE(ax.setFrame(1, {5, 5}, 50, 50));
    // NaN has no whole-number form, and 1e12 is far beyond a 32-bit int. Both are refused before
    // anything is sent: the list below holds only the two requests of the first call, so a bad
    // position does not leave a window half changed by its size.
    EXPECT_FALSE(ax.setFrame(1, {std::numeric_limits<double>::quiet_NaN(), 0}, 50, 50));
    EXPECT_FALSE(ax.setFrame(1, {0, 0}, 1e12, 50));
    EXPECT_THAT(system.requests(), ElementsAre("size 1 50x50", "position 1 5,5"));
}

TEST(WindowAX, WindowFrameAtAPointFallsBackToTheElementItself)
{
    FakeWindowSystem system;
    system.add(1, windowElement({0, 0, 300, 300}, otherPid));
    // Has no window role and no parent, so no window is found from it and its own position and
    // size give the frame. Setting a frame has no such fallback and is refused for it.
    FakeWindowSystem::Element loose;
    loose.hit = {500, 500, 50, 50};
    loose.position = std::pair<double, double>(500, 500);
    loose.size = std::pair<double, double>(50, 50);
    system.add(2, loose);
    // Has a position but no size, and a frame needs both.
    FakeWindowSystem::Element unreadable;
    unreadable.hit = {700, 700, 50, 50};
    unreadable.position = std::pair<double, double>(700, 700);
    system.add(3, unreadable);
    WindowAX ax(system, ownPid);

    EXPECT_EQ(ax.windowFrame({10, 10}), (WindowFrame{0, 0, 300, 300}));
    EXPECT_EQ(ax.windowFrame({510, 510}), (WindowFrame{500, 500, 50, 50}));
    EXPECT_EQ(ax.windowFrame({710, 710}), std::nullopt);  // no size
    EXPECT_EQ(ax.windowFrame({1000, 1000}), std::nullopt);
    // Setting needs a window.
    EXPECT_FALSE(ax.setWindowFrame({510, 510}, {0, 0, 10, 10}));
    EXPECT_TRUE(ax.setWindowFrame({10, 10}, {1, 2, 3, 4}));
    EXPECT_EQ(ax.frame(1), (WindowFrame{1, 2, 3, 4}));
}

namespace {

// A managed top-level window of a test "application": a normal window that the window manager
// frames and focuses, owned by the process id the test chooses.
class ManagedWindow
{
public:
    // Opens a connection of its own, maps the window and waits for the window manager to take it
    // on. Nothing is thrown on failure: if the display does not open, id() stays 0, and a window
    // that was never managed shows up when waitManagedAndActive runs out of time.
    ManagedWindow(const std::string& display, int x, int y, int width, int height, pid_t pid)
        : m_display(XOpenDisplay(display.c_str()))
    {
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display,
                                       DefaultRootWindow(m_display),
                                       x,
                                       y,
                                       static_cast<unsigned>(width),
                                       static_cast<unsigned>(height),
                                       0,
                                       0,
                                       0xffffff);
        // For format 32 Xlib reads the data as an array of long, which has 8 bytes on 64-bit
        // Linux. The id is widened first, because the address of a 4-byte pid_t would make Xlib
        // read past it.
        const unsigned long value = static_cast<unsigned long>(pid);
        XChangeProperty(m_display,
                        m_window,
                        XInternAtom(m_display, "_NET_WM_PID", False),
                        XA_CARDINAL,
                        32,
                        PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value),
                        1);
        XSizeHints hints{};
        // These flags mark the position and size as the user's choice, which window managers
        // commonly respect instead of placing the window themselves.
        hints.flags = USPosition | USSize;
        hints.x = x;
        hints.y = y;
        hints.width = width;
        hints.height = height;
        XSetWMNormalHints(m_display, m_window, &hints);
        XMapWindow(m_display, m_window);
        XFlush(m_display);
        // A window mapped while the window manager is still starting can be missed by it; a
        // second map request reaches it.
        const Atom wmState = XInternAtom(m_display, "WM_STATE", False);
        // The window manager puts WM_STATE on a window it manages, so finding it ends the loop.
        // Five attempts of up to 500 ms limit the wait to about 2.5 s. The unmap is needed because
        // mapping a window that is already mapped does nothing.
        for (int attempt = 0; attempt < 5 && !hasProperty(wmState); ++attempt) {
            if (waitUntil([&] { return hasProperty(wmState); }, std::chrono::milliseconds(500)))
                break;
            XUnmapWindow(m_display, m_window);
            XMapWindow(m_display, m_window);
            XFlush(m_display);
        }
    }

    ~ManagedWindow()
    {
        if (m_display) {
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }

    // Each object destroys its window and closes its connection, so a copy would do both a second
    // time.
    ManagedWindow(const ManagedWindow&) = delete;
    ManagedWindow& operator=(const ManagedWindow&) = delete;

    Window id() const { return m_window; }

private:
    // Asks the server anew on each call, as polling requires. With no properties the list is null
    // and the count 0, so the loop does not run and XFree is left out.
    bool hasProperty(Atom property) const
    {
        int count = 0;
        Atom* atoms = XListProperties(m_display, m_window, &count);
        bool found = false;
        for (int i = 0; i < count; ++i)
            found = found || atoms[i] == property;
        if (atoms)
            XFree(atoms);
        return found;
    }

    Display* m_display = nullptr;
    Window m_window = 0;
};

// Waits until the window manager has taken the window on and made it active.
bool waitManagedAndActive(X11WindowSystem& system, Window window)
{
    return waitUntil([&] {
        // Read again in every poll, because a window can be managed before it gets the focus.
        // There may be no front application at all, so front is tested before its focused window
        // is read.
        const auto front = system.frontmostApplication();
        return system.role(window) == std::string(WindowSystem::windowRole) && front && front->focusedWindow == window;
    });
}

}  // namespace

TEST(X11WindowAX, ReadsAndAppliesTheFrontWindowFrameUnderOpenbox)
{
    XvfbServer server(1280, 1024, true);
    ASSERT_TRUE(server.valid());
    X11WindowSystem system(server.display());
    ASSERT_TRUE(system.available());
    // No own id is passed, so this running process counts as the program. Windows given getpid() +
    // 1 or + 2 therefore belong to other applications, and one given getpid() is the program's
    // own.
    WindowAX ax(system);

    // Nothing is frontmost on an empty desktop, and the desktop is no window.
    EXPECT_FALSE(ax.setFrontWindowFrame({0, 0, 200, 200}));
    EXPECT_EQ(ax.windowFrame({640, 500}), std::nullopt);
    EXPECT_FALSE(ax.raiseWindow({640, 500}));

    ManagedWindow window(server.display(), 300, 300, 320, 240, getpid() + 1);
    ASSERT_TRUE(waitManagedAndActive(system, window.id()));

    // The wanted frame spans 100 to 740 across and 120 to 600 down, so the point (400, 300) used
    // below lies inside it.
    const WindowFrame wanted{100, 120, 640, 480};
    EXPECT_TRUE(ax.setFrontWindowFrame(wanted));
    EXPECT_TRUE(waitUntil([&] { return ax.windowFrame({400, 300}) == wanted; }));
    EXPECT_EQ(ax.frame(window.id()), wanted);

    const WindowFrame moved{20, 30, 500, 400};
    // The point picks the window by where it is now. The result is then read by id, so that check
    // does not depend on what lies under a point.
    EXPECT_TRUE(ax.setWindowFrame({400, 300}, moved));
    EXPECT_TRUE(waitUntil([&] { return ax.frame(window.id()) == moved; }));
}

TEST(X11WindowAX, RaisesTheWindowUnderThePointButNeverTheProgramsOwn)
{
    XvfbServer server(1280, 1024, true);
    ASSERT_TRUE(server.valid());
    X11WindowSystem system(server.display());
    WindowAX ax(system);

    ManagedWindow lower(server.display(), 100, 100, 400, 300, getpid() + 1);
    ASSERT_TRUE(waitManagedAndActive(system, lower.id()));
    ManagedWindow upper(server.display(), 300, 200, 400, 300, getpid() + 2);
    ASSERT_TRUE(waitManagedAndActive(system, upper.id()));
    // Gives both windows known frames that overlap from 300 to 500 across and 200 to 400 down.
    // (350, 250) lies in the overlap and reaches the upper window, while (150, 150) lies in the
    // lower one alone and can select it although it is partly covered.
    ASSERT_TRUE(ax.setWindowFrame({350, 250}, {300, 200, 400, 300}));
    ASSERT_TRUE(ax.setWindowFrame({150, 150}, {100, 100, 400, 300}));

    // (400, 300) lies in both; the upper window covers it.
    const auto windowAt = [&](Point p) {
        // What is hit need not be the window itself, so windowElement leads from it to the window,
        // whose number can be compared with id().
        const auto element = system.elementAt(static_cast<float>(p.x), static_cast<float>(p.y));
        return element ? ax.windowElement(*element) : std::nullopt;
    };
    // The upper window has to be on top first; otherwise the check after raiseWindow could pass
    // without anything having been raised.
    ASSERT_TRUE(waitUntil([&] { return windowAt({400, 300}) == upper.id(); }));

    EXPECT_TRUE(ax.raiseWindow({150, 150}));
    EXPECT_TRUE(waitUntil([&] { return windowAt({400, 300}) == lower.id(); }));

    // Stands clear of the other two windows, so the point (850, 650) can only meet this one.
    ManagedWindow own(server.display(), 800, 600, 200, 200, getpid());
    ASSERT_TRUE(waitManagedAndActive(system, own.id()));
    EXPECT_FALSE(ax.raiseWindow({850, 650}));
    // Its frame is still read: only raising skips the program's own windows.
    EXPECT_TRUE(ax.windowFrame({850, 650}).has_value());
}

// A window of the program's left on another desktop comes to the one the user is on; one on
// every desktop stays there (asking it onto one desktop would take it off the others), and so
// does one on the user's desktop already.
TEST(X11WindowAX, BringsAWindowFromAnotherDesktopToTheUsersOneUnderOpenbox)
{
    XvfbServer server(1280, 1024, true);
    ASSERT_TRUE(server.valid());
    X11WindowSystem system(server.display());
    DesktopPager pager(server.display());
    ManagedWindow window(server.display(), 100, 100, 400, 300, getpid());
    ASSERT_TRUE(waitManagedAndActive(system, window.id()));
    ASSERT_EQ(pager.currentDesktop(), 0ul);

    struct Case
    {
        const char* what;
        unsigned long userOn;
        unsigned long windowOn;
        bool asked;
        unsigned long windowAfter;
    };

    for (const Case& c : {Case{"on another desktop", 0, 2, true, 0},
                          Case{"on another desktop than the first", 3, 1, true, 3},
                          Case{"on every desktop", 1, DesktopPager::everyDesktop, false, DesktopPager::everyDesktop},
                          Case{"on the user's desktop", 2, 2, false, 2}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(pager.switchTo(c.userOn));
        ASSERT_TRUE(pager.move(window.id(), c.windowOn));
        EXPECT_EQ(system.moveToCurrentDesktop(window.id()), c.asked);
        EXPECT_TRUE(waitUntil([&] { return pager.desktopOf(window.id()) == c.windowAfter; }))
            << pager.desktopOf(window.id()).value_or(0);
        EXPECT_EQ(pager.currentDesktop(), c.userOn) << "the user's desktop is the user's";
    }

    // Kept where the user cannot see it, it is marked; activated, the mark goes.
    ASSERT_TRUE(pager.switchTo(0));
    ASSERT_TRUE(pager.move(window.id(), 1));
    EXPECT_TRUE(system.demandAttention(window.id()));
    EXPECT_TRUE(waitUntil([&] { return pager.hasState(window.id(), "_NET_WM_STATE_DEMANDS_ATTENTION"); }));
    ASSERT_TRUE(system.moveToCurrentDesktop(window.id()));
    ASSERT_TRUE(waitUntil([&] { return pager.desktopOf(window.id()) == 0ul; }));
    EXPECT_TRUE(system.presentWindow(window.id(), ""));
    EXPECT_TRUE(waitManagedAndActive(system, window.id()));
    EXPECT_TRUE(waitUntil([&] { return !pager.hasState(window.id(), "_NET_WM_STATE_DEMANDS_ATTENTION"); }));
}

// Without a window manager, or under one that keeps no desktops, a desktop a window names (left
// from an earlier one) is nobody's to move it from: nothing is asked, and presenting still works.
TEST(X11WindowAX, AsksForNoDesktopWhereNoWindowManagerKeepsDesktops)
{
    XvfbServer server(1280, 1024, false);
    ASSERT_TRUE(server.valid());
    X11WindowSystem system(server.display());
    DesktopPager pager(server.display());
    Display* d = pager.display();
    ASSERT_NE(d, nullptr);
    auto setProperty = [&](Window on, const char* property, Atom type, unsigned long value) {
        XChangeProperty(d,
                        on,
                        XInternAtom(d, property, False),
                        type,
                        32,
                        PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value),
                        1);
        XSync(d, False);
    };
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 400, 300, 0, 0, 0);
    XMapWindow(d, window);
    setProperty(window, "_NET_WM_DESKTOP", XA_CARDINAL, 2);

    EXPECT_FALSE(system.moveToCurrentDesktop(window));
    EXPECT_FALSE(system.demandAttention(window));
    EXPECT_TRUE(system.presentWindow(window, ""));
    EXPECT_TRUE(waitUntil([&] {
        Window focused = None;
        int revert = 0;
        XGetInputFocus(d, &focused, &revert);
        return focused == window;
    }));

    // A window manager's check window, and no _NET_CURRENT_DESKTOP.
    setProperty(DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, window);
    EXPECT_FALSE(system.moveToCurrentDesktop(window));
    EXPECT_EQ(pager.desktopOf(window), 2ul);
}
