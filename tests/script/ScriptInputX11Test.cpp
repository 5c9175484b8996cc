/*
 * Runs scripts whose input functions post real events to an X server started for the test, and
 * compares what a window there receives. A call such as click() goes from the script through the
 * engine to the synth, then the poster and the server, and comes back as events recorded by the
 * window. Script actions are passed to the engine directly, while the runner shares the same
 * synth, so a button released at the end of a script takes the same path.
 */
#include "engine/EngineDoubles.h"
#include "engine/InputActions.h"
#include "platform/x11/X11InputPoster.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"
#include "stores/FlowModeStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "support/X11InputWindow.h"
#include "support/Xvfb.h"

#include <X11/X.h>
#include <X11/keysym.h>

namespace zemblaro::testing {
namespace {

using Kind = X11InputWindow::Received::Kind;

// A script action whose input functions post through XTest into a window of the test's own at
// (100, 100), 600 x 400. The pauses of the handlers are recorded, not waited.
class ScriptInputOnX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Server, window and poster are checked in the order they depend on each other, so the
        // first failure names the real cause.
        ASSERT_TRUE(server.valid());
        ASSERT_TRUE(window.waitShown());
        ASSERT_TRUE(poster->valid());
        InputActions({synth, poster, nullptr, flowModes}).registerWith(h.dispatcher);
        addInputFunctions(registry);
        RunnerServices services = h.runnerServices();
        // Replaces the harness's pointer before the runner is built; otherwise releases made by
        // the runner would go to a double and the window would not see them.
        services.pointer = synth;
        h.runner = std::make_unique<AutomationRunner>(h.mouse, h.keyboard, std::move(services));
        AppLogger::shared().setCapturing(h.runner->key(), true);
    }

    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp has failed, possibly before the runner was
        // created.
        if (h.runner)
            AppLogger::shared().setCapturing(h.runner->key(), false);
    }

    void runScript(const std::string& source)
    {
        ActionFields fields;
        fields.text = source;
        auto action = makeAction(ActionType::plain(ActionType::Kind::script), "S", fields);
        // An empty stop token can never be stopped, so these scripts run to their end.
        engine.runScript(*h.runner, *action, {});
    }

    // "press <button> x,y", "release <button> x,y" and "key <keysym>", in the order received.
    std::vector<std::string> received() const
    {
        std::vector<std::string> out;
        // Events of other kinds, such as motion, are left out, so the expected lists hold no
        // moves.
        for (const auto& r : window.received()) {
            const std::string at = " " + std::to_string(r.x) + "," + std::to_string(r.y);
            if (r.kind == Kind::buttonPress)
                out.push_back("press " + std::to_string(r.button) + at);
            else if (r.kind == Kind::buttonRelease)
                out.push_back("release " + std::to_string(r.button) + at);
            else if (r.kind == Kind::keyPress)
                out.push_back("key " + std::to_string(r.keysym));
        }
        return out;
    }

    // Members are built in this order and destroyed in reverse: the window and the poster need the
    // server's display, and the engine refers to the registry.
    XvfbServer server{1024, 768};
    RunnerHarness h;
    FlowModeStore flowModes{h.dir.path() / FlowModeStore::kFileName};
    X11InputWindow window{server.display(), 100, 100, 600, 400};
    std::shared_ptr<X11InputPoster> poster = std::make_shared<X11InputPoster>(server.display());
    std::shared_ptr<InputSynth> synth
        = std::make_shared<InputSynth>(InputSynthServices{poster, h.sleeper, h.preferences, [] { return 0.5; }, {}});
    ScriptHostRegistry registry;
    ScriptEngine engine{registry, [] {
                            return std::vector<SharedScript>{};
                        }};
};

TEST_F(ScriptInputOnX11, AScriptThatClicksDragsAndTypesReachesTheWindow)
{
    runScript("click(200, 200);"
              "rightClick(300, 250);"
              "drag([[150, 150], [250, 200], [400, 300]]);"
              "mouseDown(500, 400); mouseMove(520, 420); mouseUp(520, 420);"
              "key('ok'); key(':return')");

    // Positions are those of the screen: the click at 200,200 is not reported as 100,100, although
    // the window starts at 100,100. In X, button 1 is left and 3 is right. A drag gives one press
    // at its first point and one release at its last; 250,200 is only passed through.
    const std::vector<std::string> expected{"press 1 200,200",
                                            "release 1 200,200",
                                            "press 3 300,250",
                                            "release 3 300,250",
                                            "press 1 150,150",
                                            "release 1 400,300",
                                            "press 1 500,400",
                                            "release 1 520,420",
                                            "key " + std::to_string(XK_o),
                                            "key " + std::to_string(XK_k),
                                            "key " + std::to_string(XK_Return)};
    // Events arrive asynchronously, so this waits for enough of them; the full comparison
    // afterwards catches a wrong order.
    EXPECT_TRUE(window.waitFor([&](const auto&) { return received().size() >= expected.size(); }));
    EXPECT_EQ(received(), expected);
    EXPECT_TRUE(window.nothingHeld());
}

TEST_F(ScriptInputOnX11, AButtonTheScriptLeavesDownIsReleasedAtItsEnd)
{
    runScript("mouseDown(300, 300); mouseMove(350, 320); mouseDown(400, 330, {button: 'right'})");
    // Pressing the right button first releases the left one where the pointer then is, at 350,320.
    // The script never lifts the right button, so it is released at the end of the run, at
    // 400,330.
    const std::vector<std::string> expected{
        "press 1 300,300", "release 1 350,320", "press 3 400,330", "release 3 400,330"};
    EXPECT_TRUE(window.waitFor([&](const auto&) { return received().size() >= expected.size(); }));
    EXPECT_EQ(received(), expected);
    EXPECT_TRUE(window.nothingHeld());
}

}  // namespace
}  // namespace zemblaro::testing
