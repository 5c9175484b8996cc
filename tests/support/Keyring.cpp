/*
 * Runs one test of a gtest binary in a child process under a private D-Bus session, so that
 * keyring tests need no desktop session. The parent side checks the required programs, starts the
 * child and judges it from its exit code and its gtest output. Other helpers start an unlocked
 * keyring daemon and search a folder's files for a given text.
 */
#include "support/Keyring.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace zemblaro::testing {

using namespace std::chrono_literals;

// An unset PATH gives false, and empty entries are skipped rather than read as the current folder.
bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// GTEST_SKIP and the ASSERT macros return from this function only, so the caller goes on after
// them.
void runKeyringChild(const std::string& childTest, const std::string& childVariable, const std::string& childValue)
{
    if (!onPath("dbus-run-session"))
        GTEST_SKIP() << "dbus-run-session is missing, so no session bus can be started";
    ASSERT_TRUE(onPath("gnome-keyring-daemon")) << "gnome-keyring is missing: run scripts/setup";
    TempDir runtime;  // mode 0700, as a runtime folder must be
    // The last flag lets childTest name a DISABLED_ test, which a plain run of the binary passes
    // over.
    auto result = runProcess(
        {"dbus-run-session", "--", selfExecutable(), "--gtest_filter=" + childTest, "--gtest_also_run_disabled_tests"},
        {{childVariable, childValue},
         {"DISPLAY", std::nullopt},
         {"WAYLAND_DISPLAY", std::nullopt},
         {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
         {"XDG_RUNTIME_DIR", runtime.path().string()}},
        "",
        90s);
    ASSERT_TRUE(result.started);
    ASSERT_TRUE(result.finished) << "the keyring child did not end in time:\n" << result.output;
    // "Suite.Name" gives "Suite"; gtest prints its RUN line once the child has got as far as the
    // test.
    const std::string suite = childTest.substr(0, childTest.find('.'));
    if (result.output.find("[ RUN      ] " + suite) == std::string::npos)
        GTEST_SKIP() << "no session bus could be started:\n" << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // A child test that skips itself also exits with 0 but reports "0 tests" passed, so the exit
    // code alone is not enough.
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

void unlockKeyring()
{
    ::unsetenv("DISPLAY");
    // With --unlock the daemon reads the password, here "test", from its standard input.
    auto daemon
        = runProcess({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--replace"}, {}, "test", 20s);
    ASSERT_TRUE(daemon.finished) << daemon.output;
    ASSERT_EQ(daemon.exitCode, 0) << daemon.output;
}

// A missing folder gives an empty list, just as no match does.
std::vector<std::string> filesContaining(const std::filesystem::path& dir, const std::string& needle)
{
    std::vector<std::string> found;
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec))
        return found;
    // The error_code overloads do not throw on a file system error; a failed step ends the walk
    // with the files found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec)
            break;
        if (!it->is_regular_file(ec))
            continue;
        if (readFile(it->path()).find(needle) != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

}  // namespace zemblaro::testing
