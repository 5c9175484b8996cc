#pragma once

#include "account/AuthSession.h"
#include "account/ServiceClient.h"
#include "account/ServiceTasks.h"
#include "core/Observable.h"
#include "core/Preferences.h"
#include "platform/Keychain.h"

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// The sign-in session: who is signed in and the account's tokens. It signs in with a one-time
// e-mail code or a Google identity token, keeps the session across launches, refreshes the access
// token (one refresh at a time for all callers) and signs out.
//
// Both tokens live only in the Secret Service ("auth.refreshToken", "auth.accessToken"); the
// user id, e-mail and roles in the preferences. A failed keyring write keeps the session in memory
// for this run and logs one warning line. The session is loaded once, at construction.
//
// The blocking operations may be called from any thread but the main one; the *Async forms run
// them on threads of their own and deliver the outcome on the main queue. `session` is published
// from the thread that changed it. A refresh changes the session only while the session still
// holds the refresh token it sent: a sign-out or a new sign-in during a refresh stands.
class AuthService : public AccessTokenSource
{
public:
    struct Options
    {
        HttpTimeouts timeouts;
        // The user's languages, most preferred first (for example "en_GB", "ko"); by default
        // read from the environment's locale variables.
        std::function<std::vector<std::string>()> languages;
    };

    AuthService(Keychain& keychain, Preferences& preferences, Options options = {});
    ~AuthService() override;

    // Nothing while signed out.
    Observable<std::optional<AuthSession>> session;

    bool isLoggedIn() const;
    // The current session's access token (also when empty), or "Not logged in.".
    ServiceResult<std::string> currentAccessToken() const;

    ServiceResult<Done> requestCode(const std::string& email);
    ServiceResult<AuthSession> verifyCode(const std::string& email, const std::string& code);
    ServiceResult<AuthSession> verifyGoogle(const std::string& idToken);
    // One refresh for all concurrent callers: each caller that arrives while one is under way
    // receives its session or its error.
    ServiceResult<AuthSession> refreshAccessToken();
    // Tells the service, then signs out whatever it answered. Never fails.
    void logout();

    Disposable requestCodeAsync(const std::string& email, std::function<void(ServiceResult<Done>)> done);
    Disposable verifyCodeAsync(const std::string& email,
                               const std::string& code,
                               std::function<void(ServiceResult<AuthSession>)> done);
    Disposable verifyGoogleAsync(const std::string& idToken, std::function<void(ServiceResult<AuthSession>)> done);
    Disposable logoutAsync(std::function<void()> done);

    // AccessTokenSource, for the authorised requests of the other services.
    ServiceResult<std::string> accessToken() override { return currentAccessToken(); }

    ServiceResult<Done> refreshTokens() override;

    // How many callers are waiting on the refresh under way (0 when none is); for diagnostics.
    std::size_t refreshWaiters() const;

    // Ends the requests under way (status 0) and waits for the async work; for shutdown.
    void shutdown();

    // "en" when the first of the user's languages the program offers is English, else "ko".
    static std::string requestLocale(const std::vector<std::string>& languages);
    // The user's languages from LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
    static std::vector<std::string> environmentLanguages();

private:
    ServiceResult<AuthSession>
    signIn(std::string_view path, const nlohmann::json& body, const std::string& fallbackEmail);
    ServiceResult<AuthSession> performRefresh();
    void signOut(std::string_view reason);  // caller holds m_sessionMutex

    std::optional<AuthSession> loadStoredSession();
    void migrateToSplitStorage();
    void moveAccessTokenOutOfPreferences();
    void saveSession(const AuthSession& session);  // caller holds m_sessionMutex
    void clearStoredSession();                     // caller holds m_sessionMutex

    Keychain& m_keychain;
    Preferences& m_preferences;
    Options m_options;
    ServiceClient m_client;
    // An access token the keyring refused while moving it out of the preferences.
    std::optional<std::string> m_unsavedAccessToken;

    // Serialises every change of the session with its storage and publication, so that a
    // compare-and-set sees the latest session. Recursive: subscribers may read back.
    std::recursive_mutex m_sessionMutex;

    mutable std::mutex m_refreshMutex;
    std::optional<std::shared_future<ServiceResult<AuthSession>>> m_refreshTask;
    std::size_t m_refreshWaiters = 0;  // guarded by m_refreshMutex

    ServiceTasks m_tasks;
};

// Texts and storage keys of the sign-in session.
namespace AuthTexts {
inline constexpr std::string_view kLoginResponseMissingTokens = "Login response was missing tokens.";
inline constexpr std::string_view kTokenRefreshFailed = "Token refresh failed.";
inline constexpr std::string_view kLoggedInPrefix = "🔑 Logged in as ";
inline constexpr std::string_view kSignedOutPrefix = "🔓 Signed out (";
inline constexpr std::string_view kSignedOutSuffix = ")";
inline constexpr std::string_view kReasonSessionExpired = "session expired";
inline constexpr std::string_view kReasonLoggedOut = "logged out";
inline constexpr std::string_view kKeyringWriteFailed
    = "⚠️ Could not save the sign-in to the keyring; it lasts until the program quits";
}  // namespace AuthTexts

namespace AuthKeys {
inline constexpr std::string_view kRefreshToken = "auth.refreshToken";
inline constexpr std::string_view kAccessToken = "auth.accessToken";
inline constexpr std::string_view kUserId = "auth.userId";
inline constexpr std::string_view kEmail = "auth.email";
inline constexpr std::string_view kRoles = "auth.roles";
inline constexpr std::string_view kMigratedToSplitStorage = "auth.migratedToSplitStorage";
}  // namespace AuthKeys

}  // namespace zemblaro
