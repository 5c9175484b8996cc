/*
 * Checks how an AuthService signs in, loads, refreshes and ends a session, against a loopback fake
 * service, a fake keyring and a preferences file. The fixture's makeAuth destroys the previous
 * instance and builds a new one over the same stores, so a second call stands for the next launch
 * and leaves references to the earlier service dangling. Special answers are queued on the fake
 * before the call that consumes them. The tests with overlapping work hold a route, wait until a
 * request has reached it, act, then release the route and join the threads before reading what
 * they wrote.
 */
#include "AuthTesting.h"

#include "account/ServiceRoutes.h"
#include "core/MainQueue.h"

#include <chrono>
#include <thread>

using namespace zemblaro;
using namespace std::chrono_literals;
using zemblaro::testing::AuthFixture;
using zemblaro::testing::FakeResponse;
using zemblaro::testing::readFile;
using Json = nlohmann::json;

namespace {

using AuthServiceTest = AuthFixture;

// These are endings of log lines, not whole lines: each line starts with its time, so they are
// counted with linesEndingWith.
const std::string kSignedOutExpired = "🔓 Signed out (session expired)";
const std::string kSignedOutLoggedOut = "🔓 Signed out (logged out)";

// Runs the predicate on the calling thread, so a predicate may itself drain the main queue. It
// gives false after the deadline instead of hanging the test run.
template <typename Predicate> bool pollUntil(Predicate done, std::chrono::milliseconds deadline = 10s)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        // The clock is read only after the predicate has failed, so a condition that already holds
        // succeeds even when the deadline has passed.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The authorised request of device sync: what DeviceService sends through the same client.
ServiceResult<Json> fetchDevices(const ServiceClient& client, AccessTokenSource& tokens)
{
    // There is no body. The token source supplies the bearer and, after a 401, the refresh that
    // precedes the resend, which is why the tests can drive refreshes through this call.
    return client.send(ServiceErrorDomain::device,
                       serviceURL(ServiceRoutes::devices.prefix, ServiceRoutes::devices.path),
                       ServiceRoutes::devices.method,
                       std::nullopt,
                       true,
                       tokens);
}

}  // namespace

TEST_F(AuthServiceTest, ACodeSignInKeepsBothTokensOnlyInTheKeyring)
{
    AuthService& service = makeAuth();
    EXPECT_FALSE(service.isLoggedIn());
    std::vector<std::optional<AuthSession>> published;
    DisposeBag bag;
    // Subscribed before the sign-in, so the single entry expected below shows that the whole
    // session is published in one change, not field by field, and that subscribing does not itself
    // deliver the signed-out value.
    bag.insert(service.session.subscribeChanges([&](const auto& s) { published.push_back(s); }));

    auto result = service.verifyCode(kEmail, kCode);
    ASSERT_TRUE(result) << result.error().message;
    // Refers to the local result and not to the service, so it can still be compared after
    // makeAuth has destroyed this instance at the end of the test.
    const AuthSession& session = result.value();
    EXPECT_EQ(session.userId, "U-1");
    EXPECT_EQ(session.email, kEmail);
    EXPECT_EQ(session.roles, (std::vector<std::string>{"admin", "user"}));
    EXPECT_TRUE(fake.isValidAccessToken(session.accessToken));
    EXPECT_TRUE(service.isLoggedIn());
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0], session);

    auto sent = fake.requestsTo("POST", "/auth/otp/verify");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), (Json{{"email", kEmail}, {"otp", kCode}}));
    EXPECT_EQ(sent[0].header("authorization"), std::nullopt);

    EXPECT_EQ(keychainItem("auth.refreshToken"), session.refreshToken);
    EXPECT_EQ(keychainItem("auth.accessToken"), session.accessToken);
    EXPECT_EQ(prefs.stringValue("auth.userId"), "U-1");
    EXPECT_EQ(prefs.stringValue("auth.email"), kEmail);
    // Roles are kept as one text joined by commas, the form that the loading rules split again.
    EXPECT_EQ(prefs.stringValue("auth.roles"), "admin,user");
    EXPECT_FALSE(prefs.contains("auth.accessToken"));
    EXPECT_EQ(linesEndingWith(std::string("🔑 Logged in as ") + kEmail), 1u);
    expectNowhereInClear({session.accessToken, session.refreshToken, kCode});

    // The next launch loads the same session.
    EXPECT_EQ(makeAuth().session.valueOr(std::nullopt), session);
}

// Only the two tokens are required, and both must be texts. Any other field that is absent or of
// the wrong type falls back to an empty value, or to the typed address for the e-mail, and the
// sign-in still succeeds.
TEST_F(AuthServiceTest, LoginAnswersAreReadFieldByField)
{
    struct Case
    {
        const char* name;
        std::string path;
        Json data;
        bool ok;
        AuthSession expected;
    };

    const Json tokens = {{"accessToken", "A"}, {"refreshToken", "R"}};
    // Lays the extra fields over a copy of the two tokens: an extra of id 7 gives accessToken A,
    // refreshToken R and id 7. The shared tokens value stays unchanged for the next case.
    auto with = [&](Json extra) {
        Json data = tokens;
        data.update(extra);
        return data;
    };
    // The expected sessions are written in the order user id, e-mail, roles, access token, refresh
    // token. One wrong element drops the whole role list: "a" followed by 1 gives no roles, not
    // just "a".
    const Case cases[] = {
        {"all fields",
         "/auth/otp/verify",
         with({{"id", "U"}, {"email", "e@x"}, {"roles", {"r"}}}),
         true,
         {"U", "e@x", {"r"}, "A", "R"}},
        {"no id, no e-mail: the typed one", "/auth/otp/verify", tokens, true, {"", kEmail, {}, "A", "R"}},
        {"Google without e-mail", "/auth/google/verify", tokens, true, {"", "", {}, "A", "R"}},
        {"numeric id", "/auth/otp/verify", with({{"id", 7}}), true, {"", kEmail, {}, "A", "R"}},
        {"roles not a list of texts",
         "/auth/otp/verify",
         with({{"roles", {"a", 1}}}),
         true,
         {"", kEmail, {}, "A", "R"}},
        {"roles as text", "/auth/otp/verify", with({{"roles", "admin"}}), true, {"", kEmail, {}, "A", "R"}},
        {"no refresh token", "/auth/otp/verify", Json{{"accessToken", "A"}}, false, {}},
        {"numeric access token", "/auth/otp/verify", Json{{"accessToken", 1}, {"refreshToken", "R"}}, false, {}},
        {"no data", "/auth/google/verify", Json(), false, {}},
    };
    for (const auto& c : cases) {
        AuthService& service = makeAuth();
        Json envelope = {{"resultCode", 0}};
        // A null value leaves resultData out of the envelope altogether, instead of sending it as
        // null.
        if (!c.data.is_null())
            envelope["resultData"] = c.data;
        fake.enqueue("POST", c.path, FakeResponse::json(200, envelope));
        // The path of the case picks the call. A code sign-in knows the address the user typed and
        // can fall back to it; a Google sign-in has none, so its e-mail stays empty.
        auto result
            = c.path == "/auth/otp/verify" ? service.verifyCode(kEmail, kCode) : service.verifyGoogle(kCredential);
        ASSERT_EQ(result.ok(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(result.value(), c.expected) << c.name;
            EXPECT_EQ(service.session.valueOr(std::nullopt), c.expected) << c.name;
        } else {
            // The answer arrived with HTTP 200, yet the error carries 0: here the failure lies in
            // the content and not in the status.
            EXPECT_EQ(result.error(), (ServiceError{ServiceErrorDomain::auth, "Login response was missing tokens.", 0}))
                << c.name;
            EXPECT_FALSE(service.isLoggedIn()) << c.name;
        }
        // Clears the stored tokens after each case. Otherwise the next makeAuth would load them,
        // and a case that expects a refusal would find itself logged in.
        service.logout();
    }
}

TEST_F(AuthServiceTest, AFailedSignInChangesNothing)
{
    AuthSession first = signIn();
    AuthService& service = *auth;
    // The last field of the error is the HTTP status. A wrong code is refused under 200 and a
    // wrong credential under 401, so success cannot be judged by the status alone.
    auto wrongCode = service.verifyCode(kEmail, "000000");
    ASSERT_FALSE(wrongCode);
    EXPECT_EQ(wrongCode.error(), (ServiceError{ServiceErrorDomain::auth, "Invalid code", 200}));
    auto wrongGoogle = service.verifyGoogle("forged");
    ASSERT_FALSE(wrongGoogle);
    EXPECT_EQ(wrongGoogle.error(), (ServiceError{ServiceErrorDomain::auth, "Invalid Google credential", 401}));
    // The 401 above answered a sign-in and not an authorised request, so it must neither end nor
    // refresh the session that was already there.
    EXPECT_EQ(service.session.valueOr(std::nullopt), first);
    EXPECT_EQ(keychainItem("auth.refreshToken"), first.refreshToken);

    // A sign-in over a session replaces it without a sign-out.
    auto google = service.verifyGoogle(kCredential);
    ASSERT_TRUE(google);
    EXPECT_NE(google.value().refreshToken, first.refreshToken);
    EXPECT_EQ(keychainItem("auth.refreshToken"), google.value().refreshToken);
    EXPECT_EQ(linesEndingWith(kSignedOutLoggedOut), 0u);
}

TEST_F(AuthServiceTest, ACodeRequestSendsTheAddressAndTheLocale)
{
    AuthService& service = makeAuth();
    ASSERT_TRUE(service.requestCode(kEmail));
    auto unknown = service.requestCode("nobody@example.com");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Unknown account");
    // The refused address counts too: both requests reached the service, and only the answer
    // differed.
    auto sent = fake.requestsTo("POST", "/auth/otp/request");
    ASSERT_EQ(sent.size(), 2u);
    // The locale comes from the language list that the fixture passes in its options, where en_GB
    // is cut down to en.
    EXPECT_EQ(sent[0].json(), (Json{{"email", kEmail}, {"locale", "en"}}));
    EXPECT_FALSE(service.isLoggedIn());

    struct Case
    {
        std::vector<std::string> languages;
        std::string locale;
    };

    // The first entry whose language part is ko or en wins, and ko is the default. So de_DE
    // followed by en_US gives en, while de_DE alone, or an empty list, gives ko.
    const Case cases[] = {
        {{"en_GB.UTF-8"}, "en"},
        {{"en"}, "en"},
        {{"ko_KR.UTF-8", "en_US"}, "ko"},
        {{"de_DE", "en_US"}, "en"},
        {{"de_DE"}, "ko"},
        {{"fr"}, "ko"},
        {{}, "ko"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AuthService::requestLocale(c.languages), c.locale) << ::testing::PrintToString(c.languages);
}

// The refresh token decides whether there is a session at all: without it the access token and the
// profile are ignored, and with it everything else may be missing.
TEST_F(AuthServiceTest, TheStoredSessionLoadsByItsRules)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> refresh;  // in the keyring
        std::optional<std::string> access;   // in the keyring
        Json preferences;
        std::optional<AuthSession> expected;
    };

    // Roles are split at commas and empty pieces are dropped, so "a,,b," gives a and b. Spaces are
    // kept as part of the role.
    const Case cases[] = {
        {"refresh token only", "R", std::nullopt, Json::object(), AuthSession{"", "", {}, "", "R"}},
        {"no refresh token", std::nullopt, "A", {{"auth.userId", "U"}, {"auth.email", "e"}}, std::nullopt},
        {"whole session",
         "R",
         "A",
         {{"auth.userId", "U"}, {"auth.email", "e"}, {"auth.roles", "a,b"}},
         AuthSession{"U", "e", {"a", "b"}, "A", "R"}},
        {"empty pieces of roles",
         "R",
         std::nullopt,
         {{"auth.roles", "a,,b,"}},
         AuthSession{"", "", {"a", "b"}, "", "R"}},
        {"empty roles", "R", std::nullopt, {{"auth.roles", ""}}, AuthSession{"", "", {}, "", "R"}},
        {"roles are not trimmed",
         "R",
         std::nullopt,
         {{"auth.roles", " a , b"}},
         AuthSession{"", "", {" a ", " b"}, "", "R"}},
        {"mistyped preferences",
         "R",
         std::nullopt,
         {{"auth.userId", 5}, {"auth.roles", true}},
         AuthSession{"", "", {}, "", "R"}},
    };
    for (const auto& c : cases) {
        for (const auto& key : prefs.keys())
            prefs.remove(key);
        // Marks the move from the older layout as done, so that each case tests loading alone.
        prefs.set("auth.migratedToSplitStorage", true);
        for (auto& [k, v] : c.preferences.items())
            prefs.set(k, v);
        // The item is written in every case and then deleted where the case has none, so a token
        // left by the case before cannot make the session load.
        store.putItem(Constants::keychainService(), "auth.refreshToken", c.refresh.value_or(""));
        if (!c.refresh)
            keychain.deleteItem("auth.refreshToken");
        // The loop relies on a save without a value clearing the item: the whole session stores A,
        // and the case after it expects an empty access token.
        keychain.save(c.access, "auth.accessToken");
        EXPECT_EQ(makeAuth().session.valueOr(std::nullopt), c.expected) << c.name;
    }
}

TEST_F(AuthServiceTest, AnEmptyLoadedAccessTokenIsSentAndRefreshedOnce)
{
    // Only the refresh token is stored, which gives a session that counts as logged in but has an
    // empty access token.
    auto [access, refresh] = fake.issueTokens(kEmail);
    keychain.save(refresh, "auth.refreshToken");
    prefs.set("auth.migratedToSplitStorage", true);
    AuthService& service = makeAuth();
    ServiceClient client;
    fake.addDevice("SERIAL-1", "Mac");
    auto answer = fetchDevices(client, service);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer.value(), fake.devices());
    auto sent = fake.requestsTo("GET", "/v1/apps");
    ASSERT_EQ(sent.size(), 2u);
    // The fallback text makes a missing header fail the comparison instead of reading an empty
    // optional. The header must be present although its token is empty; the 401 it earns is what
    // starts the refresh.
    EXPECT_EQ(sent[0].header("authorization").value_or("?").substr(0, 6), "Bearer");
    EXPECT_EQ(sent[0].bearer().value_or(""), "");
    EXPECT_EQ(sent[1].bearer(), service.session.valueOr(std::nullopt)->accessToken);
    EXPECT_EQ(fake.count("POST", "/auth/refresh"), 1u);
}

TEST_F(AuthServiceTest, TheOldKeyringSessionMovesOnceAndTheAccessTokenLeavesThePreferences)
{
    const std::string service = Constants::keychainService();
    // Written straight into the store, with the migration flag not yet set, to reproduce the
    // layout in which the profile also lived in the keyring.
    store.putItem(service, "auth.refreshToken", "R");
    store.putItem(service, "auth.accessToken", "A");
    store.putItem(service, "auth.userId", "U");
    store.putItem(service, "auth.email", "e@x");
    store.putItem(service, "auth.roles", "a,b");
    EXPECT_EQ(makeAuth().session.valueOr(std::nullopt), (AuthSession{"U", "e@x", {"a", "b"}, "A", "R"}));
    EXPECT_EQ(prefs.boolValue("auth.migratedToSplitStorage"), true);
    EXPECT_EQ(prefs.stringValue("auth.userId"), "U");
    EXPECT_EQ(prefs.stringValue("auth.roles"), "a,b");
    EXPECT_FALSE(prefs.contains("auth.accessToken"));
    // Only the profile items leave the keyring; the two tokens stay there.
    EXPECT_EQ(keychainItem("auth.userId"), std::nullopt);
    EXPECT_EQ(keychainItem("auth.email"), std::nullopt);
    EXPECT_EQ(keychainItem("auth.roles"), std::nullopt);
    EXPECT_EQ(keychainItem("auth.accessToken"), "A");
    EXPECT_EQ(keychainItem("auth.refreshToken"), "R");

    // With the flag set, old items are left alone.
    store.putItem(service, "auth.userId", "OLD");
    prefs.set("auth.userId", "U2");
    // The preferences now win over the planted keyring item. If the move ran a second time, it
    // would overwrite U2 with OLD.
    EXPECT_EQ(makeAuth().session.valueOr(std::nullopt)->userId, "U2");
    EXPECT_EQ(keychainItem("auth.userId"), "OLD");

    // An access token that an older version kept in the preferences moves into the keyring.
    prefs.set("auth.accessToken", "FROM-PREFS");
    EXPECT_EQ(makeAuth().session.valueOr(std::nullopt)->accessToken, "FROM-PREFS");
    EXPECT_FALSE(prefs.contains("auth.accessToken"));
    EXPECT_EQ(keychainItem("auth.accessToken"), "FROM-PREFS");
    // Reads the file itself, because a key gone from memory could still be on disk.
    EXPECT_EQ(readFile(prefs.file()).find("FROM-PREFS"), std::string::npos);

    // When the keyring refuses it, it stays in memory for this run and leaves the file anyway.
    prefs.set("auth.accessToken", "SECOND");
    // The step before left an access token item in the keyring, so storing the new one is an
    // update, and that is the operation made to fail. The forced status is lifted again right
    // after the load.
    store.forceStatus(FakeSecretStore::Operation::update, SecretStatus::failed);
    EXPECT_EQ(makeAuth().session.valueOr(std::nullopt)->accessToken, "SECOND");
    store.forceStatus(FakeSecretStore::Operation::update, std::nullopt);
    EXPECT_FALSE(prefs.contains("auth.accessToken"));
    EXPECT_EQ(readFile(prefs.file()).find("SECOND"), std::string::npos);
    EXPECT_EQ(linesEndingWith(std::string(AuthTexts::kKeyringWriteFailed)), 1u);
}

TEST_F(AuthServiceTest, AKeyringThatRefusesWritesKeepsTheSessionInMemoryWithOneWarning)
{
    // Must come before signIn, which builds the service and writes both tokens.
    store.setAvailable(false);
    AuthSession session = signIn();
    EXPECT_TRUE(auth->isLoggedIn());
    EXPECT_EQ(auth->session.valueOr(std::nullopt), session);
    // Two tokens fail to be stored, but the user is warned once, not once for each token.
    EXPECT_EQ(linesEndingWith(std::string(AuthTexts::kKeyringWriteFailed)), 1u);
    EXPECT_EQ(linesEndingWith(std::string("🔑 Logged in as ") + kEmail), 1u);
    EXPECT_EQ(prefs.stringValue("auth.email"), kEmail);
    expectNowhereInClear({session.accessToken, session.refreshToken});
    // Nothing was kept: the next launch is signed out.
    store.setAvailable(true);
    // The preferences still hold the e-mail and the roles, but without a refresh token in the
    // keyring they do not make a session.
    EXPECT_FALSE(makeAuth().isLoggedIn());
}

// The stages build on each other: each starts from the session that the one before left, and the
// request counts near the end add up over the whole test.
TEST_F(AuthServiceTest, ARefreshReplacesTheTokensOrEndsTheSessionOn401Only)
{
    AuthSession first = signIn();
    AuthService& service = *auth;
    ServiceClient client;

    // Answered 401 for a revoked access token: one refresh, one resend, new tokens kept.
    fake.revokeAccessTokens();
    auto answer = fetchDevices(client, service);
    ASSERT_TRUE(answer) << answer.error().message;
    AuthSession second = *service.session.valueOr(std::nullopt);
    EXPECT_NE(second.accessToken, first.accessToken);
    EXPECT_NE(second.refreshToken, first.refreshToken);
    EXPECT_EQ(second.email, first.email);
    EXPECT_EQ(keychainItem("auth.accessToken"), second.accessToken);
    EXPECT_EQ(keychainItem("auth.refreshToken"), second.refreshToken);
    auto refreshes = fake.requestsTo("POST", "/auth/refresh");
    ASSERT_EQ(refreshes.size(), 1u);
    // The body carries the refresh token that was current before the exchange, not the one that
    // came back.
    EXPECT_EQ(refreshes[0].json(), (Json{{"refreshToken", first.refreshToken}}));

    // Without a new refresh token the old one stays.
    fake.setRotateRefreshTokens(false);
    // With rotation off the answer brings an access token alone, so the stored refresh token has
    // to be carried over into the new session.
    auto third = service.refreshAccessToken();
    ASSERT_TRUE(third);
    EXPECT_EQ(third.value().refreshToken, second.refreshToken);
    EXPECT_NE(third.value().accessToken, second.accessToken);

    // An answer without an access token, and a 500: the session stays.
    fake.enqueue("POST", "/auth/refresh", FakeResponse::envelope({{"refreshToken", "X"}}));
    EXPECT_EQ(service.refreshAccessToken().error(),
              (ServiceError{ServiceErrorDomain::auth, "Token refresh failed.", 0}));
    fake.enqueue("POST", "/auth/refresh", FakeResponse::json(500, {{"message", "Try later"}}));
    EXPECT_EQ(service.refreshAccessToken().error(), (ServiceError{ServiceErrorDomain::auth, "Try later", 500}));
    // Equality with the third session also shows that X, the refresh token of the incomplete
    // answer, was not taken over: an answer is used as a whole or not at all.
    EXPECT_EQ(service.session.valueOr(std::nullopt), third.value());
    EXPECT_EQ(linesEndingWith(kSignedOutExpired), 0u);

    // A 401 ends the session; the request that needed the refresh gets the refresh's error.
    fake.revokeAccessTokens();
    // Both tokens have to be revoked. With a valid access token the request would succeed without
    // a refresh, and with a valid refresh token the session would be renewed.
    fake.revokeRefreshToken(third.value().refreshToken);
    auto expired = fetchDevices(client, service);
    ASSERT_FALSE(expired);
    // The domain is auth although the request belonged to the device domain, because the refresh's
    // error is passed on unchanged.
    EXPECT_EQ(expired.error(), (ServiceError{ServiceErrorDomain::auth, "Invalid refresh token", 401}));
    // Two come from the first stage, the refused request and its resend, and one is the request
    // refused just now.
    EXPECT_EQ(fake.count("GET", "/v1/apps"), 3u);  // the resend never happened
    EXPECT_FALSE(service.isLoggedIn());
    EXPECT_EQ(keychainItem("auth.refreshToken"), std::nullopt);
    EXPECT_EQ(keychainItem("auth.accessToken"), std::nullopt);
    EXPECT_FALSE(prefs.contains("auth.email"));
    EXPECT_EQ(linesEndingWith(kSignedOutExpired), 1u);
    expectNowhereInClear({first.accessToken, first.refreshToken, second.refreshToken, third.value().accessToken});

    // Signed out, a refresh sends nothing.
    EXPECT_EQ(service.refreshAccessToken().error(), (ServiceError{ServiceErrorDomain::auth, "Not logged in.", 0}));
    // The five are the refresh after the first 401, the one without rotation, the answer without
    // an access token, the 500 and the final 401.
    EXPECT_EQ(fake.count("POST", "/auth/refresh"), 5u);
}

// Callers that meet a 401 while a refresh is running wait for it and take its result, good or bad,
// instead of starting their own.
TEST_F(AuthServiceTest, ConcurrentUnauthorisedRequestsShareOneRefresh)
{
    for (bool refreshSucceeds : {true, false}) {
        SCOPED_TRACE(refreshSucceeds ? "refresh succeeds" : "refresh fails");
        // The counts below are per round, so the requests of the first round must not carry over
        // into the second.
        fake.clearRequests();
        AuthSession first = signIn();
        AuthService& service = *auth;
        fake.revokeAccessTokens();
        if (!refreshSucceeds)
            fake.enqueue("POST", "/auth/refresh", FakeResponse::json(503, {{"message", "Busy"}}));
        // Keeps the refresh unanswered until every caller has joined it. Without the hold it could
        // finish before a slower caller got its 401, and the test would no longer show the
        // sharing.
        fake.hold("POST", "/auth/refresh");

        constexpr int kCallers = 4;
        ServiceClient client;
        // One slot per caller, sized before the threads start: each thread writes its own element,
        // so no lock is needed, and the slots are read after the joins.
        std::vector<std::optional<ServiceResult<Json>>> results(kCallers);
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&, i] { results[i] = fetchDevices(client, service); });
        // The caller that sends the refresh is counted as well, so the number reaches four, not
        // three.
        ASSERT_TRUE(pollUntil([&] { return service.refreshWaiters() == kCallers; }));
        ASSERT_TRUE(fake.waitForCount("POST", "/auth/refresh", 1));
        fake.release("POST", "/auth/refresh");
        for (auto& t : callers)
            t.join();

        EXPECT_EQ(fake.count("POST", "/auth/refresh"), 1u);
        // On success each of the four callers sends its request twice, which makes 8. After a
        // failed refresh nothing is resent, which leaves 4.
        EXPECT_EQ(fake.count("GET", "/v1/apps"), refreshSucceeds ? 2u * kCallers : 1u * kCallers);
        const auto now = service.session.valueOr(std::nullopt);
        ASSERT_TRUE(now);
        for (const auto& r : results) {
            ASSERT_TRUE(r);
            if (refreshSucceeds) {
                EXPECT_TRUE(r->ok());
            } else {
                ASSERT_FALSE(r->ok());
                EXPECT_EQ(r->error(), (ServiceError{ServiceErrorDomain::auth, "Busy", 503}));
            }
        }
        if (refreshSucceeds) {
            for (const auto& request : fake.requestsTo("GET", "/v1/apps")) {
                // Requests with the old token are the first attempts; any other must carry the
                // token that the shared refresh brought.
                if (request.bearer() != first.accessToken) {
                    EXPECT_EQ(request.bearer(), now->accessToken);
                }
            }
        } else {
            // A 503 says nothing about the tokens, so the session stays as it was, unlike after a
            // 401.
            EXPECT_EQ(*now, first);
        }
        EXPECT_EQ(service.refreshWaiters(), 0u);
    }
}

// The answer to the refresh arrives after the logout and holds good tokens. Storing them would
// bring the ended session back.
TEST_F(AuthServiceTest, ALogoutDuringARefreshStaysLoggedOut)
{
    AuthSession first = signIn();
    AuthService& service = *auth;
    fake.hold("POST", "/auth/refresh");
    std::optional<ServiceResult<AuthSession>> refreshed;
    std::thread refresher([&] { refreshed = service.refreshAccessToken(); });
    ASSERT_TRUE(fake.waitForCount("POST", "/auth/refresh", 1));

    // Runs while the refresh is still held and is released only afterwards, so a logout that
    // waited for the refresh to finish would block here.
    service.logout();
    EXPECT_FALSE(service.isLoggedIn());
    fake.release("POST", "/auth/refresh");
    refresher.join();

    ASSERT_TRUE(refreshed);
    ASSERT_FALSE(refreshed->ok());
    EXPECT_EQ(refreshed->error(), (ServiceError{ServiceErrorDomain::auth, "Not logged in.", 0}));
    EXPECT_FALSE(service.isLoggedIn());
    EXPECT_EQ(keychainItem("auth.refreshToken"), std::nullopt);
    EXPECT_EQ(keychainItem("auth.accessToken"), std::nullopt);
    // Builds a new instance to show that the late tokens did not reach the stores either. The
    // service reference is no longer valid after this line.
    EXPECT_FALSE(makeAuth().isLoggedIn());
    EXPECT_EQ(linesEndingWith(kSignedOutLoggedOut), 1u);
    EXPECT_EQ(linesEndingWith(kSignedOutExpired), 0u);
}

TEST_F(AuthServiceTest, ASignInDuringARefreshIsNotOverwritten)
{
    signIn();
    AuthService& service = *auth;
    fake.hold("POST", "/auth/refresh");
    // The refresh answers 401: it must not end the newer session either.
    fake.enqueue("POST", "/auth/refresh", FakeResponse::json(401, {{"message", "Invalid refresh token"}}));
    std::optional<ServiceResult<AuthSession>> refreshed;
    std::thread refresher([&] { refreshed = service.refreshAccessToken(); });
    ASSERT_TRUE(fake.waitForCount("POST", "/auth/refresh", 1));
    // Signs in on the same instance. Going through makeAuth or signIn would destroy the service
    // while the other thread is still inside its refresh.
    auto google = service.verifyGoogle(kCredential);
    ASSERT_TRUE(google);
    fake.release("POST", "/auth/refresh");
    refresher.join();

    // The waiting caller gets the newer session as a success, although its own refresh was
    // answered with 401: that answer concerned a token no longer in use.
    ASSERT_TRUE(refreshed && refreshed->ok());
    EXPECT_EQ(refreshed->value(), google.value());
    EXPECT_EQ(service.session.valueOr(std::nullopt), google.value());
    EXPECT_EQ(keychainItem("auth.refreshToken"), google.value().refreshToken);
    EXPECT_EQ(linesEndingWith(kSignedOutExpired), 0u);
}

// The local sign-out does not depend on the service's answer, and each logout logs its line, even
// when there was no session to end.
TEST_F(AuthServiceTest, LogoutAlwaysSignsOut)
{
    // Signed out: nothing is sent, the line is still logged.
    makeAuth().logout();
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(linesEndingWith(kSignedOutLoggedOut), 1u);

    // Signed in: the service is told with the access token, without a body.
    AuthSession session = signIn();
    auth->logout();
    auto sent = fake.requestsTo("GET", "/auth/logout");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bearer(), session.accessToken);
    EXPECT_EQ(sent[0].body, "");
    EXPECT_FALSE(auth->isLoggedIn());
    EXPECT_FALSE(fake.isValidAccessToken(session.accessToken));
    EXPECT_EQ(linesEndingWith(kSignedOutLoggedOut), 2u);

    // A 401 is not refreshed, and no connection still signs out.
    signIn();
    fake.enqueue("GET", "/auth/logout", FakeResponse::json(401, {{"message", "Unauthorized"}}));
    auth->logout();
    EXPECT_FALSE(auth->isLoggedIn());
    EXPECT_EQ(fake.count("POST", "/auth/refresh"), 0u);
    signIn();
    // Changed only after signIn, which still needs the fake service. TearDown sets the address
    // back, so later tests are not affected.
    ServiceAddress::setBaseAddress("http://127.0.0.1:1");
    auth->logout();
    EXPECT_FALSE(auth->isLoggedIn());
    EXPECT_EQ(keychainItem("auth.refreshToken"), std::nullopt);
    // One line each for the logouts while signed out, while signed in, after the 401 and without a
    // connection.
    EXPECT_EQ(linesEndingWith(kSignedOutLoggedOut), 4u);
}

TEST_F(AuthServiceTest, AsyncFormsDeliverOnTheMainQueueUnlessDisposed)
{
    AuthService& service = makeAuth();
    const auto mainThread = std::this_thread::get_id();
    std::optional<ServiceResult<AuthSession>> delivered;
    std::thread::id deliveredOn;
    service.verifyCodeAsync(kEmail, kCode, [&](ServiceResult<AuthSession> r) {
        deliveredOn = std::this_thread::get_id();
        delivered = std::move(r);
    });
    // Deliveries run only when the main queue is drained, so the predicate drains it on this
    // thread. The callback therefore writes its variables on the thread that reads them, and they
    // need no lock.
    ASSERT_TRUE(pollUntil([&] {
        MainQueue::drain();
        return delivered.has_value();
    }));
    EXPECT_TRUE(delivered->ok());
    EXPECT_EQ(deliveredOn, mainThread);

    bool called = false;
    Disposable pending = service.requestCodeAsync(kEmail, [&](ServiceResult<Done>) { called = true; });
    // Disposing drops the delivery and not the work: the request still has to reach the service,
    // as the next line checks.
    pending.dispose();
    ASSERT_TRUE(fake.waitForCount("POST", "/auth/otp/request", 1));
    service.shutdown();
    // Drained after the shutdown, so that a delivery already posted would run now and set the flag
    // before it is checked.
    MainQueue::drain();
    EXPECT_FALSE(called);

    bool loggedOut = false;
    // Comes after the shutdown on purpose to be noted when changing it: a logout started then must
    // still complete and deliver.
    service.logoutAsync([&] { loggedOut = true; });
    ASSERT_TRUE(pollUntil([&] {
        MainQueue::drain();
        return loggedOut;
    }));
    EXPECT_FALSE(service.isLoggedIn());
}

// The e-mail comes from the service's answer and may hold a line break. Logged as it is, the text
// after the break would look like a log line of its own, with its own time.
TEST_F(AuthServiceTest, TheSignInLineKeepsToOneLine)
{
    AuthService& service = makeAuth();
    fake.enqueue(
        "POST",
        "/auth/google/verify",
        FakeResponse::envelope({{"accessToken", "A"}, {"refreshToken", "R"}, {"email", "x@y\n[00:00:00] forged"}}));
    ASSERT_TRUE(service.verifyGoogle(kCredential));
    // The break becomes a space in the log only; the session keeps the address exactly as it was
    // received.
    EXPECT_EQ(linesEndingWith("🔑 Logged in as x@y [00:00:00] forged"), 1u);
    EXPECT_EQ(service.session.valueOr(std::nullopt)->email, "x@y\n[00:00:00] forged");
}
