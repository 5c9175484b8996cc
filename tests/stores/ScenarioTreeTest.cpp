/*
 * Checks how scenarios and groups are read from JSON entries and written back, without a store
 * file. Reading goes through ScenarioNode::fromJSON(), which chooses by the entry's kind, or
 * directly through Scenario and ScenarioGroup. Parts that cannot be read are left out, and a
 * ReadTally, where a test passes one, counts them. The last test adds image stores to show that
 * pictures are written and read only through the functions made for export.
 */
#include "support/TempDir.h"

#include "stores/Scenario.h"

#include <gtest/gtest.h>

using namespace zemblaro;

namespace {

// Upper case on purpose: the tests compare against the form in which identifiers are kept.
constexpr const char* kId = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
constexpr const char* kOtherId = "11111111-2222-4333-8444-555555555555";

// The least an action needs here is a name and a type; with no identifier given it is still read.
Dictionary clickAction(const std::string& name)
{
    return Dictionary{{"name", name}, {"actionType", {{"kind", "click"}}}};
}

Dictionary scenarioEntry(Dictionary actions = Dictionary::array())
{
    return Dictionary{{"id", kId}, {"name", "S"}, {"actions", std::move(actions)}};
}

}  // namespace

// A missing kind, or one that is not a string, reads as a scenario. A string has to match exactly,
// so "Group" and "folder" yield nothing instead of falling back to a scenario. Identifier and name
// must both be present and be strings, and the identifier must be a UUID.
TEST(ScenarioNode, ReadsTheKindOfEachEntry)
{
    struct Case
    {
        const char* label;
        Dictionary entry;
        std::optional<bool> isGroup;  // nothing: the entry yields no node
    } cases[] = {
        {"empty map", Dictionary::object(), std::nullopt},
        {"no kind", scenarioEntry(), false},
        {"kind scenario", Dictionary{{"kind", "scenario"}, {"id", kId}, {"name", "S"}}, false},
        {"kind is a number", Dictionary{{"kind", 7}, {"id", kId}, {"name", "S"}}, false},
        {"kind group", Dictionary{{"kind", "group"}, {"id", kId}, {"name", "G"}}, true},
        {"kind Group", Dictionary{{"kind", "Group"}, {"id", kId}, {"name", "G"}}, std::nullopt},
        {"kind folder", Dictionary{{"kind", "folder"}, {"id", kId}, {"name", "G"}}, std::nullopt},
        {"group without name", Dictionary{{"kind", "group"}, {"id", kId}}, std::nullopt},
        {"id not a UUID", Dictionary{{"id", "not-a-uuid"}, {"name", "S"}}, std::nullopt},
        {"id a number", Dictionary{{"id", 12}, {"name", "S"}}, std::nullopt},
        {"name a number", Dictionary{{"id", kId}, {"name", 3}}, std::nullopt},
        {"no name", Dictionary{{"id", kId}}, std::nullopt},
        {"not a map", Dictionary::array(), std::nullopt},
    };

    for (const auto& c : cases) {
        auto node = ScenarioNode::fromJSON(c.entry);
        // Stops the test on a mismatch, so when a node exists below, isGroup is known to hold a
        // value.
        ASSERT_EQ(node.has_value(), c.isGroup.has_value()) << c.label;
        if (node) {
            EXPECT_EQ(node->isGroup(), *c.isGroup) << c.label;
        }
    }
}

TEST(ScenarioNode, KeepsIdentifiersAndWritesThemUpperCase)
{
    std::string lower = kId;
    for (auto& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto scenario = Scenario::fromJSON(Dictionary{{"id", lower}, {"name", ""}});
    ASSERT_TRUE(scenario);
    EXPECT_EQ(scenario->id, kId);
    EXPECT_EQ(scenario->name, "");
    // Compares the text, so the order of the members counts as well. The entry had no actions, and
    // they are written as an empty list.
    EXPECT_EQ(scenario->toJSON().dump(), std::string(R"({"id":")") + kId + R"(","name":"","actions":[]})");
}

TEST(ScenarioNode, ReadsActionsAndLeavesOutWhatCannotBeRead)
{
    Dictionary noKind = {{"name", "no kind"}};
    // A map without an actionType costs only itself: the actions around it are kept, in their
    // order.
    auto mixed = Scenario::fromJSON(scenarioEntry({clickAction("a"), noKind, clickAction("b")}));
    ASSERT_TRUE(mixed);
    ASSERT_EQ(mixed->actions.size(), 2u);
    EXPECT_EQ(mixed->actions[0]->name(), "a");
    EXPECT_EQ(mixed->actions[1]->name(), "b");

    // One element that is not a map voids the whole list.
    ReadTally tally;
    auto withString = Scenario::fromJSON(scenarioEntry({clickAction("a"), "oops", clickAction("b")}), &tally);
    // Losing its actions does not make the scenario unreadable; it is kept with an empty list, and
    // the loss shows in the tally.
    ASSERT_TRUE(withString);
    EXPECT_TRUE(withString->actions.empty());
    EXPECT_GT(tally.dropped, 0u);

    auto notAnArray = Scenario::fromJSON(Dictionary{{"id", kId}, {"name", "S"}, {"actions", "x"}});
    ASSERT_TRUE(notAnArray);
    EXPECT_TRUE(notAnArray->actions.empty());
}

TEST(ScenarioNode, ReadsGroups)
{
    Dictionary member = scenarioEntry(Dictionary::array({clickAction("a")}));
    member["kind"] = "group";  // a member is a scenario whatever its kind says
    Dictionary broken = {{"id", "nope"}, {"name", "x"}};
    Dictionary otherMember = {{"id", kOtherId}, {"name", "T"}};
    Dictionary entry = {{"kind", "group"},
                        {"id", kOtherId},
                        {"name", "G"},
                        {"isExpanded", "no"},
                        {"scenarios", {member, broken, otherMember}}};

    ReadTally tally;
    auto node = ScenarioNode::fromJSON(entry, &tally);
    ASSERT_TRUE(node && node->isGroup());
    const ScenarioGroup& group = *node->group();
    // "no" is a string and not a boolean, so the flag takes its default, which is expanded.
    EXPECT_TRUE(group.isExpanded);
    ASSERT_EQ(group.scenarios.size(), 2u);
    EXPECT_EQ(group.scenarios[0].id, kId);
    EXPECT_EQ(group.scenarios[0].actions.size(), 1u);
    EXPECT_EQ(group.scenarios[1].name, "T");
    // Only `broken` counts. The unusable flag and the odd kind of the first member are passed over
    // without a count.
    EXPECT_EQ(tally.dropped, 1u);

    auto closed = ScenarioGroup::fromJSON(Dictionary{{"id", kId}, {"name", "G"}, {"isExpanded", false}});
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->isExpanded);
    EXPECT_TRUE(closed->scenarios.empty());

    auto noFlag = ScenarioGroup::fromJSON(Dictionary{{"id", kId}, {"name", "G"}, {"scenarios", {1, 2}}});
    ASSERT_TRUE(noFlag);
    EXPECT_TRUE(noFlag->isExpanded);
    // Numbers are not maps, so they void the whole list of members, just as they would a list of
    // actions, but the group remains.
    EXPECT_TRUE(noFlag->scenarios.empty());
}

TEST(ScenarioNode, GroupDictionaryRoundTrips)
{
    // Not expanded, because a missing flag reads as expanded: if the writer left it out, the round
    // trip below would fail.
    ScenarioGroup group{kOtherId, "Folder", false, {}};
    Scenario scenario{kId, "Inside", {}};
    scenario.actions.push_back(AutoAction::create(ActionType::wait(WaitType::time), "wait"));
    group.scenarios.push_back(scenario);

    Dictionary dict = group.toJSON();
    std::vector<std::string> keys;
    for (auto it = dict.begin(); it != dict.end(); ++it)
        keys.push_back(it.key());
    // Alphabetical order would put "id" first, so this also shows that the Dictionary keeps the
    // order in which members were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "id", "name", "isExpanded", "scenarios"}));
    EXPECT_FALSE(dict["scenarios"][0].contains("kind"));
    const auto& action = dict["scenarios"][0]["actions"][0];
    EXPECT_EQ(action["id"], scenario.actions[0]->id());
    EXPECT_EQ(action["actionType"], (Dictionary{{"kind", "wait"}, {"waitType", "time"}}));

    auto back = ScenarioNode::fromJSON(dict);
    ASSERT_TRUE(back && back->isGroup());
    // Compares what the group read back would write, which covers its member and the member's
    // action too.
    EXPECT_EQ(back->group()->toJSON(), dict);
}

TEST(ScenarioNode, ImagesTravelOnlyWithTheExportWriter)
{
    zemblaro::testing::TempDir dir;
    OCRSnapshotStore snapshots(dir.path() / "snapshots");
    TemplateImageStore templates(dir.path() / "templates");
    ActionImageStores stores{snapshots, templates};
    Scenario scenario{kId, "S", {AutoAction::create(ActionType::imageMatch(ImageMatchMode::click), "find")}};
    const std::string& actionId = scenario.actions[0]->id();
    snapshots.save(cv::Mat(2, 3, CV_8UC3, cv::Scalar(5, 6, 7)), actionId);
    templates.save(cv::Mat(2, 3, CV_8UC3, cv::Scalar(7, 6, 5)), actionId);

    // Without a writer argument the pictures stay out, although both stores hold one for this
    // action.
    Dictionary plain = scenario.toJSON();
    EXPECT_FALSE(plain["actions"][0].contains("snapshotPNG"));
    EXPECT_FALSE(plain["actions"][0].contains("templatePNG"));
    Dictionary exported = scenario.toJSON(actionImageWriter(stores));
    EXPECT_TRUE(exported["actions"][0].contains("snapshotPNG"));
    EXPECT_TRUE(exported["actions"][0].contains("templatePNG"));

    // Reading an export elsewhere stores the images again under the action's identifier.
    snapshots.deleteImage(actionId);
    // The snapshot has just been deleted, so finding it again below proves that it came from the
    // exported entry. The null argument means that no tally is kept.
    auto back = Scenario::fromJSON(exported, nullptr, actionImageReader(stores));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->actions[0]->id(), actionId);
    EXPECT_TRUE(snapshots.image(actionId));
}
