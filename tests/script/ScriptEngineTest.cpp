/*
 * Runs JavaScript through the script engine and checks the result text, the log lines, the slot
 * events and the thread a piece of work ran on. The fixture's runScript keeps the action's handler
 * on the calling thread while the JavaScript runs on another, so host functions added by a test
 * act as probes into the running script. Runner, log and last output live for a whole test, so a
 * later run sees what earlier ones left unless the test resets it. The last two tests check
 * registry order and number literals without running a script.
 */
#include "engine/CancellationError.h"
#include "script/ScriptFixture.h"
#include "script/ScriptThread.h"
#include "script/ScriptValues.h"

#include <chrono>
#include <future>
#include <pthread.h>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

constexpr const char* startLine = "📜 Script start";
constexpr const char* endLine = "📜 Script end";
constexpr const char* stoppedLine = "⏹ Script stopped";
// Ends in a space, so appending an error's type, as with "SyntaxError" below, gives the exact
// start of a logged line.
constexpr const char* errorPrefix = "⚠️ Script error: ";

using ScriptEngineTest = ScriptFixture;

TEST_F(ScriptEngineTest, RunsOnANamedThreadWithItsStackAndHandsWorkBackToTheCaller)
{
    const auto caller = std::this_thread::get_id();
    // Written by the bridged work and read after runScript has returned, so a plain variable is
    // enough.
    std::thread::id workThread;
    // Answers thread name and stack size in one text, so a single comparison covers both.
    addTextFunction("probe", [](ScriptSession&) {
        // Linux limits a thread name to 15 bytes and a terminator; "ZemblaroScript" has 14, so it
        // comes back whole.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        pthread_attr_t attributes;
        // Fills the attributes from the running thread, not from defaults; they may own memory,
        // hence the destroy below once the size is read.
        pthread_getattr_np(pthread_self(), &attributes);
        std::size_t stackSize = 0;
        pthread_attr_getstacksize(&attributes, &stackSize);
        pthread_attr_destroy(&attributes);
        return std::string(name) + " " + std::to_string(stackSize);
    });
    addTextFunction("bridged", [&](ScriptSession& session) {
        session.runOnRunThread([&](std::stop_token) { workThread = std::this_thread::get_id(); });
        return std::string("done");
    });

    // The script's result is its last expression, so the "done" of bridged() is dropped. 8388608
    // bytes is 8 * 1024 * 1024, or 8 MiB.
    EXPECT_EQ(runScript("bridged(); probe()"), "ZemblaroScript 8388608");
    EXPECT_EQ(workThread, caller) << "bridged work runs on the thread that awaits the script";
    EXPECT_EQ(log(), (std::vector<std::string>{startLine, endLine}));
}

TEST_F(ScriptEngineTest, ResultTexts)
{
    struct Case
    {
        const char* source;
        // Empty when the run must leave no output at all, which differs from an empty text.
        std::optional<std::string> result;
    };

    // Strings come back bare, other values as JSON. Where JSON has no answer (toJSON gives
    // undefined, the object contains itself, the value is a function) the ordinary string
    // conversion is used. Undefined, null, an empty string and a lone declaration leave no result.
    // The undefined case follows "[1,2]", so it also shows that a run clears the output before it.
    // depth(20000) nests 20001 calls, which a small stack could not hold.
    const Case cases[] = {
        {"({a: 1, b: [1, 'x'], c: {d: null}})", R"({"a":1,"b":[1,"x"],"c":{"d":null}})"},
        {"[1, 2]", "[1,2]"},
        {"undefined", std::nullopt},
        {"null", std::nullopt},
        {"''", std::nullopt},
        {"var x = 1;", std::nullopt},
        {"'한글'", "한글"},
        {"6 * 7", "42"},
        {"0.1 + 0.2", "0.30000000000000004"},
        {"true", "true"},
        {"({toJSON() { return undefined; }})", "[object Object]"},
        {"var o = {}; o.self = o; o", "[object Object]"},
        {"(function named() {})", "function named() {}"},
        {"function depth(n) { return n ? 1 + depth(n - 1) : 0; } depth(20000)", "20000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runScript(c.source), c.result) << c.source;
    // The cyclic object makes JSON conversion throw inside the engine; that must not surface as an
    // error of the script.
    EXPECT_FALSE(anyStartsWith(log(), errorPrefix));
}

TEST_F(ScriptEngineTest, LongResultsAreCutToTwoHundredThousandCharacters)
{
    // One character over the limit, so exactly one is cut.
    auto ascii = runScript("'x'.repeat(200001)");
    // Dereferencing an empty optional is undefined, so the test ends here if there is no result.
    ASSERT_TRUE(ascii);
    EXPECT_EQ(ascii->size(), 200000u);
    // A text exactly at the limit passes uncut.
    EXPECT_EQ(runScript("'y'.repeat(200000)")->size(), 200000u);

    // A character is what a reader sees: "e" with its combining accent stays whole.
    auto combined = runScript("'e\\u0301'.repeat(200005)");
    ASSERT_TRUE(combined);
    // Each pair is three UTF-8 bytes, one for "e" and two for U+0301. Of 200005 pairs 200000
    // remain, so the size is 600000 bytes; counting bytes or code points would give less.
    EXPECT_EQ(combined->size(), 200000u * 3);
    EXPECT_EQ(combined->substr(combined->size() - 3), "e\xCC\x81");
}

TEST_F(ScriptEngineTest, ErrorsAreLoggedAndMarkersEndSilently)
{
    struct Case
    {
        const char* source;
        // The one line expected between start and end, or empty when the thrown value must end the
        // script silently.
        std::optional<std::string> line;
    };

    // A thrown Error is logged as type and message, any other value as its text. The marker
    // strings log nothing, and the last case shows that a marker is also found inside the message
    // of an Error.
    const Case cases[] = {
        {"throw new Error('boom')", "⚠️ Script error: Error: boom"},
        {"throw new TypeError('bad')", "⚠️ Script error: TypeError: bad"},
        {"throw 42", "⚠️ Script error: 42"},
        {"nosuchfunction()", "⚠️ Script error: ReferenceError: Can't find variable: nosuchfunction"},
        {"function down() { return down(); } down()",
         "⚠️ Script error: RangeError: Maximum call stack size exceeded."},
        {"throw '__ZEMBLARO_STOP__'", std::nullopt},
        {"throw '__ZEMBLARO_SCENARIO_EXIT__'", std::nullopt},
        {"throw new Error(\"Zemblaro: runAction('a') moved to another scenario [__ZEMBLARO_SCENARIO_MOVE__]\")",
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case compares the whole log, so the lines of the case before must go first.
        // Capturing is switched on again because the fixture did that only once, for the key
        // removed here.
        AppLogger::shared().remove(runner().key());
        AppLogger::shared().activate(runner().key());
        AppLogger::shared().setCapturing(runner().key(), true);
        EXPECT_EQ(runScript(c.source), std::nullopt) << c.source;
        std::vector<std::string> expected{startLine};
        if (c.line)
            expected.push_back(*c.line);
        // The end line is expected after a throw too, so start and end stay paired.
        expected.push_back(endLine);
        EXPECT_EQ(log(), expected) << c.source;
    }

    // A semicolon cannot stand inside parentheses, so this fails at parsing. Only the error type
    // is compared, as the rest of the message is the JavaScript engine's own wording.
    EXPECT_EQ(runScript("(a; b)"), std::nullopt);
    EXPECT_TRUE(anyStartsWith(log(), std::string(errorPrefix) + "SyntaxError"));
}

TEST_F(ScriptEngineTest, BlankSourcesAndPendingStopsRunNothing)
{
    // A sentinel: a run that does nothing must leave the earlier output in place, whereas one that
    // starts would replace or clear it.
    runner().setLastScriptOutput(std::string("before"));
    EXPECT_EQ(runScript(" \n\t\n"), "before");
    EXPECT_EQ(log(), (std::vector<std::string>{"⚠️ Script — empty source"}));

    // Set before the run, so the request is met before any JavaScript starts; otherwise the output
    // would become "x".
    runner().scriptStopRequested.store(true);
    EXPECT_EQ(runScript("'x'"), "before");
    EXPECT_EQ(log().back(), "⏹ Script — skipped (stop requested)");
}

TEST_F(ScriptEngineTest, ImportsComeFirstInDependencyOrderWithCycleAndMissingLines)
{
    // Two scripts are named A, and the first in the list wins. A and B import each other, and
    // nothing is called Gone.
    sharedScripts = {
        {"1", "A", "//@import B\nA-body"},
        {"2", "B", "//@import A\n//@import Gone\nB-body"},
        {"3", "C", "//@import Gone\nC-body"},
        {"4", "A", "second A is never used"},
    };
    const std::string source = "//@import A\n//@import C\nmain";
    // Depth first: main needs A, A needs B, and B needs A again, which is still open and so is
    // skipped as a cycle. B is therefore written first, then A, then C, then the source. The
    // import lines stay in the text, where JavaScript reads them as comments.
    EXPECT_EQ(engine.buildScriptSource(runner(), source),
              "//@import A\n//@import Gone\nB-body\n//@import B\nA-body\n//@import Gone\nC-body\n" + source);
    // Gone is reported twice, once for the import in B and once for that in C.
    EXPECT_EQ(log(),
              (std::vector<std::string>{"⚠️ Import cycle — skipped: A → B → A",
                                        "⚠️ Shared script not found: Gone",
                                        "⚠️ Shared script not found: Gone"}));

    // With nothing to put in front, the source comes back unchanged, even if it has an import that
    // was not found.
    EXPECT_EQ(engine.buildScriptSource(runner(), "no imports"), "no imports");
    EXPECT_EQ(engine.buildScriptSource(runner(), "//@import Gone\nx"), "//@import Gone\nx");
}

TEST_F(ScriptEngineTest, ImportedScriptsRunBeforeTheAction)
{
    sharedScripts = {{"1", "Lib", "function twice(x) { return 2 * x; }"}};
    // The answer needs twice() to be defined in the same context before the action's own text
    // runs.
    EXPECT_EQ(runScript("//@import Lib\ntwice(21)"), "42");
}

TEST_F(ScriptEngineTest, AnActionThatLetsOtherRunsInGivesTheSlotUpAndTakesItBack)
{
    auto editor = std::make_shared<EditorDouble>(harness.events);
    editor->installOn(runner());
    bool yieldedDuring = false;
    addTextFunction("probe", [&](ScriptSession& session) {
        yieldedDuring = session.runner().scriptSlotYielded.load();
        return std::string();
    });

    // The count of 2 makes the action let other runs in; with the default of 1 the slot is kept.
    runScript("probe()", 2);
    EXPECT_TRUE(yieldedDuring);
    EXPECT_FALSE(runner().scriptSlotYielded.load());
    EXPECT_EQ(harness.events.events(), (std::vector<std::string>{"editor release", "editor reacquire"}));
    // The slot is released before the start line, so other runs can already enter when the
    // JavaScript begins. Taking it back adds no line.
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  "⏸ Script — run slot released; other scenarios may trigger while it runs", startLine, endLine}));
}

TEST_F(ScriptEngineTest, ASlotThatCannotBeHadBackOrAPendingMoveLeavesItGiven)
{
    auto editor = std::make_shared<EditorDouble>(harness.events);
    editor->installOn(runner());
    editor->grantOnReacquire = false;
    runScript("1", 2);
    // The failed attempt to get the slot back is logged next to last, after the script itself has
    // finished.
    EXPECT_EQ(log()[log().size() - 2], "⏹ Script — stopped while waiting for the run slot");

    // The first run ended without the slot, so the double gets it back; the second run then has
    // one to release.
    editor->holdsSlot = true;
    registry.add("requestMove", [](ScriptSession& session, js::Context& context, const std::vector<js::Value>&) {
        // The request is stored before the marker is thrown, so it is already pending when the
        // engine decides whether to take the slot back.
        session.runner().setNextScenarioRequest(AutomationRunner::NextScenarioRequest{"X", 0});
        return js::Completion::throwing(context.string(scriptStopMarker));
    });
    // The recorder still holds the events of the first run; only those after this index belong to
    // the move.
    const auto before = harness.events.events().size();
    runScript("requestMove()", 2);
    const auto events = harness.events.events();
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()),
              (std::vector<std::string>{"editor release"}))
        << "the move's end of run takes the slot";
}

TEST_F(ScriptEngineTest, NestedScriptsGetTheirOwnThreadAndKeepTheSlot)
{
    auto editor = std::make_shared<EditorDouble>(harness.events);
    editor->installOn(runner());
    std::optional<std::string> innerOuterId;
    registry.add("nested", [&](ScriptSession& session, js::Context& context, const std::vector<js::Value>& args) {
        const std::string source = args.at(0).toString().value_or("");
        std::optional<std::string> inner;
        // Control goes from the outer script thread back to the run thread, which starts the inner
        // script there while the outer one waits in this call.
        session.runOnRunThread([&](std::stop_token stopToken) {
            auto action = scriptAction(source, 2, "inner");
            engine.runScript(session.runner(), *action, stopToken);
            // Read at once, because the outer script overwrites the last output when it ends.
            inner = session.runner().lastScriptOutput();
        });
        return js::Completion::returning(context.string(inner.value_or("none")));
    });

    // Both scripts declare v. With a shared context the inner assignment would change the outer v
    // and the result would be "inner/inner".
    auto outer = scriptAction("var v = 'outer'; nested('var v = \"inner\"; v') + '/' + v", 1, "outer");
    engine.runScript(runner(), *outer, stop.get_token());
    EXPECT_EQ(runner().lastScriptOutput(), "inner/outer") << "each script has a context of its own";
    // The inner action has a count of 2, which would release the slot if it were the outermost
    // script.
    EXPECT_TRUE(harness.events.events().empty()) << "an inner script action never gives the slot up";
    EXPECT_EQ(runner().currentScriptActionId(), std::nullopt);
}

TEST_F(ScriptEngineTest, AHeldButtonIsReleasedAtTheEndAlsoAfterAnError)
{
    registry.add("hold", [](ScriptSession& session, js::Context& context, const std::vector<js::Value>&) {
        // Only records a button as held and posts no press, so the single pointer event expected
        // below comes from the clean-up.
        session.runner().setScriptHeldMouseButton(SyntheticPointer::Button::right, Point{5, 6});
        return js::Completion::returning(context.undefined());
    });
    runScript("hold(); throw new Error('after the press')");
    EXPECT_EQ(harness.events.events(), (std::vector<std::string>{"pointer up right 5,6"}));
    // The button is released before the error is logged, so it does not stay down while the
    // failure is handled.
    EXPECT_EQ(log(),
              (std::vector<std::string>{startLine,
                                        "🖱 Script: released held mouse button",
                                        "⚠️ Script error: Error: after the press",
                                        endLine}));
    EXPECT_EQ(runner().scriptHeldMouseButton(), std::nullopt);
}

TEST_F(ScriptEngineTest, AStopWakesABlockedHostFunctionAndTheNextCallEndsTheScript)
{
    std::promise<void> waiting;
    registry.add("block", [&](ScriptSession& session, js::Context& context, const std::vector<js::Value>&) {
        session.runOnRunThread([&](std::stop_token stopToken) {
            // Tells the stopper that the run thread has reached the blocking work. A promise can
            // be set only once, so the script calls block() once.
            waiting.set_value();
            // An hour is far longer than the test may take, so returning soon shows that the stop
            // token ended the sleep.
            MonotonicSleeper::shared().sleepFor(std::chrono::hours(1), stopToken);
        });
        return js::Completion::returning(context.undefined());
    });
    addStopCheckFunction("check");

    auto stopper = std::async(std::launch::async, [&] {
        waiting.get_future().wait();
        runner().stop();
    });
    // block() returns normally after the stop; it is the stop check in check() that ends the
    // script, so log() is not reached.
    runScript("block(); check(); log('not reached')");
    stopper.get();
    EXPECT_EQ(log(), (std::vector<std::string>{startLine, stoppedLine, endLine}));
}

TEST_F(ScriptEngineTest, AStopWakesAPauseOnTheScriptThread)
{
    std::atomic<bool> pausing{false};
    // Starts as true, so the false expected at the end can come only from pause() being cut short.
    std::atomic<bool> wholePause{true};
    registry.add("pauseLong", [&](ScriptSession& session, js::Context& context, const std::vector<js::Value>&) {
        pausing = true;
        wholePause = session.pause(std::chrono::hours(1));
        return js::Completion::returning(context.undefined());
    });
    auto stopper = std::async(std::launch::async, [&] {
        ASSERT_TRUE(eventually([&] { return pausing.load(); }));
        runner().stop();
    });
    runScript("pauseLong()");
    stopper.get();
    EXPECT_FALSE(wholePause);
    EXPECT_TRUE(contains(log(), stoppedLine));
}

TEST_F(ScriptEngineTest, AStopEndsPureJavaScriptLoops)
{
    std::atomic<bool> looping{false};
    registry.add("started", [&](ScriptSession&, js::Context& context, const std::vector<js::Value>&) {
        looping = true;
        return js::Completion::returning(context.undefined());
    });
    addStopCheckFunction("check");
    // The first loop calls no host function, so no stop check can end it. The other two catch
    // whatever is thrown inside them, so a stop has to get past JavaScript's own catch.
    const char* loops[] = {
        "started(); while (true) {}",
        "started(); for (;;) { try { check(); } catch (e) {} }",
        "started(); var n = 0; while (true) { try { while (true) { n++; } } catch (e) {} }",
    };
    for (const char* source : loops) {
        looping = false;
        // The stop of the previous round left this set; the next run would be skipped before
        // started() is called.
        runner().scriptStopRequested.store(false);
        auto stopper = std::async(std::launch::async, [&] {
            ASSERT_TRUE(eventually([&] { return looping.load(); }));
            runner().stop();
        });
        // Run on a thread of its own, so the wait for it can be limited to 20 seconds.
        auto run = std::async(std::launch::async, [&] { return runScript(source); });
        ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready) << source;
        stopper.get();
        EXPECT_EQ(run.get(), std::nullopt);
        EXPECT_EQ(log()[log().size() - 2], stoppedLine) << source;
    }
}

TEST_F(ScriptEngineTest, AIScriptsSeeCoordinatesOfTheCapturedArea)
{
    addTextFunction("where", [](ScriptSession& session) {
        Point p = session.mapPoint(100, 200).value_or(Point{-1, -1});
        // A coordinate that is not a number must map to nothing; otherwise the suffix would show
        // up in the logged line.
        return std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y))
            + (session.mapPoint(NAN, 0) ? " NaN mapped" : "");
    });
    registry.add("report", [&](ScriptSession& session, js::Context& context, const std::vector<js::Value>& args) {
        session.runner().log("where " + args.at(0).toString().value_or(""));
        return js::Completion::returning(context.undefined());
    });
    // State of an enclosing script: an AI script must leave both the output and the held button as
    // it found them.
    runner().setLastScriptOutput(std::string("kept"));
    runner().setScriptHeldMouseButton(SyntheticPointer::Button::left, Point{1, 1});

    // Origin plus coordinate times scale: 50 + 100 * 0.5 = 100 and 60 + 200 * 0.5 = 160. The final
    // 'dropped' is a result that must not be kept.
    engine.runAIScript(runner(), stop.get_token(), "report(where()); 'dropped'", 50, 60, 0.5, 0.5);
    EXPECT_EQ(log(), (std::vector<std::string>{"📜 AI script start", "where 100,160", "📜 AI script end"}));
    EXPECT_EQ(runner().lastScriptOutput(), "kept");
    // The mapping lasts only for the run; afterwards origin and scale are back at 0,0 and 1.
    EXPECT_EQ(runner().scriptCoordOrigin(), (Point{0, 0}));
    EXPECT_EQ(runner().scriptCoordScaleX(), 1.0);
    EXPECT_EQ(runner().scriptHeldMouseButton(), SyntheticPointer::Button::left) << "the outer hold is back";
    EXPECT_TRUE(harness.events.events().empty()) << "the outer hold was not released";

    engine.runAIScript(runner(), stop.get_token(), "  \n", 0, 0, 1, 1);
    EXPECT_EQ(log().back(), "⚠️ AI script — empty source");
}

TEST_F(ScriptEngineTest, MatchScriptsDeclareTheMatchPositionAndResolveImports)
{
    sharedScripts = {{"1", "Lib", "function at(x, y) { return x + '/' + y; }"}};
    std::optional<std::string> seenActionId;
    addTextFunction("actionId", [&](ScriptSession& session) {
        // Read during the run, because the id is cleared when the script ends.
        seenActionId = session.runner().currentScriptActionId();
        return std::string();
    });
    engine.runMatchScript(
        runner(), stop.get_token(), "//@import Lib\nactionId(); log(at(matchX, matchY))", "A-1", 100, 200.5);
    // Whole and fractional positions print as plain JavaScript numbers, 100 and 200.5, though the
    // first may be declared as 100.0.
    EXPECT_EQ(log(), (std::vector<std::string>{"📜 Match script start", "📜 100/200.5", "📜 Match script end"}));
    EXPECT_EQ(seenActionId, "A-1");
    EXPECT_EQ(runner().currentScriptActionId(), std::nullopt);

    engine.runMatchScript(runner(), stop.get_token(), "", "A-1", 0, 0);
    EXPECT_EQ(log().back(), "⚠️ Match script — empty source");
}

TEST_F(ScriptEngineTest, TheVisionActionsRunMatchScriptsAndLearnOfAStop)
{
    // The action supplies only an id here; the source to run is passed separately.
    auto action = scriptAction("unused");
    ActionContext context{runner(), action, stop.get_token(), {}};
    // On the fixture's engine, whose registry holds `log`.
    EXPECT_NO_THROW(
        engine.runMatchScriptForAction(context, "log(matchX + ':' + matchY)", action->id(), Point{512, 0.5}));
    EXPECT_TRUE(contains(log(), "📜 512:0.5"));

    stop.request_stop();
    // Here a stop reaches the calling action as an exception, whereas runScript above simply
    // returns.
    EXPECT_THROW(engine.runMatchScriptForAction(context, "1", action->id(), Point{}), CancellationError);
}

TEST_F(ScriptEngineTest, TheRegisteredHandlerRunsScriptActionsInARun)
{
    auto action = scriptAction("log('in the run'); ({done: true})");
    // Goes through the runner and its dispatcher, so it also covers the registration the fixture
    // made, which direct calls to the engine bypass.
    runner().run({action}, stop.get_token());
    EXPECT_EQ(runner().lastScriptOutput(), R"({"done":true})");
    EXPECT_TRUE(contains(log(), "📜 in the run"));
}

TEST(ScriptHostRegistry, InstallsTheApiOrderThenOthersInTheOrderAdded)
{
    ScriptHostRegistry registry;
    auto none = [](ScriptSession&, js::Context& context, const std::vector<js::Value>&) {
        return js::Completion::returning(context.undefined());
    };
    // random is added before click but listed after it, so known names follow the API order.
    // zExtra stays ahead of aExtra, so the others are not sorted, and adding it twice lists it
    // once.
    registry.add("zExtra", none);
    registry.add("random", none);
    registry.add("click", none);
    registry.add("aExtra", none);
    registry.add("zExtra", none);
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"click", "random", "zExtra", "aExtra"}));
    EXPECT_TRUE(registry.contains("click"));
    EXPECT_FALSE(registry.contains("http"));
    EXPECT_EQ(ScriptHostRegistry::hostFunctionOrder().size(), 34u);

    ScriptStoresInFolder stores;
    ScriptHostRegistry filled;
    addScriptFunctions(filled, stores.stores());
    const auto shared = filled.names();
    for (const char* name : {"http", "log", "random"})
        EXPECT_TRUE(std::find(shared.begin(), shared.end(), name) != shared.end()) << name;
}

TEST(ScriptNumberLiteral, AlwaysCarriesAFractionOrAnExponent)
{
    // 512 gains ".0", while 1e+16 already has an exponent and gains nothing. The non-finite values
    // are written by their JavaScript names.
    const std::pair<double, const char*> cases[] = {
        {512, "512.0"},
        {0.5, "0.5"},
        {-3, "-3.0"},
        {0, "0.0"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {123.456, "123.456"},
        {std::nan(""), "NaN"},
        {-INFINITY, "-Infinity"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(scriptNumberLiteral(value), text);
}

}  // namespace
