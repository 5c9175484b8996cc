/*
 * Pins the text form of the script payload: a "@find" line, optional header lines, then a
 * free-form program that runs to the end of the text. Decoding consumes known header lines until
 * the first other line, and that line starts the program. The setter and mode tests run the same
 * format through an action and compare currentText(). Because header and program share one text
 * without a separator, one test records which values come back changed.
 */
#include "core/OCRScriptPayload.h"

#include "ActionWithText.h"

#include "core/AutoAction.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zemblaro;

namespace {

std::shared_ptr<AutoAction> scriptAction(std::string text)
{
    return zemblaro::testing::actionWithText(ActionType::ocr(OCRMode::script), "script", std::move(text));
}

}  // namespace

TEST(OCRScriptPayload, DefaultsWriteTheFindLineAndALineBreak)
{
    EXPECT_EQ(OCRScriptPayload::decode(""), OCRScriptPayload{});
    // The header ends with a line break even when the program is empty, unlike a payload made of
    // header lines alone.
    EXPECT_EQ(OCRScriptPayload{}.encode(), "@find=\n");

    OCRScriptPayload p;
    p.searchText = "Confirm";
    p.fuzzy = false;
    p.script = "host.click();";
    EXPECT_EQ(p.encode(), "@find=Confirm\n@fuzzy=0\nhost.click();");

    p.timeout = 15;
    p.timeoutIsMinutes = true;
    p.filters.selected = OCRFilterKind::binary;
    // With the unit in minutes the timeout is written even at 15, while the payload above, with
    // neither field touched, wrote no timeout line.
    EXPECT_EQ(p.encode(), "@find=Confirm\n@timeout=15\n@timeoutUnit=min\n@fuzzy=0\n@filter=binary\nhost.click();");
}

TEST(OCRScriptPayload, ReadsTheHeaderThenTheProgram)
{
    struct Case
    {
        const char* text;
        std::function<void(const OCRScriptPayload&)> check;
    } cases[] = {
        {"let a = 1;\nrun(a);",
         [](auto& p) {
             // The first line is no header line, so the header is empty and the whole text, first
             // line included, is the program.
             EXPECT_EQ(p.searchText, "");
             EXPECT_EQ(p.script, "let a = 1;\nrun(a);");
         }},
        {"@find=Go\n@timeout=0\nx()",
         [](auto& p) {
             EXPECT_EQ(p.searchText, "Go");
             EXPECT_EQ(p.timeout, 1);
             EXPECT_EQ(p.script, "x()");
         }},
        {"@find=Go\n@timeout=abc",
         [](auto& p) {
             EXPECT_EQ(p.timeout, 15);
         }},
        {"@find=a=b\n@timeoutUnit=min\n@fuzzy=1",
         [](auto& p) {
             // Only the first "=" separates key from value, so a search text may contain that sign
             // itself.
             EXPECT_EQ(p.searchText, "a=b");
             EXPECT_TRUE(p.timeoutIsMinutes);
             EXPECT_TRUE(p.fuzzy);
             EXPECT_EQ(p.script, "");
         }},
        {"@find=Go\n@unknown=1\n@fuzzy=0",
         [](auto& p) {
             // The unknown key ends the header. It and "@fuzzy=0" are kept word for word as
             // program text, so the fuzzy flag stays at its default of true.
             EXPECT_TRUE(p.fuzzy);
             EXPECT_EQ(p.script, "@unknown=1\n@fuzzy=0");
         }},
        {"@find=Go\n@filter=colorHSV\n@filterC=40\nbody",
         [](auto& p) {
             EXPECT_EQ(p.filters.selected, OCRFilterKind::colorPickHSV);
             // Contrast is stored for each filter kind, so it has to be asked for with the
             // selected kind.
             EXPECT_EQ(p.filters.contrastOf(OCRFilterKind::colorPickHSV), 40);
             EXPECT_EQ(p.script, "body");
         }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        c.check(OCRScriptPayload::decode(c.text));
    }
}

TEST(OCRScriptPayload, WhatDoesNotSurviveARoundTrip)
{
    // A line break in the search text moves the rest into the program.
    OCRScriptPayload p;
    p.searchText = "one\ntwo";
    p.script = "go()";
    // The encoded text is "@find=one", "two", "go()" on three lines. "two" is no header line, so
    // the program starts there.
    OCRScriptPayload back = OCRScriptPayload::decode(p.encode());
    EXPECT_EQ(back.searchText, "one");
    EXPECT_EQ(back.script, "two\ngo()");

    // A program whose first line is a known header line is read as that header line.
    OCRScriptPayload q;
    q.script = "@timeout=30\nrun()";
    // Here the encoded text has "@timeout=30" right after the empty "@find=" line, so decoding
    // takes it as a setting and the program loses its first line.
    OCRScriptPayload qBack = OCRScriptPayload::decode(q.encode());
    EXPECT_EQ(qBack.timeout, 30);
    EXPECT_EQ(qBack.script, "run()");
}

TEST(OCRScriptPayload, EncodeAfterDecodeGivesTheSameText)
{
    // The first text keeps its closing line break, and the last one has a blank line inside the
    // program that must not be dropped.
    const char* texts[] = {
        "@find=\n",
        "@find=Confirm\n@fuzzy=0\nhost.click();",
        "@find=x\n@timeout=2.5\n@timeoutUnit=min\n@filter=binary\n@filterOrig=1\nline1\n\nline3",
    };
    for (const char* text : texts)
        EXPECT_EQ(OCRScriptPayload::decode(text).encode(), text);
}

TEST(OCRScriptSetters, ChangeOneField)
{
    // Each setter must leave the remaining lines as they were. Turning fuzzy on removes its line,
    // since the default is not written, and a timeout of -4 is raised to 1.
    struct Case
    {
        std::function<void(AutoAction&)> set;
        const char* after;
    } cases[] = {
        {[](auto& a) { setOCRScriptSearchText(a, "New"); }, "@find=New\n@fuzzy=0\nrun()"},
        {[](auto& a) { setOCRScriptScript(a, "a()\nb()"); }, "@find=Go\n@fuzzy=0\na()\nb()"},
        {[](auto& a) { setOCRScriptTimeout(a, -4); }, "@find=Go\n@timeout=1\n@fuzzy=0\nrun()"},
        {[](auto& a) { setOCRScriptTimeoutIsMinutes(a, true); },
         "@find=Go\n@timeout=15\n@timeoutUnit=min\n@fuzzy=0\nrun()"},
        {[](auto& a) { setOCRScriptFuzzy(a, true); }, "@find=Go\nrun()"},
        {[](auto& a) {
             setOCRScriptFilterSelected(a, OCRFilterKind::binary);
             // 0.5 lies under the lowest contrast and is raised to 1, which is the value written
             // as "@filterC=1".
             setOCRScriptFilterContrast(a, OCRFilterKind::binary, 0.5);
             setOCRScriptFilterAlsoOriginal(a, true);
         },
         "@find=Go\n@fuzzy=0\n@filter=binary\n@filterOrig=1\n@filterC=1\nrun()"},
        {[](auto& a) {
             setOCRScriptFilterSelected(a, OCRFilterKind::colorPickHSV);
             // Black still counts as a picked colour: it gets its own line, with each zero padded
             // to two digits.
             setOCRScriptFilterColor(a, OCRColor{0, 0, 0});
             setOCRScriptFilterShape(a, true);
         },
         "@find=Go\n@fuzzy=0\n@filter=colorHSV\n@filterColor=000000\n@filterShape=1\nrun()"},
    };

    for (const auto& c : cases) {
        auto action = scriptAction("@find=Go\n@fuzzy=0\nrun()");
        c.set(*action);
        EXPECT_EQ(action->currentText(), c.after);
    }
}

TEST(ChangeOCRModeToScript, TakesTheSearchTextAndEmptiesTheProgram)
{
    // Only the text of the first trigger, "First", becomes the search text. Its other pieces, the
    // second trigger and the timing lines are dropped; fuzzy and filter stay.
    auto sw = zemblaro::testing::actionWithText(
        ActionType::ocr(OCRMode::scenarioMove),
        "a",
        "@interval=1\n@timeout=3600\n@intervalUnit=sec\n@timeoutUnit=min\n@fuzzy=0\n@filter=binary\nFirst|S|"
        "\nSecond|T|");
    changeOCRModeToScript(*sw);
    EXPECT_EQ(sw->type(), ActionType::ocr(OCRMode::script));
    EXPECT_EQ(sw->currentText(), "@find=First\n@fuzzy=0\n@filter=binary\n");

    auto script = scriptAction("@find=Go\n@timeout=40\nprogram()");
    changeOCRModeToScript(*script);
    // An action already in script mode keeps its search text but loses its timeout and its
    // program, so the call must not be treated as harmless.
    EXPECT_EQ(script->currentText(), "@find=Go\n");
}
