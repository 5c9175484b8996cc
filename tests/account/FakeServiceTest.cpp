/*
 * Compares the table of service routes with a written-out list, then drives the fake service from
 * that same table. The second test points the shared base address at the fake, fills in each
 * route's placeholders and sends the request, so a route added to the table is exercised without
 * further code. Bearer routes outside the auth prefix go through `send` twice, with a good and a
 * forged token; the others go through `request` with the bearer given directly.
 */
#include "support/FakeService.h"

#include "account/ServiceAddress.h"
#include "account/ServiceClient.h"
#include "account/ServiceRoutes.h"

#include <gtest/gtest.h>

using namespace zemblaro;
using zemblaro::testing::FakeService;
using Json = nlohmann::json;

namespace {

// A token source without renewal: a caller that asks for a refresh gets an error, so the forged
// token stays forged.
class FixedToken : public AccessTokenSource
{
public:
    explicit FixedToken(std::string token)
        : m_token(std::move(token))
    {}

    ServiceResult<std::string> accessToken() override { return m_token; }

    ServiceResult<Done> refreshTokens() override
    {
        // The status is 0, while the test below expects 401 for a forged token: this error must
        // not be the one that `send` hands back.
        return ServiceError{ServiceErrorDomain::auth, "no refresh here", 0};
    }

private:
    std::string m_token;
};

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
    // again. `from` must not be empty, or the loop would never end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// The vectors are compared element by element, so a route that merely moved in the table fails the
// test too.
TEST(ServiceRoutes, EveryRequestOfTheServiceIsListedOnce)
{
    std::vector<std::string> listed;
    for (const auto& route : ServiceRoutes::all())
        listed.push_back(std::string(route.method) + " " + route.fullPath() + (route.bearer ? " bearer" : ""));
    const std::vector<std::string> expected = {
        "POST /auth/otp/request",
        "POST /auth/otp/verify",
        "POST /auth/google/verify",
        "POST /auth/refresh",
        "GET /auth/logout bearer",
        "POST /v1/apps/register bearer",
        "GET /v1/apps bearer",
        "PUT /v1/apps/scenarios bearer",
        "PUT /v1/apps/flow-modes bearer",
        "PUT /v1/apps/variables bearer",
        "GET /v1/apps/triggers/poll?serial=(serial) bearer",
        "PATCH /v1/apps/triggers/(id)/status bearer",
        "PATCH /v1/apps/scripts/(id)/status bearer",
        "PATCH /v1/apps/scenario-edits/(id)/status bearer",
        "POST /v1/apps/runners/report bearer",
        "POST /v1/apps/screenshots/(id)/upload bearer",
        "PATCH /v1/apps/screenshots/(id)/status bearer",
        "GET /v1/apps/releases/latest",
    };
    EXPECT_EQ(listed, expected);

    EXPECT_EQ(ServiceRoutes::triggerPollPath("A1-B2"), "/poll?serial=A1-B2");
    // Space, & and = are escaped, so a serial cannot end its own parameter or begin a second one.
    EXPECT_EQ(ServiceRoutes::triggerPollPath("a b&c=d"), "/poll?serial=a%20b%26c%3Dd");
    EXPECT_EQ(ServiceRoutes::statusPath(ServiceRoutes::kTriggers, "7F3A-01"), "/v1/apps/triggers/7F3A-01/status");
    // The id stays a single path segment instead of climbing to the logout route.
    EXPECT_EQ(ServiceRoutes::statusPath(ServiceRoutes::kScripts, "../../auth/logout"),
              "/v1/apps/scripts/%2E%2E%2F%2E%2E%2Fauth%2Flogout/status");
    EXPECT_EQ(ServiceRoutes::screenshotUploadPath("S-1"), "/v1/apps/screenshots/S-1/upload");
}

TEST(FakeService, ServesEveryRouteAndRefusesUnknownTokens)
{
    FakeService fake;
    ServiceAddress::setBaseAddress(fake.baseAddress());
    fake.addAccount({"U", "a@example.com", {}}, "1");
    fake.addDevice("SERIAL", "Mac");
    fake.setLatestRelease({{"version", "2.0.0"}});
    auto [access, refresh] = fake.issueTokens("a@example.com");
    ServiceClient client;
    FixedToken good(access);
    FixedToken bad("forged");

    for (const auto& route : ServiceRoutes::all()) {
        // For example, /v1/apps/triggers/(id)/status becomes /v1/apps/triggers/ID-1/status.
        const std::string path = replaced(replaced(route.fullPath(), "(id)", "ID-1"), "(serial)", "SERIAL");
        const std::string url = serviceURL(path);
        // One body serves the whole table, so a route must put up with fields meant for others.
        Json body = {{"serial", "SERIAL"},
                     {"scenarios", Json::array()},
                     {"flow_modes", Json::array()},
                     {"variables", Json::array()},
                     {"email", "a@example.com"},
                     {"otp", "1"},
                     {"refreshToken", refresh},
                     {"status", "failed"}};
        const std::optional<Json> sent = route.method == "GET" ? std::nullopt : std::optional<Json>(body);
        if (!route.bearer || route.prefix == ServiceRoutes::kAuth) {
            // The logout ends the token it carries, so it gets one of its own.
            const std::optional<std::string> bearer
                = route.bearer ? std::optional(fake.issueTokens("a@example.com").first) : std::nullopt;
            auto answer = client.request(url, route.method, sent, bearer);
            if (route.path == "/google/verify") {
                ASSERT_FALSE(answer);
                EXPECT_EQ(answer.error().statusCode, 400) << "no credential was sent";
            } else {
                // The streamed text is evaluated just when the expectation fails, so error() is
                // not read from a successful answer.
                EXPECT_TRUE(answer) << path << ": " << answer.error().message;
            }
            continue;
        }
        // Both requests are the same but for the token, so the 401 can be put down to the forged
        // one.
        auto answer = client.send(ServiceErrorDomain::device, url, route.method, sent, false, good);
        EXPECT_TRUE(answer) << path << ": " << answer.error().message;
        auto refused = client.send(ServiceErrorDomain::device, url, route.method, sent, false, bad);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error().statusCode, 401) << path;
    }
    // The address outlives this test and the fake does not.
    ServiceAddress::setBaseAddress(std::string(ServiceAddress::kProductionAddress));
}
