#include "support/X11OCRFixture.h"

#include "core/OCRClickPayload.h"
#include "vision/OCRActions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zemblaro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = X11InputWindow::Received::Kind;

// The OCR click reads the window's "OK" and "확인" through the X server, clicks through XTest
// and the window sees the press.
class OCRClickOnX11 : public X11OCRFixture
{
protected:
    void registerServices(const OCRActionServices& services) override { registerOCRActions(h.dispatcher, services); }

    // An OCR click over the window's area (centre 400, 300; 600 x 300).
    void run(const OCRClickPayload& settings)
    {
        ActionFields fields;
        fields.point = {400, 300};
        fields.count = 600 * 10000 + 300;
        fields.text = settings.encode();
        runner->runHandler(makeAction(ActionType::ocr(OCRMode::click), "find", fields), {});
    }
};

TEST_F(OCRClickOnX11, FindsHangulTextAndClicksTheMatchCentreWithItsOffsets)
{
    OCRClickPayload settings;
    settings.searchText = "시작, 확인";
    settings.offsetX = 5;
    settings.offsetY = 5;
    settings.resultVariable = "picked";
    run(settings);

    ASSERT_TRUE(window.waitFor([](const auto& received) {
        for (const auto& r : received)
            if (r.kind == Kind::buttonRelease)
                return true;
        return false;
    }));
    const auto pressed = presses();
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0].button, 1u);
    // "확인" stands at x 400 (root), baseline 350, about 60 x 28: its centre is near (430, 336),
    // and the offsets move the click 5 right and 5 up.
    EXPECT_NEAR(pressed[0].x, 435, 6);
    EXPECT_NEAR(pressed[0].y, 331, 6);

    const auto lines = log();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "OCR '시작, 확인' found (similarity 1.00, '확인')");
    EXPECT_EQ(lines[1], "📝 OCR: saved matched keyword '확인' → picked");
    EXPECT_THAT(lines[2], HasSubstr("OCR '시작, 확인' → click: ("));
    EXPECT_THAT(lines[2], HasSubstr(") × 1"));
    bool stored = false;
    for (const Variable& v : variables.allVariables())
        stored = stored || (v.key == "picked" && v.value == "확인" && v.type == VariableType::text);
    EXPECT_TRUE(stored);
}

TEST_F(OCRClickOnX11, EndsWithTheExactNotFoundAndFallbackLines)
{
    OCRClickPayload missing;
    missing.searchText = "없음";
    missing.timeout = 1;
    missing.fuzzy = false;
    missing.resultVariable = "picked";
    run(missing);
    EXPECT_THAT(log(), ElementsAre("⏱ OCR '없음' not found within 1s — skipping action"));
    EXPECT_TRUE(presses().empty());

    OCRClickPayload fallback = missing;
    fallback.timeoutFallback = true;
    run(fallback);
    const auto lines = log();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "⏱ OCR '없음' timeout — final closest-match scan");
    // Nothing scores: the first reading in reading order wins the ties.
    EXPECT_EQ(lines[2], "OCR '없음' fallback match (similarity 0.00, 'OK')");
    EXPECT_EQ(lines[3], "📝 OCR: saved matched keyword '없음' → picked");
    EXPECT_THAT(lines[4], HasSubstr("OCR '없음' → click: ("));
    ASSERT_TRUE(window.waitFor([](const auto& received) {
        for (const auto& r : received)
            if (r.kind == Kind::buttonRelease)
                return true;
        return false;
    }));
    const auto pressed = presses();
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_NEAR(pressed[0].x, 100 + 60 + 20, 8);  // the centre of "OK"
}

}  // namespace
}  // namespace zemblaro::testing
