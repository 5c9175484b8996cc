#include "platform/x11/SecretServiceStore.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"

#include "core/Identifier.h"
#include "platform/Keychain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace zemblaro;
using namespace std::chrono_literals;
using zemblaro::testing::runProcess;
using zemblaro::testing::selfExecutable;
using zemblaro::testing::TempDir;

// The real keyring runs in child processes: one inside a session bus of its own, so no test ever
// talks to the user's keyring, and one with a bus address that leads nowhere. Each child runs one
// of the disabled tests below and is killed at its deadline, so nothing here can hang.

namespace {

constexpr const char* kChildVariable = "ZEMBLARO_SECRET_TEST_CHILD";
constexpr const char* kAccount = "auth.refreshToken";

bool inChild(const char* mode)
{
    const char* v = std::getenv(kChildVariable);
    return v && std::string(v) == mode;
}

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
        if (ec)
            break;
        if (!it->is_regular_file(ec))
            continue;
        if (zemblaro::testing::readFile(it->path()).find(needle) != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

bool isEmptyOrMissing(const std::filesystem::path& dir)
{
    std::error_code ec;
    return !std::filesystem::exists(dir, ec) || std::filesystem::is_empty(dir, ec);
}

std::vector<std::string> childCommand(const char* test)
{
    return {
        selfExecutable(), std::string("--gtest_filter=SecretServiceChild.") + test, "--gtest_also_run_disabled_tests"};
}

}  // namespace

TEST(SecretServiceStore, KeychainOperationsOnARealGnomeKeyring)
{
    if (!onPath("dbus-run-session"))
        GTEST_SKIP() << "dbus-run-session is missing, so no session bus can be started";
    ASSERT_TRUE(onPath("gnome-keyring-daemon")) << "gnome-keyring is missing: run scripts/setup";
    TempDir runtime;  // mode 0700, as a runtime folder must be
    auto command = childCommand("DISABLED_RealKeyring");
    command.insert(command.begin(), {"dbus-run-session", "--"});
    auto result = runProcess(command,
                             {{kChildVariable, "keyring"},
                              {"DISPLAY", std::nullopt},
                              {"WAYLAND_DISPLAY", std::nullopt},
                              {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                              {"XDG_RUNTIME_DIR", runtime.path().string()}},
                             "",
                             90s);
    ASSERT_TRUE(result.started);
    ASSERT_TRUE(result.finished) << "the keyring child did not end in time:\n" << result.output;
    if (result.output.find("[ RUN      ] SecretServiceChild") == std::string::npos)
        GTEST_SKIP() << "no session bus could be started:\n" << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

TEST(SecretServiceStore, WithoutASecretServiceSaveAnswersFalseAndWritesNothing)
{
    TempDir home;
    TempDir runtime;
    auto result = runProcess(childCommand("DISABLED_NoService"),
                             {{kChildVariable, "none"},
                              {"DISPLAY", std::nullopt},
                              {"WAYLAND_DISPLAY", std::nullopt},
                              {"HOME", home.path().string()},
                              {"XDG_RUNTIME_DIR", runtime.path().string()},
                              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime.path() / "no-bus").string()}},
                             "",
                             60s);
    ASSERT_TRUE(result.started);
    ASSERT_TRUE(result.finished) << "the child did not end in time:\n" << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    EXPECT_TRUE(isEmptyOrMissing(home.path())) << "something was written below HOME";
    EXPECT_TRUE(isEmptyOrMissing(runtime.path())) << "something was written below XDG_RUNTIME_DIR";
}

// Runs inside its own session bus (see above).
TEST(SecretServiceChild, DISABLED_RealKeyring)
{
    if (!inChild("keyring"))
        GTEST_SKIP() << "runs only as the child of SecretServiceStore.KeychainOperationsOnARealGnomeKeyring";
    // A locked keyring with a display would open an unlock prompt and wait forever.
    ::unsetenv("DISPLAY");
    auto daemon
        = runProcess({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--replace"}, {}, "test", 20s);
    ASSERT_TRUE(daemon.finished) << daemon.output;
    ASSERT_EQ(daemon.exitCode, 0) << daemon.output;

    SecretServiceStore store;
    const std::string service = Constants::keychainService();
    auto end = std::chrono::steady_clock::now() + 20s;
    SecretLookup probe;
    while ((probe = store.find(service, kAccount)).status == SecretStatus::unavailable
           && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(probe.status, SecretStatus::itemNotFound);
    // The permissions window shows this keyring as there.
    EXPECT_TRUE(secretServiceReachable());

    // The store's statuses, which the keychain's algorithm rests on.
    EXPECT_EQ(store.update(service, kAccount, "x"), SecretStatus::itemNotFound);
    EXPECT_EQ(store.remove(service, kAccount), SecretStatus::itemNotFound);
    EXPECT_EQ(store.find(service, kAccount).status, SecretStatus::itemNotFound);

    Keychain keychain(store);
    const std::string first = "refresh-" + newIdentifier();
    const std::string second = "새 토큰 ✓ " + newIdentifier();
    EXPECT_EQ(keychain.read(kAccount), std::nullopt);
    EXPECT_TRUE(keychain.save(first, kAccount));
    EXPECT_EQ(keychain.read(kAccount), first);
    EXPECT_EQ(store.update(service, kAccount, first), SecretStatus::success);

    EXPECT_TRUE(keychain.save(second, kAccount));
    EXPECT_EQ(keychain.read(kAccount), second);

    EXPECT_TRUE(keychain.save(std::string("other"), "device.other"));
    EXPECT_EQ(keychain.read("device.other"), "other");
    EXPECT_EQ(keychain.read(kAccount), second);
    Keychain otherService(store, "org.zemblaro.test.other");
    EXPECT_EQ(otherService.read(kAccount), std::nullopt);

    // One item per account: deleting once leaves none, so the second save updated in place.
    EXPECT_EQ(store.remove(service, kAccount), SecretStatus::success);
    EXPECT_EQ(keychain.read(kAccount), std::nullopt);
    EXPECT_TRUE(keychain.save(first, kAccount));
    EXPECT_TRUE(keychain.save(std::nullopt, kAccount));
    EXPECT_EQ(keychain.read(kAccount), std::nullopt);
    EXPECT_TRUE(keychain.save(std::nullopt, kAccount));
    EXPECT_TRUE(keychain.deleteItem("device.other"));
    EXPECT_EQ(keychain.read("device.other"), std::nullopt);

    // The keyring files never hold a secret in clear.
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(filesContaining(data, first), std::vector<std::string>{});
    EXPECT_EQ(filesContaining(data, "새 토큰"), std::vector<std::string>{});
}

// Runs with a session bus address that leads nowhere (see above).
TEST(SecretServiceChild, DISABLED_NoService)
{
    if (!inChild("none"))
        GTEST_SKIP() << "runs only as the child of SecretServiceStore.WithoutASecretService...";
    SecretServiceStore store;
    Keychain keychain(store);
    const std::string service = Constants::keychainService();
    EXPECT_FALSE(secretServiceReachable());
    EXPECT_EQ(store.find(service, kAccount).status, SecretStatus::unavailable);
    EXPECT_EQ(store.update(service, kAccount, "x"), SecretStatus::unavailable);
    EXPECT_EQ(store.add(service, kAccount, "x"), SecretStatus::unavailable);
    EXPECT_EQ(store.remove(service, kAccount), SecretStatus::unavailable);
    EXPECT_FALSE(keychain.save(std::string("secret"), kAccount));
    EXPECT_FALSE(keychain.deleteItem(kAccount));
    EXPECT_EQ(keychain.read(kAccount), std::nullopt);
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(data && config);
    EXPECT_TRUE(isEmptyOrMissing(data));
    EXPECT_TRUE(isEmptyOrMissing(config));
}
