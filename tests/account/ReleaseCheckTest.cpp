/*
 * Exercises the update check from the bottom up: comparing versions, reading the service's reply,
 * filling the prompt texts, then checkForRelease, which turns a reply and the running version into
 * an outcome. Larger sets of inputs are tables walked in a loop, with the failing row streamed
 * into the message. No network is used: CannedTransport returns a fixed answer and records the
 * address asked for, so a test sees both the request and its result. One test captures standard
 * output to check the log text.
 */
#include "account/ReleaseCheck.h"

#include "core/AppLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zemblaro {
namespace {

TEST(IsNewerTest, ComparesDottedWholeNumbersPartByPart)
{
    struct Row
    {
        const char* candidate;
        const char* running;
        bool newer;
    };

    // One plus sign is accepted, so "+2" is 2, but a second sign makes the part 0. The last pair
    // of long numbers sits at the top of the signed 64-bit range and differs by one, which a
    // floating-point comparison would lose.
    const std::vector<Row> rows = {
        {"1.10", "1.9", true},
        {"2.0", "1.9.9", true},
        {"1.2.0.1", "1.2", true},
        {"1.2", "1.2.0", false},
        {"1.3", "1.3.1", false},
        {"x3.0", "1.0", false},
        {"1.0", "0", true},
        // Empty parts are dropped, so doubled, leading and trailing dots change nothing.
        {"1..2", "1.1", true},
        {".1.2.", "1.2", false},
        {"", "0", false},
        {"0.1", "", true},
        // Parts that are not whole numbers count as 0, with no prefix read.
        {"1.10a", "1.9", false},
        {"1.rc1", "1.0", false},
        {"2-beta", "1", false},
        {"1. 5", "1.0", false},
        {"+2", "1", true},
        {"-1", "0", false},
        {"1.-1", "1", false},
        {"++2", "1", false},
        {"+-2", "1", false},
        // Beyond 64 bits a part is not a number.
        {"99999999999999999999", "1", false},
        {"9223372036854775807", "9223372036854775806", true},
        {"1.2", "1.2", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isNewer(row.candidate, row.running), row.newer) << row.candidate << " vs " << row.running;
}

TEST(ParseReleaseTest, ReadsTheEnvelopeOrTheTopLevel)
{
    // The fields come from resultData when it is an object; the resultCode "E1" beside it does not
    // stop the reading.
    auto inner = parseRelease(
        R"({"resultCode":"E1","message":"x","resultData":{"version":"2.0","url":"https://h/a.zip",
            "sha256":"AB","size":42,"notes":"Fixes","signature":"c2ln"}})");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->version, "2.0");
    EXPECT_EQ(inner->url, "https://h/a.zip");
    EXPECT_EQ(inner->sha256, "AB");
    EXPECT_EQ(inner->size, 42);
    EXPECT_EQ(inner->notes, "Fixes");
    EXPECT_EQ(inner->signature, "c2ln");

    // Optional fields do not refuse the release: a size given as the text "42" is not converted
    // and yields 0, empty notes become no value, and a missing signature is an empty string.
    auto top = parseRelease(R"({"version":"2.0","url":"u","sha256":"s","size":"42","notes":""})");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->size, 0);
    EXPECT_FALSE(top->notes);
    EXPECT_TRUE(top->signature.empty());
}

TEST(ParseReleaseTest, RefusesUnusableReplies)
{
    // Version, url and sha256 must be JSON strings, so the number 2.0 or a null refuses the whole
    // reply. Valid JSON that is not an object is refused too.
    const std::vector<std::string> bodies = {
        "",
        "not json",
        R"(["version"])",
        R"("text")",
        R"({"version":2.0,"url":"u","sha256":"s"})",
        R"({"version":"2.0","sha256":"s"})",
        R"({"version":"2.0","url":"u","sha256":null})",
        // A non-object resultData sends the reader to the top level, where the fields are missing.
        R"({"resultData":"{\"version\":\"2.0\",\"url\":\"u\",\"sha256\":\"s\"}"})",
        R"({"resultData":[{"version":"2.0","url":"u","sha256":"s"}]})",
        // Nesting deep enough to exhaust a recursive reader.
        R"({"version":"2.0","url":"u","sha256":"s","notes":)" + std::string(100000, '[') + std::string(100000, ']')
            + "}",
    };
    for (const auto& body : bodies)
        EXPECT_FALSE(parseRelease(body)) << body;
}

TEST(ReleasePromptTest, FillsTheTextsAndAddsNotesAfterABlankLine)
{
    ReleaseInfo release;
    release.version = "2.1";
    EXPECT_EQ(promptMessage(release), "A new version of Zemblaro (2.1) is available.");
    // Notes are still unset here, so the text must end without a trailing blank line.
    EXPECT_EQ(promptInformativeText(release, "2.0"), "You're on 2.0. Update now to get the latest version.");
    release.notes = "Faster.";
    EXPECT_EQ(promptInformativeText(release, "2.0"), "You're on 2.0. Update now to get the latest version.\n\nFaster.");
    EXPECT_EQ(promptUpdateNowButton, "Update Now");
    EXPECT_EQ(promptLaterButton, "Later");
}

// Gives the same answer to each get and keeps the urls in call order, so a test can count requests
// as well as compare the address.
class CannedTransport : public ReleaseTransport
{
public:
    explicit CannedTransport(HttpAnswer answer)
        : m_answer(std::move(answer))
    {}

    HttpAnswer get(const std::string& url) override
    {
        urls.push_back(url);
        return m_answer;
    }

    std::vector<std::string> urls;

private:
    HttpAnswer m_answer;
};

TEST(CheckForReleaseTest, OffersNewerLogsCurrentAndStaysSilentOnFailure)
{
    const std::string release = R"({"version":"2.0","url":"u","sha256":"s"})";

    struct Row
    {
        HttpAnswer answer;
        const char* running;
        CheckOutcome outcome;
    };

    // The 204 row shows that success is not limited to 200. The 500 and 301 rows carry a body that
    // would be offered to version 1.0, so the status alone must silence them.
    const std::vector<Row> rows = {
        {{true, 200, release, ""}, "1.9", CheckOutcome::Offered},
        {{true, 200, release, ""}, "0", CheckOutcome::Offered},
        {{true, 204, release, ""}, "2.0", CheckOutcome::UpToDate},
        {{true, 200, release, ""}, "2.0.1", CheckOutcome::UpToDate},
        {{true, 500, release, ""}, "1.0", CheckOutcome::Silent},
        {{true, 301, release, ""}, "1.0", CheckOutcome::Silent},
        {{false, 0, "", "Timeout was reached"}, "1.0", CheckOutcome::Silent},
        {{true, 200, "<html>", ""}, "1.0", CheckOutcome::Silent},
    };
    for (const Row& row : rows) {
        // A fresh transport for each row lets the size check below mean one request per check,
        // with no retry after a failure.
        CannedTransport transport(row.answer);
        int prompts = 0;
        const auto outcome
            = checkForRelease(transport, "https://svc.example//", row.running, [&](const ReleaseInfo&) { ++prompts; });
        EXPECT_EQ(outcome, row.outcome) << row.answer.status << " " << row.running;
        EXPECT_EQ(prompts, row.outcome == CheckOutcome::Offered ? 1 : 0);
        ASSERT_EQ(transport.urls.size(), 1U);
        // The base address was passed with two trailing slashes; both must go before the path is
        // joined.
        EXPECT_EQ(transport.urls[0], "https://svc.example/v1/apps/releases/latest");
    }
}

TEST(CheckForReleaseTest, CurrentVersionLogsOneLine)
{
    CannedTransport transport({true, 200, R"({"version":"3.1","url":"u","sha256":"s"})", ""});
    ::testing::internal::CaptureStdout();
    // The empty callback is enough because equal versions never reach the prompt.
    checkForRelease(transport, "https://svc.example", "3.1", nullptr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] ⬆️ Up to date (3.1)\n"), std::string::npos) << out;
}

TEST(RunningVersionTest, IsTheBuiltVersion)
{
    EXPECT_FALSE(runningVersion().empty());
    // "0" is not newer than itself, hence the second alternative. Any other version needs a
    // nonzero numeric part, since text parts count as 0.
    EXPECT_TRUE(isNewer(runningVersion(), "0") || runningVersion() == "0");
}

}  // namespace
}  // namespace zemblaro
