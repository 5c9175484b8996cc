/*
 * Checks the action that looks for a text on the screen and hands its position to a script instead
 * of clicking. `find` builds the action and runs it on a rendered picture; a match reaches the
 * injected `runMatchScript`, which appends to `calls`. Log lines, pauses and captures add up over
 * repeated `find` calls in one test, so later checks have to pick out the new entries.
 */
#include "vision/OCRScriptAction.h"

#include "OCRActionFixture.h"

#include "core/OCRScriptPayload.h"

#include <gmock/gmock.h>

namespace zemblaro::testing {
namespace {

using ::testing::ElementsAre;

struct ScriptCall
{
    std::string script;
    std::string actionId;
    Point match;
};

// "OK" and "Cancel" on one row; scripts go to a fake engine that records them.
class OCRScriptOnFakeScreen : public OCRActionFixture
{
protected:
    // The picture and `configure` are set before the base SetUp runs; moving that call up would
    // start the base without the fake script engine.
    void SetUp() override
    {
        renderText(800, 600, {{"OK", 100, 100, 28}, {"Cancel", 400, 100, 28}}).copyTo(root);
        configure = [this](OCRActionServices& s) {
            s.runMatchScript = [this](const ActionContext& context,
                                      const std::string& script,
                                      const std::string& actionId,
                                      Point match) {
                EXPECT_EQ(context.action->id(), actionId);
                calls.push_back({script, actionId, match});
            };
        };
        OCRActionFixture::SetUp();
    }

    // `count` packs the scan area as width * 10000 + height, centred on `point`: 700 by 160 around
    // (400, 100) covers x 50 to 750 and y 20 to 180, which holds both words.
    void find(std::string text, double timeout = 15, std::int64_t count = 700 * 10000 + 160)
    {
        OCRScriptPayload p;
        p.searchText = std::move(text);
        p.timeout = timeout;
        p.script = "click(matchX, matchY)";
        ActionFields fields;
        fields.point = {400, 100};
        fields.count = count;
        fields.text = p.encode();
        action = makeAction(ActionType::ocr(OCRMode::script), "script", fields);
        runner->runHandler(action, {});
        // Runs what the handler left on the main queue before the test looks at the results.
        MainQueue::drain();
    }

    std::vector<ScriptCall> calls;
    AutoActionPtr action;
};

// "Start" is not on the screen, so the second keyword has to match. The point belongs to the text
// found and not to the scan area, whose centre is (400, 100).
TEST_F(OCRScriptOnFakeScreen, HandsTheCentreOfTheMatchedTextToTheScript)
{
    recordPrinted();
    find("Start, Cancel");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].script, "click(matchX, matchY)");
    EXPECT_EQ(calls[0].actionId, action->id());
    // "Cancel" is drawn from x 400 on a baseline at 100: its centre is near (445, 90).
    EXPECT_NEAR(calls[0].match.x, 445, 12);
    EXPECT_NEAR(calls[0].match.y, 90, 6);
    EXPECT_THAT(
        h.log(),
        ElementsAre("📜🔍 OCR script start (target 'Start, Cancel')",
                    "OCR script 'Start, Cancel' found → run script @ " + OCRClickAction::pointText(calls[0].match)));
    EXPECT_THAT(printed(), ::testing::Contains("OCR scan: [OK | Cancel]"));
    EXPECT_TRUE(clicks().empty());  // the action itself never clicks
    EXPECT_EQ(hides, 1);
}

// The timeout is cut to whole seconds, with 1 as the least: 0.5 becomes 1 and 2.5 becomes 2. The
// pauses end once their sum reaches it: 200 + 800 = 1000, and 200 + 3 * 800 = 2600, because 1800
// is still short of 2000.
TEST_F(OCRScriptOnFakeScreen, GivesUpAtTheFlooredTimeoutWithoutRunningTheScript)
{
    struct Case
    {
        double timeout;
        const char* line;
        std::vector<std::string> pauses;
    };

    const Case cases[] = {
        {0.5, "⏱ OCR script 'Missing' not found within 1s — skipping action", {"sleep 200", "sleep 800"}},
        {2.5,
         "⏱ OCR script 'Missing' not found within 2s — skipping action",
         {"sleep 200", "sleep 800", "sleep 800", "sleep 800"}},
    };
    std::size_t pausesBefore = 0;
    for (const Case& c : cases) {
        find("Missing", c.timeout);
        EXPECT_EQ(h.log().back(), c.line);
        const auto all = pauses();
        // `pauses()` still holds those of the earlier case, so only the entries after
        // `pausesBefore` are compared.
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(pausesBefore), all.end()),
                  c.pauses);
        pausesBefore = all.size();
    }
    EXPECT_TRUE(calls.empty());
    // The same rectangle at every scan: no shift as in the click.
    const auto requests = screen->requests();
    for (const auto& r : requests)
        EXPECT_EQ(r, requests.front());
}

// `{nothing}` resolves to an empty text, and 10000 unpacks to an area 1 wide and 0 high; both end
// before a capture. A single space counts as a search text of its own and is scanned for.
TEST_F(OCRScriptOnFakeScreen, SkipsAnEmptySearchTextAndAnUnsetAreaButSearchesABlank)
{
    variables.setValue("nothing", "", VariableType::text);
    find("{nothing}");
    find("OK", 15, 10000);
    EXPECT_THAT(h.log(), ElementsAre(OCRScriptAction::emptySearchTextMessage, OCRScriptAction::noScanAreaMessage));
    EXPECT_EQ(captures(), 0u);
    EXPECT_EQ(hides, 0);

    find(" ", 1);
    EXPECT_EQ(h.log().at(2), "📜🔍 OCR script start (target ' ')");
    EXPECT_GT(captures(), 0u);
}

// A failed capture leaves no log line of its own and is tried again after the usual pause, which
// makes two attempts within one second.
TEST_F(OCRScriptOnFakeScreen, RetriesAFailedCaptureSilently)
{
    screen->setFailure("gone");
    find("OK", 1);
    EXPECT_THAT(
        h.log(),
        ElementsAre("📜🔍 OCR script start (target 'OK')", "⏱ OCR script 'OK' not found within 1s — skipping action"));
    EXPECT_EQ(captures(), 2u);
}

}  // namespace
}  // namespace zemblaro::testing
