/*
 * Runs a whole session against a real keyring and a fake service: sign-in, restart, token refresh
 * and logout. The first test only launches the second as a child process, and the second does the
 * work. Each stage builds a new AuthService over the same keychain, so what passes from one to the
 * next is what was stored. The expected session is carried along in a local variable and compared
 * with the keychain's items.
 */
#include "support/FakeService.h"
#include "support/Keyring.h"
#include "support/TempDir.h"

#include "account/AuthService.h"
#include "account/ServiceAddress.h"
#include "core/AppLogger.h"
#include "platform/x11/SecretServiceStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace zemblaro;
using namespace std::chrono_literals;
using zemblaro::testing::FakeService;
using zemblaro::testing::filesContaining;
using zemblaro::testing::readFile;
using zemblaro::testing::runKeyringChild;
using zemblaro::testing::TempDir;
using zemblaro::testing::unlockKeyring;

// The sign-in session on a real gnome-keyring, run in a child process inside a session bus of
// its own (so no test ever reaches the user's keyring), killed at its deadline.

namespace {

constexpr const char* kChildVariable = "ZEMBLARO_AUTH_KEYRING_CHILD";

}  // namespace

TEST(AuthKeyring, TheSessionLivesInARealKeyring)
{
    runKeyringChild("AuthKeyringChild.DISABLED_SignInRestartLogout", kChildVariable, "1");
}

// GoogleTest passes over a DISABLED_ test in an ordinary run. The variable covers a run that
// includes disabled tests: without it the body skips before it touches a keyring.
TEST(AuthKeyringChild, DISABLED_SignInRestartLogout)
{
    const char* child = std::getenv(kChildVariable);
    if (!child)
        GTEST_SKIP() << "runs only as the child of AuthKeyring.TheSessionLivesInARealKeyring";
    // A fatal failure inside a helper only returns from that helper; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(unlockKeyring());

    SecretServiceStore store;
    const auto end = std::chrono::steady_clock::now() + 20s;
    // Asks every 20 ms for at most 20 s; any status other than unavailable ends the wait.
    while (store.find(Constants::keychainService(), "auth.refreshToken").status == SecretStatus::unavailable
           && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    Keychain keychain(store);
    // The keyring must start empty, or a token found later might not come from this sign-in.
    ASSERT_EQ(keychain.read("auth.refreshToken"), std::nullopt);

    FakeService fake;
    ServiceAddress::setBaseAddress(fake.baseAddress());
    fake.addAccount({"U-9", "kim@example.com", {"user"}}, "424242");
    TempDir dir;
    Preferences prefs(dir.path() / "preferences.json");
    // Collected from before the sign-in, so the search for tokens below covers both the sign-in
    // and the refresh.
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
    // Searched before the logout, while the keyring still holds both tokens; afterwards, finding
    // none would prove little.
    for (const auto& token : {session.accessToken, session.refreshToken}) {
        EXPECT_EQ(readFile(prefs.file()).find(token), std::string::npos);
        EXPECT_EQ(filesContaining(data, token), std::vector<std::string>{});
        for (const auto& line : lines)
            EXPECT_EQ(line.find(token), std::string::npos) << line;
    }

    {
        // This service never signed in itself, so the logout has to clear items that an earlier
        // one stored.
        AuthService auth(keychain, restarted);
        auth.logout();
    }
    EXPECT_EQ(keychain.read("auth.refreshToken"), std::nullopt);
    EXPECT_EQ(keychain.read("auth.accessToken"), std::nullopt);
    AppLogger::shared().setSink(nullptr);
}
