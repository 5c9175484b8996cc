/*
 * Switches one image-match action between its click, script and scenario-move modes and checks
 * what happens to its text and to its template files on disk. Click and script share one payload,
 * so swapping them leaves the text alone; moving to or from scenario move rewrites the text from
 * one payload type to the other and copies a template between the action's key and a trigger's
 * key. The tests push encoded text, run a change function, then decode the current text again and
 * look the templates up by key. Where silence matters, a recorder is created after the setup
 * saves, so that it sees just the change under test.
 */
#include "stores/ImageMatchModes.h"

#include "support/TempDir.h"

#include "core/ImageMatchPayload.h"
#include "core/ImageSwitchPayload.h"
#include "stores/NotificationRecorder.h"

#include <gtest/gtest.h>

namespace zemblaro {
namespace {

namespace fs = std::filesystem;

// An action and a template store of its own.
class ImageMatchModes : public ::testing::Test
{
protected:
    // Declared before the store, which takes its path while being constructed, and therefore also
    // destroyed after it.
    testing::TempDir dir;
    TemplateImageStore templates{dir.path()};
    AutoActionPtr action = AutoAction::create(ActionType::imageMatch(ImageMatchMode::click), "image");

    // The width acts as a marker: a template saved 11 pixels wide can be recognised under another
    // key after a copy, without comparing pixels.
    void saveTemplate(const std::string& key, int width)
    {
        templates.save(cv::Mat(4, width, CV_8UC3, cv::Scalar(1, 2, 3)), key);
    }

    // Answers -1 for an absent template, a value no real width can have, so one comparison covers
    // both presence and origin.
    int templateWidth(const std::string& key) const
    {
        auto image = templates.image(key);
        return image ? image->cols : -1;
    }

    // Counts the direct entries of the folder, whatever their names, so a stray file left by a
    // change would show up too.
    std::size_t fileCount() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    }
};

TEST_F(ImageMatchModes, ClickAndScriptSwapOnlyTheMode)
{
    // The script body is present before the action is a script, and has to survive the way back to
    // click as well.
    action->text.push("@threshold=0.9\nscript body");
    changeImageMatchModeToScript(*action, templates);
    EXPECT_TRUE(action->type().isImageMatch(ImageMatchMode::script));
    EXPECT_EQ(action->currentText(), "@threshold=0.9\nscript body");
    changeImageMatchModeToClick(*action, templates);
    EXPECT_TRUE(action->type().isImageMatch(ImageMatchMode::click));
    EXPECT_EQ(action->currentText(), "@threshold=0.9\nscript body");
}

TEST_F(ImageMatchModes, ToScenarioMoveMakesOneTriggerWithACopyOfTheTemplate)
{
    // The scale and filter are set away from what a fresh payload would hold, so that a field
    // which was not carried over is noticed.
    ImageMatchPayload match;
    match.threshold = 0.9;
    match.offsetX = 3;
    match.offsetY = 1;
    match.templateScale = 2;
    match.filters.selected = OCRFilterKind::binary;
    match.script = "dropped";
    action->text.push(match.encode());
    saveTemplate(action->id(), 11);

    changeImageMatchModeToScenarioMove(*action, templates);
    EXPECT_TRUE(action->type().isImageMatch(ImageMatchMode::scenarioMove));
    auto s = ImageSwitchPayload::decode(action->currentText());
    EXPECT_EQ(s.threshold, 0.9);
    EXPECT_EQ(s.filters.selected, OCRFilterKind::binary);
    // The source payload never set a timeout; 3600 in minutes is what the conversion gives a
    // scenario move.
    EXPECT_EQ(s.timeout, 3600);
    EXPECT_TRUE(s.timeoutIsMinutes);
    EXPECT_TRUE(s.yieldToTrigger);
    EXPECT_TRUE(s.timeoutTriggers.empty());
    // Stops the test here on a wrong count, since the lines below index the first trigger.
    ASSERT_EQ(s.triggers.size(), 1u);
    EXPECT_EQ(s.triggers[0].id.size(), 36u);
    EXPECT_EQ(s.triggers[0].targetScenarioId, "");
    EXPECT_EQ(s.triggers[0].flowModeId, "");
    EXPECT_EQ(s.triggers[0].templateScale, 2);
    // Searches the raw text, because decoding it as a switch payload could hide a script body that
    // was left behind.
    EXPECT_EQ(action->currentText().find("dropped"), std::string::npos);

    EXPECT_EQ(templateWidth(action->id() + "-" + s.triggers[0].id), 11);
    EXPECT_EQ(templateWidth(action->id()), 11);  // the action's own template stays
}

TEST_F(ImageMatchModes, ToScenarioMoveWithoutATemplateCopiesNothing)
{
    // No template was saved and no text pushed, so the change starts from an empty action; it
    // still has to make its one trigger.
    testing::NotificationRecorder recorder({TemplateImageStore::kNotification});
    changeImageMatchModeToScenarioMove(*action, templates);
    EXPECT_TRUE(recorder.entries().empty());
    EXPECT_EQ(fileCount(), 0u);
    EXPECT_EQ(ImageSwitchPayload::decode(action->currentText()).triggers.size(), 1u);
}

TEST_F(ImageMatchModes, FromScenarioMoveTakesTheFirstTriggersTemplate)
{
    action->setType(ActionType::imageMatch(ImageMatchMode::scenarioMove));
    ImageSwitchPayload s;
    s.threshold = 0.6;
    s.filters.selected = OCRFilterKind::binary;
    // The two triggers differ in scale (1.5 and 3), and the three templates saved below differ in
    // width (5, 6 and 9), so the result shows exactly which one was taken.
    s.triggers = {{"11111111-1111-4111-8111-111111111111", "S", "", 1.5},
                  {"22222222-2222-4222-8222-222222222222", "T", "", 3}};
    action->text.push(s.encode());
    saveTemplate(action->id() + "-" + s.triggers[0].id, 5);
    saveTemplate(action->id() + "-" + s.triggers[1].id, 6);
    saveTemplate(action->id(), 9);

    testing::NotificationRecorder recorder({TemplateImageStore::kNotification});
    changeImageMatchModeToScript(*action, templates);
    EXPECT_TRUE(action->type().isImageMatch(ImageMatchMode::script));
    auto m = ImageMatchPayload::decode(action->currentText());
    EXPECT_EQ(m.threshold, 0.6);
    EXPECT_EQ(m.filters.selected, OCRFilterKind::binary);
    EXPECT_EQ(m.templateScale, 1.5);
    // The timeout is not converted back from the scenario move: the match payload reads 15, not in
    // minutes.
    EXPECT_EQ(m.timeout, 15);
    EXPECT_FALSE(m.timeoutIsMinutes);
    EXPECT_EQ(m.script, "");
    // The first trigger's template, 5 wide, has replaced the action's own, which was 9 wide.
    EXPECT_EQ(templateWidth(action->id()), 5);
    // One copy means one notification, under the action's own key.
    EXPECT_EQ(recorder.ids(), (std::vector<std::string>{action->id()}));
}

TEST_F(ImageMatchModes, FromScenarioMoveWithoutTriggersCopiesNothing)
{
    action->setType(ActionType::imageMatch(ImageMatchMode::scenarioMove));
    action->text.push(ImageSwitchPayload{}.encode());
    saveTemplate(action->id(), 9);
    changeImageMatchModeToClick(*action, templates);
    EXPECT_TRUE(action->type().isImageMatch(ImageMatchMode::click));
    EXPECT_EQ(ImageMatchPayload::decode(action->currentText()).templateScale, 0);
    // A payload made of default values encodes to empty text, which is why the result can be
    // compared with "".
    EXPECT_EQ(action->currentText(), "");
    EXPECT_EQ(templateWidth(action->id()), 9);
}

// Follows a template of width 7 through three changes: copied to the first trigger's key, back to
// the action's key, then to a second trigger's key. Trigger identifiers are fresh each time and
// the earlier trigger's file is not removed, which gives three files: the action's own and one for
// each trigger.
TEST_F(ImageMatchModes, GoingBackAndForthLeavesTemplatesUnderTwoTriggerKeys)
{
    saveTemplate(action->id(), 7);
    changeImageMatchModeToScenarioMove(*action, templates);
    auto first = ImageSwitchPayload::decode(action->currentText()).triggers.at(0).id;
    changeImageMatchModeToClick(*action, templates);
    changeImageMatchModeToScenarioMove(*action, templates);
    auto second = ImageSwitchPayload::decode(action->currentText()).triggers.at(0).id;
    EXPECT_NE(first, second);
    EXPECT_EQ(templateWidth(action->id() + "-" + first), 7);
    EXPECT_EQ(templateWidth(action->id() + "-" + second), 7);
    EXPECT_EQ(fileCount(), 3u);
}

TEST_F(ImageMatchModes, RemovingATriggerDeletesItsTemplate)
{
    action->setType(ActionType::imageMatch(ImageMatchMode::scenarioMove));
    ImageSwitchPayload s;
    s.triggers = {{"AAAAAAAA-0000-4000-8000-000000000000", "S", "", 0}, {"", "T", "", 0}};
    action->text.push(s.encode());
    // The second trigger lost its identifier; it reads back with a fresh one each time, so give
    // it a stable one first.
    s = ImageSwitchPayload::decode(action->currentText());
    action->text.push(s.encode());
    saveTemplate(action->id() + "-" + s.triggers[0].id, 3);
    saveTemplate(action->id() + "-" + s.triggers[1].id, 4);

    testing::NotificationRecorder recorder({TemplateImageStore::kNotification});
    // One index before the list and one just past its two triggers; both must leave text, files
    // and observers alone.
    for (std::ptrdiff_t outside : {-1, 2}) {
        std::string before = action->currentText();
        removeImageSwitchTrigger(*action, outside, templates);
        EXPECT_EQ(action->currentText(), before);
    }
    EXPECT_TRUE(recorder.entries().empty());
    EXPECT_EQ(fileCount(), 2u);

    removeImageSwitchTrigger(*action, 0, templates);
    auto after = ImageSwitchPayload::decode(action->currentText());
    ASSERT_EQ(after.triggers.size(), 1u);
    EXPECT_EQ(after.triggers[0].targetScenarioId, "T");
    // The keys come from the decoded copy held in s, since the removed trigger can no longer be
    // read from the action.
    EXPECT_EQ(templateWidth(action->id() + "-" + s.triggers[0].id), -1);
    EXPECT_EQ(templateWidth(action->id() + "-" + s.triggers[1].id), 4);
    EXPECT_EQ(recorder.ids(), (std::vector<std::string>{action->id() + "-" + s.triggers[0].id}));
}

TEST_F(ImageMatchModes, AHostileTriggerIdentifierTouchesNoFile)
{
    action->setType(ActionType::imageMatch(ImageMatchMode::scenarioMove));
    // Placed in the store's own folder because the key would be the action's identifier, a hyphen
    // and "../../victim": the first ".." merges into a folder name ending in "-..", the second
    // cancels that folder, and the path ends at this file.
    testing::writeFile(dir.path() / "victim.png", "keep");
    action->text.push("@threshold=0.85\n../../victim|S||0");
    testing::NotificationRecorder recorder({TemplateImageStore::kNotification});
    removeImageSwitchTrigger(*action, 0, templates);
    // The trigger itself still goes from the text; just the file deletion and its notification are
    // withheld.
    EXPECT_TRUE(ImageSwitchPayload::decode(action->currentText()).triggers.empty());
    EXPECT_EQ(testing::readFile(dir.path() / "victim.png"), "keep");
    EXPECT_TRUE(recorder.entries().empty());
}

}  // namespace
}  // namespace zemblaro
