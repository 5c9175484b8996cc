/*
 * Pins the text form of the payload that saves recognised text to a variable: "@key=value" header
 * lines with nothing after them. The first tests call decode and encode directly. The setter and
 * mode-change tests wrap the text in an action, change it and compare currentText(), so they cover
 * reading, changing and writing together. The key tests pass in a lookup function that stands for
 * the variable store. Texts are compared exactly, so line order, omitted defaults and the absence
 * of a final line break all count.
 */
#include "core/OCRSavePayload.h"

#include "ActionWithText.h"

#include "core/AutoAction.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zemblaro;

namespace {

std::shared_ptr<AutoAction> saveAction(std::string text)
{
    return zemblaro::testing::actionWithText(ActionType::ocr(OCRMode::saveVariable), "save", std::move(text));
}

// The hex letters matter: the lowercase case in the key test needs an identifier that changes when
// its case does.
const std::string kVariableId = "0A1B2C3D-0000-4000-8000-00000000ABCD";

}  // namespace

TEST(OCRSavePayload, DefaultsAlwaysWriteTheTimeout)
{
    EXPECT_EQ(OCRSavePayload::decode(""), OCRSavePayload{});
    // The timeout is written even at its default of 15; unit, filter and variable lines are left
    // out at theirs.
    EXPECT_EQ(OCRSavePayload{}.encode(), "@timeout=15");

    OCRSavePayload p;
    p.variableName = "price";
    p.timeout = 120;
    p.timeoutIsMinutes = true;
    EXPECT_EQ(p.encode(), "@varName=price\n@timeout=120\n@timeoutUnit=min");
    p.filters.selected = OCRFilterKind::binary;
    p.filters.alsoOriginal = true;
    EXPECT_EQ(p.encode(), "@varName=price\n@timeout=120\n@timeoutUnit=min\n@filter=binary\n@filterOrig=1");
}

TEST(OCRSavePayload, ReadsTheHeaderAndDropsEverythingAfterIt)
{
    struct Case
    {
        const char* text;
        std::function<void(const OCRSavePayload&)> check;
    } cases[] = {
        {"@timeout=0",
         [](auto& p) {
             // Zero is a valid number, so it is raised to the minimum of 1 instead of falling back
             // to 15.
             EXPECT_EQ(p.timeout, 1);
         }},
        {"@timeout=abc",
         [](auto& p) {
             EXPECT_EQ(p.timeout, 15);
         }},
        {"@timeout=1e6",
         [](auto& p) {
             // Exponent notation is accepted: 1e6 reads as 1000000 and is then cut to the maximum
             // of 86400.
             EXPECT_EQ(p.timeout, 86400);
         }},
        {"@timeoutUnit=sec",
         [](auto& p) {
             EXPECT_FALSE(p.timeoutIsMinutes);
         }},
        {"@varName=a\n@var=B",
         [](auto& p) {
             EXPECT_EQ(p.variableName, "a");
             EXPECT_EQ(p.variableId, "B");
         }},
        {"@varName=a\nplain\n@timeout=40",
         [](auto& p) {
             EXPECT_EQ(p.variableName, "a");
             // The line "plain" ends the header, so the 40 after it is never read and the default
             // stays.
             EXPECT_EQ(p.timeout, 15);
         }},
        {"@other=1\n@varName=a",
         [](auto& p) {
             // An unknown key ends the header just as a plain line does, which hides the name that
             // follows it.
             EXPECT_EQ(p.variableName, "");
         }},
        {"@filter=colorHSV\n@filterShape=1\n@timeout=20",
         [](auto& p) {
             // Filter lines share the header with the payload's own keys and do not end it, so the
             // timeout behind them is still read.
             EXPECT_EQ(p.filters.selected, OCRFilterKind::colorPickHSV);
             EXPECT_TRUE(p.filters.shapeFilter);
             EXPECT_EQ(p.timeout, 20);
         }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        c.check(OCRSavePayload::decode(c.text));
    }
}

TEST(OCRSavePayload, WritesTheNameOrElseTheIdentifier)
{
    OCRSavePayload both = OCRSavePayload::decode("@varName=a\n@var=B");
    // Decoding keeps both values but encoding prefers the name, so the identifier is lost once
    // such a text is written back.
    EXPECT_EQ(both.encode(), "@varName=a\n@timeout=15");
    OCRSavePayload idOnly = OCRSavePayload::decode("@var=B\n@timeout=15");
    EXPECT_EQ(idOnly.encode(), "@var=B\n@timeout=15");
}

TEST(OCRSavePayload, EncodeAfterDecodeGivesTheSameText)
{
    // These texts are already in canonical form, with the timeout line present and the lines in
    // writing order. The 2.5 shows that a fraction survives.
    const char* texts[] = {
        "@timeout=15",
        "@varName=price\n@timeout=120\n@timeoutUnit=min",
        "@var=B\n@timeout=2.5\n@filter=binary\n@filterC=4",
    };
    for (const char* text : texts)
        EXPECT_EQ(OCRSavePayload::decode(text).encode(), text);
}

TEST(OCRSaveSetters, SettingANameDropsTheIdentifier)
{
    auto action = saveAction("@var=" + kVariableId + "\n@timeout=15");
    setOCRSaveVariableName(*action, "total");
    EXPECT_EQ(action->currentText(), "@varName=total\n@timeout=15");

    auto emptied = saveAction("@var=" + kVariableId + "\n@timeout=15");
    setOCRSaveVariableName(*emptied, "");
    // An empty name also clears the identifier, so the action ends up with no variable at all.
    EXPECT_EQ(emptied->currentText(), "@timeout=15");
    // This lookup answers "found" for whatever identifier it gets, so an empty key means that no
    // stale identifier was left to look up.
    EXPECT_EQ(ocrSaveVariableKey(*emptied, [](const std::string&) { return std::string("found"); }), "");
}

TEST(OCRSaveSetters, ClampAndKeepTheRest)
{
    struct Case
    {
        std::function<void(AutoAction&)> set;
        const char* after;
    } cases[] = {
        {[](auto& a) { setOCRSaveTimeout(a, 0); }, "@varName=v\n@timeout=1"},
        {[](auto& a) { setOCRSaveTimeout(a, 90000); }, "@varName=v\n@timeout=86400"},
        {[](auto& a) { setOCRSaveTimeoutIsMinutes(a, true); }, "@varName=v\n@timeout=15\n@timeoutUnit=min"},
        {[](auto& a) { setOCRSaveFilterSelected(a, OCRFilterKind::colorPickHSV); },
         "@varName=v\n@timeout=15\n@filter=colorHSV"},
        {[](auto& a) {
             // Each setter rewrites the whole text, so the lines come out in encode's order, not
             // call order: the contrast is set second but written last. Its 500 is cut to 100.
             setOCRSaveFilterSelected(a, OCRFilterKind::colorPickHSV);
             setOCRSaveFilterContrast(a, OCRFilterKind::colorPickHSV, 500);
             setOCRSaveFilterColor(a, OCRColor{255, 255, 0});
             setOCRSaveFilterShape(a, true);
             setOCRSaveFilterAlsoOriginal(a, true);
         },
         "@varName=v\n@timeout=15\n@filter=colorHSV\n@filterColor=FFFF00\n@filterShape=1\n@filterOrig=1\n@filterC=100"},
    };

    for (const auto& c : cases) {
        // A fresh action for each case keeps one setter's change from leaking into the next
        // expected text.
        auto action = saveAction("@varName=v\n@timeout=15");
        c.set(*action);
        EXPECT_EQ(action->currentText(), c.after);
    }
}

TEST(OCRSaveVariableKey, NameFirstThenAStoredVariableByIdentifier)
{
    // The comparison is exact and upper case, so the lowercase case passes only if the identifier
    // is normalised before it reaches this function.
    auto lookup = [](const std::string& id) -> std::optional<std::string> {
        if (id == kVariableId)
            return std::string("stored");
        return std::nullopt;
    };
    std::string lowerId = kVariableId;
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values other than EOF.
    for (char& c : lowerId)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // A name wins even when the identifier would resolve. An identifier that is malformed, lacks
    // its hyphens or is unknown to the lookup gives an empty key, not an error.
    struct Case
    {
        std::string text;
        const char* key;
    } cases[] = {
        {"@varName=name\n@var=" + kVariableId, "name"},
        {"@var=" + kVariableId, "stored"},
        {"@var=" + lowerId, "stored"},
        {"@var=not-a-uuid", ""},
        {"@var=0A1B2C3D-0000-4000-8000-00000000ABCE", ""},  // deleted variable
        {"@var=0A1B2C3D00004000800000000000ABCD", ""},
        {"@timeout=15", ""},
    };

    for (const auto& c : cases)
        EXPECT_EQ(ocrSaveVariableKey(*saveAction(c.text), lookup), c.key) << c.text;
}

TEST(ChangeOCRModeToSaveVariable, KeepsOnlyTheFilters)
{
    // Offsets, the fuzzy flag and the search text have no line in the save format and disappear;
    // the filter kind and its contrast carry over.
    auto action = zemblaro::testing::actionWithText(
        ActionType::ocr(OCRMode::click), "a", "@offsetX=4\n@offsetY=0\n@fuzzy=0\n@filter=binary\n@filterC=5\nFind");
    changeOCRModeToSaveVariable(*action);
    EXPECT_EQ(action->type(), ActionType::ocr(OCRMode::saveVariable));
    EXPECT_EQ(action->currentText(), "@timeout=15\n@filter=binary\n@filterC=5");

    auto already = saveAction("@varName=x\n@timeout=30\n@timeoutUnit=min");
    changeOCRModeToSaveVariable(*already);
    // Changing to the mode the action already has is not a no-op: the name and the 30 minute
    // timeout are reset too.
    EXPECT_EQ(already->currentText(), "@timeout=15");
}
