/*
 * Checks the text form of the AI action's settings: what encode writes, what decode accepts, and
 * how the setters rewrite an action's text. Decode takes two forms, a JSON object and an older
 * plain text, and the tests fix which input counts as which. The setters work on the text the
 * action already holds, so each call must keep the fields it does not set.
 */
#include "core/AIPayload.h"

#include "ActionWithText.h"

#include "core/AutoAction.h"

#include <gtest/gtest.h>

#include <limits>

using namespace zemblaro;

namespace {

std::shared_ptr<AutoAction> aiAction(std::string text)
{
    return zemblaro::testing::actionWithText(ActionType::plain(ActionType::Kind::ai), "ai", std::move(text));
}

}  // namespace

TEST(AIPayload, WritesEveryKeySortedAndCompact)
{
    EXPECT_EQ(AIPayload{}.encode(),
              R"({"images":[],"instruction":"","outputVariable":"","tables":[],"useCapture":false})");

    AIPayload p;
    // The quotes and the line break must come out escaped, while the Korean letters stay as plain
    // UTF-8.
    p.instruction = "Read \"this\"\nand 확인";
    p.useCapture = true;
    p.images = {{"V1", "shot"}, {"", ""}};
    // Whole hours are written without a fraction, 24 and not 24.0, while 1.5 keeps its own.
    p.tables = {{"T1", 24, "rows"}, {"T2", 1.5, ""}};
    p.outputVariable = "answer";
    EXPECT_EQ(p.encode(),
              R"({"images":[{"desc":"shot","var":"V1"},{"desc":"","var":""}],)"
              R"("instruction":"Read \"this\"\nand 확인","outputVariable":"answer",)"
              R"("tables":[{"action":"T1","desc":"rows","hours":24},{"action":"T2","desc":"","hours":1.5}],)"
              R"("useCapture":true})");
    EXPECT_EQ(AIPayload::decode(p.encode()), p);
}

// A field of the wrong type falls back to its default without spoiling the others. As numbers for
// useCapture, 1 reads as true while 0 and 2 read as false. Missing or non-numeric hours become 24.
// A list with an entry that is no object is dropped whole: [{"var":"A"},3] gives no images at all.
TEST(AIPayload, ReadsWrongTypesAsDefaults)
{
    struct Case
    {
        const char* text;
        AIPayload payload;
    } cases[] = {
        {R"({})", {}},
        {R"({"instruction":5,"outputVariable":null,"useCapture":"yes"})", {}},
        {R"({"instruction":"x","useCapture":1})", {"x", true, {}, {}, ""}},
        {R"({"useCapture":0})", {"", false, {}, {}, ""}},
        {R"({"useCapture":2})", {"", false, {}, {}, ""}},
        {R"({"images":[{}],"tables":[{}]})", {"", false, {{"", ""}}, {{"", 24, ""}}, ""}},
        {R"({"images":[{"var":"A"},3]})", {}},
        {R"({"images":{"var":"A"}})", {}},
        {R"({"tables":[{"action":"T","hours":"5"}]})", {"", false, {}, {{"T", 24, ""}}, ""}},
        {R"({"tables":[{"hours":1.5,"desc":7}]})", {"", false, {}, {{"", 1.5, ""}}, ""}},
        {R"({"tables":[{"hours":48}],"extra":true})", {"", false, {}, {{"", 48, ""}}, ""}},
    };

    for (const auto& c : cases)
        EXPECT_EQ(AIPayload::decode(c.text), c.payload) << c.text;
}

// Text that is not a JSON object is the instruction itself, even when it is valid JSON such as
// [1,2]. Lines starting with @ are dropped only at the top: after "Line one", "@not=header" stays.
// This form turns useCapture on, whereas an empty JSON object leaves it off.
TEST(AIPayload, ReadsTheOlderPlainForm)
{
    struct Case
    {
        const char* text;
        const char* instruction;
    } cases[] = {
        {"", ""},
        {"Summarise the screen.", "Summarise the screen."},
        {"@model=x\n@temp=1\nLine one\n@not=header\nLine three", "Line one\n@not=header\nLine three"},
        {"@only=header", ""},
        {"[1,2]", "[1,2]"},
        {"\"a string\"", "\"a string\""},
        {"{broken", "{broken"},
    };

    for (const auto& c : cases) {
        AIPayload p = AIPayload::decode(c.text);
        EXPECT_EQ(p.instruction, c.instruction) << c.text;
        EXPECT_TRUE(p.useCapture) << c.text;
        EXPECT_TRUE(p.images.empty());
        EXPECT_TRUE(p.tables.empty());
        EXPECT_EQ(p.outputVariable, "");
    }
}

TEST(AIPayload, EncodingNeverFailsOrLosesTheOtherFields)
{
    AIPayload p;
    p.instruction = "keep me";
    // JSON has no NaN, so the first table's hours are lost and read back as the default 24; 1e300
    // is a valid number and survives.
    p.tables = {{"T", std::numeric_limits<double>::quiet_NaN(), ""}, {"U", 1e300, ""}};
    // The byte FF can't occur in UTF-8. It comes back as the replacement character U+FFFD, the
    // three bytes EF BF BD.
    p.outputVariable = std::string("bad\xff", 4);
    std::string text = p.encode();
    AIPayload back = AIPayload::decode(text);
    EXPECT_EQ(back.instruction, "keep me");
    ASSERT_EQ(back.tables.size(), 2u);
    EXPECT_EQ(back.tables[0].hours, 24);
    EXPECT_EQ(back.tables[1].hours, 1e300);
    EXPECT_EQ(back.outputVariable, "bad\xEF\xBF\xBD");
}

TEST(AISetters, TurnTheOlderFormIntoJSON)
{
    auto action = aiAction("What is shown?");
    // The first setter call converts the text. The instruction and the older form's useCapture of
    // true must carry over into the JSON.
    setAIOutputVariable(*action, "out");
    EXPECT_EQ(action->currentText(),
              R"({"images":[],"instruction":"What is shown?","outputVariable":"out","tables":[],"useCapture":true})");

    // The spaces around the instruction are kept, not trimmed.
    setAIInstruction(*action, " new ");
    setAIUseCapture(*action, false);
    setAIImages(*action, {{"V", "d"}});
    setAITables(*action, {{"T", 2, ""}});
    EXPECT_EQ(action->currentText(),
              R"({"images":[{"desc":"d","var":"V"}],"instruction":" new ","outputVariable":"out",)"
              R"("tables":[{"action":"T","desc":"","hours":2}],"useCapture":false})");

    int published = 0;
    auto sub = action->text.subscribeChanges([&](const std::string&) { ++published; });
    // useCapture is false already, so the text does not change, yet the setter still publishes
    // once.
    setAIUseCapture(*action, false);
    EXPECT_EQ(published, 1);
    // The subscriber counts into a local variable by reference, so it is detached before that
    // variable goes away.
    sub.dispose();
}
