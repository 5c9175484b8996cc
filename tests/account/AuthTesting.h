#pragma once

#include "support/FakeService.h"
#include "support/TempDir.h"

#include "account/AuthService.h"
#include "account/ServiceAddress.h"
#include "core/AppLogger.h"
#include "platform/fake/FakeSecretStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zemblaro::testing {

// A sign-in session over a fake keyring, a preferences file of its own and the loopback fake
// service, with every log line kept.
class AuthFixture : public ::testing::Test
{
protected:
    static constexpr const char* kEmail = "ada@example.com";
    static constexpr const char* kCode = "123456";
    static constexpr const char* kCredential = "google-id-token";

    void SetUp() override
    {
        ServiceAddress::setBaseAddress(fake.baseAddress());
        fake.addAccount({"U-1", kEmail, {"admin", "user"}}, kCode, kCredential);
        AppLogger::shared().setSink([this](const std::string& line) {
            std::lock_guard lock(m_linesMutex);
            m_lines.push_back(line);
        });
    }

    void TearDown() override
    {
        auth.reset();
        AppLogger::shared().setSink(nullptr);
        ServiceAddress::setBaseAddress(std::string(ServiceAddress::kProductionAddress));
    }

    AuthService& makeAuth()
    {
        auth.reset();
        prefs.reload();
        AuthService::Options options;
        options.languages = [] {
            return std::vector<std::string>{"en_GB"};
        };
        auth = std::make_unique<AuthService>(keychain, prefs, options);
        return *auth;
    }

    // Signs in by code; fails the test when that does not work.
    AuthSession signIn()
    {
        auto result = makeAuth().verifyCode(kEmail, kCode);
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        return result ? result.value() : AuthSession{};
    }

    std::optional<std::string> keychainItem(std::string_view account) const
    {
        return store.item(Constants::keychainService(), std::string(account));
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_linesMutex);
        return m_lines;
    }

    // The log lines that end with `message` (each line starts with its time).
    std::size_t linesEndingWith(const std::string& message) const
    {
        std::size_t n = 0;
        for (const auto& line : lines()) {
            if (line.size() >= message.size()
                && line.compare(line.size() - message.size(), message.size(), message) == 0)
                ++n;
        }
        return n;
    }

    // No log line and no preferences byte holds any of the texts.
    void expectNowhereInClear(const std::vector<std::string>& secrets) const
    {
        const std::string file = readFile(prefs.file());
        for (const auto& secret : secrets) {
            ASSERT_FALSE(secret.empty());
            EXPECT_EQ(file.find(secret), std::string::npos) << "the preferences file holds " << secret;
            for (const auto& line : lines())
                EXPECT_EQ(line.find(secret), std::string::npos) << "a log line holds " << secret << ": " << line;
        }
    }

    FakeService fake;
    TempDir dir;
    Preferences prefs{dir.path() / "preferences.json"};
    FakeSecretStore store;
    Keychain keychain{store};
    std::unique_ptr<AuthService> auth;

private:
    mutable std::mutex m_linesMutex;
    std::vector<std::string> m_lines;
};

}  // namespace zemblaro::testing
