#include "support/Xvfb.h"

#include "platform/x11/X11SessionChecks.h"

#include <gtest/gtest.h>

// Xlib's macros (None, Success) after the test framework, which uses the same names.
#include "platform/x11/X11Display.h"

#include <map>
#include <string>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// An environment of exactly these variables.
X11SessionChecks::Environment environment(std::map<std::string, std::string> variables)
{
    return [variables = std::move(variables)](const char* name) -> const char* {
        auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    };
}

TEST(X11SessionChecks, AnXServerGivesEveryNeedAndTheEnvironmentTellsTheSessionType)
{
    XvfbServer server(640, 480);
    ASSERT_TRUE(server.valid());
    // A client that stays, as the program's own windows do: Xvfb resets when its last one leaves,
    // and a check that came during the reset would find no server.
    x11::Connection stays(server.display().c_str());
    ASSERT_TRUE(stays.valid());

    struct Case
    {
        std::map<std::string, std::string> variables;
        bool x11Session;
    };

    const Case cases[] = {
        {{}, true},
        {{{"XDG_SESSION_TYPE", "x11"}}, true},
        {{{"XDG_SESSION_TYPE", "tty"}}, true},
        {{{"WAYLAND_DISPLAY", ""}}, true},
        {{{"XDG_SESSION_TYPE", "wayland"}}, false},
        {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {{{"WAYLAND_DISPLAY", "wayland-1"}}, false},
    };
    for (const auto& c : cases) {
        X11SessionChecks checks(server.display(), environment(c.variables));
        const SessionState state = checks.session();
        EXPECT_TRUE(state.display);
        EXPECT_TRUE(state.inputPosting);
        EXPECT_TRUE(state.inputListening);
        EXPECT_TRUE(state.screenCapture);
        EXPECT_EQ(state.x11Session, c.x11Session) << (c.variables.empty() ? "" : c.variables.begin()->second);
        EXPECT_EQ(state.automationHolds(), c.x11Session);
    }
}

TEST(X11SessionChecks, AServerWithoutXTestCannotTakeInput)
{
    // (Xvfb always serves XInput, so its absence is left to the fake.)
    XvfbServer server(640, 480, false, {"-extension", "XTEST"});
    ASSERT_TRUE(server.valid());
    x11::Connection stays(server.display().c_str());
    const SessionState state = X11SessionChecks(server.display(), environment({})).session();
    EXPECT_EQ(state, (SessionState{true, false, true, true, true}));
    EXPECT_FALSE(state.automationHolds());
}

TEST(X11SessionChecks, WithoutAnXServerNothingHolds)
{
    UnansweredDisplay nobody;
    ASSERT_FALSE(nobody.display().empty());
    const SessionState state = X11SessionChecks(nobody.display(), environment({})).session();
    EXPECT_EQ(state, (SessionState{false, false, false, false, true}));
}

}  // namespace
