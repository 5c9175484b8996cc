/*
 * Runs one OCR switch action against a window on an X server and checks which scenario it asks the
 * runner for next. The fixture registers the OCR handlers, run() packs the settings into a
 * scenarioMove action and calls its handler directly, and the test then reads the log and the
 * runner's pending request.
 */
#include "support/X11OCRFixture.h"

#include "core/OCRSwitchPayload.h"
#include "vision/OCRActions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zemblaro::testing {
namespace {

using ::testing::ElementsAre;

// The OCR switch reads the window's "OK" and "확인" through the X server.
class OCRSwitchOnX11 : public X11OCRFixture
{
protected:
    void registerServices(const OCRActionServices& services) override { registerOCRActions(h.dispatcher, services); }

    // An OCR switch over the window's area (centre 400, 300; 600 x 300).
    void run(const OCRSwitchPayload& settings)
    {
        ActionFields fields;
        fields.point = {400, 300};
        // Width and height share one number, width times 10000 plus height, so 600 x 300 becomes
        // 6000300 and the height has to stay below 10000.
        fields.count = 600 * 10000 + 300;
        fields.text = settings.encode();
        runner->runHandler(makeAction(ActionType::ocr(OCRMode::scenarioMove), "watch", fields), {});
    }
};

TEST_F(OCRSwitchOnX11, MovesToTheScenarioOfTheTriggerOnTheScreen)
{
    variables.setValue("answer", "확인", VariableType::text);
    OCRSwitchPayload settings;
    settings.timeout = 10;
    settings.timeoutIsMinutes = false;
    settings.yieldToTrigger = false;
    // The first trigger is not on the window, so the second has to win once {answer} is replaced
    // by the variable's text.
    settings.triggers = {{"취소", "CANCEL", ""}, {"{answer}", "CONFIRM", ""}};
    settings.timeoutTriggers = {{"", "LATE", ""}};
    run(settings);
    EXPECT_THAT(log(),
                ElementsAre("🔁 OCR switch start (timeout 10s, 2 triggers)",
                            "➡️ OCR switch match '확인' (similarity 1.00, '확인') → scenario CONFIRM"));
    const auto request = runner->nextScenarioRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, "CONFIRM");
    EXPECT_EQ(request->delaySeconds, 0);
}

}  // namespace
}  // namespace zemblaro::testing
