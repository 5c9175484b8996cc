/*
 * Checks how failed writes are reported, published and tried again. failed opens an episode for a
 * file and saved closes it; one log line marks each end, however many calls come between. While
 * something is unsaved, the enlisted retries are called at an interval on the reporter's own
 * thread, and they report their outcome through the same two methods. Lines and published lists
 * arrive later than the call that caused them, so the tests wait for them. After stop, retries run
 * in the calling thread instead.
 */
#include "core/SaveReporter.h"

#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace zemblaro;
using zemblaro::testing::waitUntil;

namespace {

// A reporter whose lines are kept, and whose retries come quickly.
struct ReporterFixture : ::testing::Test
{
    // The mutex and the lines are declared before the reporter because its callback uses them.
    // Members are destroyed in reverse order, so the reporter goes first.
    std::mutex mutex;
    std::vector<std::string> lines;
    SaveReporter reporter{[this](const std::string& line) {
                              std::lock_guard lock(mutex);
                              lines.push_back(line);
                          },
                          50ms};

    // Returns a copy made under the lock, since the reporter may add a line while a test compares.
    std::vector<std::string> logged()
    {
        std::lock_guard lock(mutex);
        return lines;
    }

    // Waits for at least count lines, so a surplus line does not time out here but shows up when
    // the whole list is compared.
    bool loggedCount(std::size_t count)
    {
        return waitUntil([&] { return logged().size() >= count; });
    }
};

TEST_F(ReporterFixture, AnEpisodeIsSaidOnceWhenItStartsAndOnceWhenItEnds)
{
    const std::filesystem::path file = "/data/Kestrix/scenarios.json";
    reporter.saved(file);  // a write that works outside an episode says nothing
    reporter.failed(file, "No space left on device");
    reporter.failed(file, "No space left on device");
    reporter.failed(file, "Read-only file system");  // still the same episode
    // The unsaved state is correct as soon as failed returns; only the lines have to be waited
    // for.
    EXPECT_TRUE(reporter.hasUnsaved());
    EXPECT_EQ(reporter.unsaved(), std::vector<std::string>{"scenarios.json"});
    reporter.saved(file);
    reporter.saved(file);
    EXPECT_FALSE(reporter.hasUnsaved());
    ASSERT_TRUE(loggedCount(2));
    // A second episode is said again.
    reporter.failed(file, "");
    ASSERT_TRUE(loggedCount(3));
    // Seven calls give three lines. A success outside an episode, a repeated failure, even with
    // another reason, and a repeated success add nothing.
    EXPECT_EQ(logged(),
              (std::vector<std::string>{"⚠️ Not saved: scenarios.json — No space left on device",
                                        "💾 Saved again: scenarios.json",
                                        "⚠️ Not saved: scenarios.json — the write failed"}));
}

TEST_F(ReporterFixture, TheUnsavedFilesArePublishedInTheOrderTheyFailed)
{
    std::mutex seenMutex;
    std::vector<std::vector<std::string>> seen;
    Disposable subscription = reporter.unsavedFiles.subscribeChanges([&](const std::vector<std::string>& files) {
        std::lock_guard lock(seenMutex);
        seen.push_back(files);
    });
    reporter.failed("/d/actions.sqlite3", "disk I/O error");
    // Each step waits for its list before the next failure. Otherwise both files might be
    // published together, and the first list seen would not be the one checked at the end.
    ASSERT_TRUE(waitUntil([&] { return reporter.unsavedFiles.valueOr({}).size() == 1; }));
    reporter.failed("/d/snapshots/A.png", "No space left on device");
    ASSERT_TRUE(waitUntil([&] { return reporter.unsavedFiles.valueOr({}).size() == 2; }));
    EXPECT_EQ(reporter.unsavedFiles.valueOr({}), (std::vector<std::string>{"actions.sqlite3", "A.png"}));
    reporter.saved("/d/actions.sqlite3");
    reporter.saved("/d/snapshots/A.png");
    // The fallback is not empty, so a missing value cannot pass for an empty list.
    ASSERT_TRUE(waitUntil([&] { return reporter.unsavedFiles.valueOr({"x"}).empty(); }));
    subscription.dispose();
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen.front(), std::vector<std::string>{"actions.sqlite3"});
}

TEST_F(ReporterFixture, RetriesRunOnlyWhileSomethingIsUnsavedAndNeverAfterTheirDisposal)
{
    std::atomic<int> calls{0};
    Disposable enlisted = reporter.enlist([&] { ++calls; });
    DisposeBag bag;
    // A failed ASSERT leaves the test early. The bag then still ends the enlistment before calls,
    // which was declared earlier, goes away.
    bag.insert(enlisted);
    std::this_thread::sleep_for(200ms);  // four intervals with nothing unsaved
    EXPECT_EQ(calls.load(), 0);

    reporter.failed("/d/variables.sqlite3", "database or disk is full");
    ASSERT_TRUE(waitUntil([&] { return calls.load() >= 3; }));
    reporter.saved("/d/variables.sqlite3");
    enlisted.dispose();
    // From here on the count must stand still, although the file fails again, a retry is asked for
    // and three intervals pass. This holds only if dispose does not return while a call is still
    // running.
    const int afterDisposal = calls.load();
    reporter.failed("/d/variables.sqlite3", "database or disk is full");
    reporter.retryNow();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(calls.load(), afterDisposal);
}

TEST_F(ReporterFixture, ARetryThatWorksEndsTheEpisodeAndAnswersWhoeverAsked)
{
    // Atomic because the retry reads it on the reporter's thread while the test sets it.
    std::atomic<bool> medium{false};
    const std::filesystem::path file = "/d/flowModes.json";
    DisposeBag bag;  // gone before what its retry uses
    bag.insert(reporter.enlist([&] {
        if (medium)
            reporter.saved(file);
        else
            reporter.failed(file, "Read-only file system");
    }));
    reporter.failed(file, "Read-only file system");
    std::atomic<int> answered{0};
    // The answer says that an attempt was made, not that it worked: the first one comes while the
    // file is still unsaved.
    reporter.retrySoon([&] { ++answered; });
    ASSERT_TRUE(waitUntil([&] { return answered.load() == 1; }));
    EXPECT_TRUE(reporter.hasUnsaved());
    medium = true;
    reporter.retrySoon([&] { ++answered; });
    ASSERT_TRUE(waitUntil([&] { return answered.load() == 2; }));
    EXPECT_FALSE(reporter.hasUnsaved());
    ASSERT_TRUE(loggedCount(2));
    EXPECT_EQ(logged().back(), "💾 Saved again: flowModes.json");
}

TEST(SaveReporterStopped, TheLastAttemptStillRunsAndIsSaid)
{
    std::vector<std::string> lines;
    // The lines need no mutex here, because they are read only after stop has ended the reporter's
    // thread.
    SaveReporter reporter([&](const std::string& line) { lines.push_back(line); });
    const std::filesystem::path file = "/d/preferences.json";
    DisposeBag bag;
    bag.insert(reporter.enlist([&] { reporter.saved(file); }));
    reporter.failed(file, "No space left on device");
    reporter.stop();
    ASSERT_EQ(lines.size(), 1u);  // delivered before the thread ended
    // With the thread gone, the retry has finished by the time this returns, so its result is
    // checked without waiting.
    reporter.retryNow();
    EXPECT_FALSE(reporter.hasUnsaved());
    EXPECT_EQ(lines.back(), "💾 Saved again: preferences.json");
    // Nobody is left to run a retry soon: it runs at once and answers.
    bool answered = false;
    reporter.retrySoon([&] { answered = true; });
    EXPECT_TRUE(answered);
}

}  // namespace
