/*
 * Runs GoogleSignInService against a loopback token server and a scripted browser, then checks its
 * helpers alone. signIn opens the authorization URL through a callback, whose thread probes a
 * wrong path and then calls the redirect; the service exchanges the code at `tokens` and returns
 * the result to the test. The fixture holds what these threads share: the token answer under a
 * mutex, two atomic statuses, and the threads themselves, which must be joined before the members
 * go.
 */
#include "account/GoogleSignIn.h"

#include "support/LoopbackHttpServer.h"

#include "account/HttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zemblaro {
namespace {

using testing::CannedResponse;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using Outcome = GoogleSignInService::Result::Outcome;

constexpr const char* kClientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";

// Plays Google's token endpoint, and the user's browser that comes back to the redirect.
class GoogleSignInFlow : public ::testing::Test
{
protected:
    GoogleSignInFlow()
    {
        // Drops the first 11 characters of each line, so the tests compare just the text behind
        // them. A line shorter than that would make substr throw.
        logger.setSink([this](const std::string& line) { logged.push_back(line.substr(11)); });
    }

    ~GoogleSignInFlow() override
    {
        // The threads use `client` and the statuses, so they must end before the members are
        // destroyed. A std::thread destroyed while joinable would also end the program.
        for (auto& t : browsers)
            t.join();
        // `logged` is destroyed before `logger`; without this, a late line would be written into a
        // dead vector.
        logger.setSink(nullptr);
    }

    GoogleSignInService::Settings settings()
    {
        GoogleSignInService::Settings s;
        s.clientId = kClientId;
        s.clientSecret = "not-so-secret";
        // The browser callbacks in these tests just read, store or ignore the URL, so none of them
        // connects here.
        s.authorizationEndpoint = "https://accounts.example/auth";
        s.tokenEndpoint = tokens.url("/token");
        s.timeout = std::chrono::seconds(10);
        return s;
    }

    // A browser that answers the authorization page by calling the redirect with `query`, in
    // which "STATE" stands for the state that was sent.
    GoogleSignInService::OpenBrowser browser(std::string query, std::string path = "/oauth2redirect")
    {
        return [this, query, path](const std::string& url) {
            opened.push_back(url);
            auto items = GoogleSignInService::queryItems(url);
            std::string redirect = *GoogleSignInService::queryValue("redirect_uri", items);
            std::string state = *GoogleSignInService::queryValue("state", items);
            std::string q = query;
            // A query without STATE goes out as written, which is how the cases send a foreign
            // state or none.
            if (auto at = q.find("STATE"); at != std::string::npos)
                q.replace(at, 5, state);
            std::string base = redirect.substr(0, redirect.find("/oauth2redirect"));
            // The calls run on a thread of their own, so the callback can return while the service
            // goes on to wait for the redirect. The strings are captured by value because the
            // callback's locals are gone by then.
            browsers.emplace_back([this, base, path, q] {
                HttpRequest probe;
                probe.url = base + "/favicon.ico";
                // The probe must come first, since the listener closes after the redirect. It also
                // shows that a request for another path does not use up the wait.
                probeStatus = client.perform(probe).status;
                HttpRequest request;
                request.url = base + path + (q.empty() ? "" : "?" + q);
                redirectStatus = client.perform(request).status;
            });
            return true;
        };
    }

    // Guards `tokenAnswer`, which tests replace and the handler of `tokens` copies out.
    std::mutex tokenMutex;
    CannedResponse tokenAnswer{200, {{"Content-Type", "application/json"}}, R"({"id_token":"the-id-token"})"};
    // Declared after the mutex and the answer that its handler uses, so it is destroyed before
    // them.
    LoopbackHttpServer tokens{[this](const RecordedRequest&) {
        std::lock_guard guard(tokenMutex);
        return tokenAnswer;
    }};
    HttpClient client;
    AppLogger logger;
    std::vector<std::string> logged;
    std::vector<std::string> opened;
    std::vector<std::thread> browsers;
    std::atomic<int> probeStatus = 0;
    std::atomic<int> redirectStatus = 0;
};

TEST_F(GoogleSignInFlow, TheWholeFlowHandsBackTheIdToken)
{
    // The code goes in as 4%2Fabc and must reach the token endpoint as "4/abc" once the form is
    // decoded. A service that passed on the raw text would deliver "4%2Fabc" instead.
    GoogleSignInService service(settings(), client, logger, browser("code=4%2Fabc&state=STATE&scope=email"));
    auto result = service.signIn({});
    ASSERT_EQ(result.outcome, Outcome::signedIn) << result.message;
    EXPECT_EQ(result.idToken, "the-id-token");
    // signIn may return before the browser thread has stored its last status, so the join comes
    // before the statuses are read.
    for (auto& t : browsers)
        t.join();
    // The destructor joins whatever is left here, and joining a thread a second time throws.
    browsers.clear();
    EXPECT_EQ(probeStatus, 404) << "only the redirect path is taken";
    EXPECT_EQ(redirectStatus, 200);

    // The authorization URL's parameters, in order.
    ASSERT_EQ(opened.size(), 1u);
    auto items = GoogleSignInService::queryItems(opened[0]);
    std::vector<std::string> names;
    for (const auto& [k, v] : items)
        names.push_back(k);
    EXPECT_EQ(names,
              (std::vector<std::string>{"client_id",
                                        "redirect_uri",
                                        "response_type",
                                        "scope",
                                        "code_challenge",
                                        "code_challenge_method",
                                        "state"}));
    // rfind from position 0 can match at the start alone, which makes it a prefix test.
    EXPECT_EQ(opened[0].rfind("https://accounts.example/auth?client_id=", 0), 0u);
    EXPECT_EQ(*GoogleSignInService::queryValue("client_id", items), kClientId);
    EXPECT_EQ(*GoogleSignInService::queryValue("scope", items), "openid email");
    // Searches the raw URL, because the decoded value above does not show how the space was
    // written.
    EXPECT_NE(opened[0].find("scope=openid%20email"), std::string::npos);
    EXPECT_EQ(*GoogleSignInService::queryValue("response_type", items), "code");
    EXPECT_EQ(*GoogleSignInService::queryValue("code_challenge_method", items), "S256");
    std::string redirect = *GoogleSignInService::queryValue("redirect_uri", items);
    EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u);
    // "/oauth2redirect" is 15 characters long.
    EXPECT_EQ(redirect.substr(redirect.size() - 15), "/oauth2redirect");
    EXPECT_EQ(GoogleSignInService::queryValue("state", items)->size(), 22u);

    // The exchange carries the code, the verifier that fits the challenge, and the secret.
    auto requests = tokens.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // queryItems reads what follows a "?", so one is put before the form body.
    auto form = GoogleSignInService::queryItems("?" + requests[0].body);
    EXPECT_EQ(*GoogleSignInService::queryValue("code", form), "4/abc");
    EXPECT_EQ(*GoogleSignInService::queryValue("grant_type", form), "authorization_code");
    EXPECT_EQ(*GoogleSignInService::queryValue("redirect_uri", form), redirect);
    EXPECT_EQ(*GoogleSignInService::queryValue("client_secret", form), "not-so-secret");
    std::string verifier = *GoogleSignInService::queryValue("code_verifier", form);
    EXPECT_EQ(verifier.size(), 43u);
    // Recomputes the challenge from the verifier that was sent; the two must belong together
    // although they travel in separate requests.
    EXPECT_EQ(GoogleSignInService::codeChallenge(verifier), *GoogleSignInService::queryValue("code_challenge", items));

    // The listener is closed after its one redirect.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(redirect.substr(17, redirect.find('/', 17) - 17))));
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST_F(GoogleSignInFlow, RedirectCases)
{
    struct Case
    {
        const char* query;
        Outcome outcome;
        const char* message;
    };

    // The state is judged before the error: access_denied counts as a cancellation when the state
    // matches, and as a failure when it does not. Of the error codes here, server_error is the one
    // that shows up in the message.
    for (const Case& c :
         {Case{"code=x&state=other", Outcome::failed, "Google sign-in failed."},
          Case{"code=x", Outcome::failed, "Google sign-in failed."},
          Case{"error=access_denied&state=other", Outcome::failed, "Google sign-in failed."},
          Case{"error=access_denied&state=STATE", Outcome::cancelled, ""},
          Case{"error=server_error&state=STATE", Outcome::failed, "Google sign-in failed. (server_error)"},
          Case{"state=STATE", Outcome::failed, "Google sign-in failed."},
          Case{"", Outcome::failed, "Google sign-in failed."}}) {
        GoogleSignInService service(settings(), client, logger, browser(c.query));
        auto result = service.signIn({});
        EXPECT_EQ(result.outcome, c.outcome) << c.query;
        EXPECT_EQ(result.message, c.message) << c.query;
    }
    // Looks at the requests of all rows together, since `tokens` lives as long as the fixture.
    EXPECT_TRUE(tokens.requests().empty()) << "no code was exchanged";
}

TEST_F(GoogleSignInFlow, TokenAnswers)
{
    struct Case
    {
        int status;
        const char* body;
        Outcome outcome;
        const char* log;  // nothing: no line
    };

    // The log line ends with the error code if the answer names one, else right after the space.
    // The 201 row carries a usable token, so the status alone fails it; the row with the number 7
    // shows that the token's type is checked, not just its presence.
    for (const Case& c : {Case{400,
                               R"({"error":"invalid_grant"})",
                               Outcome::failed,
                               "⚠️ Google token exchange failed invalid_grant"},
                          Case{200, R"({"access_token":"a"})", Outcome::failed, "⚠️ Google token exchange failed "},
                          Case{201, R"({"id_token":"t"})", Outcome::failed, "⚠️ Google token exchange failed "},
                          Case{200, "not json", Outcome::failed, "⚠️ Google token exchange failed "},
                          Case{200, R"({"id_token":7})", Outcome::failed, "⚠️ Google token exchange failed "}}) {
        {
            // The lock must be released before signIn: the handler takes the same mutex, and the
            // exchange would get no answer while it is held.
            std::lock_guard guard(tokenMutex);
            tokenAnswer = CannedResponse{c.status, {}, c.body};
        }
        // The whole vector is compared below, so the line of the row before has to go.
        logged.clear();
        GoogleSignInService service(settings(), client, logger, browser("code=x&state=STATE"));
        auto result = service.signIn({});
        EXPECT_EQ(result.outcome, c.outcome) << c.body;
        EXPECT_EQ(result.message, "Google sign-in failed.");
        EXPECT_EQ(logged, std::vector<std::string>{c.log}) << c.body;
    }
}

TEST_F(GoogleSignInFlow, CancelTimeOutAndFailuresBeforeTheBrowser)
{
    std::vector<std::string> urls;
    // Reports a started browser but never calls the redirect, so signIn keeps waiting until a stop
    // request or the time-out ends it.
    auto silent = [&](const std::string& url) {
        urls.push_back(url);
        return true;
    };
    // Cancel: the stop request ends the wait as a cancellation.
    {
        GoogleSignInService service(settings(), client, logger, silent);
        std::stop_source stop;
        // signIn blocks this thread, so the stop has to come from another; the delay gives it time
        // to reach its wait.
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop.request_stop();
        });
        auto result = service.signIn(stop.get_token());
        canceller.join();
        EXPECT_EQ(result.outcome, Outcome::cancelled);
    }
    // Time-out: the same.
    {
        auto s = settings();
        s.timeout = std::chrono::milliseconds(300);
        GoogleSignInService service(s, client, logger, silent);
        EXPECT_EQ(service.signIn({}).outcome, Outcome::cancelled);
    }
    // The two sign-ins above did open a URL. Those from here to the check on `urls` must fail
    // before that point.
    urls.clear();
    // Not configured, a failing random generator, a browser that does not start.
    {
        auto s = settings();
        s.clientId = "";
        GoogleSignInService service(s, client, logger, silent);
        EXPECT_EQ(service.signIn({}),
                  (GoogleSignInService::Result{Outcome::failed, {}, "Google login is not configured."}));
        EXPECT_FALSE(GoogleSignInService::isConfigured(s));
        EXPECT_EQ(GoogleSignInService::isConfigured(GoogleSignInService::builtSettings()), false)
            << "the build has no client by default";
    }
    {
        GoogleSignInService service(settings(), client, logger, silent);
        // State and verifier are both made from random bytes, so a sign-in without them must not
        // reach the browser.
        service.setRandomBytes([](unsigned char*, std::size_t) { return false; });
        EXPECT_EQ(service.signIn({}), (GoogleSignInService::Result{Outcome::failed, {}, "Google sign-in failed."}));
    }
    EXPECT_TRUE(urls.empty()) << "nothing was opened";
    {
        // False means that the browser did not start, so signIn has to fail instead of waiting for
        // a redirect.
        GoogleSignInService service(settings(), client, logger, [](const std::string&) { return false; });
        EXPECT_EQ(service.signIn({}).message, "Google sign-in failed.");
    }
}

TEST(GoogleSignInPieces, LengthsAlphabetAndTheKnownChallenge)
{
    HttpClient client;
    AppLogger logger;
    // Empty settings and a null callback will do, since signIn is not called.
    GoogleSignInService service({}, client, logger, nullptr);
    // Each character carries 6 bits and there is no padding: 32 bytes are 256 bits and need 43
    // characters, 16 bytes are 128 bits and need 22.
    for (auto [count, length] : {std::pair<std::size_t, std::size_t>{32, 43}, {16, 22}}) {
        auto text = service.randomURLSafeString(count);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->size(), length);
        EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    // Two failed draws would compare equal as empty optionals, so this catches a failing generator
    // as well as a repeating one.
    EXPECT_NE(service.randomURLSafeString(32), service.randomURLSafeString(32));
    // S256 of a fixed verifier, worked out with Python's hashlib and base64.
    EXPECT_EQ(GoogleSignInService::codeChallenge("dBjftJeZ4CVP-mJ92Q9_VHqgfvEw1eDdLGSVyOJvPOVc"),
              "ygKV557td7MrcMhnqHMQbRQY30cRRCB280gGMNrjzds");
    // The space becomes %20, not the "+" often seen in forms; "~" stays, and "é" is escaped byte
    // by byte from its UTF-8 form, C3 A9.
    EXPECT_EQ(GoogleSignInService::formEncode({{"a", "x y&z/~"}, {"b", "é"}}), "a=x%20y%26z%2F~&b=%C3%A9");
}

}  // namespace
}  // namespace zemblaro
