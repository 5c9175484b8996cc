/*
 * Covers the text form of image switch settings: header values, trigger lines made of id, target
 * scenario, flow mode and scale separated by |, and timeout triggers after an @onTimeout line.
 * Some cases encode and decode plain payloads, one edits the text of an AutoAction step by step,
 * and the last converts to and from ImageMatchPayload. Timeout triggers are stored without an
 * identifier and get a new one at each decode(), so after reading they are compared by their other
 * fields and not as whole objects.
 */
#include "core/ImageSwitchPayload.h"

#include "core/Identifier.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zemblaro {
namespace {

// A drawn identifier cannot be predicted, so only its form is checked. The length of 36 sets it
// apart from the short ids that the tests write themselves.
bool isFreshIdentifier(const std::string& id)
{
    return id.size() == 36 && isSafeIdentifier(id);
}

// Threshold, timeout and unit are written even at their defaults. yieldToTrigger is not, so a text
// without its line means true.
TEST(ImageSwitchPayload, EmptyTextIsTheDefaultsWrittenAsThreeLines)
{
    auto p = ImageSwitchPayload::decode("");
    EXPECT_EQ(p, ImageSwitchPayload{});
    EXPECT_EQ(p.threshold, 0.85);
    EXPECT_EQ(p.timeout, 3600);
    EXPECT_TRUE(p.timeoutIsMinutes);
    EXPECT_TRUE(p.yieldToTrigger);
    EXPECT_TRUE(p.triggers.empty());
    EXPECT_TRUE(p.timeoutTriggers.empty());
    EXPECT_EQ(ImageSwitchPayload{}.encode(), "@threshold=0.85\n@timeout=3600\n@timeoutUnit=min");
}

TEST(ImageSwitchPayload, EncodesTriggersAndTimeoutTriggers)
{
    ImageSwitchPayload p;
    p.yieldToTrigger = false;
    p.timeout = 30;
    p.timeoutIsMinutes = false;
    p.triggers.push_back({"T", "S", "", 2});
    // Only the target and the flow mode of a timeout trigger are stored: the id and the 7 are
    // lost, and the line becomes |S2|M|.
    p.timeoutTriggers.push_back({"ignored", "S2", "M", 7});
    p.filters.selected = OCRFilterKind::binary;
    const std::string text
        = "@threshold=0.85\n@timeout=30\n@timeoutUnit=sec\n@yieldTrigger=0\n@filter=binary\nT|S||2\n@onTimeout\n|S2|M|";
    EXPECT_EQ(p.encode(), text);

    auto back = ImageSwitchPayload::decode(text);
    EXPECT_FALSE(back.yieldToTrigger);
    EXPECT_EQ(back.timeout, 30);
    EXPECT_FALSE(back.timeoutIsMinutes);
    EXPECT_EQ(back.filters.selected, OCRFilterKind::binary);
    ASSERT_EQ(back.triggers.size(), 1u);
    EXPECT_EQ(back.triggers[0], (ImageSwitchTrigger{"T", "S", "", 2}));
    ASSERT_EQ(back.timeoutTriggers.size(), 1u);
    EXPECT_TRUE(isFreshIdentifier(back.timeoutTriggers[0].id));
    EXPECT_EQ(back.timeoutTriggers[0].targetScenarioId, "S2");
    EXPECT_EQ(back.timeoutTriggers[0].flowModeId, "M");
    EXPECT_EQ(back.timeoutTriggers[0].templateScale, 0);
    // Each reading draws a new identifier for a trigger without one.
    EXPECT_NE(ImageSwitchPayload::decode(text).timeoutTriggers[0].id, back.timeoutTriggers[0].id);

    // The scale is written as it is, except an infinite one.
    const std::pair<double, const char*> scales[]
        = {{0, "0"}, {1.5, "1.5"}, {-2, "-2"}, {NAN, "nan"}, {INFINITY, "0"}, {-INFINITY, "0"}};
    // Bad scales are sorted out on reading: -2 and nan stand in the text but decode to 0.
    // Comparisons with NaN are false, so the expected value below is 0 for it as well.
    for (const auto& [scale, written] : scales) {
        ImageSwitchPayload one;
        one.triggers.push_back({"T", "S", "M", scale});
        EXPECT_EQ(one.encode(), std::string("@threshold=0.85\n@timeout=3600\n@timeoutUnit=min\nT|S|M|") + written);
        EXPECT_EQ(ImageSwitchPayload::decode(one.encode()).triggers.at(0).templateScale,
                  scale > 0 && scale < INFINITY ? scale : 0);
    }
}

// Missing parts read as empty, and a missing id is replaced by a new one. A scale that is not
// finite and positive gives 0, and so does a fifth part: A|B|C|1.5|z loses its 1.5. A header line
// with an unreadable value becomes a trigger, so @timeout=abc ends up as an id, and @onTimeout=1
// is not taken for the section marker.
TEST(ImageSwitchPayload, ReadsTriggerLines)
{
    const struct
    {
        const char* line;
        const char* id;  // nullptr: a fresh identifier
        const char* target;
        const char* flowMode;
        double scale;
    } cases[] = {
        {"A|B", "A", "B", "", 0},
        {"A", "A", "", "", 0},
        {"|B|C|x", nullptr, "B", "C", 0},
        {"A|B|C|1.5|z", "A", "B", "C", 0},
        {"A|B|C|1.5", "A", "B", "C", 1.5},
        {"A|B|C|-1", "A", "B", "C", 0},
        {"A|B|C|nan", "A", "B", "C", 0},
        {"A|B|C|inf", "A", "B", "C", 0},
        {"A||", "A", "", "", 0},
        {"@foo=1", "@foo=1", "", "", 0},
        {"@timeout=abc", "@timeout=abc", "", "", 0},
        {"@onTimeout=1|X", "@onTimeout=1", "X", "", 0},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The blank line must not count as a trigger, or the size check would see two.
        auto p = ImageSwitchPayload::decode(std::string("@threshold=0.9\n\n") + c.line);
        ASSERT_EQ(p.triggers.size(), 1u);
        const auto& t = p.triggers[0];
        if (c.id)
            EXPECT_EQ(t.id, c.id);
        else
            EXPECT_TRUE(isFreshIdentifier(t.id));
        EXPECT_EQ(t.targetScenarioId, c.target);
        EXPECT_EQ(t.flowModeId, c.flowMode);
        EXPECT_EQ(t.templateScale, c.scale);
    }
}

// Header lines are honoured between triggers too, and their value ends at the first |. So
// @timeout=90|x overrides the earlier 0, and @threshold=0.1|y overrides the 2 and is raised to
// 0.3. The unknown @foo=1 becomes a trigger, and a second @onTimeout changes nothing.
TEST(ImageSwitchPayload, ReadsTheHeaderAndTheTriggerSection)
{
    auto p = ImageSwitchPayload::decode("@threshold=2\n@timeout=0\n@yieldTrigger=no\n@foo=1\n\nA|S\n@timeout=90|x\n"
                                        "@threshold=0.1|y\n@onTimeout\n@onTimeout\n|T1|\n|T2|M");
    EXPECT_EQ(p.threshold, 0.3);
    EXPECT_EQ(p.timeout, 90);
    EXPECT_TRUE(p.timeoutIsMinutes);  // an older text without unit
    // The value no does not switch this off, while 0 does, as the last check shows.
    EXPECT_TRUE(p.yieldToTrigger);
    ASSERT_EQ(p.triggers.size(), 2u);
    EXPECT_EQ(p.triggers[0].id, "@foo=1");
    EXPECT_EQ(p.triggers[1].id, "A");
    ASSERT_EQ(p.timeoutTriggers.size(), 2u);
    EXPECT_EQ(p.timeoutTriggers[0].targetScenarioId, "T1");
    EXPECT_EQ(p.timeoutTriggers[1].flowModeId, "M");

    // Minutes apply when the unit line is absent, but a unit that is present must be exactly min;
    // even MIN or an empty value turns them off.
    for (const char* unit : {"sec", "seconds", "MIN", ""})
        EXPECT_FALSE(ImageSwitchPayload::decode(std::string("@timeoutUnit=") + unit).timeoutIsMinutes) << unit;
    EXPECT_FALSE(ImageSwitchPayload::decode("@yieldTrigger=0").yieldToTrigger);
}

TEST(ImageSwitchPayload, SettersAndListOperations)
{
    auto action = AutoAction::create(ActionType::imageMatch(ImageMatchMode::scenarioMove), "s");
    setImageSwitchThreshold(*action, 5);
    setImageSwitchTimeout(*action, 0);
    setImageSwitchTimeoutIsMinutes(*action, false);
    setImageSwitchYieldToTrigger(*action, false);
    setImageSwitchFilterSelected(*action, OCRFilterKind::colorPickHSV);
    setImageSwitchFilterContrast(*action, OCRFilterKind::colorPickHSV, 999);
    setImageSwitchFilterColor(*action, OCRColor{9, 8, 7});
    setImageSwitchFilterShape(*action, true);
    setImageSwitchFilterAlsoOriginal(*action, true);
    appendImageSwitchTrigger(*action, {"A", "S1", "", 0});
    appendImageSwitchTrigger(*action, {"B", "S2", "M", 1.25});
    appendImageSwitchTimeoutTrigger(*action, {"", "S3", "", 0});
    appendImageSwitchTimeoutTrigger(*action, {"", "S4", "", 0});

    auto p = ImageSwitchPayload::decode(action->currentText());
    EXPECT_EQ(p.threshold, 1);
    EXPECT_EQ(p.timeout, 1);
    EXPECT_FALSE(p.timeoutIsMinutes);
    EXPECT_FALSE(p.yieldToTrigger);
    EXPECT_EQ(p.filters.contrastOf(OCRFilterKind::colorPickHSV), 999);
    EXPECT_EQ(p.filters.pickedColor, (OCRColor{9, 8, 7}));
    EXPECT_TRUE(p.filters.shapeFilter);
    EXPECT_TRUE(p.filters.alsoOriginal);
    ASSERT_EQ(p.triggers.size(), 2u);
    EXPECT_EQ(p.triggers[1], (ImageSwitchTrigger{"B", "S2", "M", 1.25}));
    ASSERT_EQ(p.timeoutTriggers.size(), 2u);

    // Index 2 is one past the end of the two entries. Whole texts can be compared because the ids
    // of timeout triggers are not stored, so newly drawn ones cannot show up as a difference.
    for (std::ptrdiff_t outside : {-1, 2, 100}) {
        std::string before = action->currentText();
        removeImageSwitchTimeoutTrigger(*action, outside);
        EXPECT_EQ(action->currentText(), before);
    }
    removeImageSwitchTimeoutTrigger(*action, 0);
    p = ImageSwitchPayload::decode(action->currentText());
    ASSERT_EQ(p.timeoutTriggers.size(), 1u);
    // The target tells which entry is left, since its id is new at each decode().
    EXPECT_EQ(p.timeoutTriggers[0].targetScenarioId, "S4");

    // Emptying the list also removes the @onTimeout line, so the expected text ends with the
    // trigger C|||0.
    setImageSwitchTimeoutTriggers(*action, {});
    setImageSwitchTriggers(*action, {{"C", "", "", 0}});
    EXPECT_EQ(
        action->currentText(), "@threshold=1\n@timeout=1\n@timeoutUnit=sec\n@yieldTrigger=0\n" + [&] {
            // The filter lines come from the decoded payload itself, so this check fixes their
            // place between @yieldTrigger and the triggers but not their wording.
            std::string lines;
            for (auto& l : ImageSwitchPayload::decode(action->currentText()).filters.headerLines())
                lines += l + "\n";
            return lines;
        }() + "C|||0");
}

TEST(ImageSwitchPayload, ConversionsBetweenTheModes)
{
    ImageSwitchPayload s;
    s.threshold = 0.7;
    s.filters.selected = OCRFilterKind::binary;
    s.triggers = {{"A", "S", "", 2.5}, {"B", "", "", 3}};
    // The scale comes from the first trigger, 2.5 and not the 3 of the second. The timeout is not
    // carried over: 3600 minutes give way to the match default of 15 seconds.
    auto match = imageMatchFromSwitch(s);
    EXPECT_EQ(match.threshold, 0.7);
    EXPECT_EQ(match.filters, s.filters);
    EXPECT_EQ(match.templateScale, 2.5);
    EXPECT_EQ(match.timeout, 15);
    EXPECT_FALSE(match.timeoutIsMinutes);
    EXPECT_EQ(match.offsetX, 0);
    EXPECT_EQ(imageMatchFromSwitch(ImageSwitchPayload{}).templateScale, 0);

    ImageMatchPayload m;
    m.threshold = 0.95;
    m.offsetX = 4;
    m.timeout = 3;
    m.script = "x";
    // The timeout is dropped in this direction too, 3 becoming the default 3600 minutes. The
    // trigger passed in becomes the only one and keeps its own scale of 1.5.
    auto back = imageSwitchFromMatch(m, {"N", "", "", 1.5});
    EXPECT_EQ(back.threshold, 0.95);
    EXPECT_EQ(back.timeout, 3600);
    EXPECT_TRUE(back.timeoutIsMinutes);
    EXPECT_TRUE(back.yieldToTrigger);
    EXPECT_EQ(back.triggers, (std::vector<ImageSwitchTrigger>{{"N", "", "", 1.5}}));
    EXPECT_TRUE(back.timeoutTriggers.empty());
}

}  // namespace
}  // namespace zemblaro
