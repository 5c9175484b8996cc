/*
 * Checks the OCR action that reads a screen area and stores its text in a variable. Two groups of
 * tests call the static text helpers directly, with no screen. The others go through the fixture's
 * save method, which encodes a payload and runs the action: it captures, retries until text is
 * read or time runs out, joins the readings, filters them for number variables and stores the
 * result. They then compare the log, the pauses and the stored variables, which build up over the
 * saves within one test.
 */
#include "vision/OCRSaveAction.h"

#include "OCRActionFixture.h"

#include "core/OCRSavePayload.h"

#include <gmock/gmock.h>

#include <cctype>

namespace zemblaro::testing {
namespace {

using ::testing::ElementsAre;

class OCRSaveOnFakeScreen : public OCRActionFixture
{
protected:
    // The default count is the area 700 x 160, packed as width * 10000 + height. The variable's
    // identifier is left unset, so the target is looked up by name.
    void save(const std::string& variable, double timeout = 15, std::int64_t count = 700 * 10000 + 160)
    {
        OCRSavePayload p;
        p.variableName = variable;
        p.timeout = timeout;
        run(ActionType::ocr(OCRMode::saveVariable), p.encode(), count);
    }
};

TEST(OCRSaveText, KeepsOnlyNumericCharacters)
{
    struct Case
    {
        const char* text;
        const char* kept;
    };

    // Dots and hyphens stay wherever they stand, so the result need not be a valid number:
    // "1.2.3-4" passes unchanged. Commas go, which turns "1,234.50" into "1234.50".
    for (const Case c : {Case{"Total: 1,234.50 USD", "1234.50"},
                         Case{"only letters", ""},
                         Case{"1.2.3-4", "1.2.3-4"},
                         Case{"€ −5 ٣ 7", "57"}})  // U+2212 and Arabic digits are not kept
        EXPECT_EQ(OCRSaveAction::numericCharactersOnly(c.text), c.kept) << c.text;
}

TEST(OCRSaveText, JoinsInReadingOrderWithOneBlank)
{
    // Boxes are x, y, width, height. This one lies lower (y 60) than the next (y 20) but is passed
    // first, so the order must come from the positions.
    const OCRObservation world{{"World"}, {10, 60, 80, 20}};
    const OCRObservation hello{{"Hello"}, {10, 20, 80, 20}};
    // One pixel lower than "Hello" (21 against 20), which must still count as the same line.
    const OCRObservation right{{"right"}, {200, 21, 60, 20}};
    // A box without any reading adds nothing to the joined text, yet observationsNotEmpty counts
    // it, since that looks at the boxes and not at their text.
    const OCRObservation unread{{}, {300, 20, 60, 20}};
    const OCRObservation padded{{"  x \n"}, {10, 100, 20, 20}};
    EXPECT_EQ(OCRSaveAction::joinRecognizedText({world, hello}), "Hello World");
    // Listed right to left on one line, read left to right; an unread box is skipped.
    EXPECT_EQ(OCRSaveAction::joinRecognizedText({unread, right, hello}), "Hello right");
    EXPECT_EQ(OCRSaveAction::joinRecognizedText({padded}), "x");
    EXPECT_EQ(OCRSaveAction::joinRecognizedText({}), "");
    EXPECT_FALSE(OCRSaveAction::observationsNotEmpty({}));
    EXPECT_TRUE(OCRSaveAction::observationsNotEmpty({unread}));
}

TEST_F(OCRSaveOnFakeScreen, StoresTheTextByTheTypeOfTheLastVariableWithTheKey)
{
    renderText(800, 600, {{"Total: 1,234.50 USD", 100, 100, 28}}).copyTo(root);
    recordPrinted();

    // No such variable: a new text variable with the whole line.
    save("line");
    auto line = variableNamed("line");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->type, VariableType::text);
    EXPECT_EQ(line->value, "Total: 1,234.50 USD");
    EXPECT_THAT(h.log(), ElementsAre("💾 OCR save start (variable 'line')", "📝 OCR save: line = 'Total: 1,234.50 USD'"));
    EXPECT_THAT(printed(), ::testing::Contains("OCR save scan: [Total: 1,234.50 USD]"));
    EXPECT_EQ(hides, 1);

    // Two variables share the key: the one listed last is a number, so the value is filtered.
    variables.setValue("sum", "x", VariableType::text);
    // The group's variable is listed after the loose ones, so its number type decides and the text
    // is cut down to "1234.50".
    VariableGroup group{"5B9A0C7E-0000-4000-8000-000000000001", "g", true, {}};
    group.variables.push_back(
        Variable{"5B9A0C7E-0000-4000-8000-000000000002", "sum", "0", VariableType::number, false});
    variables.addGroup(group);
    save("sum");
    EXPECT_EQ(h.log().back(), "📝 OCR save: sum = '1234.50'");
    const auto all = variables.allVariables();
    EXPECT_EQ(all.back().value, "1234.50");
    EXPECT_EQ(all.back().type, VariableType::number);
}

// Text was read, so this is a successful save: the filter leaves nothing of "Hello", and the empty
// result replaces the old 5.
TEST_F(OCRSaveOnFakeScreen, ANumberVariableReceivesTheEmptyTextForLetters)
{
    renderText(800, 600, {{"Hello", 100, 100, 28}}).copyTo(root);
    variables.setValue("n", "5", VariableType::number);
    save("n");
    EXPECT_EQ(h.log().back(), "📝 OCR save: n = ''");
    EXPECT_EQ(variableNamed("n")->value, "");
}

TEST_F(OCRSaveOnFakeScreen, EndsAtTheTimeoutWithoutChangingTheVariable)
{
    variables.setValue("kept", "old", VariableType::text);

    struct Case
    {
        double timeout;
        std::string line;
        std::vector<std::string> pauses;
    };

    // For 2500 ms the pauses end at 200, 1000, 1800 and 2600 ms; the last is past the deadline, so
    // no fifth attempt is made.
    const Case cases[] = {
        // The 1000 ms floor: attempts at 0 and 200 ms.
        {0.4, "⏱ OCR save — no text recognized within 1s — skipping action", {"sleep 200", "sleep 800"}},
        // 2500 ms (2.4996 rounds up): attempts at 0, 200, 1000 and 1800 ms.
        {2.4996,
         "⏱ OCR save — no text recognized within 2s — skipping action",
         {"sleep 200", "sleep 800", "sleep 800", "sleep 800"}},
    };
    std::size_t pausesBefore = 0;
    for (const Case& c : cases) {
        save("kept", c.timeout);
        EXPECT_EQ(h.log().back(), c.line);
        const auto all = pauses();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(pausesBefore), all.end()),
                  c.pauses);
        pausesBefore = all.size();
    }
    // Unlike the click action, which clears its result variable on a timeout, a save that reads
    // nothing leaves the old value.
    EXPECT_EQ(variableNamed("kept")->value, "old");
}

TEST_F(OCRSaveOnFakeScreen, WarnsAboutUnusableSettingsAndRetriesFailedCaptures)
{
    save("");
    EXPECT_THAT(h.log(), ElementsAre(OCRSaveAction::noVariableMessage));
    save("v", 15, 10000);  // width 1, height 0
    EXPECT_EQ(h.log().back(), OCRSaveAction::noScanAreaMessage);
    // Both calls end before the scan begins, so there is no capture, no start line in the log and
    // no debug window to hide.
    EXPECT_EQ(captures(), 0u);
    EXPECT_EQ(hides, 0);

    screen->setFailure("gone");
    save("v", 1);
    EXPECT_THAT(h.log(),
                ElementsAre(OCRSaveAction::noVariableMessage,
                            OCRSaveAction::noScanAreaMessage,
                            "💾 OCR save start (variable 'v')",
                            OCRSaveAction::captureFailedMessage,
                            OCRSaveAction::captureFailedMessage,
                            "⏱ OCR save — no text recognized within 1s — skipping action"));
    // A timeout does not create the missing variable either.
    EXPECT_FALSE(variableNamed("v"));
}

TEST_F(OCRSaveOnFakeScreen, FindsTheTargetByIdentifierWhenNoNameIsGiven)
{
    renderText(800, 600, {{"Hello", 100, 100, 28}}).copyTo(root);
    variables.setValue("greeting", "", VariableType::text);
    std::string id = variableNamed("greeting")->id;
    // The stored identifier is searched for in lower case, so the lookup must ignore case. The
    // cast is needed because tolower is undefined for negative char values.
    for (char& c : id)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    OCRSavePayload p;
    p.variableId = id;
    run(ActionType::ocr(OCRMode::saveVariable), p.encode());
    // The payload carries no name, so the key in this line must come from the variable found by
    // its identifier.
    EXPECT_EQ(h.log().back(), "📝 OCR save: greeting = 'Hello'");
}

}  // namespace
}  // namespace zemblaro::testing
