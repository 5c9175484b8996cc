/*
 * Checks the logger's three outputs: the sink that gets each line, a buffer per tab key, and the
 * text published for the active tab. Whether a line is stored depends on its key being open and
 * capturing; whether it is published depends on that key being active. Publishing goes through the
 * main queue, so nothing arrives until the queue is drained, and the tests drain it by hand to see
 * what each step causes. Because the queue is shared by the process, the fixture empties it before
 * and after each test.
 */
#include "core/AppLogger.h"

#include "core/MainQueue.h"

#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

using namespace zemblaro;

namespace {

// A logger of its own per test, printing into a list and recording what logText receives.
class AppLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Runs blocks left in the queue before this test subscribes, so they can't show up in its
        // results.
        MainQueue::drain();
        logger.setSink([this](const std::string& line) {
            // The sink can be called from several threads at once, as in the thread test, so the
            // list is locked.
            std::lock_guard lock(mutex);
            printed.push_back(line);
        });
        // No lock is needed for this list: it is filled only when blocks of the main queue run,
        // and the tests run those on their own thread.
        subscription = logger.logText.subscribeChanges([this](const std::string& text) { published.push_back(text); });
    }

    void TearDown() override
    {
        // Blocks still waiting must run while the logger they belong to exists.
        MainQueue::drain();
        subscription.dispose();
    }

    std::vector<std::string> printedLines()
    {
        std::lock_guard lock(mutex);
        return printed;
    }

    // The messages of a buffer without their time stamps.
    std::vector<std::string> messages(const std::string& key)
    {
        std::vector<std::string> out;
        // A stamp such as "[12:34:56] " is 11 characters long: two brackets, eight for the time
        // and one space.
        for (const auto& line : logger.lines(key))
            out.push_back(line.substr(11));
        return out;
    }

    // What the main queue publishes once it runs.
    std::vector<std::string> drainPublished()
    {
        // Drops what was published earlier, so the result holds only what this drain brings.
        published.clear();
        MainQueue::drain();
        std::vector<std::string> out;
        for (const auto& text : published)
            out.push_back(stripStamps(text));
        return out;
    }

    // Cuts the 11-character stamp off each line of a published text. It takes every line break as
    // the start of a stamped line, so it suits only messages of one line.
    static std::string stripStamps(const std::string& text)
    {
        std::string out;
        std::size_t start = 0;
        // With <= an empty text goes through the loop once and gives an empty result. Setting
        // start to end + 1 after the last line takes it past the size and ends the loop.
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            // A break goes before every line but the first. Testing start as well keeps the break
            // when the first message was empty and out is still blank.
            if (!out.empty() || start > 0)
                out.push_back('\n');
            if (end - start >= 11)
                out += text.substr(start + 11, end - start - 11);
            start = end + 1;
        }
        return out;
    }

    AppLogger logger;
    Disposable subscription;
    std::mutex mutex;
    std::vector<std::string> printed;
    std::vector<std::string> published;
};

std::string stampOf(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

}  // namespace

TEST_F(AppLoggerTest, LinesAreTheTimeStampAndTheMessageAndAlwaysPrinted)
{
    // The clock may move on to the next second during the call, so the stamp may match the time
    // before or after it.
    std::time_t before = std::time(nullptr);
    logger.log("▶️ Start: Login\nsecond line");
    std::time_t after = std::time(nullptr);
    auto lines = printedLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    ASSERT_GE(line.size(), 11u);
    EXPECT_EQ(line[0], '[');
    EXPECT_EQ(line.substr(9, 2), "] ");
    std::string stamp = line.substr(1, 8);
    EXPECT_TRUE(stamp == stampOf(before) || stamp == stampOf(after)) << stamp;
    // A message of two lines gets one stamp, at its very start.
    EXPECT_EQ(line.substr(11), "▶️ Start: Login\nsecond line");

    // Nothing is active and no key was given: printed only.
    EXPECT_FALSE(logger.activeKey());
    EXPECT_EQ(drainPublished(), std::vector<std::string>{});

    logger.debug("trace");
    EXPECT_EQ(printedLines().back().substr(11), "trace");
    // 11 characters of stamp and 1 of message.
    EXPECT_EQ(AppLogger::formatLine("x").size(), 12u);
}

TEST_F(AppLoggerTest, ALineIsStoredOnlyWhileItsTabRuns)
{
    // Logging with a new key opens its buffer, but the line is not stored because the key is not
    // capturing yet.
    logger.log("before the run", std::string("R1"));
    EXPECT_TRUE(logger.hasBuffer("R1"));
    EXPECT_EQ(messages("R1"), std::vector<std::string>{});
    EXPECT_EQ(printedLines().size(), 1u);

    logger.setCapturing("R1", true);
    logger.log("first run", std::string("R1"));
    // Ending a run keeps the buffer, and the next run adds to it. Only the line between the runs
    // is missing, though it is printed, which makes four printed lines.
    logger.setCapturing("R1", false);
    logger.log("between runs", std::string("R1"));
    logger.setCapturing("R1", true);
    logger.log("second run", std::string("R1"));
    EXPECT_EQ(messages("R1"), (std::vector<std::string>{"first run", "second run"}));
    EXPECT_EQ(printedLines().size(), 4u);
}

TEST_F(AppLoggerTest, TheFiveHundredAndFirstLineDropsTheFirst)
{
    logger.activate("R1");
    logger.setCapturing("R1", true);
    for (int i = 1; i <= 501; ++i)
        logger.log("line " + std::to_string(i), std::string("R1"));
    auto stored = messages("R1");
    ASSERT_EQ(stored.size(), 500u);
    EXPECT_EQ(stored.front(), "line 2");
    EXPECT_EQ(stored.back(), "line 501");

    auto texts = drainPublished();
    ASSERT_FALSE(texts.empty());
    std::string expected;
    for (int i = 2; i <= 501; ++i)
        expected += (i > 2 ? "\n" : "") + ("line " + std::to_string(i));
    EXPECT_EQ(texts.back(), expected);
}

TEST_F(AppLoggerTest, MessagesWithoutAKeyGoToTheActiveRunningTab)
{
    logger.activate("R1");
    logger.setCapturing("R1", true);
    logger.log("no key");
    EXPECT_EQ(messages("R1"), std::vector<std::string>{"no key"});
    // The empty text comes from activating the tab while its buffer was empty, the second from the
    // line itself.
    EXPECT_EQ(drainPublished(), (std::vector<std::string>{"", "no key"}));

    // The active tab not running: printed only.
    logger.setCapturing("R1", false);
    logger.log("idle");
    EXPECT_EQ(messages("R1"), std::vector<std::string>{"no key"});
    EXPECT_EQ(drainPublished(), std::vector<std::string>{});
}

TEST_F(AppLoggerTest, ABackgroundRunStoresWithoutPublishingUntilItsTabIsActivated)
{
    logger.activate("R1");
    logger.setCapturing("R2", true);
    logger.log("a", std::string("R2"));
    logger.log("b", std::string("R2"));
    // The one empty text belongs to the activation of R1; the two lines of R2 cause no
    // publication, since R2 is not active.
    EXPECT_EQ(drainPublished(), std::vector<std::string>{""});

    published.clear();
    logger.activate("R2");
    EXPECT_EQ(published.size(), 0u) << "publishing waits for the main queue";
    EXPECT_EQ(drainPublished(), std::vector<std::string>{"a\nb"});

    // Activating a tab with an empty buffer clears the view.
    logger.activate("R3");
    EXPECT_EQ(drainPublished(), std::vector<std::string>{""});
}

TEST_F(AppLoggerTest, RemovingTheActiveKeyLeavesNoActiveKey)
{
    logger.activate("R1");
    logger.setCapturing("R1", true);
    logger.log("kept", std::string("R1"));
    // Empties the queue, so that the check after remove sees only what remove itself causes.
    drainPublished();
    logger.remove("R1");
    EXPECT_FALSE(logger.activeKey());
    EXPECT_FALSE(logger.hasBuffer("R1"));
    EXPECT_EQ(drainPublished(), std::vector<std::string>{}) << "removing publishes nothing";

    // With no active key, a line without a key has nowhere to be stored and is only printed.
    logger.log("later");
    EXPECT_FALSE(logger.hasBuffer("R1"));
    EXPECT_EQ(drainPublished(), std::vector<std::string>{});
    EXPECT_EQ(printedLines().back().substr(11), "later");
}

TEST_F(AppLoggerTest, ALateLineOfAClosedTabNeverBringsItsBufferBack)
{
    logger.setCapturing("R2", true);
    logger.log("running", std::string("R2"));
    // Removing a key closes it. Neither a late line nor switching capturing off and on opens it
    // again; only activate does.
    logger.remove("R2");

    logger.log("late line", std::string("R2"));
    logger.setCapturing("R2", false);
    logger.setCapturing("R2", true);
    logger.log("later line", std::string("R2"));
    EXPECT_FALSE(logger.hasBuffer("R2"));
    EXPECT_EQ(printedLines().size(), 3u) << "late lines are still printed";

    // Putting the tab on screen again opens its key again, with an empty buffer.
    logger.activate("R2");
    EXPECT_TRUE(logger.hasBuffer("R2"));
    EXPECT_EQ(drainPublished(), std::vector<std::string>{""});
    logger.setCapturing("R2", true);
    logger.log("new run", std::string("R2"));
    EXPECT_EQ(messages("R2"), std::vector<std::string>{"new run"});
}

TEST_F(AppLoggerTest, AnOlderTextNeverOvertakesANewerOne)
{
    // A main queue that runs its blocks in the reverse order of posting.
    std::vector<MainQueue::Block> blocks;
    // Collects the blocks instead of queueing them, so the test can choose the order. The default
    // is restored before they run, since the dispatcher is shared and this one refers to a local
    // list.
    MainQueue::setDispatcher([&](MainQueue::Block b) { blocks.push_back(std::move(b)); });
    logger.activate("R1");
    logger.setCapturing("R1", true);
    logger.log("one");
    logger.log("two");
    MainQueue::setDispatcher(nullptr);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        (*it)();
    // The newest block runs first and publishes both lines. The older ones must then notice that
    // their text is out of date and publish nothing, which leaves exactly one entry.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(stripStamps(published.back()), "one\ntwo");
}

TEST_F(AppLoggerTest, LogsFromManyThreadsWhileTabsChange)
{
    logger.activate("R1");
    logger.setCapturing("R1", true);
    logger.setCapturing("R2", true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied into the thread, because the loop changes it while threads may still be
        // starting. Odd threads log to R2, even ones to the active tab.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                logger.log("m", t % 2 ? std::optional<std::string>("R2") : std::nullopt);
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
            logger.activate(i % 2 ? "R2" : "R1");
            (void)logger.lines("R1");
        }
    });
    // Joining before the drain makes sure that no thread posts another block afterwards.
    for (auto& t : threads)
        t.join();
    MainQueue::drain();
    // R2 has its own 400 lines plus the unkeyed ones logged while it was active.
    EXPECT_GE(logger.lines("R2").size(), 400u);
    // R2 could receive up to 800 lines, 400 of its own and 400 without a key, so the limit must
    // hold under load too.
    EXPECT_LE(logger.lines("R2").size(), AppLogger::maxLines);
    // 4 threads with 200 lines each; the fifth thread only switches tabs and reads.
    EXPECT_EQ(printedLines().size(), 800u);
}

TEST_F(AppLoggerTest, ALateLineOfARunGoesIntoItsBufferOnlyWhileThatBufferExists)
{
    logger.activate("R1");
    logger.setCapturing("R1", true);
    logger.log("run", std::string("R1"));
    logger.setCapturing("R1", false);
    drainPublished();

    logger.log("ordinary line after the run", std::string("R1"));
    // logLate stores a line even though the run has ended, which the ordinary log call above does
    // not. It never opens a buffer.
    logger.logLate("late line of the run", "R1");
    EXPECT_EQ(messages("R1"), (std::vector<std::string>{"run", "late line of the run"}));
    EXPECT_EQ(drainPublished(), std::vector<std::string>{"run\nlate line of the run"});

    // A key that never had a buffer, or a closed one, keeps nothing; every line is printed.
    logger.logLate("late line of an unknown tab", "R9");
    EXPECT_FALSE(logger.hasBuffer("R9"));
    logger.remove("R1");
    logger.logLate("late line of a closed tab", "R1");
    EXPECT_FALSE(logger.hasBuffer("R1"));
    EXPECT_EQ(printedLines().size(), 5u);
}
