/*
 * Checks how actions are written to dictionaries and read back, from the point text and the kind
 * words up to whole actions. Writing is strict, with fixed keys in a fixed order and one word per
 * kind. Reading is lenient: it takes older words, and a value it can't accept leaves the field as
 * it was or at its default. A kind that can't be read means that there is no action at all.
 * Several tests write a value, read it back and compare, so both directions must change together.
 */
#include "core/AutoAction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string_view>

namespace zemblaro {
namespace {

TEST(ActionDictionary, FieldDictionaryHasTwelveKeysInOrder)
{
    ActionFields f;
    f.point = {12.9, -3.7};
    f.delay = 1.5;
    f.count = 20030;
    f.text = "t";
    f.clicks = 2;
    f.clickIntervalMs = 50;
    f.dragHoldMs = 60;
    f.fastMode = true;
    f.disabled = true;
    f.disableExpr = "x > 1";
    f.delayUnitIsMinutes = true;
    AutoAction action("", ActionType::plain(ActionType::Kind::click), "n", f);
    auto d = action.toDictionary();
    std::vector<std::string> keys;
    // Items come in the order they were written, so the comparison below checks the order of the
    // keys as well as their names.
    for (auto& [k, v] : d.items())
        keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name",
                                        "point",
                                        "delay",
                                        "count",
                                        "text",
                                        "clicks",
                                        "clickIntervalMs",
                                        "dragHoldMs",
                                        "fastMode",
                                        "disabled",
                                        "disableExpr",
                                        "delayUnitIsMinutes"}));
    // Coordinates are cut toward zero, not rounded: 12.9 gives 12 and -3.7 gives -3.
    EXPECT_EQ(d["point"], "12&-3");
    EXPECT_EQ(d["count"], 20030);
    EXPECT_EQ(d["delay"], 1.5);

    // The full form adds the id, the group and the kind, which are what fromDictionary needs to
    // rebuild the same action.
    auto full = action.fullDictionary();
    EXPECT_EQ(full["id"], action.id());
    EXPECT_EQ(full["group"], "");
    EXPECT_EQ(full["actionType"], Dictionary({{"kind", "click"}}));

    auto back = AutoAction::fromDictionary(full);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id(), action.id());
    // The fractions of the point were lost in the first writing. 12&-3 reads and writes as itself,
    // so the two dictionaries are equal.
    EXPECT_EQ(back->fullDictionary(), full);
}

TEST(ActionDictionary, PointTextsThatCannotBeWrittenBecomeZero)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity, NaN and 1e300 fit no integer and are written as 0. In the last case -0.9 is cut to
    // 0, without a minus sign.
    EXPECT_EQ(AutoAction::pointText({inf, -inf}), "0&0");
    EXPECT_EQ(AutoAction::pointText({NAN, 1e300}), "0&0");
    EXPECT_EQ(AutoAction::pointText({-0.9, 7.99}), "0&7");
}

TEST(ActionDictionary, ApplyTakesOnlyAcceptedValues)
{
    auto action = AutoAction::create(ActionType::plain(ActionType::Kind::click), "before");
    action->count.push(4);
    action->point.push({9, 9});
    // An empty dictionary clears the name but leaves count and point alone: a missing name counts
    // as empty, other missing keys as no change.
    action->apply(Dictionary::object());
    EXPECT_EQ(action->name(), "");
    EXPECT_EQ(action->currentCount(), 4);
    EXPECT_EQ(action->currentPoint(), (Point{9, 9}));

    // Only the delay is accepted here, as the integer 3 is a valid 3.0. A count of 2.5 is not
    // whole, "yes" is no boolean, and the last three numbers are out of range, so these fields
    // keep the values they had.
    action->apply(Dictionary{{"name", 5},
                             {"count", 2.5},
                             {"delay", 3},
                             {"disabled", "yes"},
                             {"clicks", 1e300},
                             {"dragHoldMs", -1e30},
                             {"clickIntervalMs", 18446744073709551615ULL}});
    EXPECT_EQ(action->name(), "");
    EXPECT_EQ(action->currentCount(), 4);
    EXPECT_EQ(action->currentDelay(), 3.0);
    EXPECT_FALSE(action->currentDisabled());
    EXPECT_EQ(action->currentClicks(), 1);
    EXPECT_EQ(action->currentDragHoldMs(), 30);
    EXPECT_EQ(action->currentClickIntervalMs(), 100);

    // 6.0 is a whole number and is taken as 6. Negative clicks are stored as given, not clamped.
    action->apply(Dictionary{{"count", 6.0}, {"clicks", -3}});
    EXPECT_EQ(action->currentCount(), 6);
    EXPECT_EQ(action->currentClicks(), -3);

    // The text is split at & and empty pieces are skipped, so "&&4&&5" gives 4 and 5. A piece that
    // is no number counts as 0 but keeps its place: "a&7" gives 0 and 7. Missing pieces are 0, a
    // third is ignored, and fractions are kept when reading.
    const std::pair<const char*, Point> points[] = {
        {"1&2&3", {1, 2}},
        {"a&7", {0, 7}},
        {"&&4&&5", {4, 5}},
        {"10.5&-2", {10.5, -2}},
        {"", {0, 0}},
        {"&", {0, 0}},
        {"8", {8, 0}},
    };
    for (const auto& [text, point] : points) {
        action->apply(Dictionary{{"point", text}});
        EXPECT_EQ(action->currentPoint(), point) << text;
    }
}

TEST(ActionDictionary, KindsAreReadByTheirWords)
{
    using Kind = ActionType::Kind;

    // A wait without a valid waitType is no kind, while ocr and imageMatch fall back to click for
    // an unknown mode. The words ocrSwitch, aiGen and aiAnalysis are read as kinds that other
    // words also name. Words are case-sensitive: "Click" is no kind, and as an imageMatch mode it
    // only matches through the fallback.
    const struct
    {
        Dictionary value;
        std::optional<ActionType> type;
    } cases[] = {
        {{{"kind", "wait"}}, std::nullopt},
        {{{"kind", "wait"}, {"waitType", "time"}}, ActionType::wait(WaitType::time)},
        {{{"kind", "wait"}, {"waitType", 1}}, std::nullopt},
        {{{"kind", "ocr"}, {"mode", "nope"}}, ActionType::ocr(OCRMode::click)},
        {{{"kind", "ocr"}, {"mode", "saveVariable"}}, ActionType::ocr(OCRMode::saveVariable)},
        {{{"kind", "ocrSwitch"}}, ActionType::ocr(OCRMode::scenarioMove)},
        {{{"kind", "openBrowser"}}, ActionType::openBrowser("")},
        {{{"kind", "openBrowser"}, {"url", "https://a"}}, ActionType::openBrowser("https://a")},
        {{{"kind", "imageMatch"}, {"mode", "scenarioMove"}}, ActionType::imageMatch(ImageMatchMode::scenarioMove)},
        {{{"kind", "imageMatch"}, {"mode", "Click"}}, ActionType::imageMatch(ImageMatchMode::click)},
        {{{"kind", "aiGen"}}, ActionType::plain(Kind::ai)},
        {{{"kind", "aiAnalysis"}}, ActionType::plain(Kind::ai)},
        {{{"kind", "tableCapture"}}, ActionType::plain(Kind::tableCapture)},
        {{{"kind", "Click"}}, std::nullopt},
        {{{"kind", 3}}, std::nullopt},
        {Dictionary::array({"click"}), std::nullopt},
        {"click", std::nullopt},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(ActionType::fromDictionaryValue(&c.value), c.type);
    }
    // A null pointer is allowed and reads as no kind.
    EXPECT_EQ(ActionType::fromDictionaryValue(nullptr), std::nullopt);
    // Every kind written reads back as itself.
    for (const auto& c : cases) {
        if (c.type) {
            Dictionary written = c.type->dictionary();
            EXPECT_EQ(ActionType::fromDictionaryValue(&written), c.type);
        }
    }
}

TEST(ActionDictionary, EveryKindWritesAWordOfItsOwnAndReadsBackAsItself)
{
    std::set<std::string_view> words;
    for (ActionType::Kind kind : kActionKinds) {
        const std::string_view word = kindWord(kind);
        SCOPED_TRACE(std::string(word));
        EXPECT_FALSE(word.empty());
        // insert reports false for a word already in the set, which would mean that two kinds
        // share it and one could not be read back.
        EXPECT_TRUE(words.insert(word).second) << "one word per kind";
        const ActionType type = ActionType::plain(kind);
        const Dictionary written = type.dictionary();
        EXPECT_EQ(ActionType::fromDictionaryValue(&written), type);
    }
    // A number past the last kind has no word, and what it writes reads back as no kind at all.
    const auto pastTheLast = static_cast<ActionType::Kind>(kActionKindCount);
    // The kinds are numbered from zero, so the count itself is the first number that belongs to no
    // kind.
    EXPECT_EQ(kindWord(pastTheLast), "");
    const Dictionary written = ActionType::plain(pastTheLast).dictionary();
    EXPECT_EQ(ActionType::fromDictionaryValue(&written), std::nullopt);
}

TEST(ActionDictionary, ReadingAnAction)
{
    // Without a readable actionType no action is made, and an array is not a dictionary of fields.
    EXPECT_FALSE(AutoAction::fromDictionary(Dictionary{{"name", "x"}}));
    EXPECT_FALSE(AutoAction::fromDictionary(Dictionary::array()));

    // The id 7 is not a string, so the action gets a new one. 36 is the length of a UUID in text:
    // 32 hex digits and 4 hyphens.
    auto fresh = AutoAction::fromDictionary(Dictionary{{"actionType", {{"kind", "click"}}}, {"id", 7}});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->id().size(), 36u);
    EXPECT_EQ(fresh->group(), "");
    EXPECT_EQ(fresh->currentClickIntervalMs(), 100);

    // A keyType of tab fills in the text ":tab", but only for the kind key and only when no text
    // is given. A stored text wins, and keyType f1 leaves the text empty.
    auto tab = AutoAction::fromDictionary(Dictionary{{"actionType", {{"kind", "key"}, {"keyType", "tab"}}}});
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->currentText(), ":tab");
    auto kept = AutoAction::fromDictionary(
        Dictionary{{"actionType", {{"kind", "key"}, {"keyType", "tab"}}}, {"text", "cmd+c"}});
    EXPECT_EQ(kept->currentText(), "cmd+c");
    auto other = AutoAction::fromDictionary(Dictionary{{"actionType", {{"kind", "key"}, {"keyType", "f1"}}}});
    EXPECT_EQ(other->currentText(), "");
    auto notKey = AutoAction::fromDictionary(Dictionary{{"actionType", {{"kind", "click"}, {"keyType", "tab"}}}});
    EXPECT_EQ(notKey->currentText(), "");
}

}  // namespace
}  // namespace zemblaro
