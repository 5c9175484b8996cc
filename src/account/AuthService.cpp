/*
 * Signs a user in, keeps the session in the keyring and the preferences, renews its tokens and
 * signs out. Sign-ins meet in signIn, which parses the answer, then stores and publishes the
 * session; refreshes go through performRefresh, which first checks that the session is still the
 * one it started from. Changes after construction are made under m_sessionMutex, while
 * m_refreshMutex guards only the shared refresh and its count of waiters. Network requests run
 * with neither mutex held, so a slow service does not block other session changes. The
 * asynchronous forms wrap the blocking ones in m_tasks.
 */
#include "account/AuthService.h"

#include "account/ServiceAddress.h"
#include "account/ServiceRoutes.h"
#include "core/AppLogger.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace zemblaro {

namespace {

using Json = nlohmann::json;

// The constants are string_views, which do not convert to std::string implicitly.
std::string key(std::string_view k)
{
    return std::string(k);
}

// Status 0 is for errors that carry no HTTP status, such as an answer without tokens.
ServiceError authError(std::string_view message, int status = 0)
{
    return ServiceError{ServiceErrorDomain::auth, std::string(message), status};
}

// Reads back what joinRoles wrote. Empty pieces are dropped: "admin,,user" gives two roles, and an
// empty text gives none.
std::vector<std::string> splitRoles(const std::string& text)
{
    std::vector<std::string> roles;
    std::string piece;
    std::stringstream stream(text);
    while (std::getline(stream, piece, ',')) {
        if (!piece.empty())
            roles.push_back(piece);
    }
    return roles;
}

std::string joinRoles(const std::vector<std::string>& roles)
{
    std::string joined;
    for (std::size_t i = 0; i < roles.size(); ++i) {
        if (i)
            joined += ",";
        joined += roles[i];
    }
    return joined;
}

// A missing name, a null or a number gives nothing instead of the exception that get would throw
// on a wrong type.
std::optional<std::string> textAt(const Json& object, std::string_view name)
{
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The session of a login answer's "resultData", or the missing-tokens error.
ServiceResult<AuthSession> parseLoginResponse(const Json& envelope, const std::string& fallbackEmail)
{
    // On a JSON value that is not an object, find returns end, so an envelope of another shape
    // ends in the same error.
    auto data = envelope.find("resultData");
    if (data == envelope.end() || !data->is_object())
        return authError(AuthTexts::kLoginResponseMissingTokens);
    auto access = textAt(*data, "accessToken");
    auto refresh = textAt(*data, "refreshToken");
    // Both tokens are required here, unlike in a refresh; the remaining fields have fallbacks.
    if (!access || !refresh)
        return authError(AuthTexts::kLoginResponseMissingTokens);
    AuthSession session;
    session.accessToken = std::move(*access);
    session.refreshToken = std::move(*refresh);
    session.userId = textAt(*data, "id").value_or("");
    session.email = textAt(*data, "email").value_or(fallbackEmail);
    auto roles = data->find("roles");
    if (roles != data->end() && roles->is_array()) {
        // Roles are taken all or none: a single entry that is not text leaves the list empty, but
        // the sign-in still succeeds.
        bool allTexts = true;
        for (const auto& role : *roles)
            allTexts = allTexts && role.is_string();
        if (allTexts) {
            for (const auto& role : *roles)
                session.roles.push_back(role.get<std::string>());
        }
    }
    return session;
}

// Cuts a locale tag down to its language: "en_GB.UTF-8" stops at the underscore and gives "en".
std::string languageOf(const std::string& tag)
{
    std::string language;
    for (char c : tag) {
        if (c == '_' || c == '-' || c == '.' || c == '@')
            break;
        // tolower is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast to unsigned char.
        language.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return language;
}

}  // namespace

// m_client reads the timeouts from m_options, not from the moved-from parameter, so m_options must
// stay declared before m_client.
AuthService::AuthService(Keychain& keychain, Preferences& preferences, Options options)
    : m_keychain(keychain)
    , m_preferences(preferences)
    , m_options(std::move(options))
    , m_client(m_options.timeouts)
{
    if (!m_options.languages)
        m_options.languages = environmentLanguages;
    // Published even when nothing is stored, so the observable holds a definite signed-out value
    // from the start.
    session.push(loadStoredSession());
}

AuthService::~AuthService()
{
    shutdown();
}

// The order matters: aborting first makes blocked requests return, so the wait does not last as
// long as a slow answer. The tasks use this object, so the destructor must wait for them before
// the members go.
void AuthService::shutdown()
{
    m_client.abortAll();
    m_tasks.waitForAll();
}

bool AuthService::isLoggedIn() const
{
    auto current = session.value();
    // There are two levels: whether the observable holds a value at all, and whether that value is
    // a session.
    return current && current->has_value();
}

ServiceResult<std::string> AuthService::currentAccessToken() const
{
    auto current = session.value();
    if (!current || !*current)
        return authError(ServiceTexts::kNotLoggedIn);
    return (*current)->accessToken;
}

// Storage

void AuthService::migrateToSplitStorage()
{
    if (m_preferences.boolValue(key(AuthKeys::kMigratedToSplitStorage)).value_or(false))
        return;
    // Older installations kept the whole session in keyring items. The access token stays in
    // the keyring, where it belongs; the rest moves to the preferences.
    if (m_keychain.read(key(AuthKeys::kAccessToken))) {
        // All values are copied before any is deleted, and the flag is set last. A run interrupted
        // in between starts over, and items already gone are skipped without overwriting their
        // copies.
        for (auto k : {AuthKeys::kUserId, AuthKeys::kEmail, AuthKeys::kRoles}) {
            if (auto value = m_keychain.read(key(k)))
                m_preferences.set(key(k), *value);
        }
        for (auto k : {AuthKeys::kUserId, AuthKeys::kEmail, AuthKeys::kRoles})
            m_keychain.deleteItem(key(k));
    }
    // Set even when the keyring held no access token, so that later starts return at the first
    // test.
    m_preferences.set(key(AuthKeys::kMigratedToSplitStorage), true);
}

void AuthService::moveAccessTokenOutOfPreferences()
{
    if (!m_preferences.contains(key(AuthKeys::kAccessToken)))
        return;
    // A token in the preferences file is readable by anything that reads the file: move it.
    auto token = m_preferences.stringValue(key(AuthKeys::kAccessToken));
    // When the keyring refuses the token, m_unsavedAccessToken carries it to loadStoredSession,
    // because the copy in the preferences is removed either way.
    if (token && !m_keychain.save(*token, key(AuthKeys::kAccessToken))) {
        m_unsavedAccessToken = *token;
        AppLogger::shared().log(AuthTexts::kKeyringWriteFailed);
    }
    m_preferences.remove(key(AuthKeys::kAccessToken));
}

// The refresh token decides whether there is a session: without it the result is nothing, even if
// an access token is stored. Other missing values become empty, so a session may load with an
// empty access token. Both moves must run first, since they put the values where the reads below
// look.
std::optional<AuthSession> AuthService::loadStoredSession()
{
    migrateToSplitStorage();
    moveAccessTokenOutOfPreferences();
    auto refresh = m_keychain.read(key(AuthKeys::kRefreshToken));
    if (!refresh)
        return std::nullopt;
    AuthSession loaded;
    loaded.refreshToken = std::move(*refresh);
    loaded.roles = splitRoles(m_preferences.stringValue(key(AuthKeys::kRoles)).value_or(""));
    loaded.userId = m_preferences.stringValue(key(AuthKeys::kUserId)).value_or("");
    loaded.email = m_preferences.stringValue(key(AuthKeys::kEmail)).value_or("");
    // A token the keyring has just refused takes precedence over whatever item the keyring still
    // holds.
    if (m_unsavedAccessToken)
        loaded.accessToken = *m_unsavedAccessToken;
    else
        loaded.accessToken = m_keychain.read(key(AuthKeys::kAccessToken)).value_or("");
    m_unsavedAccessToken.reset();
    return loaded;
}

void AuthService::saveSession(const AuthSession& saved)
{
    // Both writes are made before either result is tested, so a failed first one does not skip the
    // second, and two failures still log one line. The caller publishes the session regardless.
    const bool refreshSaved = m_keychain.save(saved.refreshToken, key(AuthKeys::kRefreshToken));
    const bool accessSaved = m_keychain.save(saved.accessToken, key(AuthKeys::kAccessToken));
    m_preferences.set(key(AuthKeys::kUserId), saved.userId);
    m_preferences.set(key(AuthKeys::kEmail), saved.email);
    m_preferences.set(key(AuthKeys::kRoles), joinRoles(saved.roles));
    if (!refreshSaved || !accessSaved)
        AppLogger::shared().log(AuthTexts::kKeyringWriteFailed);
}

void AuthService::clearStoredSession()
{
    m_keychain.deleteItem(key(AuthKeys::kRefreshToken));
    m_keychain.deleteItem(key(AuthKeys::kAccessToken));
    // The access token is removed here too, although it is normally kept in the keyring. The
    // migration flag stays, so signing out does not start the migration again.
    for (auto k : {AuthKeys::kAccessToken, AuthKeys::kUserId, AuthKeys::kEmail, AuthKeys::kRoles})
        m_preferences.remove(key(k));
}

// Operations

ServiceResult<Done> AuthService::requestCode(const std::string& email)
{
    // The languages are asked for on each request, so a callback that follows a settings change
    // takes effect without a restart.
    const Json body = {{"email", email}, {"locale", requestLocale(m_options.languages())}};
    auto answer = m_client.request(
        serviceURL(ServiceRoutes::otpRequest.prefix, ServiceRoutes::otpRequest.path), "POST", body, std::nullopt);
    if (!answer)
        return answer.error();
    return Done{};
}

// The address the user typed is the fallback if the answer has no e-mail; the Google form has none
// to offer and passes an empty text.
ServiceResult<AuthSession> AuthService::verifyCode(const std::string& email, const std::string& code)
{
    return signIn(ServiceRoutes::otpVerify.path, {{"email", email}, {"otp", code}}, email);
}

ServiceResult<AuthSession> AuthService::verifyGoogle(const std::string& idToken)
{
    return signIn(ServiceRoutes::googleVerify.path, {{"credential", idToken}}, "");
}

// A failed request or an unusable answer returns before anything is stored, so an existing session
// stays as it was.
ServiceResult<AuthSession>
AuthService::signIn(std::string_view path, const Json& body, const std::string& fallbackEmail)
{
    auto answer = m_client.request(serviceURL(ServiceRoutes::kAuth, path), "POST", body, std::nullopt);
    if (!answer)
        return answer.error();
    auto parsed = parseLoginResponse(answer.value(), fallbackEmail);
    if (!parsed)
        return parsed;
    {
        // Storing and publishing form one step under the lock; otherwise a refresh could compare
        // against the old session in between and then overwrite the new one.
        std::lock_guard lock(m_sessionMutex);
        saveSession(parsed.value());
        session.push(parsed.value());
    }
    // The address comes from the answer: it must not break the log line.
    AppLogger::shared().log(std::string(AuthTexts::kLoggedInPrefix)
                            + ServiceClient::sanitizedText(parsed.value().email));
    return parsed;
}

// The first caller creates the promise and does the work, while later ones find m_refreshTask and
// wait on the same future. With three callers at once, one request goes out, refreshWaiters can
// reach 3, and all three get the same outcome.
ServiceResult<AuthSession> AuthService::refreshAccessToken()
{
    std::shared_ptr<std::promise<ServiceResult<AuthSession>>> promise;
    std::shared_future<ServiceResult<AuthSession>> task;
    {
        std::lock_guard lock(m_refreshMutex);
        if (m_refreshTask) {
            task = *m_refreshTask;
        } else {
            promise = std::make_shared<std::promise<ServiceResult<AuthSession>>>();
            task = promise->get_future().share();
            m_refreshTask = task;
        }
        // Counts the caller that performs the refresh as well as those that join it.
        ++m_refreshWaiters;
    }
    // Only the caller that created the promise enters here. The mutex is free during the request,
    // since others need it to join.
    if (promise) {
        promise->set_value(performRefresh());
        std::lock_guard lock(m_refreshMutex);
        // Cleared only after the outcome is set: a caller arriving between the two gets the
        // finished result, and the next one starts a new refresh.
        m_refreshTask.reset();
    }
    auto outcome = task.get();
    std::lock_guard lock(m_refreshMutex);
    --m_refreshWaiters;
    return outcome;
}

std::size_t AuthService::refreshWaiters() const
{
    std::lock_guard lock(m_refreshMutex);
    return m_refreshWaiters;
}

ServiceResult<Done> AuthService::refreshTokens()
{
    auto refreshed = refreshAccessToken();
    if (!refreshed)
        return refreshed.error();
    return Done{};
}

// Only refreshAccessToken calls this, which keeps it to one run at a time.
ServiceResult<AuthSession> AuthService::performRefresh()
{
    auto current = session.valueOr(std::nullopt);
    if (!current)
        return authError(ServiceTexts::kNotLoggedIn);
    // Remembered so that the session can be recognised after the unlocked request.
    const std::string sent = current->refreshToken;
    auto answer = m_client.request(serviceURL(ServiceRoutes::refresh.prefix, ServiceRoutes::refresh.path),
                                   "POST",
                                   Json{{"refreshToken", sent}},
                                   std::nullopt);
    // Only a 401 goes on, because it rejects the refresh token itself. A lost connection or a
    // server error returns here and leaves the user signed in.
    if (!answer && answer.error().statusCode != 401)
        return answer.error();

    // Held from the comparison to the publication, so nothing can change the session between the
    // check and the write.
    std::unique_lock lock(m_sessionMutex);
    auto now = session.valueOr(std::nullopt);
    if (!now || now->refreshToken != sent) {
        // The session changed while the refresh was under way (a sign-out or a new sign-in):
        // that change stands, and callers retry with whatever is current.
        if (!now)
            return authError(ServiceTexts::kNotLoggedIn);
        return *now;
    }
    // The answer can only be a 401 here, and the session still holds the rejected token, so the
    // session ends.
    if (!answer) {
        signOut(AuthTexts::kReasonSessionExpired);
        return authError(answer.error().message, 401);
    }
    const Json& envelope = answer.value();
    auto data = envelope.find("resultData");
    if (data == envelope.end() || !data->is_object())
        return authError(AuthTexts::kTokenRefreshFailed);
    auto access = textAt(*data, "accessToken");
    if (!access)
        return authError(AuthTexts::kTokenRefreshFailed);
    // Starting from a copy keeps the user id, e-mail and roles, which are not read from a refresh
    // answer.
    AuthSession refreshed = *now;
    refreshed.accessToken = std::move(*access);
    // A new refresh token is optional. Without one, the token just used stays valid for the
    // session and is stored again.
    if (auto rotated = textAt(*data, "refreshToken"))
        refreshed.refreshToken = std::move(*rotated);
    saveSession(refreshed);
    session.push(refreshed);
    return refreshed;
}

// The storage is cleared before the change is published, so a subscriber that reads the stored
// values does so after the removal.
void AuthService::signOut(std::string_view reason)
{
    clearStoredSession();
    session.push(std::nullopt);
    AppLogger::shared().log(std::string(AuthTexts::kSignedOutPrefix) + std::string(reason)
                            + std::string(AuthTexts::kSignedOutSuffix));
}

// The request comes before the lock, so a slow answer does not hold up other session changes. With
// nobody signed in, no request is made, but the storage is still cleared.
void AuthService::logout()
{
    auto current = session.valueOr(std::nullopt);
    if (current) {
        // The answer does not matter: the session ends either way.
        (void)m_client.request(serviceURL(ServiceRoutes::logout.prefix, ServiceRoutes::logout.path),
                               ServiceRoutes::logout.method,
                               std::nullopt,
                               current->accessToken);
    }
    std::lock_guard lock(m_sessionMutex);
    signOut(AuthTexts::kReasonLoggedOut);
}

// Asynchronous forms

Disposable AuthService::requestCodeAsync(const std::string& email, std::function<void(ServiceResult<Done>)> done)
{
    // The lambda copies its arguments, because the caller's strings may be gone by the time the
    // thread runs.
    return m_tasks.run<ServiceResult<Done>>([this, email] { return requestCode(email); }, std::move(done));
}

Disposable AuthService::verifyCodeAsync(const std::string& email,
                                        const std::string& code,
                                        std::function<void(ServiceResult<AuthSession>)> done)
{
    return m_tasks.run<ServiceResult<AuthSession>>([this, email, code] { return verifyCode(email, code); },
                                                   std::move(done));
}

Disposable AuthService::verifyGoogleAsync(const std::string& idToken,
                                          std::function<void(ServiceResult<AuthSession>)> done)
{
    return m_tasks.run<ServiceResult<AuthSession>>([this, idToken] { return verifyGoogle(idToken); }, std::move(done));
}

Disposable AuthService::logoutAsync(std::function<void()> done)
{
    // The task must return a value, so the void logout is wrapped in a Done, which the callback
    // then drops. An empty callback is allowed.
    return m_tasks.run<Done>(
        [this] {
            logout();
            return Done{};
        },
        [done = std::move(done)](Done) {
            if (done)
                done();
        });
}

// Locale

std::string AuthService::requestLocale(const std::vector<std::string>& languages)
{
    // The first language that is offered wins: "fr_FR", "en_GB", "ko" gives "en", because French
    // is passed over. With no match, or an empty list, the result is "ko".
    for (const auto& tag : languages) {
        const std::string language = languageOf(tag);
        if (language == "en")
            return "en";
        if (language == "ko")
            return "ko";
    }
    return "ko";
}

// LANGUAGE is a list separated by colons and comes first; one locale variable follows. "en_GB:ko"
// with LANG "ko_KR.UTF-8" gives "en_GB", "ko", "ko_KR.UTF-8".
std::vector<std::string> AuthService::environmentLanguages()
{
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE")) {
        std::stringstream stream(list);
        std::string piece;
        while (std::getline(stream, piece, ':')) {
            if (!piece.empty())
                languages.push_back(piece);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // Empty, "C" and "POSIX" name no language, so the search moves on to the next variable;
        // the first usable one ends it.
        if (value && *value && std::string(value) != "C" && std::string(value) != "POSIX") {
            languages.emplace_back(value);
            break;
        }
    }
    return languages;
}

}  // namespace zemblaro
