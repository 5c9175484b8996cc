/*
 * Checks how the snapshot and template images of an action travel with it: out as Base64 text in
 * its dictionary, back in from such a dictionary, and across to a duplicate. The tests save small
 * images straight into the stores, run the export, import or copy on top of them, and read the
 * stores back. Files are keyed by the action's identifier, or by a key made from action and
 * trigger identifier for the templates of an image switch. Where the point is that something is
 * not stored, a notification recorder set up before the import shows which keys were written.
 */
#include "stores/ActionAssets.h"

#include "support/TempDir.h"

#include "core/Base64.h"
#include "core/Identifier.h"
#include "core/ImageSwitchPayload.h"
#include "stores/NotificationRecorder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace zemblaro {
namespace {

namespace fs = std::filesystem;

// The width is the only thing that varies, so it serves as a label: reading back 5 columns shows
// that the image saved as image(5) was found, not another one.
cv::Mat image(int width)
{
    return cv::Mat(3, width, CV_8UC3, cv::Scalar(5, 6, 7));
}

// Snapshot and template stores in a folder of their own.
class ActionAssets : public ::testing::Test
{
protected:
    // Members are built in the order they are declared: the folder must exist before the stores
    // take paths in it, and both stores before the pair made from them. GoogleTest builds a new
    // fixture for each test, so no images carry over.
    testing::TempDir dir;
    OCRSnapshotStore snapshots{dir.path() / "snapshots"};
    TemplateImageStore templates{dir.path() / "templates"};
    ActionImageStores stores{snapshots, templates};

    // Returns -1 for a missing image, so that an absent file shows up as a failed comparison with
    // the expected width.
    int width(const ImageStore& store, const std::string& key) const
    {
        auto found = store.image(key);
        return found ? found->cols : -1;
    }

    // The scenarioMove mode makes the action an image switch; the triggers are then written into
    // it.
    AutoActionPtr imageSwitch(std::vector<ImageSwitchTrigger> triggers)
    {
        auto action = AutoAction::create(ActionType::imageMatch(ImageMatchMode::scenarioMove), "switch");
        setImageSwitchTriggers(*action, std::move(triggers));
        return action;
    }
};

TEST_F(ActionAssets, WithoutImagesTheFullDictionaryHasNoAssetKeys)
{
    auto action = AutoAction::create(ActionType::imageMatch(ImageMatchMode::click), "m");
    auto d = fullDictionary(*action, true, stores);
    EXPECT_EQ(d, action->fullDictionary());
    // An image now exists, so only the false flag can keep the asset keys out of the dictionary.
    snapshots.save(image(4), action->id());
    EXPECT_EQ(fullDictionary(*action, false, stores), action->fullDictionary());
}

TEST_F(ActionAssets, ImagesSurviveARoundTripUnderTheSameIdentifier)
{
    const std::string t1 = newIdentifier();
    const std::string t2 = newIdentifier();
    auto action = imageSwitch({{t1, "S", "", 1}, {t2, "S2", "", 0}});
    snapshots.save(image(4), action->id());
    templates.save(image(5), action->id());
    templates.save(image(6), TemplateImageStore::templateKey(action->id(), t1));
    // t2 has no template: its entry is left out.

    auto d = fullDictionary(*action, true, stores);
    ASSERT_TRUE(d.contains(kSnapshotPNGKey));
    EXPECT_EQ(base64Decode(d[kTemplatePNGKey].get<std::string>()), templates.fileData(action->id()));
    ASSERT_EQ(d[kTriggerTemplatesKey].size(), 1u);
    EXPECT_EQ(d[kTriggerTemplatesKey][0][kTriggerIdKey], t1);
    std::vector<std::string> keys;
    for (auto& [k, v] : d.items())
        keys.push_back(k);
    // The image keys come last, after the action's own fields, and in this order. The checks above
    // have shown that all three are present, so stepping back three from the end stays inside the
    // list.
    EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
              (std::vector<std::string>{kSnapshotPNGKey, kTemplatePNGKey, kTriggerTemplatesKey}));

    // Import into empty stores elsewhere.
    testing::TempDir other;
    OCRSnapshotStore otherSnapshots(other.path() / "s");
    TemplateImageStore otherTemplates(other.path() / "t");
    // Created before the import, so that it hears each store write.
    testing::NotificationRecorder recorder({OCRSnapshotStore::kNotification, TemplateImageStore::kNotification});
    // Going through dump and parse shows that the dictionary survives as text, not just as an
    // object in memory.
    auto back = actionFromDictionary(Dictionary::parse(d.dump()), {otherSnapshots, otherTemplates});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id(), action->id());
    EXPECT_EQ(back->fullDictionary(), action->fullDictionary());
    EXPECT_EQ(width(otherSnapshots, action->id()), 4);
    EXPECT_EQ(otherTemplates.fileData(action->id()), templates.fileData(action->id()));
    EXPECT_EQ(width(otherTemplates, TemplateImageStore::templateKey(action->id(), t1)), 6);
    // Three writes: the snapshot and the template share the action's identifier, then comes t1's
    // template. Nothing is written for t2.
    EXPECT_EQ(
        recorder.ids(),
        (std::vector<std::string>{action->id(), action->id(), TemplateImageStore::templateKey(action->id(), t1)}));
}

TEST_F(ActionAssets, TriggerTemplatesAreExportedOnlyForImageSwitches)
{
    const std::string t1 = newIdentifier();
    auto action = imageSwitch({{t1, "S", "", 0}});
    // The triggers stay set and t1's template is on disk, so the changed mode alone must keep the
    // list out.
    action->setType(ActionType::imageMatch(ImageMatchMode::click));
    templates.save(image(6), TemplateImageStore::templateKey(action->id(), t1));
    EXPECT_FALSE(fullDictionary(*action, true, stores).contains(kTriggerTemplatesKey));
}

TEST_F(ActionAssets, ADictionaryWithoutIdentifierStoresImagesUnderTheNewOne)
{
    // A real PNG is needed here because the width is read back by decoding the stored image.
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", image(8), png));
    std::string b64 = base64Encode(std::string(png.begin(), png.end()));
    Dictionary d{{"actionType", {{"kind", "imageMatch"}}}, {kSnapshotPNGKey, b64}, {kTemplatePNGKey, b64}};
    auto action = actionFromDictionary(d, stores);
    ASSERT_TRUE(action);
    EXPECT_EQ(width(snapshots, action->id()), 8);
    EXPECT_EQ(width(templates, action->id()), 8);
}

TEST_F(ActionAssets, BadImagesAreLeftOutOneByOne)
{
    const std::string id = newIdentifier();
    testing::NotificationRecorder recorder({OCRSnapshotStore::kNotification, TemplateImageStore::kNotification});
    std::string good = base64Encode("raw template bytes");
    std::string t1 = newIdentifier();
    // A plain click action: unlike the export, the import does not ask for an image switch before
    // it stores trigger templates.
    auto action = AutoAction::fromDictionary(Dictionary{{"actionType", {{"kind", "click"}}}, {"id", id}});

    // A snapshot that is no image, a template that is no Base64, one good trigger among bad ones.
    importTemplateImages(*action,
                         Dictionary{{kSnapshotPNGKey, base64Encode("not an image")},
                                    {kTemplatePNGKey, "%%%"},
                                    {kTriggerTemplatesKey,
                                     Dictionary::array({Dictionary{{kTriggerIdKey, t1}, {kTriggerPNGKey, good}},
                                                        Dictionary{{kTriggerIdKey, "X"}},
                                                        Dictionary{{kTriggerIdKey, "Y"}, {kTriggerPNGKey, "!"}},
                                                        Dictionary{{kTriggerIdKey, ""}, {kTriggerPNGKey, good}}})}},
                         stores);
    EXPECT_FALSE(snapshots.image(id));
    // Templates are kept as the bytes they arrive in, without being decoded, so even this text is
    // accepted; the snapshot above has to be an image.
    EXPECT_EQ(templates.fileData(TemplateImageStore::templateKey(id, t1)), "raw template bytes");
    EXPECT_EQ(templates.fileData(id), "raw template bytes");  // the trigger without identifier
    EXPECT_EQ(recorder.ids(), (std::vector<std::string>{TemplateImageStore::templateKey(id, t1), id}));

    // One entry that is not a dictionary of texts skips the whole list.
    recorder.clear();
    std::string t2 = newIdentifier();
    // The lists are a good entry followed by a number, a good entry followed by one whose
    // identifier is a number, and a dictionary in place of an array. In the first two, t2 would be
    // stored if entries were written before the whole list had been checked.
    for (const Dictionary& list : {Dictionary::array({Dictionary{{kTriggerIdKey, t2}, {kTriggerPNGKey, good}}, 5}),
                                   Dictionary::array({Dictionary{{kTriggerIdKey, t2}, {kTriggerPNGKey, good}},
                                                      Dictionary{{kTriggerIdKey, 1}, {kTriggerPNGKey, good}}}),
                                   Dictionary{{kTriggerIdKey, t2}}}) {
        importTemplateImages(*action, Dictionary{{kTriggerTemplatesKey, list}}, stores);
    }
    EXPECT_TRUE(recorder.entries().empty());
}

TEST_F(ActionAssets, UnsafeIdentifiersImportNothing)
{
    testing::NotificationRecorder recorder({OCRSnapshotStore::kNotification, TemplateImageStore::kNotification});
    std::string good = base64Encode("bytes");
    for (const char* id : {"../../escape", "a/b", "-x", ".."}) {
        auto action = actionFromDictionary(
            Dictionary{
                {"actionType", {{"kind", "imageMatch"}}},
                {"id", id},
                {kTemplatePNGKey, good},
                {kTriggerTemplatesKey, Dictionary::array({Dictionary{{kTriggerIdKey, "T"}, {kTriggerPNGKey, good}}})}},
            stores);
        ASSERT_TRUE(action);
        // The action itself is still imported and keeps its identifier as given; only its images
        // are refused.
        EXPECT_EQ(action->id(), id);
    }
    // A safe action with a hostile trigger identifier.
    auto action = AutoAction::create(ActionType::imageMatch(ImageMatchMode::scenarioMove), "s");
    importTemplateImages(*action,
                         Dictionary{{kTriggerTemplatesKey,
                                     Dictionary::array({Dictionary{{kTriggerIdKey, "../../x"}, {kTriggerPNGKey, good}},
                                                        Dictionary{{kTriggerIdKey, "a/b"}, {kTriggerPNGKey, good}}})}},
                         stores);
    EXPECT_TRUE(recorder.entries().empty());
    EXPECT_TRUE(fs::is_empty(dir.path() / "templates"));
    // From the templates folder, "../../escape" climbs two levels, to the parent of the temporary
    // folder, so that is where a stray file would land.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.png"));
}

TEST_F(ActionAssets, DuplicateCopiesFieldsAndImagesUnderANewIdentifier)
{
    const std::string t1 = newIdentifier();
    auto action = imageSwitch({{t1, "S", "M", 2}});
    action->setGroup("g");
    action->setRunsDisablePopup(true);
    action->point.push({3, 4});
    action->delay.push(2.5);
    action->count.push(300200);
    action->clicks.push(3);
    action->clickIntervalMs.push(40);
    action->dragHoldMs.push(70);
    action->fastMode.push(true);
    action->disabled.push(true);
    action->disableExpr.push("{x} == 1");
    action->delayUnitIsMinutes.push(true);
    snapshots.save(image(4), action->id());
    templates.save(image(5), action->id());
    templates.save(image(6), TemplateImageStore::templateKey(action->id(), t1));

    auto copy = duplicate(*action, stores);
    EXPECT_NE(copy->id(), action->id());
    // The group is not carried over, although the popup flag set next to it is.
    EXPECT_EQ(copy->group(), "");
    EXPECT_TRUE(copy->runsDisablePopup());
    EXPECT_EQ(copy->type(), action->type());
    EXPECT_EQ(copy->name(), "switch");
    // These match although identifier and group differ, so toDictionary holds neither of them.
    EXPECT_EQ(copy->toDictionary(), action->toDictionary());
    EXPECT_EQ(copy->currentText(), action->currentText());
    EXPECT_EQ(width(snapshots, copy->id()), 4);
    EXPECT_EQ(width(templates, copy->id()), 5);
    // The trigger keeps its identifier t1 in the copy; only the action's part of the key changes,
    // so the template must be saved again under the new key.
    EXPECT_EQ(width(templates, TemplateImageStore::templateKey(copy->id(), t1)), 6);
    // The originals stay.
    EXPECT_EQ(width(templates, TemplateImageStore::templateKey(action->id(), t1)), 6);

    // With no images to copy, duplicating must not leave any under the new identifier.
    auto plain = AutoAction::create(ActionType::plain(ActionType::Kind::click), "c");
    auto plainCopy = duplicate(*plain, stores);
    EXPECT_FALSE(snapshots.image(plainCopy->id()));
    EXPECT_FALSE(templates.image(plainCopy->id()));
}

}  // namespace
}  // namespace zemblaro
