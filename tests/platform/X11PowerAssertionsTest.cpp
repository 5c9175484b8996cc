#include "platform/x11/X11PowerAssertions.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <string>

using namespace zemblaro;
using zemblaro::testing::waitUntil;
using zemblaro::testing::XvfbServer;

namespace {

struct SaverState
{
    int state;
    unsigned long idleMs;
};

SaverState saverState(Display* display)
{
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
    SaverState s{info->state, info->idle};
    XFree(info);
    return s;
}

}  // namespace

TEST(X11PowerAssertions, FailsWithACodeWhenThereIsNoDisplay)
{
    X11PowerAssertions power(std::string(":no-such-display"));
    const auto result = power.createNoDisplaySleep("Zemblaro automation in progress");
    EXPECT_EQ(result.id, 0u);
    EXPECT_EQ(result.errorCode, X11PowerAssertions::errorNoDisplay);
    power.release(0);
    power.release(17);
}

// The screen saver of a server idle past its timeout stays off exactly while the assertion is
// held, and comes on once it is released.
TEST(X11PowerAssertions, KeepsTheScreenSaverOffWhileHeld)
{
    XvfbServer server(640, 480);
    ASSERT_TRUE(server.valid()) << "Xvfb did not start";
    Display* observer = XOpenDisplay(server.display().c_str());
    ASSERT_NE(observer, nullptr);
    XSetScreenSaver(observer, 1, 0, DontPreferBlanking, AllowExposures);
    XSync(observer, False);

    X11PowerAssertions power(server.display());
    const auto first = power.createNoDisplaySleep("Zemblaro automation in progress");
    const auto second = power.createNoDisplaySleep("Zemblaro automation in progress");
    ASSERT_NE(first.id, 0u);
    ASSERT_NE(second.id, 0u);
    EXPECT_NE(first.id, second.id);

    ASSERT_TRUE(waitUntil([&] { return saverState(observer).idleMs >= 1500; }, std::chrono::seconds(10)));
    EXPECT_EQ(saverState(observer).state, ScreenSaverOff);

    // One of two holders letting go keeps the display awake.
    power.release(first.id);
    power.release(first.id);
    ASSERT_TRUE(waitUntil([&] { return saverState(observer).idleMs >= 1500; }, std::chrono::seconds(10)));
    EXPECT_EQ(saverState(observer).state, ScreenSaverOff);

    power.release(second.id);
    EXPECT_TRUE(waitUntil([&] { return saverState(observer).state == ScreenSaverOn; }, std::chrono::seconds(10)));
    XCloseDisplay(observer);
}
