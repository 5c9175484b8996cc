#include "core/SingleInstance.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"

#include "core/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <iostream>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zemblaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = SingleInstance::Outcome;
using zemblaro::testing::readFile;
using zemblaro::testing::runProcess;
using zemblaro::testing::selfExecutable;
using zemblaro::testing::TempDir;
using zemblaro::testing::writeFile;

constexpr const char* kChildData = "ZEMBLARO_TEST_INSTANCE_DATA";
constexpr const char* kChildPreferences = "ZEMBLARO_TEST_INSTANCE_PREFERENCES";

// Runs `work` on a thread while the main queue is drained here, as the program's main thread
// would; answers what the work answered.
template <typename Work> auto whileServingMainQueue(Work work)
{
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(5ms) != std::future_status::ready)
        MainQueue::drain();
    MainQueue::drain();
    return result.get();
}

// A data folder, a preferences folder and a runtime folder of the test's own; XDG_RUNTIME_DIR
// points at the last while the fixture lives.
class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            oldRuntime = old;
        fs::create_directories(data);
        fs::create_directories(otherData);
        fs::create_directories(preferences);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }

    void TearDown() override
    {
        if (oldRuntime)
            ::setenv("XDG_RUNTIME_DIR", oldRuntime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    SingleInstance::Claim claim(const fs::path& dataFolder, std::chrono::milliseconds wait = 300ms) const
    {
        return SingleInstance::claim(dataFolder, preferences, wait);
    }

    // Another launch in a process of its own, through the program's path: claim, tell, exit.
    testing::ProcessResult launchChild(const std::string& test, const fs::path& dataFolder) const
    {
        return runProcess(
            {selfExecutable(), "--gtest_filter=SingleInstanceChild." + test, "--gtest_also_run_disabled_tests"},
            {{kChildData, dataFolder.string()},
             {kChildPreferences, preferences.string()},
             {"XDG_RUNTIME_DIR", runtime.string()}},
            "",
            30s);
    }

    TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path otherData = dir.path() / "other-data";
    fs::path preferences = dir.path() / "config";
    fs::path runtime = dir.path() / "runtime";
    std::optional<std::string> oldRuntime;
};

// Run by the tests below as the later launch, the way main() runs it.
TEST(SingleInstanceChild, DISABLED_Launch)
{
    const char* data = std::getenv(kChildData);
    if (!data)
        GTEST_SKIP() << "only run as a child";
    const auto claim = SingleInstance::claim(data, std::getenv(kChildPreferences));
    if (claim.owner)
        std::cout << "FIRST" << std::endl;
    std::exit(SingleInstance::tellUser(claim.outcome, data));
}

// Takes the locks, leaves a long-lived child behind and dies without any cleaning up.
TEST(SingleInstanceChild, DISABLED_ClaimSpawnAndDie)
{
    const char* data = std::getenv(kChildData);
    if (!data)
        GTEST_SKIP() << "only run as a child";
    const auto claim = SingleInstance::claim(data, std::getenv(kChildPreferences));
    ASSERT_TRUE(claim.owner);
    pid_t sleeper = 0;
    char sleepName[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleepName, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ), 0);
    std::cout << "SLEEPER " << sleeper << std::endl;
    std::raise(SIGKILL);
}

TEST_F(SingleInstanceTest, ALaterLaunchHasTheFirstShowItsWindowAndEnds)
{
    auto first = claim(data);
    ASSERT_EQ(first.outcome, Outcome::First);
    ASSERT_TRUE(first.owner && first.owner->answering());
    std::atomic<int> shown = 0;
    first.owner->setShowHandler([&] { ++shown; });

    const auto later = whileServingMainQueue([&] { return launchChild("DISABLED_Launch", data); });
    ASSERT_TRUE(later.finished) << later.output;
    EXPECT_EQ(later.exitCode, 0) << later.output;
    EXPECT_NE(later.output.find(std::string(SingleInstance::kShownText) + "\n"), std::string::npos) << later.output;
    EXPECT_EQ(later.output.find("FIRST"), std::string::npos) << later.output;
    EXPECT_EQ(shown, 1);

    // While the first copy is still starting (no handler yet) its own launch shows the window:
    // the later one is told so at once and nothing runs twice.
    first.owner->setShowHandler(nullptr);
    const auto whileStarting = claim(data);
    EXPECT_EQ(whileStarting.outcome, Outcome::Shown);
    EXPECT_EQ(shown, 1);
}

TEST_F(SingleInstanceTest, ACopyThatDoesNotAnswerKeepsTheLaterLaunchOutAndItSaysSo)
{
    auto first = claim(data);
    ASSERT_TRUE(first.owner);
    first.owner->stopAnswering();
    EXPECT_FALSE(first.owner->answering());
    EXPECT_FALSE(fs::exists(first.owner->socketPath()));

    const auto later = launchChild("DISABLED_Launch", data);
    ASSERT_TRUE(later.finished) << later.output;
    EXPECT_EQ(later.exitCode, 1) << later.output;
    EXPECT_NE(later.output.find(std::string(SingleInstance::kNoAnswerText) + data.string()), std::string::npos)
        << later.output;
    EXPECT_EQ(later.output.find("FIRST"), std::string::npos) << later.output;

    // A main thread that never serves its queue does not answer either.
    first.owner.reset();
    auto hung = claim(data);
    ASSERT_TRUE(hung.owner);
    hung.owner->setShowHandler([] {});
    EXPECT_EQ(claim(data).outcome, Outcome::NoAnswer);
    MainQueue::drain();
}

TEST_F(SingleInstanceTest, TheLockGoesWithTheProcessEvenWhenItsChildrenLiveOn)
{
    const auto died = launchChild("DISABLED_ClaimSpawnAndDie", data);
    ASSERT_TRUE(died.finished) << died.output;
    EXPECT_EQ(died.exitCode, -1) << died.output;
    const auto at = died.output.find("SLEEPER ");
    ASSERT_NE(at, std::string::npos) << died.output;
    const pid_t sleeper = std::atoi(died.output.c_str() + at + 8);
    ASSERT_GT(sleeper, 0);

    // The killed copy's socket is still there; its children hold no lock descriptor.
    auto next = claim(data);
    ::kill(sleeper, SIGKILL);
    EXPECT_EQ(next.outcome, Outcome::First);
    ASSERT_TRUE(next.owner);
    EXPECT_TRUE(next.owner->answering());
}

TEST_F(SingleInstanceTest, TheSharedPreferencesFolderAdmitsOneCopyWhateverItsDataFolder)
{
    auto first = claim(data);
    ASSERT_TRUE(first.owner);
    std::atomic<int> shown = 0;
    first.owner->setShowHandler([&] { ++shown; });

    const auto other = whileServingMainQueue([&] { return claim(otherData); });
    EXPECT_EQ(other.outcome, Outcome::Shown);
    EXPECT_FALSE(other.owner);
    EXPECT_EQ(shown, 1);
    // It let its own data folder go again.
    first.owner.reset();
    EXPECT_EQ(claim(otherData).outcome, Outcome::First);

    // One folder for both: one lock, and still one copy.
    auto same = SingleInstance::claim(data, data, 300ms);
    ASSERT_TRUE(same.owner);
    EXPECT_EQ(SingleInstance::claim(data, data, 300ms).outcome, Outcome::Shown);
}

TEST_F(SingleInstanceTest, ALaunchDuringTheFirstOnesQuitTakesOverOnceItHasGone)
{
    auto first = claim(data);
    ASSERT_TRUE(first.owner);
    first.owner->stopAnswering();
    auto later = std::async(std::launch::async, [&] { return claim(data, 5s); });
    first.owner.reset();
    const auto claimed = later.get();
    EXPECT_EQ(claimed.outcome, Outcome::First);
    EXPECT_TRUE(claimed.owner);
}

TEST_F(SingleInstanceTest, OddLockPlacesStillAdmitOneCopy)
{
    // A folder where the lock file's name is taken by a folder: the lock is on the folder itself.
    fs::create_directories(data / SingleInstance::kLockFileName);
    auto first = claim(data);
    ASSERT_TRUE(first.owner);
    EXPECT_EQ(claim(data).outcome, Outcome::Shown);
    first.owner.reset();

    // A lock file left by an earlier copy, read-only: a lock needs no write access.
    fs::remove(data / SingleInstance::kLockFileName);
    writeFile(data / SingleInstance::kLockFileName, "");
    fs::permissions(data / SingleInstance::kLockFileName, fs::perms::owner_read, fs::perm_options::replace);
    auto again = claim(data);
    ASSERT_TRUE(again.owner);
    EXPECT_EQ(claim(data).outcome, Outcome::Shown);
}

TEST_F(SingleInstanceTest, TheSocketLivesInAPrivateFolderNamedAfterTheDataFolder)
{
    // An existing folder with access for others is closed first.
    fs::create_directories(runtime / "zemblaro");
    fs::permissions(runtime / "zemblaro", static_cast<fs::perms>(0755), fs::perm_options::replace);
    const auto socket = SingleInstance::socketPathFor(data);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->parent_path(), runtime / "zemblaro");
    EXPECT_EQ(fs::status(runtime / "zemblaro").permissions() & fs::perms::all, fs::perms::owner_all);
    // The same folder under another spelling gets the same name; another folder another one.
    EXPECT_EQ(SingleInstance::socketPathFor(data / "." / ".." / "data"), socket);
    EXPECT_NE(SingleInstance::socketPathFor(otherData), socket);

    // Without a runtime folder, or with a link in place of ours: a folder of this user's in /tmp.
    fs::remove_all(runtime / "zemblaro");
    fs::create_symlink(dir.path(), runtime / "zemblaro");
    const fs::path fallback = fs::path("/tmp") / ("zemblaro-" + std::to_string(::geteuid()));
    EXPECT_EQ(SingleInstance::socketPathFor(data)->parent_path(), fallback);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstance::socketPathFor(data)->parent_path(), fallback);

    struct stat st
    {};

    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700U);
    EXPECT_EQ(st.st_uid, ::geteuid());
    auto first = claim(data);
    ASSERT_TRUE(first.owner);
    EXPECT_EQ(first.owner->socketPath().parent_path(), fallback);
    EXPECT_EQ(claim(data).outcome, Outcome::Shown);
}

// A lock held by someone who notes a socket of their own: the later launch asks it only when the
// socket's folder is this user's alone.
TEST_F(SingleInstanceTest, OnlyASocketInAPrivateFolderIsAsked)
{
    struct Row
    {
        const char* what;
        fs::perms folderMode;
        Outcome outcome;
    };

    for (const Row& row : {Row{"private folder", fs::perms::owner_all, Outcome::Shown},
                           Row{"folder open to others", static_cast<fs::perms>(0755), Outcome::NoAnswer},
                           Row{"folder writable by others", static_cast<fs::perms>(0733), Outcome::NoAnswer}}) {
        const fs::path folder = dir.path() / "sockets";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path socket = folder / "s";
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        fs::permissions(folder, row.folderMode, fs::perm_options::replace);
        std::thread server([listener] {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[16];
            if (::recv(client, buffer, sizeof buffer, 0) > 0)
                ::send(client, "shown\n", 6, MSG_NOSIGNAL);
            ::close(client);
        });
        const int lock = ::open((data / SingleInstance::kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        writeFile(data / SingleInstance::kLockFileName, socket.string() + "\n");

        EXPECT_EQ(claim(data).outcome, row.outcome) << row.what;
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        server.join();
        ::close(lock);
    }
}

}  // namespace
}  // namespace zemblaro
