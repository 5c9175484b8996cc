/*
 * Checks the text formats in which puzzle and save-screen actions keep their settings as lines of
 * the form @key=value. Encoding leaves out what has its default, and decoding falls back to the
 * defaults, so text written by encode must survive a decode and encode unchanged. The setters
 * change one value in an action's text and must keep the others.
 */
#include "core/PuzzleSettings.h"

#include "ActionWithText.h"

#include "core/AutoAction.h"
#include "core/SaveScreenSettings.h"

#include <gtest/gtest.h>

using namespace zemblaro;

TEST(PuzzleSettings, ReadsClampsAndStopsAtUnknownKeys)
{
    struct Case
    {
        const char* text;
        // The values are threshold, timeout and whether the unit is minutes; 0.8, 30 and false are
        // the defaults. Numbers are clamped, so 0.1 becomes 0.3 and 900 becomes 600, while text
        // that is no number keeps the value read so far. A line with an unknown key or without a
        // key ends the reading, so a timeout after it stays at 30.
        PuzzleSettings settings;
    } cases[] = {
        {"", {0.8, 30, false}},
        {"@timeout=900", {0.8, 600, false}},
        {"@timeout=0.5", {0.8, 1, false}},
        {"@timeout=abc", {0.8, 30, false}},
        {"@threshold=nan", {1.0, 30, false}},
        {"@threshold=0.1\n@timeoutUnit=min", {0.3, 30, true}},
        {"@timeoutUnit=sec", {0.8, 30, false}},
        {"@threshold=0.5\n@threshold=x", {0.5, 30, false}},
        {"@threshold=0.9\r", {0.8, 30, false}},
        {"@other=1\n@timeout=45", {0.8, 30, false}},
        {"note\n@timeout=45", {0.8, 30, false}},
        {"@filter=binary\n@timeout=45", {0.8, 30, false}},
    };

    for (const auto& c : cases)
        EXPECT_EQ(PuzzleSettings::decode(c.text), c.settings) << c.text;
}

TEST(PuzzleSettings, WritesOnlyWhatDiffersAndTheTimeoutWithItsUnit)
{
    struct Case
    {
        // A timeout of 30 is normally left out, but it is written once the unit is minutes, so
        // that the unit never stands alone.
        PuzzleSettings settings;
        const char* text;
    } cases[] = {
        {{0.8, 30, false}, ""},
        {{0.8, 45, false}, "@timeout=45"},
        {{0.8, 30, true}, "@timeout=30\n@timeoutUnit=min"},
        {{0.65, 120, true}, "@threshold=0.65\n@timeout=120\n@timeoutUnit=min"},
        {{0.95, 30, false}, "@threshold=0.95"},
    };

    for (const auto& c : cases) {
        EXPECT_EQ(c.settings.encode(), c.text);
        EXPECT_EQ(PuzzleSettings::decode(c.text).encode(), c.text);
    }
}

TEST(PuzzleSetters, ClampAndKeepTheOtherValues)
{
    auto action = zemblaro::testing::actionWithText(
        ActionType::plain(ActionType::Kind::puzzle), "p", "@timeout=60\n@timeoutUnit=min");
    setPuzzleThreshold(*action, 5);
    EXPECT_EQ(action->currentText(), "@threshold=1\n@timeout=60\n@timeoutUnit=min");
    setPuzzleTimeout(*action, 0);
    EXPECT_EQ(action->currentText(), "@threshold=1\n@timeout=1\n@timeoutUnit=min");
    // 0.8 is the default, so its line disappears again. The limit of 600 applies to the number
    // whatever the unit, here minutes.
    setPuzzleThreshold(*action, 0.8);
    setPuzzleTimeout(*action, 1e9);
    EXPECT_EQ(action->currentText(), "@timeout=600\n@timeoutUnit=min");
}

TEST(SaveScreenSettings, ReadsTheLastVarLineOfTheHeader)
{
    struct Case
    {
        // The last @var wins until a blank line or a line without a key ends the header. Unlike in
        // the puzzle settings, an unknown key is passed over: "@other=1" does not hide the A after
        // it.
        const char* text;
        const char* id;
    } cases[] = {
        {"", ""},
        {"@var=A\n@var=B", "B"},
        {"@other=1\n@var=A", "A"},
        {"x\n@var=A", ""},
        {"@var=A\n\n@var=B", "A"},
        {"@var=", ""},
        {"@Var=A", ""},
    };

    for (const auto& c : cases)
        EXPECT_EQ(SaveScreenSettings::decode(c.text), c.id) << c.text;

    EXPECT_EQ(SaveScreenSettings::encode(""), "");
    EXPECT_EQ(SaveScreenSettings::encode("ID-1"), "@var=ID-1");
    EXPECT_EQ(SaveScreenSettings::decode(SaveScreenSettings::encode("ID-1")), "ID-1");
}
