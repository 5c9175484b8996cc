/*
 * Checks how the open-browser and window-frame actions behave when their work is split between the
 * calling thread and the main queue. A test builds an action from its text, runs it on a harness,
 * then drains the main queue itself, so it can look at the fakes both before and after the queued
 * blocks run. Launches, window requests, pauses and log lines are compared with exact expected
 * lists, which also proves that nothing extra happened. The last test goes through a whole run to
 * show that a queued block still logs to its runner after the run has ended.
 */
#include "engine/DesktopActions.h"

#include "EngineDoubles.h"

#include "engine/CancellationError.h"
#include "platform/fake/FakeProcessLauncher.h"
#include "platform/fake/FakeWindowSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zemblaro;
using namespace zemblaro::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Kind = ActionType::Kind;
using Argv = std::vector<std::string>;

constexpr pid_t browserPid = 4242;

// A runner whose desktop actions act on a fake window tree and a fake process launcher.
struct DesktopHarness
{
    DesktopHarness()
        : windows(std::make_shared<WindowAX>(system, 1))
        , browsers(std::make_shared<BrowserOpener>(launcher, std::vector<std::filesystem::path>{}))
        , runner(h.makeRunner())
    {
        // The DesktopActions object is a temporary that is gone after this statement, while the
        // handlers it registers are used by every later run.
        DesktopActions(windows, browsers).registerWith(h.dispatcher);
        // h.log() reads the lines kept under this runner's key, so capturing has to be on before
        // an action runs.
        AppLogger::shared().setCapturing(runner.key(), true);
        FakeWindowSystem::Element window;
        window.hit = {0, 0, 100, 100};
        window.role = WindowSystem::windowRole;
        window.pid = browserPid;
        window.position = std::pair<double, double>(0, 0);
        window.size = std::pair<double, double>(100, 100);
        // The number 7 identifies the window here, in frontmost(), and in expected requests such
        // as "size 7 1280x800".
        system.add(7, window);
    }

    // Until this is called there is no frontmost application, which is how the failure cases are
    // set up.
    void frontmost() { system.setFrontmost(FrontApplication{browserPid, 7}); }

    // Goes straight to the handler, so the log holds only the handler's own lines and not the end
    // line of a full run. The default token has no stop state and so can never report a stop.
    void run(const AutoActionPtr& action, std::stop_token stop = {}) { runner.runHandler(action, stop); }

    // Must stay ahead of `runner`: members are initialised in declaration order, and the runner is
    // made by, and owned by, this harness.
    RunnerHarness h;
    FakeWindowSystem system;
    FakeProcessLauncher launcher;
    std::shared_ptr<WindowAX> windows;
    std::shared_ptr<BrowserOpener> browsers;
    AutomationRunner& runner;
};

// `carried` is the address held by the action type, used when `text` has none. `text` reads as
// address|frame|browser, and later parts may be left out or empty.
AutoActionPtr openBrowserAction(std::string carried, std::string text)
{
    ActionFields fields;
    fields.text = std::move(text);
    return makeAction(ActionType::openBrowser(std::move(carried)), "Open", fields);
}

AutoActionPtr windowFrameAction(std::string text)
{
    ActionFields fields;
    fields.text = std::move(text);
    return makeAction(ActionType::plain(Kind::windowFrame), "Frame", fields);
}

}  // namespace

TEST(OpenBrowserAction, OpensTheAddressOfTheTextOrElseOfTheKind)
{
    struct Case
    {
        std::string carried;
        std::string text;
        std::vector<Argv> launches;
        std::vector<std::string> lines;
    } cases[] = {
        {"carried.org", "", {{"xdg-open", "https://carried.org"}}, {"🌐 Open browser (Default Browser): carried.org"}},
        {"carried.org",
         "own.org||edge",
         {{"xdg-open", "https://own.org"}},
         {"🌐 Open browser (Microsoft Edge): own.org"}},
        {"", "||chrome", {}, {"⚠️ Open browser — no URL"}},
        {"", "", {}, {"⚠️ Open browser — no URL"}},
    };

    for (const auto& c : cases) {
        DesktopHarness d;
        d.run(openBrowserAction(c.carried, c.text));
        // Nothing is opened before the main queue runs.
        EXPECT_THAT(d.launcher.launches(), IsEmpty());
        MainQueue::drain();
        EXPECT_EQ(d.launcher.launches(), c.launches) << c.text;
        EXPECT_EQ(d.h.log(), c.lines) << c.text;
        EXPECT_THAT(d.h.events.events(), IsEmpty()) << "no frame, no wait";
    }
}

TEST(OpenBrowserAction, PlacesTheFrontWindowAfterTheBrowserOpened)
{
    DesktopHarness d;
    d.launcher.install("google-chrome", "/usr/bin/google-chrome");
    d.frontmost();
    // The block that opens the browser is queued before the pause starts.
    d.h.sleeper.onSleep = [&](std::chrono::milliseconds) {
        // Exactly one block is waiting at this point, the one that opens the browser. Draining it
        // here makes the launch happen during the pause, as a live main queue would.
        EXPECT_EQ(MainQueue::drain(), 1);
    };
    d.run(openBrowserAction("", "example.com|0,0,1280,800|chrome"));
    EXPECT_THAT(d.h.events.events(), ElementsAre("sleep 600"));
    EXPECT_THAT(d.launcher.launches(), ElementsAre(Argv{"/usr/bin/google-chrome", "https://example.com"}));
    EXPECT_THAT(d.system.requests(), IsEmpty());
    // The second block, queued after the pause, applies the frame: "0,0,1280,800" becomes a size
    // request for 1280x800 and then a position request for 0,0.
    EXPECT_EQ(MainQueue::drain(), 1);
    EXPECT_THAT(d.system.requests(), ElementsAre("size 7 1280x800", "position 7 0,0"));
    EXPECT_THAT(
        d.h.log(),
        ElementsAre("🌐 Open browser (Google Chrome): example.com", "🪟 Browser window frame applied: 0,0,1280,800"));
}

TEST(OpenBrowserAction, FrameOutcomes)
{
    {
        // A frame text that does not read as a frame is ignored: no wait, no line.
        DesktopHarness d;
        d.run(openBrowserAction("", "example.com|10,20,30"));
        MainQueue::drain();
        EXPECT_THAT(d.h.events.events(), IsEmpty());
        EXPECT_THAT(d.h.log(), ElementsAre("🌐 Open browser (Default Browser): example.com"));
    }
    {
        // No frontmost application.
        DesktopHarness d;
        d.run(openBrowserAction("", "example.com|0,0,1280,800"));
        // No hook drains the queue during the pause, so both blocks run here in the order they
        // were queued, and the failure line follows the opening line.
        MainQueue::drain();
        EXPECT_THAT(d.h.log(),
                    ElementsAre("🌐 Open browser (Default Browser): example.com",
                                "⚠️ Failed to apply browser window frame"));
    }
    {
        // A stop during the wait: the browser was asked to open, the frame is not applied.
        DesktopHarness d;
        d.frontmost();
        std::stop_source stop;
        // The stop arrives after the pause was recorded, so the sleeper returns false and the
        // handler throws instead of queueing the frame. The opening block is already queued and
        // still runs at the drain below.
        d.h.sleeper.onSleep = [&](std::chrono::milliseconds) {
            stop.request_stop();
        };
        EXPECT_THROW(d.run(openBrowserAction("", "example.com|0,0,1280,800"), stop.get_token()), CancellationError);
        MainQueue::drain();
        EXPECT_THAT(d.launcher.launches(), ElementsAre(Argv{"xdg-open", "https://example.com"}));
        EXPECT_THAT(d.system.requests(), IsEmpty());
    }
}

TEST(WindowFrameAction, SetsTheFrontWindowFrameOnTheMainQueue)
{
    struct Case
    {
        std::string text;
        bool frontmost;
        std::vector<std::string> requests;
        std::vector<std::string> lines;
    } cases[] = {
        {"", true, {}, {"⚠️ Window frame not set — skipping"}},
        {"10, 20,300,400", true, {}, {"⚠️ Window frame not set — skipping"}},
        {"10,,20,300,400",
         true,
         {"size 7 300x400", "position 7 10,20"},
         {"🪟 Active window frame set: 10,,20,300,400"}},
        {"0,0,640,480", false, {}, {"⚠️ Failed to apply window frame (no active app or insufficient permissions)"}},
    };

    // Empty pieces between commas are dropped, so "10,,20,300,400" gives position 10,20 and size
    // 300x400, whereas the space in "10, 20,300,400" makes the whole text count as not set. The
    // success line repeats the text unchanged, double comma included.
    for (const auto& c : cases) {
        DesktopHarness d;
        if (c.frontmost)
            d.frontmost();
        d.run(windowFrameAction(c.text));
        EXPECT_THAT(d.system.requests(), IsEmpty());
        MainQueue::drain();
        EXPECT_EQ(d.system.requests(), c.requests) << c.text;
        EXPECT_EQ(d.h.log(), c.lines) << c.text;
    }
}

TEST(WindowFrameAction, TheLineOfARunsLastFrameActionReachesThatTabAfterTheRunEnded)
{
    struct Case
    {
        AutoActionPtr action;
        bool frontmost;
        std::string line;
    } cases[] = {
        {windowFrameAction("10,,20,300,400"), true, "🪟 Active window frame set: 10,,20,300,400"},
        {windowFrameAction("0,0,640,480"),
         false,
         "⚠️ Failed to apply window frame (no active app or insufficient permissions)"},
        {openBrowserAction("", "example.com|0,0,1280,800|chrome"),
         true,
         "🪟 Browser window frame applied: 0,0,1280,800"},
        {openBrowserAction("", "example.com|0,0,1280,800|chrome"),
         false,
         "⚠️ Failed to apply browser window frame"},
    };

    for (const auto& c : cases) {
        DesktopHarness d;
        d.launcher.install("google-chrome", "/usr/bin/google-chrome");
        if (c.frontmost)
            d.frontmost();
        d.runner.currentScenarioName = "Place";
        // The full run is used here because it writes the end line that the queued block's line
        // must follow.
        d.runner.run({c.action}, std::stop_token());
        // Calling back() on an empty vector is undefined, so the test has to stop here if nothing
        // was logged.
        ASSERT_FALSE(d.h.log().empty());
        EXPECT_EQ(d.h.log().back(), "⏹ End: Place") << "the block has not run yet";

        MainQueue::drain();
        EXPECT_EQ(d.h.log().back(), c.line);
    }
}
