/*
 * Runs ServiceClient and HttpClient against a FakeService and checks both the requests that arrive
 * and the value or ServiceError that comes back. The fixture points the process-wide
 * ServiceAddress at the fake, so URLs built by serviceURL lead there. Two calls are told apart:
 * request takes an optional bearer token and reads the result envelope, while send gets its token
 * from an AccessTokenSource, may refresh it after a 401 and returns the body whole. The table
 * tests queue one answer per row just before the call that uses it, so a row that sent nothing or
 * sent twice would upset the rows after it.
 */
#include "account/ServiceClient.h"

#include "support/FakeService.h"

#include "account/ServiceAddress.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace zemblaro;
using zemblaro::testing::FakeResponse;
using zemblaro::testing::FakeService;
using Json = nlohmann::json;

namespace {

// Hands out "token-1" until a refresh, then "token-2"; the refresh answers what the test says.
class CountingTokens : public AccessTokenSource
{
public:
    ServiceResult<std::string> accessToken() override
    {
        // A signed-out source fails with domain auth and status 0. The session test expects send
        // to hand this error on unchanged, whatever domain the caller named.
        if (!signedIn)
            return ServiceError{ServiceErrorDomain::auth, std::string(ServiceTexts::kNotLoggedIn), 0};
        // The number follows the refresh counter, so 0 refreshes give "token-1" and 1 gives
        // "token-2". The bearer of a recorded request therefore shows how many refreshes came
        // before it.
        return "token-" + std::to_string(refreshes.load() + 1);
    }

    ServiceResult<Done> refreshTokens() override
    {
        // Counted before the outcome is decided, so a failed refresh counts too.
        ++refreshes;
        if (refreshError)
            return *refreshError;
        return Done{};
    }

    bool signedIn = true;
    // While set, refreshes fail with exactly this error; empty means they succeed.
    std::optional<ServiceError> refreshError;
    std::atomic<int> refreshes = 0;
};

class ServiceClientTest : public ::testing::Test
{
protected:
    // The extra trailing slash makes these tests depend on serviceURL joining base and path
    // without doubling the slash.
    void SetUp() override { ServiceAddress::setBaseAddress(fake.baseAddress() + "/"); }

    // The base address outlives the fixture. Without this step later tests in the same program
    // would still aim at a fake that is gone.
    void TearDown() override { ServiceAddress::setBaseAddress(std::string(ServiceAddress::kProductionAddress)); }

    FakeService fake;
    ServiceClient client;
};

// The fallback message expected when a failed answer holds no usable text: the prefix, the number
// and a full stop, so 400 ends in "400.".
std::string statusText(int status)
{
    return std::string(ServiceTexts::kStatusPrefix) + std::to_string(status) + ".";
}

}  // namespace

// A status outside the 200s fails, an empty 200 fails while an empty 204 or 205 succeeds, and a
// numeric resultCode other than 0 fails even on a 200 or 201. What passes these rules succeeds,
// and a body that is not a JSON object then counts as an empty object.
TEST_F(ServiceClientTest, SignInAnswersAreJudgedByStatusEnvelopeAndBody)
{
    struct Case
    {
        const char* name;
        FakeResponse answer;
        bool ok;
        std::string message;  // of a failure
        int status;           // of a failure
        // Compared whole, so resultCode and resultData must still be there: the envelope is judged
        // but not unwrapped.
        Json value;           // of a success
    };

    // Well-formed JSON of 200000 bytes, nested 100000 levels deep. A parser that recursed once per
    // level could exhaust the stack; the row expects an empty object instead.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The 400 rows show where a message comes from: a "message" text first, else the body as it
    // stands, else the status text. In the envelope rows a missing message becomes "Request
    // failed.", but an empty one stays empty. A resultCode of "1" as text is no code at all, so
    // that answer succeeds. In the last row the run of carriage return, newline and tab becomes
    // one space, and the bell character becomes another.
    const Case cases[] = {
        {"code 0 with data",
         FakeResponse::json(200, {{"resultCode", 0}, {"resultData", {{"a", 1}}}}),
         true,
         "",
         0,
         {{"resultCode", 0}, {"resultData", {{"a", 1}}}}},
        {"no code", FakeResponse::json(200, {{"x", 1}}), true, "", 0, {{"x", 1}}},
        {"code 1 without message", FakeResponse::json(200, {{"resultCode", 1}}), false, "Request failed.", 200, {}},
        {"code 1 with empty message",
         FakeResponse::json(200, {{"resultCode", 1}, {"message", ""}}),
         false,
         "",
         200,
         {}},
        {"code 7 with message on 201",
         FakeResponse::json(201, {{"resultCode", 7}, {"message", "Nope"}}),
         false,
         "Nope",
         201,
         {}},
        {"code as text", FakeResponse::json(200, {{"resultCode", "1"}}), true, "", 0, {{"resultCode", "1"}}},
        {"400 with message", FakeResponse::json(400, {{"message", "Bad e-mail"}}), false, "Bad e-mail", 400, {}},
        {"400 plain text", FakeResponse::text(400, "plain failure"), false, "plain failure", 400, {}},
        {"400 JSON without usable message",
         FakeResponse::json(400, {{"message", {"a", "b"}}}),
         false,
         R"({"message":["a","b"]})",
         400,
         {}},
        {"400 empty", FakeResponse::empty(400), false, statusText(400), 400, {}},
        {"401 is not refreshed", FakeResponse::json(401, {{"message", "Expired"}}), false, "Expired", 401, {}},
        {"204 empty", FakeResponse::empty(204), true, "", 0, Json::object()},
        {"205 empty", FakeResponse::empty(205), true, "", 0, Json::object()},
        {"200 empty", FakeResponse::empty(200), false, std::string(ServiceTexts::kEmptyAnswer), 200, {}},
        {"array top level", FakeResponse::json(200, Json::array({1, 2})), true, "", 0, Json::object()},
        {"not JSON", FakeResponse::text(200, "hello"), true, "", 0, Json::object()},
        {"nested too deep", FakeResponse::text(200, deep), true, "", 0, Json::object()},
        {"control characters",
         FakeResponse::json(500, {{"message", "line one\r\n\tline two\u0007!"}}),
         false,
         "line one line two !",
         500,
         {}},
    };
    for (const auto& c : cases) {
        fake.enqueue("POST", "/auth/case", c.answer);
        auto result = client.request(serviceURL("/auth", "/case"), "POST", Json{{"k", "v"}}, std::nullopt);
        // ASSERT rather than EXPECT, because the branches below read value() or error() according
        // to c.ok, and a result of the other kind does not hold what they read.
        ASSERT_EQ(result.ok(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(result.value(), c.value) << c.name;
        } else {
            EXPECT_EQ(result.error().domain, ServiceErrorDomain::auth) << c.name;
            EXPECT_EQ(result.error().message, c.message) << c.name;
            EXPECT_EQ(result.error().statusCode, c.status) << c.name;
        }
    }
    // One request per row in total shows that no answer, the 401 included, made request send a
    // second time.
    EXPECT_EQ(fake.count("POST", "/auth/case"), std::size(cases));
}

// The rules of send differ from those of request. The envelope is ignored, so resultCode 1 on a
// 200 is a success, arrays come back as arrays, and a failure takes its message only from
// "message", as a text or as an array of texts.
TEST_F(ServiceClientTest, RemoteAnswersAreReturnedWholeAndFailuresUseTheRemoteRule)
{
    struct Case
    {
        const char* name;
        FakeResponse answer;
        bool ok;
        std::string message;
        int status;
        Json value;
    };

    // An array of two texts is joined with one space. In {"a", 1} one element is not a text, so
    // the whole array is dropped for the status text, not just the number. The plain text of a 400
    // is dropped too, where request would have returned it. A successful body that is a bare JSON
    // text, neither array nor object, gives an empty object.
    const Case cases[] = {
        {"message array",
         FakeResponse::json(400, {{"message", {"serial is required", "name is required"}}}),
         false,
         "serial is required name is required",
         400,
         {}},
        {"message text",
         FakeResponse::json(404, {{"message", "Device not registered"}}),
         false,
         "Device not registered",
         404,
         {}},
        {"empty message array", FakeResponse::json(400, {{"message", Json::array()}}), false, statusText(400), 400, {}},
        {"mixed message array", FakeResponse::json(400, {{"message", {"a", 1}}}), false, statusText(400), 400, {}},
        {"plain text", FakeResponse::text(400, "plain failure"), false, statusText(400), 400, {}},
        {"500 empty", FakeResponse::empty(500), false, statusText(500), 500, {}},
        {"array",
         FakeResponse::json(200, Json::array({{{"serial", "S"}}})),
         true,
         "",
         0,
         Json::array({{{"serial", "S"}}})},
        {"envelope is not looked at",
         FakeResponse::json(200, {{"resultCode", 1}, {"message", "x"}}),
         true,
         "",
         0,
         {{"resultCode", 1}, {"message", "x"}}},
        {"204", FakeResponse::empty(204), true, "", 0, Json::object()},
        {"200 empty", FakeResponse::empty(200), false, std::string(ServiceTexts::kEmptyAnswer), 200, {}},
        {"not JSON", FakeResponse::text(200, "ok"), true, "", 0, Json::object()},
        {"JSON text value", FakeResponse::text(200, "\"ok\""), true, "", 0, Json::object()},
    };
    CountingTokens tokens;
    for (const auto& c : cases) {
        fake.enqueue("PUT", "/v1/apps/case", c.answer);
        auto result = client.send(
            ServiceErrorDomain::device, serviceURL("/v1/apps", "/case"), "PUT", Json{{"serial", "S"}}, true, tokens);
        ASSERT_EQ(result.ok(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(result.value(), c.value) << c.name;
        } else {
            // The domain is the one the caller passed in, while failures of request carry auth.
            EXPECT_EQ(result.error().domain, ServiceErrorDomain::device) << c.name;
            EXPECT_EQ(result.error().message, c.message) << c.name;
            EXPECT_EQ(result.error().statusCode, c.status) << c.name;
        }
    }
    // Each call allowed a refresh, so zero shows that 400, 404 and 500 do not set one off.
    EXPECT_EQ(tokens.refreshes, 0);
}

TEST_F(ServiceClientTest, HeadersAndBodiesFollowTheBearerRule)
{
    // Standing handlers rather than queued answers, since "/auth/plain" is asked twice.
    fake.on("GET", "/auth/plain", [](const auto&) { return FakeResponse::json(200, Json::object()); });
    fake.on("POST", "/v1/apps/echo", [](const auto&) { return FakeResponse::json(200, Json::object()); });
    fake.on("GET", "/v1/apps/echo", [](const auto&) { return FakeResponse::json(200, Json::object()); });
    CountingTokens tokens;

    ASSERT_TRUE(client.request(serviceURL("/auth", "/plain"), "GET", std::nullopt, std::nullopt));
    ASSERT_TRUE(client.request(serviceURL("/auth", "/plain"), "GET", std::nullopt, std::string("abc")));
    ASSERT_TRUE(client.send(ServiceErrorDomain::trigger,
                            serviceURL("/v1/apps", "/echo"),
                            "POST",
                            Json{{"name", "새 맥 ✓"}, {"n", 1}},
                            true,
                            tokens));
    ASSERT_TRUE(
        client.send(ServiceErrorDomain::trigger, serviceURL("/v1/apps", "/echo"), "GET", std::nullopt, true, tokens));

    auto plain = fake.requestsTo("GET", "/auth/plain");
    // Checked before indexing, so that a missing request ends the test instead of reading past the
    // end of the vector.
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].header("content-type"), "application/json");
    // Without a token the header must be absent, not present with an empty value.
    EXPECT_EQ(plain[0].header("authorization"), std::nullopt);
    EXPECT_EQ(plain[0].body, "");
    EXPECT_EQ(plain[1].header("authorization"), "Bearer abc");

    auto posted = fake.requestsTo("POST", "/v1/apps/echo");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].header("content-type"), "application/json");
    EXPECT_EQ(posted[0].bearer(), "token-1");
    // Compared as parsed JSON, so key order and spacing do not matter, but the Korean text and the
    // check mark must survive the trip.
    EXPECT_EQ(posted[0].json(), (Json{{"name", "새 맥 ✓"}, {"n", 1}}));
    auto got = fake.requestsTo("GET", "/v1/apps/echo");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header("content-type"), "application/json");
    EXPECT_EQ(got[0].bearer(), "token-1");
    EXPECT_EQ(got[0].body, "");
    // A GET may leave the header out or send "0"; both mean that no body was announced.
    EXPECT_EQ(got[0].header("content-length").value_or("0"), "0");
}

// Four outcomes of a 401 share one token source, whose counter keeps running: it stands at 1, 2
// and 3 after the first three parts and must not move in the fourth.
TEST_F(ServiceClientTest, A401IsRefreshedOnceAndSentOnceMore)
{
    const std::string url = serviceURL("/v1/apps", "/work");
    CountingTokens tokens;

    // 401, then 200: the second answer, sent with the new token.
    fake.enqueue("GET", "/v1/apps/work", FakeResponse::json(401, {{"message", "expired"}}));
    fake.enqueue("GET", "/v1/apps/work", FakeResponse::json(200, {{"second", true}}));
    auto result = client.send(ServiceErrorDomain::trigger, url, "GET", std::nullopt, true, tokens);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result.value(), (Json{{"second", true}}));
    auto sent = fake.requestsTo("GET", "/v1/apps/work");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bearer(), "token-1");
    // The retry has to ask the source for its token again; reusing the first one would only earn
    // another 401.
    EXPECT_EQ(sent[1].bearer(), "token-2");
    EXPECT_EQ(tokens.refreshes, 1);

    // 401 twice: the second 401 is the outcome.
    fake.clearRequests();
    fake.enqueue("GET", "/v1/apps/work", FakeResponse::json(401, {{"message", "expired"}}));
    fake.enqueue("GET", "/v1/apps/work", FakeResponse::json(401, {{"message", "still expired"}}));
    result = client.send(ServiceErrorDomain::trigger, url, "GET", std::nullopt, true, tokens);
    ASSERT_FALSE(result);
    // The message is that of the second answer, and the domain is the caller's.
    EXPECT_EQ(result.error(), (ServiceError{ServiceErrorDomain::trigger, "still expired", 401}));
    EXPECT_EQ(fake.count("GET", "/v1/apps/work"), 2u);
    EXPECT_EQ(tokens.refreshes, 2);

    // A failed refresh is the outcome, and nothing is sent again.
    fake.clearRequests();
    tokens.refreshError = ServiceError{ServiceErrorDomain::auth, "Token refresh failed.", 0};
    fake.enqueue("GET", "/v1/apps/work", FakeResponse::json(401, {{"message", "expired"}}));
    result = client.send(ServiceErrorDomain::trigger, url, "GET", std::nullopt, true, tokens);
    ASSERT_FALSE(result);
    // The error of the refresh comes back untouched: its domain auth replaces trigger, and its
    // status 0 replaces the 401.
    EXPECT_EQ(result.error(), *tokens.refreshError);
    EXPECT_EQ(fake.count("GET", "/v1/apps/work"), 1u);

    // Without the refresh allowance a 401 is the outcome.
    fake.clearRequests();
    tokens.refreshError.reset();
    // This is 3 by now, because the failed refresh was counted as well.
    const int before = tokens.refreshes;
    fake.enqueue("GET", "/v1/apps/work", FakeResponse::json(401, {{"message", "expired"}}));
    result = client.send(ServiceErrorDomain::trigger, url, "GET", std::nullopt, false, tokens);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().statusCode, 401);
    EXPECT_EQ(tokens.refreshes, before);
}

TEST_F(ServiceClientTest, NothingIsSentWithoutASession)
{
    CountingTokens tokens;
    tokens.signedIn = false;
    auto result
        = client.send(ServiceErrorDomain::device, serviceURL("/v1/apps", ""), "GET", std::nullopt, true, tokens);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (ServiceError{ServiceErrorDomain::auth, "Not logged in.", 0}));
    // Looks at requests to all paths, so one sent without a token would be noticed too.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ServiceClientTest, NoAnswerGivesStatusZeroWithTheClientsDescription)
{
    fake.enqueue("POST", "/auth/gone", FakeResponse::dropped());
    auto signIn = client.request(serviceURL("/auth", "/gone"), "POST", Json::object(), std::nullopt);
    ASSERT_FALSE(signIn);
    // Status 0 stands for "no HTTP answer", which callers can tell from any real status.
    EXPECT_EQ(signIn.error().statusCode, 0);
    EXPECT_FALSE(signIn.error().message.empty());

    CountingTokens tokens;
    // Replaces the fixture's address for the rest of this test; TearDown sets the production
    // address afterwards.
    ServiceAddress::setBaseAddress("http://127.0.0.1:1");  // nothing listens there
    auto remote
        = client.send(ServiceErrorDomain::device, serviceURL("/v1/apps", ""), "GET", std::nullopt, true, tokens);
    ASSERT_FALSE(remote);
    // A transport failure keeps the caller's domain, unlike a missing session, which is reported
    // as auth.
    EXPECT_EQ(remote.error().domain, ServiceErrorDomain::device);
    EXPECT_EQ(remote.error().statusCode, 0);
    EXPECT_FALSE(remote.error().message.empty());
}

TEST(HttpClient, PlainHttpIsAllowedOnlyToThisComputer)
{
    struct Case
    {
        std::string url;
        bool allowed;
    };

    // The rows sit close to the border of the rule. Any host in the 127 block is this computer,
    // but 128 is already outside it. A host name that merely begins like a loopback address must
    // be refused, which a plain prefix test would get wrong. The scheme is matched without regard
    // to case, and ftp is refused even to this computer.
    const Case cases[] = {
        {"https://api.example.com/auth", true},
        {"HTTPS://api.example.com/auth", true},
        {"http://127.0.0.1:8080/auth", true},
        {"http://127.8.9.10/auth", true},
        {"http://localhost:1/x", true},
        {"http://[::1]:8080/x", true},
        {"http://api.example.com/auth", false},
        {"http://128.0.0.1/auth", false},
        {"http://127.0.0.1.example.com/auth", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpClient::isAllowedURL(c.url), c.allowed) << c.url;

    // A refused address fails before anything is sent.
    HttpClient client;
    HttpRequest request;
    request.url = "http://192.0.2.1/auth";
    // The refusal has to come before the headers go out, or the token would travel in clear text.
    request.headers.emplace_back("Authorization", "Bearer secret");
    auto response = client.perform(request);
    EXPECT_EQ(response.status, 0);
    EXPECT_FALSE(response.errorDescription.empty());
}

// Control characters turn into spaces, with a run of them giving a single one, and a byte that is
// not valid UTF-8 turns into U+FFFD.
TEST(ServiceClientText, AnswerTextsAreCappedAndFreeOfControlCharacters)
{
    EXPECT_EQ(ServiceClient::sanitizedText("plain"), "plain");
    // Only the escape character itself is replaced; the printable rest of the sequence stays.
    EXPECT_EQ(ServiceClient::sanitizedText("a\x1b[31mred"), "a [31mred");
    EXPECT_EQ(ServiceClient::sanitizedText("a\n\n\nb"), "a b");
    // Two bytes form one character here, so one space is expected, not two.
    EXPECT_EQ(ServiceClient::sanitizedText("\xC2\x85x"), " x");  // NEL, a C1 control
    EXPECT_EQ(ServiceClient::sanitizedText("bad \xFF byte"), "bad \uFFFD byte");
    EXPECT_EQ(ServiceClient::sanitizedText("한국어 ✓"), "한국어 ✓");
    const std::string longText(5000, 'x');
    const std::string capped = ServiceClient::sanitizedText(longText);
    // The 3 is the length of the ellipsis in UTF-8, which is added on top of the limit.
    EXPECT_LE(capped.size(), ServiceClient::kMaxMessageBytes + 3);
    EXPECT_EQ(capped.substr(capped.size() - 3), "\u2026");
    // A cut never splits a character.
    const std::string hangul = ServiceClient::sanitizedText(std::string(600 / 3 * 3, 'a').substr(0, 499) + "한한한");
    // The input is 499 letters and three Hangul characters of three bytes each, 508 bytes in all.
    // It must come out shortened, with the letters intact and the ellipsis last.
    EXPECT_EQ(hangul.substr(hangul.size() - 3), "\u2026");
    EXPECT_EQ(hangul.substr(0, 499), std::string(499, 'a'));
}

TEST(HttpClient, DownloadsReportProgressAndStopAtTheSizeLimit)
{
    FakeService fake;
    const std::string bytes(300000, 'z');
    fake.serveFile("/files/release.zip", bytes);
    HttpClient client;
    HttpRequest request;
    request.url = fake.baseAddress() + "/files/release.zip";
    std::uint64_t lastReceived = 0;
    std::uint64_t lastTotal = 0;
    // Equal counts in a row are accepted, a falling count is not.
    request.progress = [&](std::uint64_t received, std::uint64_t total) {
        EXPECT_GE(received, lastReceived);
        lastReceived = received;
        lastTotal = total;
    };
    auto response = client.perform(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, bytes);
    EXPECT_EQ(lastReceived, bytes.size());
    EXPECT_EQ(lastTotal, bytes.size());

    // The request object is used again, and a new download would start counting below the 300000
    // left in lastReceived, which the check in the old callback would reject.
    request.progress = nullptr;
    request.maxResponseBytes = 1000;
    response = client.perform(request);
    // Going over the limit counts as a failure without an answer: the status is 0 and the bytes
    // already received are not handed out.
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.body.empty());
    EXPECT_FALSE(response.errorDescription.empty());

    // A redirect is followed only when asked, and never to plain http.
    fake.on("GET", "/moved", [](const auto&) {
        FakeResponse r = FakeResponse::empty(302);
        r.headers.emplace_back("Location", "/files/release.zip");
        return r;
    });
    HttpRequest moved;
    moved.url = fake.baseAddress() + "/moved";
    EXPECT_EQ(client.perform(moved).status, 302);
    moved.followRedirects = true;
    // The target is the fake itself over plain http. A direct request to it is allowed, but a
    // redirect to it is refused even on this computer.
    EXPECT_EQ(client.perform(moved).status, 0);
    // Both requests are the direct downloads above; a third would mean that the redirect had been
    // followed.
    EXPECT_EQ(fake.count("GET", "/files/release.zip"), 2u);
}

TEST_F(ServiceClientTest, FailureTextsNeverRepeatTheSecretsThatWereSent)
{
    // The secret occurs twice, so replacing only the first match would not pass.
    fake.enqueue("POST", "/auth/refresh", FakeResponse::text(400, "bad token R-SECRET-1 (R-SECRET-1)"));
    auto refresh
        = client.request(serviceURL("/auth", "/refresh"), "POST", Json{{"refreshToken", "R-SECRET-1"}}, std::nullopt);
    ASSERT_FALSE(refresh);
    EXPECT_EQ(refresh.error().message, "bad token [redacted] ([redacted])");

    fake.enqueue("POST", "/auth/otp/verify", FakeResponse::json(200, {{"resultCode", 3}, {"message", "code 987654?"}}));
    auto verify = client.request(
        serviceURL("/auth", "/otp/verify"), "POST", Json{{"email", "a@b.c"}, {"otp", "987654"}}, std::nullopt);
    ASSERT_FALSE(verify);
    EXPECT_EQ(verify.error().message, "code [redacted]?");

    CountingTokens tokens;
    // Here the secret is the bearer token, not a body field. The joined text "token token-1
    // refused" loses only "token-1"; the word "token" stays.
    fake.enqueue("GET", "/v1/apps", FakeResponse::json(403, {{"message", {"token", "token-1", "refused"}}}));
    auto remote
        = client.send(ServiceErrorDomain::device, serviceURL("/v1/apps", ""), "GET", std::nullopt, true, tokens);
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error().message, "token [redacted] refused");
}
