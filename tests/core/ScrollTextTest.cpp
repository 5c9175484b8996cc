/*
 * Pins the text form of a scroll action: a direction, then an optional bar followed by the
 * comma-separated options slow and delay=N. Two table-driven tests cover encoding and decoding,
 * and a third changes the delay through an action and reads its text back. Encoding writes the
 * delay it is given, while decoding and the setter hold it within 50 to 5000.
 */
#include "core/ScrollText.h"

#include "ActionWithText.h"

#include "core/AutoAction.h"

#include <gtest/gtest.h>

using namespace zemblaro;

TEST(ScrollSpec, WritesTheDelayOnlyWhenSlowAndNotTheDefault)
{
    struct Case
    {
        ScrollDirection direction;
        bool slow;
        std::int64_t delay;
        const char* text;
    } cases[] = {
        {ScrollDirection::down, false, 300, "down"},
        {ScrollDirection::down, false, 900, "down"},
        {ScrollDirection::up, true, 300, "up|slow"},
        {ScrollDirection::left, true, 500, "left|slow,delay=500"},
        {ScrollDirection::right, true, 10, "right|slow,delay=10"},
    };

    for (const auto& c : cases)
        EXPECT_EQ(ScrollSpec::encode(c.direction, c.slow, c.delay), c.text);
}

TEST(ScrollSpec, ReadsEveryMalformedForm)
{
    // Letter case is ignored but spaces are not, so " up" falls back to down. A delay of -700
    // clamps to 50, whereas one too large for the integer type gives the default 300, not 5000.
    struct Case
    {
        const char* text;
        ScrollSpec spec;
    } cases[] = {
        {"", {ScrollDirection::down, false, 300}},
        {"sideways", {ScrollDirection::down, false, 300}},
        {" up", {ScrollDirection::down, false, 300}},
        {"left", {ScrollDirection::left, false, 300}},
        {"UP|SLOW,DELAY=20", {ScrollDirection::up, true, 50}},
        {"right|delay=9000", {ScrollDirection::right, false, 5000}},
        {"down|slow,delay=", {ScrollDirection::down, true, 300}},
        {"down|slow,delay=x", {ScrollDirection::down, true, 300}},
        {"down|slow|delay=700", {ScrollDirection::down, false, 300}},
        {"down|,,slow,,", {ScrollDirection::down, true, 300}},
        {"down| slow", {ScrollDirection::down, false, 300}},
        {"up|slow,delay=+700", {ScrollDirection::up, true, 700}},
        {"up|slow,delay=-700", {ScrollDirection::up, true, 50}},
        {"up|slow,delay=99999999999999999999", {ScrollDirection::up, true, 300}},
        {"|slow", {ScrollDirection::down, true, 300}},
    };

    for (const auto& c : cases)
        EXPECT_EQ(ScrollSpec::decode(c.text), c.spec) << c.text;

    // Only texts already in canonical form come back unchanged; "UP|SLOW,DELAY=20" would return as
    // "up|slow,delay=50".
    for (const char* text : {"down", "up|slow", "left|slow,delay=500"})
        EXPECT_EQ(ScrollSpec::decode(text).encode(), text);
}

TEST(ScrollSpec, DelaySetterClampsAndIsSilentWhenNotSlow)
{
    auto slow = zemblaro::testing::actionWithText(ActionType::plain(ActionType::Kind::scroll), "s", "left|slow");
    setScrollDelayMs(*slow, 10);
    EXPECT_EQ(slow->currentText(), "left|slow,delay=50");
    setScrollDelayMs(*slow, 60000);
    EXPECT_EQ(slow->currentText(), "left|slow,delay=5000");
    // 300 is the default, so the option vanishes from the text instead of being written as
    // delay=300.
    setScrollDelayMs(*slow, 300);
    EXPECT_EQ(slow->currentText(), "left|slow");

    auto fast = zemblaro::testing::actionWithText(ActionType::plain(ActionType::Kind::scroll), "s", "up");
    setScrollDelayMs(*fast, 800);
    EXPECT_EQ(fast->currentText(), "up");
}
