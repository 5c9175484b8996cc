#include "support/FakeService.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include "account/AuthService.h"
#include "account/ServiceAddress.h"
#include "core/AppLogger.h"
#include "platform/x11/SecretServiceStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace zemblaro;
using namespace std::chrono_literals;
using zemblaro::testing::FakeService;
using zemblaro::testing::readFile;
using zemblaro::testing::runProcess;
using zemblaro::testing::selfExecutable;
using zemblaro::testing::TempDir;

// The sign-in session on a real gnome-keyring, run in a child process inside a session bus of
// its own (so no test ever reaches the user's keyring), killed at its deadline.

namespace {

constexpr const char* kChildVariable = "ZEMBLARO_AUTH_KEYRING_CHILD";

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

// Files below `dir` whose bytes contain `needle`.
std::vector<std::string> filesContaining(const std::filesystem::path& dir, const std::string& needle)
{
    std::vector<std::string> found;
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec))
        return found;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        if (!ec && it->is_regular_file(ec) && readFile(it->path()).find(needle) != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

}  // namespace

TEST(AuthKeyring, TheSessionLivesInARealKeyring)
{
    if (!onPath("dbus-run-session"))
        GTEST_SKIP() << "dbus-run-session is missing, so no session bus can be started";
    ASSERT_TRUE(onPath("gnome-keyring-daemon")) << "gnome-keyring is missing: run scripts/setup";
    TempDir runtime;
    auto result = runProcess({"dbus-run-session",
                              "--",
                              selfExecutable(),
                              "--gtest_filter=AuthKeyringChild.DISABLED_SignInRestartLogout",
                              "--gtest_also_run_disabled_tests"},
                             {{kChildVariable, "1"},
                              {"DISPLAY", std::nullopt},
                              {"WAYLAND_DISPLAY", std::nullopt},
                              {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                              {"XDG_RUNTIME_DIR", runtime.path().string()}},
                             "",
                             90s);
    ASSERT_TRUE(result.started);
    ASSERT_TRUE(result.finished) << "the keyring child did not end in time:\n" << result.output;
    if (result.output.find("[ RUN      ] AuthKeyringChild") == std::string::npos)
        GTEST_SKIP() << "no session bus could be started:\n" << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

TEST(AuthKeyringChild, DISABLED_SignInRestartLogout)
{
    const char* child = std::getenv(kChildVariable);
    if (!child)
        GTEST_SKIP() << "runs only as the child of AuthKeyring.TheSessionLivesInARealKeyring";
    // A locked keyring with a display would open an unlock prompt and wait forever.
    ::unsetenv("DISPLAY");
    auto daemon
        = runProcess({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--replace"}, {}, "test", 20s);
    ASSERT_TRUE(daemon.finished) << daemon.output;
    ASSERT_EQ(daemon.exitCode, 0) << daemon.output;

    SecretServiceStore store;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (store.find(Constants::keychainService(), "auth.refreshToken").status == SecretStatus::unavailable
           && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    Keychain keychain(store);
    ASSERT_EQ(keychain.read("auth.refreshToken"), std::nullopt);

    FakeService fake;
    ServiceAddress::setBaseAddress(fake.baseAddress());
    fake.addAccount({"U-9", "kim@example.com", {"user"}}, "424242");
    TempDir dir;
    Preferences prefs(dir.path() / "preferences.json");
    std::vector<std::string> lines;
    AppLogger::shared().setSink([&](const std::string& line) { lines.push_back(line); });

    AuthSession session;
    {
        AuthService auth(keychain, prefs);
        auto signedIn = auth.verifyCode("kim@example.com", "424242");
        ASSERT_TRUE(signedIn) << signedIn.error().message;
        session = signedIn.value();
    }
    EXPECT_EQ(keychain.read("auth.refreshToken"), session.refreshToken);
    EXPECT_EQ(keychain.read("auth.accessToken"), session.accessToken);

    // A restart loads the session from the keyring; the refresh rotates both items.
    Preferences restarted(prefs.file());
    {
        AuthService auth(keychain, restarted);
        EXPECT_EQ(auth.session.valueOr(std::nullopt), session);
        auto refreshed = auth.refreshAccessToken();
        ASSERT_TRUE(refreshed) << refreshed.error().message;
        EXPECT_EQ(keychain.read("auth.refreshToken"), refreshed.value().refreshToken);
        EXPECT_EQ(keychain.read("auth.accessToken"), refreshed.value().accessToken);
        session = refreshed.value();
    }

    // No token in clear in the preferences, the keyring's files or the log.
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    for (const auto& token : {session.accessToken, session.refreshToken}) {
        EXPECT_EQ(readFile(prefs.file()).find(token), std::string::npos);
        EXPECT_EQ(filesContaining(data, token), std::vector<std::string>{});
        for (const auto& line : lines)
            EXPECT_EQ(line.find(token), std::string::npos) << line;
    }

    {
        AuthService auth(keychain, restarted);
        auth.logout();
    }
    EXPECT_EQ(keychain.read("auth.refreshToken"), std::nullopt);
    EXPECT_EQ(keychain.read("auth.accessToken"), std::nullopt);
    AppLogger::shared().setSink(nullptr);
}
