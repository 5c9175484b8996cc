#include "account/InstallScript.h"

#include "support/Descriptors.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "account/TestArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zemblaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zemblaro::testing::readFile;
using zemblaro::testing::runProcess;
using zemblaro::testing::TempDir;
using zemblaro::testing::writeFile;

TEST(ShellQuotedTest, ClosesEscapesAndReopensAtEachSingleQuote)
{
    EXPECT_EQ(shellQuoted("/opt/zemblaro"), "'/opt/zemblaro'");
    EXPECT_EQ(shellQuoted("/home/a/Jo's apps/$HOME`x`"), "'/home/a/Jo'\\''s apps/$HOME`x`'");
    EXPECT_EQ(shellQuoted(""), "''");
}

// Polls, with a deadline, for the file to hold `expected`; the relaunch runs detached.
std::string waitForContent(const fs::path& file, const std::string& expected)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string content;
    while (std::chrono::steady_clock::now() < deadline) {
        content = readFile(file);
        if (content == expected)
            break;
        std::this_thread::sleep_for(20ms);
    }
    return content;
}

// A dummy install: the running copy in a folder whose name has a quote and a space, an unpacked
// new copy in a staging folder, and a marker file each copy's program writes its word to.
class InstallScriptRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
        apps = dir.path() / "Jo's apps";
        staging = dir.path() / "ZemblaroUpdate-1";
        markers = dir.path() / "markers";
        fs::create_directories(markers);
        fs::permissions(markers, fs::perms::all, fs::perm_options::replace);
        marker = markers / "launched";
        testing::unpackEntries(testing::appEntries("old", marker), apps);
        testing::unpackEntries(testing::appEntries("new", marker), staging / "unzipped");
        dest = apps / "zemblaro";
        newApp = staging / "unzipped" / "zemblaro";
    }

    // A process id that no longer runs.
    static long deadProcess()
    {
        pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        waitpid(pid, nullptr, 0);
        return pid;
    }

    zemblaro::testing::ProcessResult run(const InstallPlan& plan, std::vector<std::string> prefix = {})
    {
        script = markers / "ZemblaroInstall-1.sh";
        writeFile(script, installScript(plan));
        fs::permissions(script, static_cast<fs::perms>(0755), fs::perm_options::replace);
        prefix.push_back("bash");
        prefix.push_back(script.string());
        return runProcess(prefix, {}, "", 60s);
    }

    InstallPlan plan(long pid) const
    {
        return {.newApp = newApp, .destination = dest, .staging = staging, .processId = pid};
    }

    bool leftBackup() const
    {
        for (const auto& e : fs::directory_iterator(apps))
            if (e.path().filename() != "zemblaro")
                return true;
        return false;
    }

    TempDir dir;
    fs::path apps, staging, markers, marker, dest, newApp, script;
};

TEST_F(InstallScriptRun, SwapsCleansUpAndRelaunchesTheNewCopy)
{
    const auto result = run(plan(deadProcess()));
    ASSERT_TRUE(result.finished) << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(waitForContent(marker, "new\n"), "new\n");
    EXPECT_EQ(readFile(dest / "lib" / "data.txt"), "new");
    EXPECT_TRUE(fs::is_symlink(dest / "current"));
    EXPECT_FALSE(leftBackup());
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(script));
}

// A program that has ended is gone even while its parent has not reaped it yet (a zombie): the
// script swaps at once rather than after the whole wait.
// Whatever the script was given beyond the standard descriptors (here by the shell that starts it,
// the lock's number among them) stays with it: the new copy gets the standard ones alone.
TEST_F(InstallScriptRun, StartsTheNewCopyWithTheStandardDescriptorsAlone)
{
    const fs::path listed = markers / "descriptors";
    fs::remove_all(staging / "unzipped");
    testing::unpackEntries(testing::listingAppEntries("new", marker, listed), staging / "unzipped");
    const auto result
        = run(plan(deadProcess()),
              {"bash", "-c", "exec 7</dev/null 9</dev/null 12<>/dev/null 200>/dev/null; exec \"$@\"", "bash"});
    ASSERT_TRUE(result.finished) << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(waitForContent(marker, "new\n"), "new\n");
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(listed); }, 10s));
    EXPECT_EQ(testing::listedDescriptors(listed), "0 1 2") << readFile(listed);
}

TEST_F(InstallScriptRun, TakesAnEndedButUnreapedProgramForGone)
{
    const pid_t zombie = fork();
    if (zombie == 0)
        _exit(0);
    ASSERT_TRUE(testing::waitUntil([&] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOHANG | WNOWAIT) == 0
            && info.si_pid == zombie;
    }));
    InstallPlan p = plan(zombie);
    p.waitTicks = 3;
    const auto result = run(p);
    waitpid(zombie, nullptr, 0);
    ASSERT_TRUE(result.finished) << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(waitForContent(marker, "new\n"), "new\n");
    EXPECT_EQ(readFile(dest / "lib" / "data.txt"), "new");
}

TEST_F(InstallScriptRun, RollsBackAFailedCopyAndRelaunchesTheOldCopy)
{
    fs::remove_all(newApp);
    const auto result = run(plan(deadProcess()));
    ASSERT_TRUE(result.finished) << result.output;
    EXPECT_EQ(waitForContent(marker, "old\n"), "old\n");
    EXPECT_EQ(readFile(dest / "lib" / "data.txt"), "old");
    EXPECT_FALSE(leftBackup());
    EXPECT_TRUE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(script));
}

// A folder beside the install with the name an earlier script would have moved the install to
// (its own process id's) is never moved into or deleted: the backup takes a fresh name.
TEST_F(InstallScriptRun, KeepsAFolderNamedAsTheBackupWouldHaveBeen)
{
    script = markers / "ZemblaroInstall-1.sh";
    writeFile(script, installScript(plan(deadProcess())));
    std::string bash = "/bin/bash";
    std::string path = script.string();
    char* argv[] = {bash.data(), path.data(), nullptr};
    // The script's process id is known before it starts: the child waits for a byte, then
    // becomes bash.
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        char go = 0;
        if (::read(gate[0], &go, 1) == 1) {
            ::close_range(STDERR_FILENO + 1, ~0U, 0);
            ::execv(bash.c_str(), argv);
        }
        _exit(127);
    }
    ::close(gate[0]);
    const fs::path taken = dest.string() + ".backup-" + std::to_string(child);
    writeFile(taken / "mine.txt", "mine");
    ASSERT_EQ(::write(gate[1], "x", 1), 1);
    ::close(gate[1]);
    int status = 0;
    ASSERT_TRUE(testing::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(waitForContent(marker, "new\n"), "new\n");
    EXPECT_EQ(readFile(dest / "lib" / "data.txt"), "new");
    std::error_code ec;
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(apps, ec))
        beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"zemblaro", taken.filename().string()}));
    std::vector<std::string> held;
    for (const auto& e : fs::directory_iterator(taken, ec))
        held.push_back(e.path().filename().string());
    EXPECT_EQ(held, std::vector<std::string>{"mine.txt"});
    EXPECT_EQ(readFile(taken / "mine.txt"), "mine");
}

TEST_F(InstallScriptRun, RelaunchesTheOldCopyWhenTheFolderIsNotWritable)
{
    fs::permissions(apps, static_cast<fs::perms>(0555), fs::perm_options::replace);
    // Root may write anywhere, so the script then runs as nobody.
    std::vector<std::string> asUser;
    if (geteuid() == 0)
        asUser = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const auto result = run(plan(deadProcess()), asUser);
    fs::permissions(apps, fs::perms::owner_all, fs::perm_options::add);
    ASSERT_TRUE(result.finished) << result.output;
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(waitForContent(marker, "old\n"), "old\n");
    EXPECT_EQ(readFile(dest / "lib" / "data.txt"), "old");
    EXPECT_FALSE(leftBackup());
    EXPECT_TRUE(fs::exists(newApp));
}

TEST_F(InstallScriptRun, LeavesEverythingWhileTheOldProcessLives)
{
    testing::ChildProcess sleeper({"sleep", "60"}, {});
    ASSERT_TRUE(sleeper.started());
    InstallPlan p = plan(sleeper.pid());
    p.waitTicks = 3;
    const auto result = run(p);
    sleeper.stop();
    ASSERT_TRUE(result.finished) << result.output;
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(readFile(dest / "lib" / "data.txt"), "old");
    EXPECT_FALSE(leftBackup());
    EXPECT_TRUE(fs::exists(newApp));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(script));
}

}  // namespace
}  // namespace zemblaro
