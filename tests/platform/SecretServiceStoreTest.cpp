/*
 * Checks the Secret Service store, both directly and through Keychain, once with a working keyring
 * and once with no service to reach. The two outer tests only start a child and judge how it
 * ended; the checks on the store are in the disabled tests, which skip themselves unless an
 * environment variable names their mode. In the keyring child the order matters: it unlocks the
 * keyring, waits for the service to answer, and then goes through missing, added, replaced and
 * deleted items, each step relying on what the one before left in the keyring.
 */
#include "platform/x11/SecretServiceStore.h"

#include "support/Keyring.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include "core/Identifier.h"
#include "platform/Keychain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace zemblaro;
using namespace std::chrono_literals;
using zemblaro::testing::filesContaining;
using zemblaro::testing::runKeyringChild;
using zemblaro::testing::runProcess;
using zemblaro::testing::selfExecutable;
using zemblaro::testing::TempDir;
using zemblaro::testing::unlockKeyring;

// The real keyring runs in child processes: one inside a session bus of its own, so no test ever
// talks to the user's keyring, and one with a bus address that leads nowhere. Each child runs one
// of the disabled tests below and is killed at its deadline, so nothing here can hang.

namespace {

// Holds the mode, "keyring" or "none". Without it a disabled test started by hand would run in the
// user's own session and reach the real keyring there.
constexpr const char* kChildVariable = "ZEMBLARO_SECRET_TEST_CHILD";
constexpr const char* kAccount = "auth.refreshToken";

bool inChild(const char* mode)
{
    // getenv gives null for an unset variable, and a std::string must not be built from null, so
    // the pointer is tested first.
    const char* v = std::getenv(kChildVariable);
    return v && std::string(v) == mode;
}

// A directory that was never created counts like an empty one, since either way nothing was
// written there. The error_code overloads report trouble without throwing.
bool isEmptyOrMissing(const std::filesystem::path& dir)
{
    std::error_code ec;
    return !std::filesystem::exists(dir, ec) || std::filesystem::is_empty(dir, ec);
}

// The filter alone would select the test but not run it: gtest passes over names that begin with
// DISABLED_ unless the second flag is given.
std::vector<std::string> childCommand(const char* test)
{
    return {
        selfExecutable(), std::string("--gtest_filter=SecretServiceChild.") + test, "--gtest_also_run_disabled_tests"};
}

}  // namespace

TEST(SecretServiceStore, KeychainOperationsOnARealGnomeKeyring)
{
    runKeyringChild("SecretServiceChild.DISABLED_RealKeyring", kChildVariable, "keyring");
}

TEST(SecretServiceStore, WithoutASecretServiceSaveAnswersFalseAndWritesNothing)
{
    TempDir home;
    TempDir runtime;
    // The bus address names a socket that nothing creates in the new runtime directory, so no
    // connection can succeed. HOME and XDG_RUNTIME_DIR point to temporary directories, which the
    // checks below can then inspect for stray files.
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
    // An exit code of 0 is not enough, because a child that skipped its test ends with 0 too. Only
    // a test that really ran and passed is counted in this line.
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    EXPECT_TRUE(isEmptyOrMissing(home.path())) << "something was written below HOME";
    EXPECT_TRUE(isEmptyOrMissing(runtime.path())) << "something was written below XDG_RUNTIME_DIR";
}

// Runs inside its own session bus (see above).
TEST(SecretServiceChild, DISABLED_RealKeyring)
{
    if (!inChild("keyring"))
        GTEST_SKIP() << "runs only as the child of SecretServiceStore.KeychainOperationsOnARealGnomeKeyring";
    // A fatal failure inside a helper only returns from that helper; this macro makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(unlockKeyring());

    SecretServiceStore store;
    const std::string service = Constants::keychainService();
    // The service may not answer right after the unlock, so an unavailable status is tried again
    // every 20 ms for up to 20 s. Any other status ends the wait, and the assertion after it
    // accepts only itemNotFound: the service is reachable and the item is not there yet.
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
    // The new identifier makes each secret unique, so a match in the keyring files further down
    // could only come from this run. The second secret also takes text outside ASCII through the
    // store and back.
    const std::string first = "refresh-" + newIdentifier();
    const std::string second = "새 토큰 ✓ " + newIdentifier();
    EXPECT_EQ(keychain.read(kAccount), std::nullopt);
    EXPECT_TRUE(keychain.save(first, kAccount));
    EXPECT_EQ(keychain.read(kAccount), first);
    // The same call answered itemNotFound before the save; now it finds the item the save added.
    EXPECT_EQ(store.update(service, kAccount, first), SecretStatus::success);

    EXPECT_TRUE(keychain.save(second, kAccount));
    EXPECT_EQ(keychain.read(kAccount), second);

    EXPECT_TRUE(keychain.save(std::string("other"), "device.other"));
    EXPECT_EQ(keychain.read("device.other"), "other");
    EXPECT_EQ(keychain.read(kAccount), second);
    // Same store and same account under another service name: an item is found only by the two
    // together.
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
    // Stops on an unset variable, since the pointer is used as the directory to search.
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
    // All four operations must say unavailable and not itemNotFound. The keychain takes
    // itemNotFound as the sign to add an item, or as a delete already done, so mixing up the two
    // would make a delete without a service look successful.
    EXPECT_EQ(store.find(service, kAccount).status, SecretStatus::unavailable);
    EXPECT_EQ(store.update(service, kAccount, "x"), SecretStatus::unavailable);
    EXPECT_EQ(store.add(service, kAccount, "x"), SecretStatus::unavailable);
    EXPECT_EQ(store.remove(service, kAccount), SecretStatus::unavailable);
    EXPECT_FALSE(keychain.save(std::string("secret"), kAccount));
    EXPECT_FALSE(keychain.deleteItem(kAccount));
    EXPECT_EQ(keychain.read(kAccount), std::nullopt);
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Both variables must be set, or there would be no directory to check.
    ASSERT_TRUE(data && config);
    EXPECT_TRUE(isEmptyOrMissing(data));
    EXPECT_TRUE(isEmptyOrMissing(config));
}
