#pragma once

#include "core/AppLogger.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

class HttpClient;

// Google sign-in for an installed program: the authorization-code flow with PKCE (S256) in the
// user's browser, the redirect caught by a listener of our own on 127.0.0.1, the code exchanged
// at Google's token endpoint for an id_token, which the caller hands to the sign-in session.
//
// `signIn` blocks for the whole flow (up to the time-out) and must run off the main thread. It
// is safe to run one flow at a time per instance.
class GoogleSignInService
{
public:
    static constexpr const char* kNotConfigured = "Google login is not configured.";
    static constexpr const char* kFailed = "Google sign-in failed.";
    static constexpr const char* kExchangeFailedLog = "⚠️ Google token exchange failed ";
    static constexpr const char* kClientIdSuffix = ".apps.googleusercontent.com";
    static constexpr const char* kRedirectPath = "/oauth2redirect";
    static constexpr const char* kScope = "openid email";
    static constexpr const char* kAuthorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
    static constexpr const char* kTokenEndpoint = "https://oauth2.googleapis.com/token";

    struct Settings
    {
        // The program's Google client of the desktop type; empty when the build has none.
        std::string clientId;
        // Google gives desktop clients a secret that is not confidential; sent when not empty.
        std::string clientSecret;
        std::string authorizationEndpoint = kAuthorizationEndpoint;
        std::string tokenEndpoint = kTokenEndpoint;
        // How long the flow waits for the browser's redirect.
        std::chrono::milliseconds timeout = std::chrono::minutes(5);
    };

    // The client identifier and secret the build was given (both empty by default).
    static Settings builtSettings();
    // Whether the build has a usable client identifier; the Google button is hidden otherwise.
    static bool isConfigured(const Settings& settings);

    struct Result
    {
        enum class Outcome
        {
            signedIn,
            cancelled,
            failed
        };
        Outcome outcome = Outcome::failed;
        std::string idToken;  // signedIn only
        std::string message;  // failed only

        bool operator==(const Result&) const = default;
    };

    // Opens the authorization page; answers whether a browser was started.
    using OpenBrowser = std::function<bool(const std::string& url)>;
    // Fills the buffer with secure random bytes; false when the generator failed.
    using RandomBytes = std::function<bool(unsigned char* bytes, std::size_t count)>;

    GoogleSignInService(Settings settings, HttpClient& http, AppLogger& logger, OpenBrowser openBrowser);

    // For tests: another random source.
    void setRandomBytes(RandomBytes random) { m_random = std::move(random); }

    // Runs one flow. A stop request or the time-out ends it as cancelled.
    Result signIn(std::stop_token stop);

    // The pieces of the flow, for tests.
    // Unpadded base64url of `count` secure random bytes; nothing when the generator failed.
    std::optional<std::string> randomURLSafeString(std::size_t count) const;
    static std::string codeChallenge(std::string_view verifier);
    // Each value percent-encoded so that only letters, digits and "-._~" stay as they are.
    static std::string formEncode(const std::vector<std::pair<std::string, std::string>>& entries);
    static std::optional<std::string> queryValue(std::string_view name,
                                                 const std::vector<std::pair<std::string, std::string>>& items);
    // The query items of a request target ("/path?a=1&b=2"), decoded.
    static std::vector<std::pair<std::string, std::string>> queryItems(std::string_view target);
    static std::string authorizationURL(const Settings& settings,
                                        const std::string& redirectURI,
                                        const std::string& challenge,
                                        const std::string& state);

private:
    Result exchangeCode(const std::string& code, const std::string& redirectURI, const std::string& verifier);

    Settings m_settings;
    HttpClient& m_http;
    AppLogger& m_logger;
    OpenBrowser m_openBrowser;
    RandomBytes m_random;
};

}  // namespace zemblaro
