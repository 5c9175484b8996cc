/*
 * Checks the text form of a next-scenario action's moves, each a flow mode and a target scenario.
 * Lists are encoded in the "@moves" form, while decoding also takes an older "mode=scenario" form.
 * Lookup reads the action's current text, and the edits decode it, change the list and write it
 * back in the current form. The default mode matters just for older texts, where it picks the
 * entry that becomes the move without a mode.
 */
#include "core/NextScenarioMove.h"

#include "ActionWithText.h"

#include <gtest/gtest.h>

using namespace zemblaro;

namespace {

using Moves = std::vector<NextScenarioMove>;

std::shared_ptr<AutoAction> nextScenarioAction(std::string text)
{
    return zemblaro::testing::actionWithText(
        ActionType::plain(ActionType::Kind::nextScenario), "next", std::move(text));
}

}  // namespace

TEST(NextScenarioMove, EncodesOneCleanLinePerMove)
{
    // An empty list writes no "@moves" line, so it reads back as an untouched text.
    EXPECT_EQ(NextScenarioMove::encodeList({}), "");
    EXPECT_EQ(NextScenarioMove::encodeList({{"M1", "S1"}, {"", "S2"}}), "@moves\nM1|S1\n|S2");
    // A bar or line break inside a name would split the move on reading, so it becomes a space. A
    // CR LF pair becomes one space, not two.
    EXPECT_EQ(NextScenarioMove::encodeList({{"M|1", "a|b"}}), "@moves\nM 1|a b");
    EXPECT_EQ(NextScenarioMove::encodeList({{"", "x\r\ny\nz\rw"}}), "@moves\n|x y z w");
}

TEST(NextScenarioMove, DecodesTheCurrentForm)
{
    // The first bar splits a line and later ones belong to the scenario. After the tag, a blank
    // line between moves is itself a move with both parts empty, and spaces around a mode are
    // kept.
    struct Case
    {
        const char* text;
        Moves moves;
    } cases[] = {
        {"", {}},
        {"  \n\r\n\t ", {}},
        {"@moves", {}},
        {"\n @moves\n", {}},
        {"@moves\nM1|S1\n|S2", {{"M1", "S1"}, {"", "S2"}}},
        {"@moves\nM1|S1|x", {{"M1", "S1|x"}}},
        {"@moves\nM1", {{"M1", ""}}},
        {"@moves\nM1|S1\n\n|S2", {{"M1", "S1"}, {"", ""}, {"", "S2"}}},
        {"@moves\n M1 |S1", {{" M1 ", "S1"}}},
    };

    for (const auto& c : cases)
        EXPECT_EQ(NextScenarioMove::decodeList(c.text), c.moves) << c.text;
}

TEST(NextScenarioMove, DecodesTheOlderForm)
{
    // The part from "@" on is dropped, and a bare name becomes the move without a mode. Entries
    // come out sorted by mode, the last of two equal modes wins, and entries with no mode or no
    // "=" are skipped.
    struct Case
    {
        const char* text;
        // The entry of this mode moves to the front with an empty mode. A mode that is not listed,
        // such as M3, changes nothing.
        std::optional<std::string> defaultMode;
        Moves moves;
    } cases[] = {
        {"S9", std::nullopt, {{"", "S9"}}},
        {"  S9\n", std::nullopt, {{"", "S9"}}},
        {"M1=S1|M2=S2@old", std::nullopt, {{"M1", "S1"}, {"M2", "S2"}}},
        {"M1=S1|M2=S2@old", "M2", {{"", "S2"}, {"M1", "S1"}}},
        {"M1=S1|M2=S2@old", "M3", {{"M1", "S1"}, {"M2", "S2"}}},
        {"abc@def", std::nullopt, {}},
        {"M2=S2|M1=S1", std::nullopt, {{"M1", "S1"}, {"M2", "S2"}}},
        {"M1=S1|M1=S3", std::nullopt, {{"M1", "S3"}}},
        {"=S1|M1=|x|", std::nullopt, {{"M1", ""}}},
        {"M1=S1=x", std::nullopt, {{"M1", "S1=x"}}},
        // The default mode is matched exactly, as its upper-case text.
        {"m2=S2", "M2", {{"m2", "S2"}}},
    };

    for (const auto& c : cases)
        EXPECT_EQ(NextScenarioMove::decodeList(c.text, c.defaultMode), c.moves) << c.text;
}

TEST(NextScenarioMove, FindsTheTargetForAFlowMode)
{
    auto action = nextScenarioAction("@moves\nM1|S1\n|S2");
    EXPECT_EQ(nextScenarioTarget(*action, "M1", std::nullopt), "S1");
    // M2 has no move of its own, so the move without a mode answers.
    EXPECT_EQ(nextScenarioTarget(*action, "M2", std::nullopt), "S2");
    EXPECT_EQ(nextScenarioTarget(*action, std::nullopt, std::nullopt), "S2");

    auto twice = nextScenarioAction("@moves\nM1|S1\nM1|S3");
    // In the current form the first of two equal modes wins; with no move for every mode, the
    // answer is empty.
    EXPECT_EQ(nextScenarioTarget(*twice, "M1", std::nullopt), "S1");
    EXPECT_EQ(nextScenarioTarget(*twice, "M2", std::nullopt), "");
    EXPECT_EQ(nextScenarioTarget(*twice, std::nullopt, std::nullopt), "");

    // An empty mode never matches a mode's own move.
    auto empty = nextScenarioAction("@moves\n|S2");
    EXPECT_EQ(nextScenarioTarget(*empty, "", std::nullopt), "S2");

    auto older = nextScenarioAction("M1=S1|M2=S2@x");
    EXPECT_EQ(nextScenarioTarget(*older, "M1", "M2"), "S1");
    EXPECT_EQ(nextScenarioTarget(*older, "M7", "M2"), "S2");
    EXPECT_EQ(nextScenarioTarget(*older, "M7", std::nullopt), "");
}

TEST(NextScenarioMove, AppendAndRemoveRewriteTheText)
{
    auto action = nextScenarioAction("");
    appendNextScenarioMove(*action, "M1", "S1", std::nullopt);
    appendNextScenarioMove(*action, "", "", std::nullopt);
    appendNextScenarioMove(*action, "M1", "S1", std::nullopt);
    EXPECT_EQ(action->currentText(), "@moves\nM1|S1\n|\nM1|S1");

    // The list holds three moves, so 3 is the first index past its end.
    for (std::int64_t index : {std::int64_t{-1}, std::int64_t{3}, std::int64_t{99}}) {
        removeNextScenarioMove(*action, index, std::nullopt);
        EXPECT_EQ(action->currentText(), "@moves\nM1|S1\n|\nM1|S1") << index;
    }
    removeNextScenarioMove(*action, 1, std::nullopt);
    EXPECT_EQ(action->currentText(), "@moves\nM1|S1\nM1|S1");
    // The second call removes what was at index 1 before the first. Removing the last move leaves
    // an empty text, not a bare "@moves".
    removeNextScenarioMove(*action, 0, std::nullopt);
    removeNextScenarioMove(*action, 0, std::nullopt);
    EXPECT_EQ(action->currentText(), "");

    // Reading leaves an older text alone; the first edit writes the current form.
    auto older = nextScenarioAction("M1=S1|M2=S2@x");
    EXPECT_EQ(nextScenarioTarget(*older, "M1", "M2"), "S1");
    EXPECT_EQ(older->currentText(), "M1=S1|M2=S2@x");
    // An index out of range skips the write altogether, so the older form survives too.
    removeNextScenarioMove(*older, 5, "M2");
    EXPECT_EQ(older->currentText(), "M1=S1|M2=S2@x");
    // Decoding with M2 as default gives |S2 and M1|S1, and the new move goes last.
    appendNextScenarioMove(*older, "M3", "S3", "M2");
    EXPECT_EQ(older->currentText(), "@moves\n|S2\nM1|S1\nM3|S3");
}
