/*
 * Checks the rules shared by the snapshot, template and variable image stores: pictures live as
 * PNG files named by key, reads answer an empty result for what is absent or unreadable, and
 * changes are announced with the key. A table of cases builds each store through a factory and
 * saves through a callback, so one test body runs against all three and differences appear as
 * data. The later tests cover what belongs to a single store or pair, such as copying, trigger
 * keys and raw imports. Recorders listen by notification name and are cleared or created after
 * setup, so they hold just the step being checked.
 */
#include "stores/ImageStores.h"

#include "support/LogLines.h"
#include "support/TempDir.h"

#include "core/Identifier.h"
#include "stores/NotificationRecorder.h"
#include "stores/PictureHeaders.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <functional>
#include <memory>

namespace zemblaro {
namespace {

namespace fs = std::filesystem;
using testing::NotificationRecorder;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Takes width before height, the reverse of the matrix constructor, which wants rows first.
cv::Mat sampleImage(int width = 7, int height = 5, int type = CV_8UC3)
{
    // The fourth scalar value counts just for four-channel types, where it becomes an alpha of
    // 200; with three channels it is ignored.
    cv::Mat image(height, width, type, cv::Scalar(10, 120, 240, 200));
    // One odd byte in the top left corner keeps the picture from being uniform, so a flipped or
    // shifted result would not compare equal.
    image.at<uchar>(0, 0) = 1;
    return image;
}

// The three stores behind one face, so that the common rules are checked for each of them.
struct StoreCase
{
    // Names the case in failure messages, and in one test also the folder the store works in.
    std::string label;
    // Spelled out as text in the table instead of taken from the store's constant, which pins the
    // actual name observers subscribe to.
    std::string notification;
    std::function<std::unique_ptr<ImageStore>(const fs::path&)> make;
    std::function<bool(ImageStore&, const cv::Mat&, std::string_view)> save;  // answers whether it wrote
    // Tells whether a save that could not reach the disk is still announced; templates are the
    // exception that stays silent.
    bool postsAfterFailedWrite;
};

// The order matters to the test of oversized pictures, which expects the one log line to come from
// the snapshots case.
std::vector<StoreCase> storeCases()
{
    return {
        {"snapshots",
         "ocrSnapshotChanged",
         [](const fs::path& p) { return std::make_unique<OCRSnapshotStore>(p); },
         [](ImageStore& s, const cv::Mat& m, std::string_view k) {
             // The cast holds because the case's own factory made the store; a callback must not
             // be given a store from another case.
             return static_cast<OCRSnapshotStore&>(s).save(m, k);
         },
         true},
        {"templates",
         "imageMatchTemplateChanged",
         [](const fs::path& p) { return std::make_unique<TemplateImageStore>(p); },
         [](ImageStore& s, const cv::Mat& m, std::string_view k) {
             return static_cast<TemplateImageStore&>(s).save(m, k);
         },
         false},
        {"variable images",
         "variableImageChanged",
         [](const fs::path& p) { return std::make_unique<VariableImageStore>(p); },
         [](ImageStore& s, const cv::Mat& m, std::string_view k) {
             return static_cast<VariableImageStore&>(s).save(m, k);
         },
         true},
    };
}

TEST(ImageStores, SaveReadDeleteAndNotifyWithTheKey)
{
    for (const auto& c : storeCases()) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // Neither folder level exists yet, so the constructor has to create both.
        auto store = c.make(dir.path() / "Kestrix" / "images");
        EXPECT_TRUE(fs::is_directory(store->directory()));
        NotificationRecorder recorder({c.notification});
        std::string key = newIdentifier();

        EXPECT_FALSE(store->image(key));
        EXPECT_TRUE(c.save(*store, sampleImage(), key));
        auto entries = recorder.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].id, key);
        // The notification names no poster, so observers have to go by the key and cannot filter
        // by store.
        EXPECT_EQ(entries[0].object, nullptr);
        EXPECT_TRUE(fs::is_regular_file(store->directory() / (key + ".png")));
        // Compares the full permission set, so any access for group or others fails, whatever the
        // umask of the process.
        EXPECT_EQ(fs::status(store->directory() / (key + ".png")).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);

        auto back = store->image(key);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->cols, 7);
        EXPECT_EQ(back->rows, 5);
        EXPECT_EQ(back->type(), CV_8UC3);
        // The infinity norm is the largest difference of any single channel value; zero means an
        // exact round trip, which PNG allows because it is lossless.
        EXPECT_EQ(cv::norm(*back, sampleImage(), cv::NORM_INF), 0);

        recorder.clear();
        store->deleteImage(key);
        EXPECT_FALSE(fs::exists(store->directory() / (key + ".png")));
        // Deleting what is no longer there still announces it.
        store->deleteImage(key);
        EXPECT_EQ(recorder.ids(), (std::vector<std::string>{key, key}));
    }
}

TEST(ImageStores, ConstructionRemovesWhatKilledWritesLeftInTheFolder)
{
    for (const auto& c : storeCases()) {
        TempDir dir;
        // A leftover is recognised by its ending: the picture's name, ".png.tmp-" and a full
        // identifier. The second file ends in "draft" instead and has to stay.
        const std::string stale = "A1B2.png.tmp-6F9619FF-8B86-4011-B42D-00C04FC964FF";
        writeFile(dir.path() / stale, "half a picture");
        writeFile(dir.path() / "A1B2.png.tmp-draft", "kept");
        auto store = c.make(dir.path());
        EXPECT_FALSE(fs::exists(dir.path() / stale)) << c.label;
        EXPECT_TRUE(fs::exists(dir.path() / "A1B2.png.tmp-draft")) << c.label;
    }
}

TEST(ImageStores, MissingOrUndecodableFilesReadAsAbsent)
{
    for (const auto& c : storeCases()) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        auto store = c.make(dir.path());
        std::string key = newIdentifier();
        // Three ways to have no picture under a valid key are tried in turn: no file, a file of
        // plain text, and an empty file. All of them give an empty result instead of an exception.
        EXPECT_FALSE(store->image(key));
        writeFile(dir.path() / (key + ".png"), "not an image at all");
        EXPECT_FALSE(store->image(key));
        writeFile(dir.path() / (key + ".png"), "");
        EXPECT_FALSE(store->image(key));
    }
}

// A picture larger than the program writes reads as absent from its header, its file left as it
// is; the first of the session says which file it was.
TEST(ImageStores, APictureTooLargeIsSkippedAndItsFileKept)
{
    // Claims 16000 by 16000, or 256 million pixels, in its header.
    const std::string oversized = testing::pngClaiming(16000, 16000);
    // Refusals are logged once per session, so an earlier test could have used up the report;
    // re-arming it before the capture makes the count below dependable.
    PNGCodec::reportRefusedAgain();
    testing::LogLines log;
    for (const auto& c : storeCases()) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        auto store = c.make(dir.path() / c.label);
        const std::string key = newIdentifier();
        writeFile(dir.path() / c.label / (key + ".png"), oversized);
        EXPECT_FALSE(store->image(key));
        // The bytes are compared, not just the file's presence, so rewriting it would fail too.
        EXPECT_EQ(readFile(dir.path() / c.label / (key + ".png")), oversized);
    }
    auto lines = log.containing("⚠️ Picture skipped: ");
    // Three stores refused a picture but just one line appears, and it names the folder of the
    // first case.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("snapshots/"), std::string::npos) << lines[0];
}

TEST(ImageStores, ReadsOtherFormatsAndKeepsAlpha)
{
    TempDir dir;
    TemplateImageStore store(dir.path());
    std::string jpegKey = newIdentifier();
    std::vector<uchar> jpeg;
    // JPEG bytes are stored under a .png name, so the reader must go by content and not by
    // extension. Being lossy, the picture is compared by size alone.
    ASSERT_TRUE(cv::imencode(".jpg", sampleImage(16, 9), jpeg));
    writeFile(dir.path() / (jpegKey + ".png"), std::string(jpeg.begin(), jpeg.end()));
    auto fromJpeg = store.image(jpegKey);
    ASSERT_TRUE(fromJpeg);
    EXPECT_EQ(fromJpeg->size(), cv::Size(16, 9));

    std::string grayKey = newIdentifier();
    store.save(cv::Mat(3, 4, CV_8UC1, cv::Scalar(77)), grayKey);
    auto gray = store.image(grayKey);
    ASSERT_TRUE(gray);
    // A single-channel picture comes back with three channels; callers do not get a grey matrix
    // from an ordinary file.
    EXPECT_EQ(gray->type(), CV_8UC3);

    std::string alphaKey = newIdentifier();
    store.save(sampleImage(6, 6, CV_8UC4), alphaKey);
    auto alpha = store.image(alphaKey);
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->type(), CV_8UC4);
    // The 200 is the fourth scalar value given in sampleImage, so alpha survives both the write
    // and the read.
    EXPECT_EQ(alpha->at<cv::Vec4b>(2, 2)[3], 200);
}

TEST(ImageStores, ImagesThatCannotBeEncodedWriteAndPostNothing)
{
    for (const auto& c : storeCases()) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        auto store = c.make(dir.path());
        NotificationRecorder recorder({c.notification});
        std::string key = newIdentifier();
        // An empty matrix and a two-channel one fail at encoding, before any file is involved.
        // Unlike a failed write, this is silent for all three stores, so the key must stay without
        // file and notification.
        c.save(*store, cv::Mat(), key);
        c.save(*store, cv::Mat(4, 4, CV_8UC2, cv::Scalar(1, 2)), key);
        EXPECT_TRUE(recorder.entries().empty());
        EXPECT_FALSE(fs::exists(dir.path() / (key + ".png")));
    }
}

TEST(ImageStores, AFailedWritePostsExceptForTemplates)
{
    for (const auto& c : storeCases()) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // A file where the folder should be: the folder can never be made, so every write fails.
        writeFile(dir.path() / "blocker", "x");
        auto store = c.make(dir.path() / "blocker" / "images");
        NotificationRecorder recorder({c.notification});
        std::string key = newIdentifier();
        // Saving answers false although the picture is kept in memory, so false means "not on
        // disk" and not "lost".
        EXPECT_FALSE(c.save(*store, sampleImage(), key));
        EXPECT_EQ(recorder.entries().size(), c.postsAfterFailedWrite ? 1u : 0u);
        // Nothing reached the disk; the picture waits in memory to be written.
        EXPECT_FALSE(fs::exists(dir.path() / "blocker" / "images" / (key + ".png")));
        EXPECT_TRUE(store->hasUnsavedChanges());
    }
}

TEST(ImageStores, CopyReplacesTheDestinationAndSkipsAMissingSource)
{
    TempDir dir;
    OCRSnapshotStore snapshots(dir.path() / "snapshots");
    TemplateImageStore templates(dir.path() / "templates");

    // Copying is reached through callbacks bound to the concrete stores, while reading and the
    // notification name go through the common base. The callbacks capture local stores by
    // reference and must not outlive this test.
    struct Copier
    {
        ImageStore* store;
        std::function<void(std::string_view, std::string_view)> copy;
        std::function<void(const cv::Mat&, std::string_view)> save;
    };

    std::vector<Copier> copiers{
        {&snapshots,
         [&](auto a, auto b) { snapshots.copy(a, b); },
         [&](const cv::Mat& m, auto k) {
             snapshots.save(m, k);
         }},
        {&templates,
         [&](auto a, auto b) { templates.copy(a, b); },
         [&](const cv::Mat& m, auto k) {
             templates.save(m, k);
         }},
    };
    for (auto& c : copiers) {
        SCOPED_TRACE(c.store->notificationName());
        std::string source = newIdentifier();
        std::string destination = newIdentifier();
        NotificationRecorder recorder({c.store->notificationName()});

        // A missing source is no error: nothing is created at the destination and observers hear
        // nothing.
        c.copy(source, destination);
        EXPECT_TRUE(recorder.entries().empty());
        EXPECT_FALSE(c.store->image(destination));

        c.save(sampleImage(3, 3), source);
        // The destination starts as 9 by 8 and must end as 3 by 3, which proves it was replaced
        // and not merely left in place.
        c.save(sampleImage(9, 8), destination);
        // Drops the entries of the two saves, so that what remains is the copy's single
        // notification for the destination.
        recorder.clear();
        c.copy(source, destination);
        EXPECT_EQ(recorder.ids(), (std::vector<std::string>{destination}));
        auto copied = c.store->image(destination);
        ASSERT_TRUE(copied);
        EXPECT_EQ(copied->size(), cv::Size(3, 3));
        EXPECT_TRUE(c.store->image(source));
    }
}

TEST(ImageStores, RemoveAllEmptiesTheFolderAndPostsOnceWithoutUserInfo)
{
    TempDir dir;
    TemplateImageStore store(dir.path());
    NotificationRecorder recorder({TemplateImageStore::kNotification});
    // Even an already empty folder is announced, once.
    store.removeAll();
    auto entries = recorder.entries();
    ASSERT_EQ(entries.size(), 1u);
    // Without a key in the notification, an observer cannot tell which pictures went and has to
    // treat them all as changed.
    EXPECT_FALSE(entries[0].hasUserInfo);

    store.save(sampleImage(), newIdentifier());
    // A hidden file, a subfolder and its content are no pictures of the store, yet removing all
    // takes them as well.
    writeFile(dir.path() / ".hidden", "h");
    fs::create_directory(dir.path() / "nested");
    writeFile(dir.path() / "nested" / "x", "x");
    recorder.clear();
    store.removeAll();
    EXPECT_TRUE(fs::is_empty(dir.path()));
    entries = recorder.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].hasUserInfo);
}

TEST(ImageStores, UnsafeKeysTouchNothingAndPostNothing)
{
    TempDir dir;
    fs::path folder = dir.path() / "store";
    // All three stores share this folder, so one count of its entries at the end covers whatever
    // any of them might have written.
    OCRSnapshotStore snapshots(folder);
    TemplateImageStore templates(folder);
    VariableImageStore variables(folder);
    // A file outside the folder that a hostile key could reach.
    writeFile(dir.path() / "victim.png", "keep");
    std::string safe = newIdentifier();
    // Saved before the recorder exists, so its notification does not spoil the check for silence.
    snapshots.save(sampleImage(), safe);

    NotificationRecorder recorder(
        {OCRSnapshotStore::kNotification, TemplateImageStore::kNotification, VariableImageStore::kNotification});
    // Covers path parts, a leading dot or hyphen, a space, a dot inside, letters outside ASCII and
    // excess length, the latter also in the second half of a two-part key. The last entry gives
    // its length of 8 explicitly, as the string would otherwise end at the NUL after three
    // characters.
    const std::vector<std::string> unsafeKeys{"",
                                              "../victim",
                                              "..",
                                              "a/b",
                                              ".hidden",
                                              "-leading",
                                              "with space",
                                              "dot.png",
                                              std::string(65, 'A'),
                                              "A-" + std::string(65, 'B'),
                                              "\xC3\xA9t\xC3\xA9",
                                              std::string("nul\0byte", 8)};
    for (const auto& key : unsafeKeys) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(snapshots.fileFor(key));
        EXPECT_FALSE(templates.fileFor(key));
        snapshots.save(sampleImage(), key);
        templates.save(sampleImage(), key);
        templates.importData("bytes", key);
        variables.save(sampleImage(), key);
        EXPECT_FALSE(snapshots.image(key));
        EXPECT_FALSE(templates.fileData(key));
        EXPECT_FALSE(variables.exists(key));
        snapshots.deleteImage(key);
        templates.deleteImage(key);
        variables.deleteImage(key);
        // The unsafe key is tried as destination and as source; in the second case the safe
        // picture must not be replaced.
        snapshots.copy(safe, key);
        snapshots.copy(key, safe);
        templates.copy(key, safe);
    }
    EXPECT_TRUE(recorder.entries().empty());
    EXPECT_EQ(readFile(dir.path() / "victim.png"), "keep");
    EXPECT_TRUE(snapshots.image(safe));
    // Only the one safe file is in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(ImageStores, TriggerTemplatesAreNamedByActionAndTrigger)
{
    TempDir dir;
    TemplateImageStore store(dir.path());
    std::string action = newIdentifier();
    std::string trigger = newIdentifier();
    std::string key = TemplateImageStore::templateKey(action, trigger);
    EXPECT_EQ(key, action + "-" + trigger);
    // An empty trigger adds no hyphen: the key is then the action's own, where its main template
    // lives.
    EXPECT_EQ(TemplateImageStore::templateKey(action, ""), action);

    NotificationRecorder recorder({TemplateImageStore::kNotification});
    store.save(sampleImage(), key);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / (action + "-" + trigger + ".png")));
    EXPECT_EQ(recorder.ids(), (std::vector<std::string>{key}));
    // The plain identifier alone is a different file.
    EXPECT_FALSE(store.image(action));
    // Other stores keep to plain identifiers.
    OCRSnapshotStore snapshots(dir.path() / "s");
    // A two-part key is refused here although the template store accepts it, so key rules differ
    // by store.
    EXPECT_FALSE(snapshots.fileFor(key));
}

TEST(ImageStores, ImportedBytesAreWrittenUnchangedAndAlwaysPosted)
{
    TempDir dir;
    TemplateImageStore store(dir.path());
    NotificationRecorder recorder({TemplateImageStore::kNotification});
    std::string key = newIdentifier();
    // The explicit length of 16 carries the bytes past the embedded NUL. They are no valid
    // picture, which shows that importing does not decode what it is given.
    store.importData(std::string("\x89PNG raw \0 bytes", 16), key);
    EXPECT_EQ(store.fileData(key), std::string("\x89PNG raw \0 bytes", 16));

    writeFile(dir.path() / "blocker", "x");
    TemplateImageStore broken(dir.path() / "blocker" / "t");
    // The write fails because a file blocks the folder. A failed save stays silent for templates,
    // but an import is announced all the same, hence the key twice below.
    broken.importData("bytes", key);
    EXPECT_EQ(recorder.ids(), (std::vector<std::string>{key, key}));
}

TEST(ImageStores, VariableImageExistence)
{
    TempDir dir;
    VariableImageStore store(dir.path());
    std::string key = newIdentifier();
    // Existence is asked before the save, after it and after the deletion, so the answer has to
    // follow both changes.
    EXPECT_FALSE(store.exists(key));
    store.save(sampleImage(), key);
    EXPECT_TRUE(store.exists(key));
    store.deleteImage(key);
    EXPECT_FALSE(store.exists(key));
}

}  // namespace
}  // namespace zemblaro
