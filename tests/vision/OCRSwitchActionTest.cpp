/*
 * Checks the action that watches the screen for several trigger texts and requests a move to the
 * scenario of the one that matches best. While it watches it can release a slot, played by
 * `EditorDouble`, and the way it ends decides what becomes of that slot: a move leaves it to the
 * editor, an end without a move asks for it back, and a stop does neither. `watch` runs one such
 * action, `request` reads the move it asked for, and `slotAndPauses` gives slot events and sleeps
 * in one sequence. Tests that run several watches on one fixture set `mark` or clear the request
 * in between, as both outlive a run.
 */
#include "vision/OCRSwitchAction.h"

#include "OCRActionFixture.h"

#include "core/OCRSwitchPayload.h"
#include "engine/CancellationError.h"

#include <gmock/gmock.h>

namespace zemblaro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Without a third argument the mode is empty, which makes a trigger for runs outside any mode.
OCRSwitchTrigger trigger(std::string text, std::string target, std::string mode = {})
{
    return OCRSwitchTrigger{std::move(text), std::move(target), std::move(mode)};
}

// "OK" and "Cancel" on one row, each alone.
class OCRSwitchOnFakeScreen : public OCRActionFixture
{
protected:
    void SetUp() override
    {
        renderText(800, 600, {{"OK", 100, 100, 28}, {"Cancel", 400, 100, 28}}).copyTo(root);
        OCRActionFixture::SetUp();
    }

    // `timeout` is in seconds, because `timeoutIsMinutes` is switched off. The default of an hour
    // is long enough for a match to end the watch first.
    void watch(std::vector<OCRSwitchTrigger> triggers,
               std::vector<OCRSwitchTrigger> timeoutTriggers = {},
               double timeout = 3600,
               bool yield = true,
               std::int64_t count = 700 * 10000 + 160)
    {
        OCRSwitchPayload p;
        p.timeout = timeout;
        p.timeoutIsMinutes = false;
        p.yieldToTrigger = yield;
        p.triggers = std::move(triggers);
        p.timeoutTriggers = std::move(timeoutTriggers);
        run(ActionType::ocr(OCRMode::scenarioMove), p.encode(), count);
    }

    // The double writes to the same event list as the fixture, so its slot events can be checked
    // in order with the sleeps.
    std::shared_ptr<EditorDouble> editor()
    {
        auto e = std::make_shared<EditorDouble>(h.events);
        e->installOn(*runner);
        return e;
    }

    // `std::to_string` prints a double with six decimals, hence the "0.000000" in the expected
    // strings.
    std::string request() const
    {
        auto r = runner->nextScenarioRequest();
        return r ? r->id + " after " + std::to_string(r->delaySeconds) : "none";
    }

    // Keeps only sleeps and slot events from `mark` on; the other events in the shared list would
    // make the expected sequences depend on unrelated steps.
    std::vector<std::string> slotAndPauses() const
    {
        std::vector<std::string> out;
        const auto all = h.events.events();
        for (std::size_t i = mark; i < all.size(); ++i)
            if (all[i].rfind("sleep ", 0) == 0 || all[i].rfind("editor ", 0) == 0)
                out.push_back(all[i]);
        return out;
    }

    // Events before this index are not looked at.
    std::size_t mark = 0;
};

// The first trigger is not on the screen, so the second wins, with its variable resolved before
// matching. The first scan already finds it, which is why no sleep stands beside the release.
TEST_F(OCRSwitchOnFakeScreen, MovesToTheTargetOfTheTriggerThatWasRead)
{
    auto slot = editor();
    variables.setValue("word", "Cancel", VariableType::text);
    recordPrinted();
    watch({trigger("Missing", "A"), trigger("{word}", "B")});
    EXPECT_THAT(h.log(),
                ElementsAre("🔁 OCR switch start (timeout 3600s, 2 triggers)",
                            OCRSwitchAction::releasingMessage,
                            "➡️ OCR switch match 'Cancel' (similarity 1.00, 'Cancel') → scenario B"));
    // The move carries no delay; the slot is left to the editor, which moves it with the jump.
    EXPECT_EQ(request(), "B after 0.000000");
    EXPECT_THAT(slotAndPauses(), ElementsAre("editor release"));
    EXPECT_THAT(printed(), ::testing::Contains("OCR switch trigger text resolved: '{word}' → 'Cancel'"));
    EXPECT_THAT(printed(), ::testing::Contains("OCR switch scan: [OK | Cancel]"));
    EXPECT_EQ(hides, 1);
}

// "OK" and "Cancel" are both on the screen with full scores, so only list order and mode can
// decide. Outside a mode a trigger bound to "M" is passed over although it comes first; in mode
// "M" one bound to "N" is.
TEST_F(OCRSwitchOnFakeScreen, TheEarlierOfEqualScoresWinsAmongTheTriggersOfTheMode)
{
    struct Case
    {
        std::optional<std::string> mode;
        std::vector<OCRSwitchTrigger> triggers;
        std::string request;
    };

    const Case cases[] = {
        {std::nullopt, {trigger("OK", "First"), trigger("Cancel", "Second")}, "First after 0.000000"},
        {std::nullopt, {trigger("OK", "Moded", "M"), trigger("Cancel", "Plain")}, "Plain after 0.000000"},
        {"M", {trigger("OK", "Other", "N"), trigger("Cancel", "Moded", "M")}, "Moded after 0.000000"},
    };
    for (const Case& c : cases) {
        runner->currentFlowModeId = c.mode;
        // Clears the move of the previous case, which `request` would otherwise report again.
        runner->setNextScenarioRequest(std::nullopt);
        watch(c.triggers, {}, 3600, false);
        EXPECT_EQ(request(), c.request);
    }
}

// With an empty target there is no move to carry the slot along, so the action has to get it back
// before going on. If that is refused, the run ends with the stopped message in place of the match
// line.
TEST_F(OCRSwitchOnFakeScreen, AMatchWithoutATargetTakesTheSlotBackFirst)
{
    struct Case
    {
        bool grant;
        std::string last;
    };

    for (const Case& c : {Case{true, "➡️ OCR switch match 'OK' (similarity 1.00, 'OK') — no move"},
                          Case{false, OCRSwitchAction::stoppedMessage}}) {
        mark = h.events.events().size();
        auto slot = editor();
        slot->grantOnReacquire = c.grant;
        watch({trigger("OK", "")});
        EXPECT_EQ(h.log().back(), c.last);
        EXPECT_THAT(slotAndPauses(), ElementsAre("editor release", "editor reacquire"));
        EXPECT_EQ(request(), "none");
    }
}

// A timeout trigger is chosen by mode alone, its text being empty. The first that fits the mode is
// final, even when it has no target. Only the case that moves leaves out the reacquire.
TEST_F(OCRSwitchOnFakeScreen, TimesOutToTheFirstTimeoutTriggerOfTheModeOnly)
{
    struct Case
    {
        std::vector<OCRSwitchTrigger> timeoutTriggers;
        std::string request;
        std::string last;
        std::vector<std::string> slot;
    };

    const Case cases[] = {
        {{}, "none", "⏱ OCR switch — no match within 2s, skipping", {"editor reacquire"}},
        {{trigger("", "Other", "N"), trigger("", "Late")},
         "Late after 0.000000",
         "⏱➡️ OCR switch timeout → scenario Late",
         {}},
        // The first one for the mode has no target: no move, although a later one has.
        {{trigger("", ""), trigger("", "Late")},
         "none",
         "⏱ OCR switch — no match within 2s, skipping",
         {"editor reacquire"}},
    };
    for (const Case& c : cases) {
        mark = h.events.events().size();
        runner->setNextScenarioRequest(std::nullopt);
        // `captures()` counts over the whole test, so each case compares the difference.
        const std::size_t before = captures();
        auto slot = editor();
        watch({trigger("Missing", "A")}, c.timeoutTriggers, 2.5);
        // A 2500 ms watch: scans at 0, 1000 and 2000 ms.
        std::vector<std::string> expected{"editor release", "sleep 1000", "sleep 1000", "sleep 1000"};
        expected.insert(expected.end(), c.slot.begin(), c.slot.end());
        EXPECT_THAT(slotAndPauses(), ElementsAreArray(expected));
        EXPECT_EQ(captures() - before, 3u);
        EXPECT_EQ(request(), c.request);
        EXPECT_EQ(h.log().back(), c.last);
    }
    // The start line shows the timeout as given, 2.5, while the miss line shows whole seconds.
    EXPECT_EQ(h.log().front(), "🔁 OCR switch start (timeout 2.5s, 1 triggers)");
}

// Each case ends before the first scan: no trigger text, no area, or no trigger for the mode. The
// slot was given up beforehand, so these paths must take it back too. The timeout trigger "T" is
// not used, as no watch has run out.
TEST_F(OCRSwitchOnFakeScreen, TheEarlyEndsTakeTheSlotBackWhenTheSwitchYields)
{
    variables.setValue("nothing", "", VariableType::text);

    struct Case
    {
        std::vector<OCRSwitchTrigger> triggers;
        std::int64_t count;
        const char* warning;
    };

    const Case cases[] = {
        {{trigger("", "A"), trigger("", "B")}, 700 * 10000 + 160, OCRSwitchAction::noTriggersMessage},
        {{trigger("OK", "A")}, 10000, OCRSwitchAction::noScanAreaMessage},
        {{trigger("OK", "A", "M")}, 700 * 10000 + 160, OCRSwitchAction::noModeTriggersMessage},
        // A text that resolves to nothing is left out like an empty one.
        {{trigger("{nothing}", "A")}, 700 * 10000 + 160, OCRSwitchAction::noTriggersMessage},
    };
    for (const Case& c : cases) {
        mark = h.events.events().size();
        auto slot = editor();
        slot->holdsSlot = false;  // the dispatcher gave it up for this action
        watch(c.triggers, {trigger("", "T")}, 3600, true, c.count);
        EXPECT_EQ(h.log().back(), c.warning);
        EXPECT_THAT(slotAndPauses(), ElementsAre("editor reacquire"));
        EXPECT_TRUE(slot->holdsSlot);
    }
    EXPECT_EQ(captures(), 0u);
    EXPECT_EQ(hides, 0);
    EXPECT_EQ(request(), "none");

    // Without the yield the slot is not touched.
    mark = h.events.events().size();
    editor();
    watch({}, {}, 3600, false);
    EXPECT_TRUE(slotAndPauses().empty());
}

// The stop comes in the pause after the first scan, and the exception ends the watch with the slot
// still released. `hides` is one here as in a normal run.
TEST_F(OCRSwitchOnFakeScreen, AStopDuringAPauseEndsTheWatchWithoutTakingTheSlotBack)
{
    auto slot = editor();
    std::stop_source stop;
    onPause = [&](std::chrono::milliseconds) {
        stop.request_stop();
    };
    // `yieldToTrigger` keeps its default here; the release event below shows that the default is
    // to yield.
    OCRSwitchPayload p;
    p.timeout = 60;
    p.timeoutIsMinutes = false;
    p.triggers = {trigger("Missing", "A")};
    EXPECT_THROW(run(ActionType::ocr(OCRMode::scenarioMove), p.encode(), 700 * 10000 + 160, 1, stop.get_token()),
                 CancellationError);
    MainQueue::drain();
    EXPECT_THAT(slotAndPauses(), ElementsAre("editor release", "sleep 1000"));
    EXPECT_EQ(request(), "none");
    EXPECT_EQ(hides, 1);
}

// A failed capture waits as long as a scan without a match: attempts at 0 and 1000 ms, then the 2
// seconds are over. The watch does not yield, so no release message appears in the log.
TEST_F(OCRSwitchOnFakeScreen, RetriesAFailingCaptureEverySecond)
{
    screen->setFailure("gone");
    watch({trigger("OK", "A")}, {}, 2, false);
    EXPECT_THAT(h.log(),
                ElementsAre("🔁 OCR switch start (timeout 2s, 1 triggers)",
                            OCRSwitchAction::captureFailedMessage,
                            OCRSwitchAction::captureFailedMessage,
                            "⏱ OCR switch — no match within 2s, skipping"));
    EXPECT_THAT(pauses(), ElementsAre("sleep 1000", "sleep 1000"));
}

}  // namespace
}  // namespace zemblaro::testing
