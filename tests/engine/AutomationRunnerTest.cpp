/*
 * Runs whole action lists through AutomationRunner and checks log lines, recorded events and
 * published values. A run logs its start, takes a display assertion, may hide the application,
 * restarts the keyboard listener and pauses; then it goes through the actions, and at the end it
 * stops the listener, drops the assertion and logs its end. For each action the skip checks come
 * first, then the run slot if it was given up, then the step with its delay and handler. Stops
 * arrive through the stop token or stop(), and the slot passes through callbacks that EditorDouble
 * installs. Log and events are separate lists, so order across the two is not checked.
 */
#include "EngineDoubles.h"

#include "core/MainQueue.h"
#include "engine/CancellationError.h"
#include "engine/OCRDebugWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zemblaro;
using namespace zemblaro::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

using Kind = ActionType::Kind;

ActionType plain(Kind kind)
{
    return ActionType::plain(kind);
}

// A script action that lets other runs in while it runs (its text is not blank, its count is 2).
AutoActionPtr yieldingScript(const std::string& name)
{
    ActionFields fields;
    fields.text = "log('x')";
    fields.count = 2;
    return makeAction(plain(Kind::script), name, fields);
}

ActionFields withDelay(double delay)
{
    ActionFields fields;
    fields.delay = delay;
    return fields;
}

ActionFields disabledFields()
{
    ActionFields fields;
    fields.disabled = true;
    return fields;
}

}  // namespace

TEST(RunLoop, RunsAScenarioWithExactLinesOrderAndDelays)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    // The surrounding blanks and the line break are trimmed before the name goes into the start
    // and end lines.
    runner.currentScenarioName = "  Morning login\n";
    h.dispatcher.registerHandler(plain(Kind::click), h.recorder("runClick"));
    h.dispatcher.registerHandler(plain(Kind::key), h.recorder("runKey"));
    h.dispatcher.registerHandler(plain(Kind::drag), h.recorder("runDrag"));
    h.dispatcher.registerHandler(
        plain(Kind::nextScenario), h.recorder("requestNextScenario", [](const ActionContext& c) {
            // Stands in for the real jump. Once the request is set the loop ends after this
            // action, so "Never" gets neither a log line nor an event.
            c.runner.setNextScenarioRequest(AutomationRunner::NextScenarioRequest{"TARGET", c.action->currentDelay()});
        }));

    // One list covers the delay rules: 0.5 sleeps 500, 1.9999 is cut to 1999, 0.0004 is below a
    // millisecond and sleeps not at all, and the 5 of the jump is not slept here. The disabled
    // action leaves a log line but no event.
    std::vector<AutoActionPtr> actions = {
        makeAction(plain(Kind::click), "Open", withDelay(0.5)),
        makeAction(plain(Kind::click), "Off", disabledFields()),
        makeAction(plain(Kind::key), "Type", withDelay(1.9999)),
        makeAction(plain(Kind::drag), "Drag", withDelay(0.0004)),
        makeAction(plain(Kind::nextScenario), "Jump", withDelay(5)),
        makeAction(plain(Kind::click), "Never"),
    };
    runner.run(actions, std::stop_token());

    EXPECT_THAT(h.log(),
                ElementsAre("▶️ Start: Morning login",
                            "→ Open",
                            "⏭ Skipped (disabled): Off",
                            "→ Type",
                            "→ Drag",
                            "→ Jump",
                            "⏹ End: Morning login"));
    // The keyboard listener is stopped before it is started, then 100 milliseconds pass before the
    // first action, and the listener is stopped again at the end. The same frame shows up in the
    // other event lists of complete runs.
    EXPECT_THAT(h.events.events(),
                ElementsAre("keyboard stop",
                            "keyboard start",
                            "sleep 100",
                            "sleep 500",
                            "runClick Open",
                            "sleep 1999",
                            "runKey Type",
                            "runDrag Drag",
                            "requestNextScenario Jump",
                            "keyboard stop"));
    // The next-scenario delay travels in the request, for the editor to wait after the jump.
    EXPECT_EQ(runner.nextScenarioRequest(), (AutomationRunner::NextScenarioRequest{"TARGET", 5}));
    // The fallback 5 would show if no index had been published, so this passes only for an index
    // that was published and then emptied.
    EXPECT_FALSE(runner.currentIndex.valueOr(5).has_value());
    EXPECT_EQ(runner.totalCount.value(), 0);
    EXPECT_EQ(runner.currentName.value(), "");
    EXPECT_FALSE(AppLogger::shared().lines(runner.key()).empty());
}

TEST(RunLoop, AddsJitterToEveryActionIncludingNextScenario)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    h.preferences.set("maxRandomDelay", 2);
    h.dispatcher.registerHandler(plain(Kind::click), h.recorder("runClick"));
    h.dispatcher.registerHandler(plain(Kind::nextScenario), h.recorder("requestNextScenario"));
    const std::uint64_t top = std::uint64_t{1} << 53;
    // One draw for each action in turn. A waits 0.25 + 2 = 2.25 seconds; B draws 0 and its 0.0009
    // is below a millisecond, so it does not sleep; C gets half of 2. D leaves its own 5 out but
    // still takes the full jitter of 2.
    h.draws = {top, 0, top / 2, top};

    runner.run({makeAction(plain(Kind::click), "A", withDelay(0.25)),
                makeAction(plain(Kind::click), "B", withDelay(0.0009)),
                makeAction(plain(Kind::click), "C"),
                makeAction(plain(Kind::nextScenario), "D", withDelay(5))},
               std::stop_token());

    EXPECT_THAT(h.events.events(),
                ElementsAre("keyboard stop",
                            "keyboard start",
                            "sleep 100",
                            "sleep 2250",
                            "runClick A",
                            "runClick B",
                            "sleep 1000",
                            "runClick C",
                            "sleep 2000",
                            "requestNextScenario D",
                            "keyboard stop"));
}

TEST(RunLoop, EmptyListAndBlankNameRunAsScenario)
{
    // A missing name and one made of blanks both fall back to "Scenario" in the log.
    for (std::optional<std::string> name : {std::optional<std::string>(), std::optional<std::string>(" \t\n ")}) {
        RunnerHarness h;
        auto& runner = h.makeRunner();
        runner.currentScenarioName = name;
        std::vector<std::int64_t> totals;
        // Two publications are expected, the size of the empty list at the start and the reset at
        // the end. Both are 0, so a subscriber hears of a value even if it has not changed.
        auto sub = runner.totalCount.subscribeChanges([&](const std::int64_t& t) { totals.push_back(t); });
        runner.run({}, std::stop_token());
        sub.dispose();
        EXPECT_THAT(h.log(), ElementsAre("▶️ Start: Scenario", "⏹ End: Scenario"));
        EXPECT_THAT(h.events.events(), ElementsAre("keyboard stop", "keyboard start", "sleep 100", "keyboard stop"));
        EXPECT_THAT(totals, ElementsAre(0, 0));
    }
}

TEST(RunLoop, PublishesProgressForEveryConsideredAction)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    h.dispatcher.registerHandler(plain(Kind::click), [&](const ActionContext& c) {
        // Read inside the handler, because the run resets these values at its end. The index needs
        // two dereferences: the outer optional says whether a value was published, the inner one
        // whether there is a current action.
        h.events.add("total " + std::to_string(*c.runner.totalCount.value()) + " index "
                     + std::to_string(**c.runner.currentIndex.value()) + " name " + *c.runner.currentName.value());
    });
    std::vector<std::string> names;
    auto sub = runner.currentName.subscribeChanges([&](const std::string& n) { names.push_back(n); });
    runner.run({makeAction(plain(Kind::click), "A", disabledFields()), makeAction(plain(Kind::click), "B")},
               std::stop_token());
    sub.dispose();
    EXPECT_THAT(h.events.events(), ::testing::Contains("total 2 index 1 name B"));
    // The name is published before the skip decision shows, so the disabled A appears too. The
    // total of 2 above counts it as well, and the empty name is the reset.
    EXPECT_THAT(names, ElementsAre("A", "B", ""));
}

TEST(RunLoop, HandlerFailureIsLoggedAndTheRunGoesOn)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    runner.currentScenarioName = "S";
    // "Bad" fails inside its handler, while "Watch" fails because no handler is registered for it.
    // The loop treats both alike: it logs a warning, publishes the error and goes on to the next
    // action.
    h.dispatcher.registerHandler(plain(Kind::click), h.recorder("runClick", [](const ActionContext& c) {
        if (c.action->name() == "Bad")
            throw std::runtime_error("target window is gone");
    }));
    std::vector<std::optional<std::string>> errors;
    auto sub = runner.lastError.subscribeChanges([&](const std::optional<std::string>& e) { errors.push_back(e); });

    runner.run({makeAction(plain(Kind::click), "Bad"),
                makeAction(ActionType::ocr(OCRMode::scenarioMove), "Watch"),
                makeAction(plain(Kind::click), "Good")},
               std::stop_token());
    sub.dispose();

    EXPECT_THAT(
        h.log(),
        ElementsAre("▶️ Start: S",
                    "→ Bad",
                    "⚠️ Bad failed: target window is gone",
                    "→ Watch",
                    "⚠️ Watch failed: runOCRSwitch is not available: no handler is registered for ocr actions in "
                    "scenarioMove mode",
                    "→ Good",
                    "⏹ End: S"));
    EXPECT_THAT(h.events.events(), ::testing::Contains("runClick Good"));
    // The first entry is the run clearing the error at its start. The texts match the warnings in
    // the log without their mark, and the successful last action does not clear them.
    EXPECT_THAT(
        errors,
        ElementsAre(
            std::nullopt,
            "Bad failed: target window is gone",
            "Watch failed: runOCRSwitch is not available: no handler is registered for ocr actions in scenarioMove "
            "mode"));

    // The next run starts with no error.
    runner.run({}, std::stop_token());
    EXPECT_FALSE(runner.lastError.valueOr("x").has_value());
}

TEST(RunLoop, ExitRequestEndsTheRunAfterItsAction)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    runner.currentScenarioName = "S";
    // The handler asks for the exit and then throws. The failure must be logged without losing the
    // request, so "After" does not run in either round.
    h.dispatcher.registerHandler(plain(Kind::script), h.recorder("runScript", [](const ActionContext& c) {
        c.runner.scenarioExitRequested = true;
        if (c.action->name() == "Both")
            c.runner.setNextScenarioRequest(AutomationRunner::NextScenarioRequest{"T", 0});
        throw std::runtime_error("late failure");
    }));
    h.dispatcher.registerHandler(plain(Kind::click), h.recorder("runClick"));

    for (const char* name : {"Exit", "Both"}) {
        h.runner->run({makeAction(plain(Kind::script), name), makeAction(plain(Kind::click), "After")},
                      std::stop_token());
        const std::string n = name;
        EXPECT_THAT(
            h.log(),
            ::testing::IsSupersetOf(
                {"→ " + n,
                 "⚠️ " + n + " failed: late failure",
                 std::string("⏹ exitScenario — 남은 액션을 건너뛰고 시나리오를 종료합니다"),
                 std::string("⏹ End: S")}));
        // The run takes the flag back at its end; left set, it would end the next run after its
        // first action.
        EXPECT_FALSE(runner.scenarioExitRequested.load());
    }
    EXPECT_THAT(h.events.events(), ::testing::Not(::testing::Contains("runClick After")));
    // The jump is still there for the editor.
    EXPECT_EQ(runner.nextScenarioRequest(), (AutomationRunner::NextScenarioRequest{"T", 0}));
}

TEST(RunLoop, NextScenarioRequestEndsTheLoopSilentlyAndIsClearedByTheNextRun)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    runner.currentScenarioName = "S";
    // The request comes from a click handler, so the loop looks at the request itself and not at
    // the kind of the action.
    h.dispatcher.registerHandler(plain(Kind::click), h.recorder("runClick", [](const ActionContext& c) {
        if (c.action->name() == "Jump")
            c.runner.setNextScenarioRequest(AutomationRunner::NextScenarioRequest{"T", 2.5});
    }));
    runner.run({makeAction(plain(Kind::click), "Jump"), makeAction(plain(Kind::click), "After")}, std::stop_token());
    // Unlike an exit request, a jump adds no line of its own before the end line.
    EXPECT_THAT(h.log(), ElementsAre("▶️ Start: S", "→ Jump", "⏹ End: S"));
    ASSERT_TRUE(runner.nextScenarioRequest());

    // The request outlives its run so that it can be read afterwards, and the next run drops it;
    // "Other" sets none, so a leftover would show here.
    runner.run({makeAction(plain(Kind::click), "Other")}, std::stop_token());
    EXPECT_FALSE(runner.nextScenarioRequest());
}

TEST(RunLoop, SkipConditionsGoThroughTheEvaluator)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    runner.currentScenarioName = "S";
    h.dispatcher.registerHandler(plain(Kind::click), h.recorder("runClick"));
    std::vector<std::string> asked;
    // The key passed along is that of the running runner. A result of true means that the action
    // is skipped.
    h.dispatcher.setSkipConditionEvaluator([&](const std::string& expression, const std::string& key) {
        EXPECT_EQ(key, runner.key());
        asked.push_back(expression);
        return expression == "count > 3";
    });
    ActionFields skip;
    skip.disableExpr = "count > 3";
    ActionFields blank;
    blank.disableExpr = " \n ";
    // Disabled and also under a true condition: the disabled flag is looked at first and decides
    // on the log line.
    ActionFields disabled = disabledFields();
    disabled.disableExpr = "count > 3";

    runner.run({makeAction(plain(Kind::click), "Skipped", skip),
                makeAction(plain(Kind::click), "Blank", blank),
                makeAction(plain(Kind::click), "Off", disabled),
                makeAction(plain(Kind::click), "Plain")},
               std::stop_token());

    EXPECT_THAT(h.log(),
                ElementsAre("▶️ Start: S",
                            "⏭ Skipped (condition true): Skipped",
                            "→ Blank",
                            "⏭ Skipped (disabled): Off",
                            "→ Plain",
                            "⏹ End: S"));
    // Handed over as stored, blanks included; disabled and empty ones are never asked.
    EXPECT_THAT(asked, ElementsAre("count > 3", " \n "));
}

TEST(RunLoop, WithoutAnEvaluatorAConditionRunsTheActionAndSaysSo)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    runner.currentScenarioName = "S";
    h.dispatcher.registerHandler(plain(Kind::click), h.recorder("runClick"));
    // With no evaluator set, a real expression leads to a warning and the action still runs. The
    // blank one of B runs without a warning, although the test above shows that an evaluator would
    // have been asked about it.
    ActionFields skip;
    skip.disableExpr = "true";
    ActionFields blank;
    blank.disableExpr = "  ";
    runner.run({makeAction(plain(Kind::click), "A", skip), makeAction(plain(Kind::click), "B", blank)},
               std::stop_token());
    EXPECT_THAT(h.log(),
                ElementsAre("▶️ Start: S",
                            "⚠️ Skip condition not evaluated (no script engine), running: A",
                            "→ A",
                            "→ B",
                            "⏹ End: S"));
}

TEST(RunLoop, HoldsTheDisplayAssertionExactlyWhileARunGoesOn)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    // One entry for each handler call. The value 1 both times shows a single assertion for the
    // whole run, not one for each action.
    std::vector<std::size_t> heldDuringHandlers;
    h.dispatcher.registerHandler(plain(Kind::click), [&](const ActionContext&) {
        auto held = h.power->held();
        heldDuringHandlers.push_back(held.size());
        EXPECT_EQ(held.begin()->second, "Zemblaro automation in progress");
        EXPECT_EQ(runner.displaySleepAssertion.load(), held.begin()->first);
    });
    EXPECT_TRUE(h.power->held().empty());
    runner.run({makeAction(plain(Kind::click), "A"), makeAction(plain(Kind::click), "B")}, std::stop_token());
    EXPECT_THAT(heldDuringHandlers, ElementsAre(1, 1));
    EXPECT_TRUE(h.power->held().empty());
    // Zero means that no assertion is held; during the run the field has the id of the held one.
    EXPECT_EQ(runner.displaySleepAssertion.load(), 0u);

    // Stops after the end release nothing twice.
    runner.stop();
    runner.stop();
    using E = FakePowerAssertions::Event::Kind;
    auto events = h.power->events();
    // One creation and one release must be all, even after two further stops. The check has to end
    // the test on another size, since the lines below index into the list.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, E::created);
    EXPECT_EQ(events[1].kind, E::released);
}

TEST(RunLoop, FailedDisplayAssertionIsLoggedAndTheRunGoesOn)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    runner.currentScenarioName = "S";
    // The error code has to appear in the warning as it is. The failure costs the run nothing
    // else: the action is still carried out, and the stored id stays 0.
    h.power->setFailure(-536870201);
    h.dispatcher.registerHandler(plain(Kind::click), h.recorder("runClick"));
    runner.run({makeAction(plain(Kind::click), "A")}, std::stop_token());
    EXPECT_THAT(
        h.log(),
        ElementsAre("▶️ Start: S", "⚠️ Failed to prevent display sleep (err=-536870201)", "→ A", "⏹ End: S"));
    EXPECT_EQ(runner.displaySleepAssertion.load(), 0u);
}

TEST(RunLoop, AnnouncesTheStartSoTheSyntheticPointerCacheIsForgotten)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    // Registered before the test's own observer, which is why "pointer forget" comes before
    // "announced" in the list. Both come before the keyboard listener is touched, so the cached
    // position is gone before any action.
    MouseMoveCacheObserver observer(h.pointer, h.center);
    const void* poster = nullptr;
    auto sub = h.center.addObserver(actionSequenceWillStartNotification, [&](const Notification& n) {
        poster = n.object;
        h.events.add("announced");
    });
    runner.run({}, std::stop_token());
    sub.dispose();
    // The notification carries the runner as its object, which lets a listener tell which runner
    // is about to start.
    EXPECT_EQ(poster, &runner);
    EXPECT_THAT(
        h.events.events(),
        ElementsAre("pointer forget", "announced", "keyboard stop", "keyboard start", "sleep 100", "keyboard stop"));
}

namespace {

// Runs `body` on a thread of its own while this thread serves the main queue, as the run's
// thread and the main thread do in the application.
void runBesideTheMainQueue(const std::function<void()>& body)
{
    // A run that hides the application waits for work on the main queue. If this thread ran `body`
    // itself, nobody would serve the queue meanwhile. An exception must not leave `body`, since it
    // would end the process from the thread; the stop test below therefore puts its EXPECT_THROW
    // inside.
    std::atomic<bool> finished{false};
    std::jthread thread([&] {
        body();
        finished = true;
    });
    while (!finished) {
        MainQueue::drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread.join();
    // Takes work that was posted after the last drain in the loop and before `body` returned.
    MainQueue::drain();
}

}  // namespace

TEST(RunLoop, HidesTheApplicationBeforeItsPauseWhenAsked)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    h.preferences.set("hideWindowOnRun", true);
    // Empties the queue first, so that work left from before does not run in the middle of this
    // test.
    MainQueue::drain();
    runBesideTheMainQueue([&] { runner.run({}, std::stop_token()); });
    // The hide comes with a pause of its own, 150 milliseconds, ahead of the usual frame of
    // keyboard restart and 100 milliseconds.
    EXPECT_THAT(
        h.events.events(),
        ElementsAre("hide application", "sleep 150", "keyboard stop", "keyboard start", "sleep 100", "keyboard stop"));
}

// A stop while the main thread is busy ends the wait for the hide; the pause then ends the run.
TEST(RunLoop, StopWhileWaitingForTheHideEndsTheRun)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    runner.currentScenarioName = "S";
    h.preferences.set("hideWindowOnRun", true);
    MainQueue::drain();
    std::stop_source stop;
    std::jthread thread(
        [&] { EXPECT_THROW(runner.run({makeAction(plain(Kind::click), "A")}, stop.get_token()), CancellationError); });
    // Nobody drains the main queue here, so the run cannot get past the hide. The assertion is
    // taken before that wait, so a held one shows that the run is under way and the stop will meet
    // it there.
    ASSERT_TRUE(eventually([&] { return !h.power->held().empty(); }));
    stop.request_stop();
    thread.join();
    // No line for A and no "Stopped" line, because the loop was not reached.
    EXPECT_THAT(h.log(), ElementsAre("▶️ Start: S", "⏹ End: S"));
    EXPECT_TRUE(h.power->held().empty());
}

// A stop in either pause before the first action: the run throws the cancellation and still
// logs its end and drops the assertion; the progress values are left as they are.
TEST(RunLoop, StopInTheOpeningPausesThrowsAfterTheEndLine)
{
    // 150 is the pause after the hide and 100 the one after the keyboard listener has started.
    for (int pause : {150, 100}) {
        RunnerHarness h;
        auto& runner = h.makeRunner();
        runner.currentScenarioName = "S";
        h.preferences.set("hideWindowOnRun", true);
        std::stop_source stop;
        // Requests the stop only in the pause under test, so that in the second round the run
        // passes the first pause undisturbed.
        h.sleeper.onSleep = [&](std::chrono::milliseconds d) {
            if (d.count() == pause)
                stop.request_stop();
        };
        runBesideTheMainQueue([&] {
            EXPECT_THROW(runner.run({makeAction(plain(Kind::click), "A")}, stop.get_token()), CancellationError);
        });
        EXPECT_THAT(h.log(), ElementsAre("▶️ Start: S", "⏹ End: S"));
        EXPECT_TRUE(h.power->held().empty());
        const auto events = h.events.events();
        // A stop in the later pause finds the listener running and has to stop it. In the earlier
        // pause it has not been started, so the sleep remains the last event.
        EXPECT_EQ(events.back(), pause == 100 ? "keyboard stop" : "sleep 150");
    }
}

TEST(RunLoop, StopDuringAnyWaitEndsTheRunWithItsLine)
{
    // The three places where a started action can wait: its lead-in delay, a pause inside its
    // handler and the polling for Enter.
    enum class Wait
    {
        delay,
        handlerPause,
        enter
    };
    for (Wait wait : {Wait::delay, Wait::handlerPause, Wait::enter}) {
        RunnerHarness h;
        // The real sleeper: the stop must cut a long wait short.
        RunnerServices services = h.runnerServices(MonotonicSleeper::shared());
        services.pointer = nullptr;
        AutomationRunner runner(h.mouse, h.keyboard, std::move(services));
        runner.currentScenarioName = "S";
        // An hour, so the test can finish in time only if the stop cuts the pause short.
        h.dispatcher.registerHandler(plain(Kind::click),
                                     [](const ActionContext& c) { c.pause(std::chrono::hours(1)); });
        h.dispatcher.registerHandler(plain(Kind::key), [&](const ActionContext&) { h.events.add("never"); });
        AutoActionPtr waiting;
        switch (wait) {
        case Wait::delay:
            waiting = makeAction(plain(Kind::key), "Long", withDelay(3600));
            break;
        case Wait::handlerPause:
            waiting = makeAction(plain(Kind::click), "Long");
            break;
        case Wait::enter:
            waiting = makeAction(ActionType::wait(WaitType::enter), "Long");
            break;
        }

        // Declared after the runner, so if a failed ASSERT leaves early, the destructor of the
        // thread requests the stop and joins before the runner is destroyed.
        std::jthread thread([&](std::stop_token stop) {
            runner.run({waiting, makeAction(plain(Kind::key), "Next")}, stop);
        });
        auto lines = [&] {
            return messages(AppLogger::shared().lines(runner.key()));
        };
        // Two log lines and a held assertion mean that "Long" has started and the stop will hit
        // the action and not the opening pauses.
        ASSERT_TRUE(eventually([&] { return lines().size() >= 2 && !h.power->held().empty(); }));
        // The token ends the wait and the loop, while stop() drops the assertion without waiting
        // for the run to finish.
        thread.request_stop();
        runner.stop();
        ASSERT_TRUE(eventually([&] { return lines().size() == 4; }));
        thread.join();
        // A stop during an action is taken up by the run and logged as "Stopped"; no exception
        // leaves run(), in contrast to a stop in the opening pauses.
        EXPECT_THAT(lines(), ElementsAre("▶️ Start: S", "→ Long", "⏹ Stopped: Long", "⏹ End: S"));
        EXPECT_TRUE(h.power->held().empty());
        EXPECT_THAT(h.events.events(), ::testing::Not(::testing::Contains("never")));
        // The stop released the assertion; the end released nothing twice; a second stop neither.
        runner.stop();
        using E = FakePowerAssertions::Event::Kind;
        auto events = h.power->events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].kind, E::released);
    }
}

TEST(RunLoop, StopBetweenActionsEndsTheLoopWithoutAStopLine)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    runner.currentScenarioName = "S";
    std::stop_source stop;
    // The stop is requested while A is running, but its handler still returns normally. The loop
    // finds the stop before B, and as no wait was interrupted there is no "Stopped" line and no
    // exception.
    h.dispatcher.registerHandler(plain(Kind::click),
                                 h.recorder("runClick", [&](const ActionContext&) { stop.request_stop(); }));
    runner.run({makeAction(plain(Kind::click), "A"), makeAction(plain(Kind::click), "B")}, stop.get_token());
    EXPECT_THAT(h.log(), ElementsAre("▶️ Start: S", "→ A", "⏹ End: S"));
}

TEST(RunnerStop, StopsListenersHidesTheDebugWindowAndReleasesAHeldButton)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    h.debugWindow.setHideHandler([&] { h.events.add("debug window hidden"); });
    // Empties the queue before the stop, because hiding the debug window goes through the main
    // queue and only this test's work should show.
    MainQueue::drain();
    runner.setScriptHeldMouseButton(SyntheticPointer::Button::right, Point{40, 70});
    std::stop_source task;
    // Copies of a std::stop_source share one state, so `task` sees the request even if the runner
    // keeps a copy.
    runner.registerScriptTask(task);

    // Needed because no run is started here before the log is read.
    AppLogger::shared().setCapturing(runner.key(), true);
    runner.stop();
    EXPECT_TRUE(runner.scriptStopRequested.load());
    EXPECT_TRUE(task.stop_requested());
    EXPECT_FALSE(runner.scriptHeldMouseButton());
    MainQueue::drain();
    // The listeners stop first, then the button is released at the point stored with it. The debug
    // window comes last, once the queue has been drained.
    EXPECT_THAT(h.events.events(),
                ElementsAre("mouse stop", "keyboard stop", "pointer up right 40,70", "debug window hidden"));
    EXPECT_THAT(h.log(), ElementsAre("🖱 Script: released held mouse button"));

    // A task registered once the stop was requested is cancelled at once.
    std::stop_source late;
    runner.registerScriptTask(late);
    EXPECT_TRUE(late.stop_requested());

    // The second stop releases nothing again.
    runner.stop();
    MainQueue::drain();
    EXPECT_THAT(h.log(), ElementsAre("🖱 Script: released held mouse button"));
}

TEST(RunnerStop, OtherHeldButtonsAreReleasedAsTheLeftOne)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    // A held center button comes up as a left release at the stored point, whereas the right
    // button in the test above was released as itself.
    runner.setScriptHeldMouseButton(SyntheticPointer::Button::center, Point{1, 2});
    runner.stop();
    EXPECT_THAT(h.events.events(), ::testing::Contains("pointer up left 1,2"));
}

// The run-slot protocol, against the editor double.
TEST(RunSlot, StartsWithoutTheSlotWhenTheFirstEnabledActionLetsOthersIn)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    runner.currentScenarioName = "S";
    auto editor = std::make_shared<EditorDouble>(h.events);
    editor->installOn(runner);
    h.dispatcher.registerHandler(plain(Kind::script), h.recorder("runScript"));

    runner.run({yieldingScript("Watch")}, std::stop_token());
    EXPECT_THAT(h.log(),
                ElementsAre("▶️ Start: S",
                            "⏸ First action allows external triggers — starting without the run slot",
                            "→ Watch",
                            "⏸ Script — releasing run slot before lead-in delay",
                            "⏹ End: S"));
    // The slot is released twice: once at the start, and again by the script's own step before its
    // delay. The editor holds nothing the second time, so its release callback must cope with
    // that. No reacquire follows, because the script runs without the slot.
    EXPECT_THAT(h.events.events(),
                ElementsAre("editor release",
                            "keyboard stop",
                            "keyboard start",
                            "sleep 100",
                            "editor release (none held)",
                            "runScript Watch",
                            "keyboard stop"));
}

TEST(RunSlot, DisabledFirstActionThenAnOCRSwitchStartsWithoutTheSlot)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    runner.currentScenarioName = "S";
    auto editor = std::make_shared<EditorDouble>(h.events);
    editor->installOn(runner);
    const ActionType ocrSwitch = ActionType::ocr(OCRMode::scenarioMove);
    h.dispatcher.registerHandler(ocrSwitch, h.recorder("runOCRSwitch"));

    // The disabled click is passed over in the search for the first enabled action, so the switch
    // decides. The decision comes before the loop, which is why its line stands ahead of the skip
    // line.
    runner.run({makeAction(plain(Kind::click), "Off", disabledFields()), makeAction(ocrSwitch, "Switch")},
               std::stop_token());
    EXPECT_THAT(h.log(),
                ElementsAre("▶️ Start: S",
                            "⏸ First action allows external triggers — starting without the run slot",
                            "⏭ Skipped (disabled): Off",
                            "→ Switch",
                            "⏸ OCR switch — releasing run slot before lead-in delay",
                            "⏹ End: S"));
    // No reacquire: the switch takes the slot back itself or ends the run with a jump.
    EXPECT_THAT(h.events.events(), ::testing::Not(::testing::Contains("editor reacquire")));
}

TEST(RunSlot, ASkippedFirstActionMakesTheRunWaitForTheSlotOnce)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    runner.currentScenarioName = "S";
    auto editor = std::make_shared<EditorDouble>(h.events);
    editor->installOn(runner);
    h.dispatcher.setSkipConditionEvaluator([](const std::string& e, const std::string&) { return e == "skip"; });
    h.dispatcher.registerHandler(plain(Kind::click), h.recorder("runClick"));
    h.dispatcher.registerHandler(plain(Kind::script), h.recorder("runScript"));
    auto watch = yieldingScript("Watch");
    // The skip condition plays no part in the decision at the start: Watch still counts as the
    // first enabled action and the slot is given up. Once the condition has skipped it, A needs
    // the slot.
    watch->disableExpr.push("skip");

    runner.run({watch, makeAction(plain(Kind::click), "A"), makeAction(plain(Kind::click), "B")}, std::stop_token());
    // The slot is taken back right before A, the first action that needs it, and B finds it held
    // and does not ask again.
    EXPECT_THAT(h.events.events(),
                ElementsAre("editor release",
                            "keyboard stop",
                            "keyboard start",
                            "sleep 100",
                            "editor reacquire",
                            "runClick A",
                            "runClick B",
                            "keyboard stop"));
    EXPECT_THAT(h.log(),
                ElementsAre("▶️ Start: S",
                            "⏸ First action allows external triggers — starting without the run slot",
                            "⏭ Skipped (condition true): Watch",
                            "→ A",
                            "→ B",
                            "⏹ End: S"));
}

TEST(RunSlot, AFailedWaitForTheSlotStopsBeforeTheAction)
{
    RunnerHarness h;
    auto& runner = h.makeRunner();
    runner.currentScenarioName = "S";
    auto editor = std::make_shared<EditorDouble>(h.events);
    // Makes the double refuse the slot. The run then logs that it stopped, leaves out A together
    // with its line, and returns normally instead of throwing.
    editor->grantOnReacquire = false;
    editor->installOn(runner);
    h.dispatcher.setSkipConditionEvaluator([](const std::string& e, const std::string&) { return e == "skip"; });
    h.dispatcher.registerHandler(plain(Kind::click), h.recorder("runClick"));
    auto watch = yieldingScript("Watch");
    watch->disableExpr.push("skip");

    runner.run({watch, makeAction(plain(Kind::click), "A")}, std::stop_token());
    EXPECT_THAT(h.log(),
                ElementsAre("▶️ Start: S",
                            "⏸ First action allows external triggers — starting without the run slot",
                            "⏭ Skipped (condition true): Watch",
                            "⏹ Stopped while waiting for the run slot",
                            "⏹ End: S"));
    EXPECT_THAT(h.events.events(), ::testing::Not(::testing::Contains("runClick A")));
}

TEST(RunSlot, NothingIsGivenUpWithoutBothCallbacksOrForOrdinaryFirstActions)
{
    // The first two rows have a script that would yield but lack one callback; the third has both
    // callbacks but starts with an ordinary click. A run that could release the slot but not take
    // it back must keep it.
    struct Case
    {
        bool release;
        bool reacquire;
        bool yieldingFirst;
    } cases[] = {{true, false, true}, {false, true, true}, {true, true, false}};

    for (const auto& c : cases) {
        RunnerHarness h;
        auto& runner = h.makeRunner();
        auto editor = std::make_shared<EditorDouble>(h.events);
        editor->installOn(runner);
        // installOn has set both callbacks, so each row takes away the one it is meant to lack.
        if (!c.release)
            runner.releaseSlot = nullptr;
        if (!c.reacquire)
            runner.reacquireSlot = nullptr;
        h.dispatcher.registerHandler(plain(Kind::script), h.recorder("runScript"));
        h.dispatcher.registerHandler(plain(Kind::click), h.recorder("runClick"));
        runner.run({c.yieldingFirst ? yieldingScript("W") : makeAction(plain(Kind::click), "C"),
                    makeAction(plain(Kind::click), "D")},
                   std::stop_token());
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // the prefix "editor", which the double's release and reacquire events carry. It also
        // covers the script's own step, which must not release either.
        for (const auto& e : h.events.events())
            EXPECT_EQ(e.rfind("editor", 0), std::string::npos) << e;
    }
}
