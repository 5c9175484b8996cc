/*
 * Tests the script functions http, log and random, together with the native HTTP client. The http
 * tests run a script against a loopback server that picks a canned response by the request's
 * target, then compare the result object, carried out of the script as JSON, and the requests the
 * server recorded. The TLS test calls sendHttpRequest directly against an openssl server with a
 * self-signed certificate. Random numbers are checked twice: scriptRandom with fixed draws for
 * exact results, and random in a script for its range.
 */
#include "support/LoopbackHttpServer.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include "script/HttpClient.h"
#include "script/ScriptFixture.h"

#include <nlohmann/json.hpp>

#include <cfloat>
#include <cmath>
#include <future>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// The largest draw k: k / top is the fraction of the way from the lower to the higher bound, and
// top itself reaches the higher one. Doubles hold every integer up to 2^53 exactly.
constexpr std::uint64_t top = std::uint64_t{1} << 53;

// The script's `http` result object, read back as JSON.
nlohmann::json httpResult(const std::optional<std::string>& text)
{
    // A script that ended without a value yields JSON null.
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

class HttpFunctionTest : public ScriptFixture
{
protected:
    HttpFunctionTest()
        : server([this](const RecordedRequest& request) { return answer(request); })
    {}

    // Chooses the response by target; a target with no entry gets the last one, status 200 with
    // X-Multi sent twice in different letter case. The fourth field is true just for /hang, which
    // keeps the request open.
    CannedResponse answer(const RecordedRequest& request)
    {
        if (request.target == "/created")
            return {201, {{"X-Reply", "made"}}, "new", false};
        if (request.target == "/missing")
            return {404, {{"X-Reply", "gone"}}, "not here", false};
        // The length is given explicitly: 8 bytes of signature and 2 more, which together are not
        // valid UTF-8.
        if (request.target == "/png")
            return {200, {{"Content-Type", "image/png"}}, std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10), false};
        if (request.target == "/redirect")
            return {302, {{"Location", server.url("/final")}, {"X-Hop", "first"}}, "", false};
        if (request.target == "/to-file")
            return {302, {{"Location", "file:///etc/passwd"}}, "", false};
        if (request.target == "/huge")
            return {200, {}, std::string(httpMaxBodyBytes + 1, 'x'), false};
        if (request.target == "/many-headers") {
            CannedResponse response;
            // The values alone come to 20000 * 60 = 1,200,000 bytes.
            for (int i = 0; i < 20000; ++i)
                response.headers.emplace_back("X-Field-" + std::to_string(i), std::string(60, 'v'));
            return response;
        }
        if (request.target == "/hang")
            return {200, {}, "", true};
        return {200, {{"X-Reply", "yes"}, {"X-Multi", "a"}, {"x-multi", "b"}}, "body é", false};
    }

    // Runs `http(...)` with the given argument text and answers its result as JSON.
    nlohmann::json call(const std::string& arguments)
    {
        // JSON.stringify turns the result object into text, the form in which runScript hands a
        // value back.
        return httpResult(runScript("JSON.stringify(http(" + arguments + "))"));
    }

    std::string quoted(const std::string& path) { return "'" + server.url(path) + "'"; }

    LoopbackHttpServer server;
};

TEST_F(HttpFunctionTest, SendsTheMethodAndReadsTheResponse)
{
    auto result = call("'get', " + quoted("/plain"));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/plain");
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["status"], 200);
    EXPECT_EQ(result["body"], "body é");
    EXPECT_EQ(result["error"], "");
    EXPECT_EQ(result["headers"]["X-Reply"], "yes");
    EXPECT_EQ(result["headers"]["X-Multi"], "a, b") << "repeated fields are joined";

    call("'delete', " + quoted("/plain"));
    EXPECT_EQ(server.requests().back().method, "DELETE");
}

TEST_F(HttpFunctionTest, StatusDecidesOkAndErrorStatusesAreResponses)
{
    auto created = call("'POST', " + quoted("/created"));
    EXPECT_EQ(created["ok"], true);
    EXPECT_EQ(created["status"], 201);

    auto missing = call("'GET', " + quoted("/missing"));
    // A 404 is still a response: ok is false, yet status, body and headers are filled and error
    // stays empty.
    EXPECT_EQ(missing["ok"], false);
    EXPECT_EQ(missing["status"], 404);
    EXPECT_EQ(missing["body"], "not here");
    EXPECT_EQ(missing["headers"]["X-Reply"], "gone");
    EXPECT_EQ(missing["error"], "");

    auto png = call("'GET', " + quoted("/png"));
    EXPECT_EQ(png["ok"], true);
    EXPECT_EQ(png["body"], "") << "a body that is no UTF-8 reads as empty";
}

TEST_F(HttpFunctionTest, BodiesAndTheirContentType)
{
    // An object body is sent as JSON, with a JSON content type unless the script names one.
    call("'post', " + quoted("/a") + ", {body: {a: 1, b: 'é'}}");
    auto request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, R"({"a":1,"b":"é"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    call("'PUT', " + quoted("/b") + ", {body: [1, 2], headers: {'content-type': 'text/x-mine'}}");
    request = server.requests().back();
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.body, "[1,2]");
    EXPECT_EQ(request.header("Content-Type"), "text/x-mine");
    // Matches both spellings, as a default added next to the script's own field would make two.
    EXPECT_EQ(std::count_if(request.headers.begin(),
                            request.headers.end(),
                            [](const auto& h) { return h.first == "Content-Type" || h.first == "content-type"; }),
              1);

    call("'POST', " + quoted("/c") + ", {body: 'a=1&b=two'}");
    request = server.requests().back();
    EXPECT_EQ(request.body, "a=1&b=two");
    EXPECT_EQ(request.header("Content-Type"), std::nullopt) << "a text body gets no content type";
    EXPECT_EQ(request.header("Expect"), std::nullopt);

    // The doubled backslash leaves the escape for JavaScript to read. The expected string has
    // length 3, so the zero byte must not end the body.
    call("'POST', " + quoted("/nul") + ", {body: 'a\\u0000b'}");
    EXPECT_EQ(server.requests().back().body, std::string("a\0b", 3));

    call("'POST', " + quoted("/d") + ", {body: null}");
    EXPECT_EQ(server.requests().back().body, "");
}

TEST_F(HttpFunctionTest, HeaderValuesInTheirPrintedForm)
{
    call("'GET', " + quoted("/h")
         + ", {headers: {'X-Num': 5, 'X-Frac': 1.5, 'X-Bool': true, 'X-Text': 'v', 'X-Empty': ''}}");
    const auto request = server.requests().back();
    EXPECT_EQ(request.header("X-Num"), "5");
    EXPECT_EQ(request.header("X-Frac"), "1.5");
    // True prints as 1, not as the word true, and the empty value below still sends its field.
    EXPECT_EQ(request.header("X-Bool"), "1");
    EXPECT_EQ(request.header("X-Text"), "v");
    EXPECT_EQ(request.header("X-Empty"), "");
    EXPECT_EQ(request.header("User-Agent"), "Zemblaro");

    call("'GET', " + quoted("/h") + ", {headers: {'User-Agent': 'mine/2'}}");
    EXPECT_EQ(server.requests().back().header("User-Agent"), "mine/2");
}

TEST_F(HttpFunctionTest, RefusedRequestsSendNothing)
{
    struct Case
    {
        std::string arguments;
        std::string error;
    };

    // A missing URL is taken as the text undefined. Line breaks are refused in header names,
    // header values and the method, and so is a colon in a header name. The method is put in upper
    // case before it is reported, so X: y comes back as X: Y.
    const Case cases[] = {
        {"'GET', 'example.com/path'", "invalid url: example.com/path"},
        {"'GET', ''", "invalid url: "},
        {"'GET'", "invalid url: undefined"},
        {"'GET', 'file:///etc/passwd'", "unsupported url scheme: file"},
        {"'GET', 'ftp://127.0.0.1/x'", "unsupported url scheme: ftp"},
        {"'GET', " + quoted("/x") + ", {headers: {'X-Bad': 'a\\r\\nInjected: yes'}}", "invalid header: X-Bad"},
        {"'GET', " + quoted("/x") + ", {headers: {'X-Bad\\nInjected': 'yes'}}", "invalid header: X-Bad\nInjected"},
        {"'GET', " + quoted("/x") + ", {headers: {'Bad:Name': 'yes'}}", "invalid header: Bad:Name"},
        {"'GET\\r\\nX: y', " + quoted("/x"), "invalid method: GET\r\nX: Y"},
    };
    for (const auto& c : cases) {
        auto result = call(c.arguments);
        EXPECT_EQ(result["ok"], false) << c.arguments;
        EXPECT_EQ(result["status"], 0) << c.arguments;
        EXPECT_EQ(result["body"], "") << c.arguments;
        EXPECT_EQ(result["headers"], nlohmann::json::object()) << c.arguments;
        EXPECT_EQ(result["error"], c.error) << c.arguments;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpFunctionTest, RedirectsAreFollowedOverHttpOnly)
{
    // /redirect points to /final, which has no entry in answer and so gets the default response.
    auto followed = call("'GET', " + quoted("/redirect"));
    EXPECT_EQ(followed["status"], 200);
    EXPECT_EQ(followed["body"], "body é");
    EXPECT_FALSE(followed["headers"].contains("X-Hop")) << "only the final response's fields";
    EXPECT_EQ(server.requests().back().target, "/final");

    // The scheme is restricted after a redirect too; the outcome has status 0 and not the 302 of
    // the answer that led there.
    auto toFile = call("'GET', " + quoted("/to-file"));
    EXPECT_EQ(toFile["ok"], false);
    EXPECT_EQ(toFile["status"], 0);
    EXPECT_EQ(toFile["body"], "");
    EXPECT_NE(toFile["error"], "");
}

TEST_F(HttpFunctionTest, FailuresWithoutAResponse)
{
    auto huge = call("'GET', " + quoted("/huge"));
    EXPECT_EQ(huge["ok"], false);
    EXPECT_EQ(huge["status"], 0);
    EXPECT_EQ(huge["error"], "response too large");
    EXPECT_EQ(huge["body"], "");
    auto manyHeaders = call("'GET', " + quoted("/many-headers"));
    EXPECT_EQ(manyHeaders["status"], 0);
    EXPECT_NE(manyHeaders["error"], "") << "header fields without end are refused as well";

    // A port nobody listens on: the server's own port after it is gone is free again.
    int closedPort = 0;
    {
        LoopbackHttpServer gone([](const RecordedRequest&) { return CannedResponse{}; });
        closedPort = gone.port();
    }
    auto refused = call("'GET', 'http://127.0.0.1:" + std::to_string(closedPort) + "/'");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["status"], 0);
    EXPECT_NE(refused["error"], "");

    auto timedOut = call("'GET', " + quoted("/hang") + ", {timeout: 0.2}");
    EXPECT_EQ(timedOut["status"], 0);
    EXPECT_NE(timedOut["error"], "");
}

TEST_F(HttpFunctionTest, AStopCancelsTheRequestAndEndsTheScript)
{
    // Waits until the server holds the request open, so that the stop arrives during the call and
    // not before it. This needs a thread of its own because runScript blocks below.
    auto stopper = std::async(std::launch::async, [&] {
        ASSERT_TRUE(eventually([&] { return server.hangingCount() == 1; }));
        runner().stop();
    });
    // The first call returns with the error cancelled, log still writes it because log has no stop
    // check, and the second http call ends the script, which is why there is no output value.
    auto output = runScript("var r = http('GET', " + quoted("/hang") + "); log(r.error); http('GET', "
                            + quoted("/plain") + ")");
    stopper.get();
    EXPECT_EQ(output, std::nullopt);
    const auto lines = log();
    EXPECT_TRUE(contains(lines, "📜 cancelled"));
    EXPECT_TRUE(contains(lines, "⏹ Script stopped"));
    EXPECT_EQ(server.requests().size(), 1u) << "the call after the stop sends nothing";
}

// A free loopback port: one the system handed out and that was let go again.
int freeLoopbackPort()
{
    LoopbackHttpServer probe([](const RecordedRequest&) { return CannedResponse{}; });
    return probe.port();
}

TEST(HttpClient, TLSCertificatesAreVerified)
{
    // A real TLS peer whose self-made certificate nobody vouches for.
    TempDir dir;
    const std::string key = (dir.path() / "key.pem").string();
    const std::string cert = (dir.path() / "cert.pem").string();
    // The key is written without a passphrase, so that the server can start unattended, and the
    // subject is the address requested below.
    auto made = runProcess({"openssl",
                            "req",
                            "-x509",
                            "-newkey",
                            "ec",
                            "-pkeyopt",
                            "ec_paramgen_curve:prime256v1",
                            "-nodes",
                            "-keyout",
                            key,
                            "-out",
                            cert,
                            "-days",
                            "1",
                            "-subj",
                            "/CN=127.0.0.1"},
                           {},
                           "",
                           std::chrono::seconds(30));
    ASSERT_TRUE(made.finished && made.exitCode == 0) << made.output;
    const int port = freeLoopbackPort();
    // runProcess returns when the process has ended, so the server runs on another thread. With
    // -naccept 1 it ends after a single connection.
    auto server = std::async(std::launch::async, [&] {
        return runProcess({"openssl",
                           "s_server",
                           "-accept",
                           "127.0.0.1:" + std::to_string(port),
                           "-cert",
                           cert,
                           "-key",
                           key,
                           "-www",
                           "-naccept",
                           "1",
                           "-quiet"},
                          {},
                          "",
                          std::chrono::seconds(30));
    });

    ScriptHttpRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(port) + "/";
    request.timeoutSeconds = 5;
    ScriptHttpResponse response;
    // Until the server listens, connecting fails; the first handshake is the one that counts.
    ASSERT_TRUE(eventually(
        [&] {
            // A failed connection is retried, because openssl may still be starting. An error text
            // without the word connect ends the wait, and it has to: the server takes one
            // connection, so there is no second handshake to test.
            response = sendHttpRequest(request, {});
            return response.error.find("connect") == std::string::npos;
        },
        std::chrono::seconds(20)));
    // The certificate failure leaves no HTTP response, hence status 0 and an error naming the
    // certificate.
    EXPECT_EQ(response.status, 0);
    EXPECT_NE(response.error.find("certificate"), std::string::npos) << response.error;
    server.get();
}

using UtilityFunctionTest = ScriptFixture;

TEST_F(UtilityFunctionTest, LogWritesTheStringFormIntoTheRunsLog)
{
    runScript("log('plain'); log({a: 1}); log(); log(1.5); log([1, 'x'])");
    const auto lines = log();
    const std::vector<std::string> expected{"📜 plain", "📜 [object Object]", "📜 undefined", "📜 1.5", "📜 1,x"};
    // The first and last lines of the log do not come from the script's log calls, so they are cut
    // off before comparing.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1), expected);
}

TEST_F(UtilityFunctionTest, LogNeedsNoStopCheck)
{
    runner().scriptStopRequested.store(false);
    // Raises the stop flag from inside the script, so that log is called while a stop is already
    // pending.
    registry.add("stopNow", [](ScriptSession& session, js::Context& context, const std::vector<js::Value>&) {
        session.runner().scriptStopRequested.store(true);
        return js::Completion::returning(context.undefined());
    });
    runScript("stopNow(); log('still written')");
    EXPECT_TRUE(contains(log(), "📜 still written"));
}

TEST(ScriptRandom, DrawsFromTheClosedIntervalInEitherOrder)
{
    struct Case
    {
        double a, b;
        std::uint64_t k;
        double expected;
    };

    // Halfway from 1 to 5 is 1 + 4 * 0.5 = 3, and a quarter of the way from -2 to 2 is -2 + 4 *
    // 0.25 = -1. With 5 and 1 the draw still starts at the lower bound, so k = 0 gives 1. From
    // -DBL_MAX to DBL_MAX the difference of the bounds overflows to infinity, so the result cannot
    // be computed through it.
    const Case cases[] = {
        {1, 5, 0, 1},
        {5, 1, 0, 1},
        {5, 1, top, 5},
        {1, 5, top / 2, 3},
        {3, 3, 12345, 3},
        {-2, 2, top / 4, -1},
        {-DBL_MAX, DBL_MAX, top, DBL_MAX},
        {-DBL_MAX, DBL_MAX, 0, -DBL_MAX},
        {-DBL_MAX, DBL_MAX, top / 2, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scriptRandom(c.a, c.b, c.k), c.expected) << c.a << " " << c.b << " " << c.k;
    // A bound that is not finite gives NaN.
    EXPECT_TRUE(std::isnan(scriptRandom(std::nan(""), 1, 0)));
    EXPECT_TRUE(std::isnan(scriptRandom(1, INFINITY, 0)));
}

TEST_F(UtilityFunctionTest, RandomInAScript)
{
    // The value of a script is that of its last expression, here ok, which stays false once a draw
    // has left the interval.
    EXPECT_EQ(
        runScript(
            "var ok = true; for (var i = 0; i < 2000; i++) { var r = random(5, 1); ok = ok && r >= 1 && r <= 5; } ok"),
        "true");
    EXPECT_EQ(runScript("random(3, 3)"), "3");
    // Missing or non-numeric arguments convert to NaN, which carries through.
    EXPECT_EQ(runScript("random()"), "NaN");
    EXPECT_EQ(runScript("random('x', 2)"), "NaN");
}

}  // namespace
