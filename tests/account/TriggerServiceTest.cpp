/*
 * Tests how TriggerService reports runners, polls for remote work, hands it to a run handler and
 * reports the outcome. The first tests check the pure helpers for parsing, identifiers and report
 * bodies. The others use a fixture in which a FakeService plays the server, a RecordingHandler
 * plays the application and a log sink collects lines. Its method cycle runs one round on a worker
 * thread while the test thread drains the main queue, and the test then compares requests, handler
 * calls and log lines.
 */
#include "account/TriggerService.h"

#include "support/FakeService.h"

#include "account/ServiceAddress.h"
#include "core/AppLogger.h"
#include "core/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zemblaro;
using namespace zemblaro::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// Upper case, the form in which the parser is expected to return identifiers even when they arrive
// in lower case.
const std::string kUUID = "5E0C9B7A-1111-4222-8333-944455556666";

TEST(TriggerPoll, ReadsTheRulesInOrder)
{
    struct Case
    {
        const char* name;
        Json reply;
        std::optional<ClaimedWork> work;
    };

    const std::string lower = "5e0c9b7a-1111-4222-8333-944455556666";
    // A command without its required fields is not simply dropped: the script row with an empty
    // source and a scenario_id is read as a trigger. For an edit, an empty list of ops is still
    // valid work, but one op that is not an object spoils the whole edit. Optional trigger fields
    // are forgiving: a flow_mode_id that is no UUID and an empty runner_id become absent, and
    // close_runner counts only as a real true, so 1 gives false. The id and scenario_id have no
    // such leeway, and without usable ones there is no work.
    const Case cases[] = {
        {"empty object", Json::object(), std::nullopt},
        {"array", Json::array({1}), std::nullopt},
        {"screenshot", {{"command", "screenshot"}, {"id", "s1"}, {"action_id", "T-1"}}, ClaimedScreenshot{"s1", "T-1"}},
        {"screenshot of the screen",
         {{"command", "screenshot"}, {"id", "s1"}, {"action_id", ""}},
         ClaimedScreenshot{"s1", std::nullopt}},
        {"screenshot without id", {{"command", "screenshot"}}, std::nullopt},
        {"script", {{"command", "script"}, {"id", "c1"}, {"source", "1+1"}}, ClaimedScript{"c1", "1+1"}},
        {"script without source", {{"command", "script"}, {"id", "c1"}, {"source", ""}}, std::nullopt},
        {"script falling to a trigger",
         {{"command", "script"}, {"id", "c1"}, {"source", ""}, {"scenario_id", lower}},
         ClaimedTrigger{"c1", kUUID, std::nullopt, std::nullopt, false}},
        {"edit",
         {{"command", "edit"}, {"id", "e1"}, {"ops", Json::array({Json::object()})}},
         ClaimedEdit{"e1", {Json::object()}}},
        {"edit without ops", {{"command", "edit"}, {"id", "e1"}, {"ops", Json::array()}}, ClaimedEdit{"e1", {}}},
        {"edit with a bad op", {{"command", "edit"}, {"id", "e1"}, {"ops", Json::array({1})}}, std::nullopt},
        {"trigger",
         {{"id", "t1"}, {"scenario_id", lower}, {"flow_mode_id", lower}, {"runner_id", "R"}, {"close_runner", true}},
         ClaimedTrigger{"t1", kUUID, kUUID, "R", true}},
        {"trigger with loose fields",
         {{"id", "t1"}, {"scenario_id", kUUID}, {"flow_mode_id", "nope"}, {"runner_id", ""}, {"close_runner", 1}},
         ClaimedTrigger{"t1", kUUID, std::nullopt, std::nullopt, false}},
        {"trigger without a UUID", {{"id", "t1"}, {"scenario_id", "nope"}}, std::nullopt},
        {"trigger with an empty id", {{"id", ""}, {"scenario_id", kUUID}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseClaimedWork(c.reply), c.work) << c.name;
}

TEST(TriggerPoll, WorkIdentifiersAndScriptDigests)
{
    struct Case
    {
        std::string id;
        bool usable;
    };

    // An identifier becomes one segment of a request path, so slashes, percent signs, spaces, zero
    // bytes and non-ASCII bytes are refused. The length limit lies between the rows: 128
    // characters pass and 129 do not.
    const Case cases[] = {
        {"a", true},
        {"A-1._~z", true},
        {"0123456789", true},
        {std::string(128, 'a'), true},
        // Dots are allowed inside an identifier; only the two dot segments change a path.
        {"...", true},
        {".a", true},
        {"a..", true},
        {"~", true},
        {std::string(), false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"a b", false},
        {"a%2F", false},
        {"%2E%2E", false},
        {std::string("a\0b", 3), false},
        {"\xC3\xA9", false},
        {std::string(129, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isUsableWorkId(c.id), c.usable) << '"' << c.id << '"';
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RunnerReport, BodyHoldsWhatEachTabShows)
{
    EXPECT_EQ(runnerReportBody("S", {}), (Json{{"serial", "S"}, {"runners", Json::array()}}));
    // The first runner has every field. The second is not running, so its scenario A is left out
    // although it is set, and so is the empty name of the selected scenario. The third keeps an
    // empty scenario_id because it is present, loses the empty scenario name, and drops the name
    // "ignored" because no scenario is selected.
    std::vector<RunnerState> runners{
        {"r1", "Runner1", true, "A", "Alpha", "B", "Beta"},
        {"r2", "Night", false, "A", "Alpha", "B", ""},
        {"r3", "Runner3", true, "", "", std::nullopt, "ignored"},
    };
    Json expected{
        {"serial", "S"},
        {"runners",
         {{{"id", "r1"},
           {"name", "Runner1"},
           {"kind", "local"},
           {"is_running", true},
           {"scenario_id", "A"},
           {"scenario_name", "Alpha"},
           {"selected_scenario_id", "B"},
           {"selected_scenario_name", "Beta"}},
          {{"id", "r2"}, {"name", "Night"}, {"kind", "local"}, {"is_running", false}, {"selected_scenario_id", "B"}},
          {{"id", "r3"}, {"name", "Runner3"}, {"kind", "local"}, {"is_running", true}, {"scenario_id", ""}}}}};
    EXPECT_EQ(runnerReportBody("S", runners), expected);
}

// Hands out one token and refuses to refresh, so a 401 from the fake could not be repaired
// unnoticed. Setting signedOut makes later token requests fail.
class FixedToken final : public AccessTokenSource
{
public:
    std::string token;
    // Atomic because the upload test sets it from a second thread while a cycle is running.
    std::atomic<bool> signedOut{false};

    ServiceResult<std::string> accessToken() override
    {
        if (signedOut)
            return ServiceError{ServiceErrorDomain::auth, "Not logged in.", 0};
        return token;
    }

    ServiceResult<Done> refreshTokens() override { return ServiceError{ServiceErrorDomain::auth, "no refresh", 401}; }
};

// Stands in for the application: it notes what it is asked to do and gives the answers the test
// has set. The vectors have no lock, so tests read them only after cycle() has returned.
struct RecordingHandler final : TriggerRunHandler
{
    std::vector<ClaimedTrigger> triggers;
    std::vector<std::string> scripts;
    std::vector<std::string> stopped;
    std::vector<std::vector<Json>> edits;
    // What both run methods return; false means that the work could not be started, which the
    // service must report as failed.
    bool answer = true;
    std::vector<RunnerState> states{{"r1", "Runner1", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    std::atomic<int> syncs{0};

    bool runRemoteTrigger(const ClaimedTrigger& trigger) override
    {
        triggers.push_back(trigger);
        return answer;
    }

    bool runRemoteScript(const std::string& id, const std::string&) override
    {
        scripts.push_back(id);
        return answer;
    }

    std::vector<RunnerState> runnerStates() override { return states; }

    // An unknown id has no name, which is the case the stop request for "nobody" meets.
    std::optional<std::string> displayNameOf(const std::string& id) override
    {
        for (const auto& s : states)
            if (s.runnerId == id)
                return s.name;
        return std::nullopt;
    }

    void stopRunner(const std::string& id) override { stopped.push_back(id); }

    std::variant<Json, std::string> applyRemoteOps(const std::vector<Json>& ops) override
    {
        edits.push_back(ops);
        // An op carrying "fail": true makes the edit fail with a fixed text, so that a test can
        // choose the outcome from the server's side.
        if (!ops.empty() && ops[0].value("fail", false))
            return std::string("op #1 x: scenario not found");
        return Json{{"refs", Json::object()}, {"applied", ops.size()}};
    }

    void syncScenarios() override { ++syncs; }

    std::variant<cv::Mat, std::string> screenshotImage(const std::optional<std::string>&) override
    {
        return cv::Mat(20, 30, CV_8UC3, cv::Scalar(9, 9, 9));
    }
};

struct TriggerServiceTest : ::testing::Test
{
    FakeService fake;
    FixedToken tokens;
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    std::vector<std::string> lines;
    std::mutex linesMutex;
    // Declared last and so destroyed first, while the token source it uses still exists.
    std::unique_ptr<TriggerService> service;

    void SetUp() override
    {
        ServiceAddress::setBaseAddress(fake.baseAddress());
        fake.addAccount({"U-1", "a@b.c", {"user"}}, "123456");
        // A token issued by the fake itself, so that its own account rules accept the requests.
        tokens.token = fake.issueTokens("a@b.c").first;
        // The service logs from other threads than the test's, hence the lock here and in
        // logged().
        AppLogger::shared().setSink([this](const std::string& line) {
            std::lock_guard lock(linesMutex);
            lines.push_back(line);
        });
        // The slash in the serial shows whether it is escaped in a query.
        service = std::make_unique<TriggerService>(
            tokens, [] { return true; }, [] { return std::string("SER/1"); });
        service->setRunHandler(handler);
    }

    void TearDown() override
    {
        // The service goes first so that it no longer logs or sends while the sink, which captures
        // this fixture, and the address are being reset.
        service.reset();
        AppLogger::shared().setSink(nullptr);
        ServiceAddress::setBaseAddress(std::string(ServiceAddress::kProductionAddress));
    }

    // One cycle off the main thread while this thread serves the main queue.
    void cycle()
    {
        std::atomic<bool> done = false;
        std::thread worker([&] {
            service->runCycle();
            service->waitForReports();
            done = true;
        });
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // Joining at once could hang, since the cycle may wait for work that only this thread's
        // drain() carries out. The deadline ends the draining, not the worker; join() below still
        // waits for it.
        while (!done && std::chrono::steady_clock::now() < deadline) {
            MainQueue::drain();
            std::this_thread::sleep_for(2ms);
        }
        worker.join();
        // Runs what was queued after the last pass of the loop.
        MainQueue::drain();
    }

    bool logged(const std::string& text)
    {
        std::lock_guard lock(linesMutex);
        return std::any_of(
            lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
};

TEST_F(TriggerServiceTest, ReportsRunnersThenClaimsAndStartsATrigger)
{
    fake.queueStop("r1");
    // No runner has this id, so the stop must be passed over: below only "r1" has been stopped.
    fake.queueStop("nobody");
    fake.queueWork({{"id", "t-1"}, {"scenario_id", kUUID}, {"close_runner", true}});
    cycle();
    auto reports = fake.requestsTo("POST", "/v1/apps/runners/report");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].json()["serial"], "SER/1");
    EXPECT_EQ(reports[0].json()["runners"][0]["id"], "r1");
    EXPECT_EQ(handler->stopped, std::vector<std::string>{"r1"});
    EXPECT_TRUE(logged("⏹ Stopping Runner1 via remote command"));
    auto polls = fake.requestsTo("GET", "/v1/apps/triggers/poll");
    ASSERT_EQ(polls.size(), 1u);
    // The slash of "SER/1" must arrive as %2F.
    EXPECT_EQ(polls[0].target, "/v1/apps/triggers/poll?serial=SER%2F1");
    ASSERT_EQ(handler->triggers.size(), 1u);
    EXPECT_TRUE(handler->triggers[0].closeRunner);
    EXPECT_TRUE(logged("📡 Claimed remote trigger t-1 → scenario " + kUUID));

    // A trigger the application cannot start is reported failed, and the cycle waits for it.
    handler->answer = false;
    fake.queueWork({{"id", "t-2"}, {"scenario_id", kUUID}});
    cycle();
    auto status = fake.requestsTo("PATCH", "/v1/apps/triggers/t-2/status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].json(), (Json{{"status", "failed"}, {"error", "device could not start the scenario"}}));
}

TEST_F(TriggerServiceTest, WorkWithAnUnusableIdentifierIsNotTaken)
{
    // Put into a status path unescaped, this identifier would lead out of it to the logout
    // address.
    fake.queueWork({{"id", "../../auth/logout"}, {"scenario_id", kUUID}});
    cycle();
    EXPECT_TRUE(handler->triggers.empty());
    EXPECT_TRUE(logged("⚠️ Remote work with an unusable identifier was not taken"));
    EXPECT_EQ(fake.count("GET", "/auth/logout"), 0u);

    // A dot segment would send the status to the collection's own path.
    for (const char* id : {".", ".."}) {
        fake.queueWork({{"id", id}, {"scenario_id", kUUID}});
        cycle();
    }
    EXPECT_TRUE(handler->triggers.empty());
    // Refused work is not reported as failed either, because that report would need the same
    // identifier in its path.
    for (const auto& request : fake.requests())
        EXPECT_NE(request.method, "PATCH") << request.target;
}

TEST_F(TriggerServiceTest, ScriptsAreLoggedByDigestAndEditsReported)
{
    handler->answer = false;
    fake.queueWork({{"command", "script"}, {"id", "c-1"}, {"source", "secret()"}});
    cycle();
    EXPECT_EQ(handler->scripts, std::vector<std::string>{"c-1"});
    // The digest lets a log reader recognise a script without seeing its source, and the next
    // check makes sure that the source appears in no line.
    EXPECT_TRUE(logged("📡 Claimed remote script c-1 (sha256 " + sha256Hex("secret()") + ")"));
    EXPECT_FALSE(logged("secret()"));
    auto status = fake.requestsTo("PATCH", "/v1/apps/scripts/c-1/status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].json(), (Json{{"status", "failed"}, {"error", "device could not start the script"}}));

    fake.queueWork({{"command", "edit"}, {"id", "e-1"}, {"ops", Json::array()}});
    cycle();
    EXPECT_TRUE(logged("📡 Claimed scenario-edit e-1 (0 ops)"));
    EXPECT_EQ(handler->syncs.load(), 1) << "a forced sync before the report";
    auto applied = fake.requestsTo("PATCH", "/v1/apps/scenario-edits/e-1/status");
    ASSERT_EQ(applied.size(), 1u);
    // An edit without ops is still carried out and reported as applied, with a count of 0.
    EXPECT_EQ(applied[0].json(), (Json{{"status", "applied"}, {"result", {{"refs", Json::object()}, {"applied", 0}}}}));

    fake.queueWork({{"command", "edit"}, {"id", "e-2"}, {"ops", Json::array({{{"fail", true}}})}});
    cycle();
    auto failed = fake.requestsTo("PATCH", "/v1/apps/scenario-edits/e-2/status");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].json(), (Json{{"status", "failed"}, {"error", "op #1 x: scenario not found"}}));
}

TEST_F(TriggerServiceTest, ReportsOfOneWorkArriveInOrder)
{
    // The first answer is slow; the second report still waits for it.
    fake.hold("PATCH", "/v1/apps/triggers/*/status");
    // Neither call waits for an answer. With the first one held, the second could overtake it if
    // the reports of one work were not sent one after the other.
    service->reportTriggerStatus("t-9", "running", std::nullopt);
    service->reportTriggerStatus("t-9", "succeeded", std::nullopt);
    ASSERT_TRUE(fake.waitForCount("PATCH", "/v1/apps/triggers/t-9/status", 1));
    // Gives a wrongly early second report time to arrive; without the pause the count below could
    // pass by luck.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fake.count("PATCH", "/v1/apps/triggers/t-9/status"), 1u);
    fake.release("PATCH", "/v1/apps/triggers/*/status");
    service->waitForReports();
    auto sent = fake.requestsTo("PATCH", "/v1/apps/triggers/t-9/status");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].json()["status"], "running");
    EXPECT_EQ(sent[1].json()["status"], "succeeded");
    EXPECT_TRUE(logged("📡 Trigger t-9 → succeeded"));
}

TEST_F(TriggerServiceTest, FailuresAreLogged)
{
    fake.enqueue("POST", "/v1/apps/runners/report", FakeResponse::json(500, {{"message", "down"}}));
    // An empty body on a 200 is a failure for this call, so the poll fails although the status is
    // good.
    fake.enqueue("GET", "/v1/apps/triggers/poll", FakeResponse::empty(200));
    cycle();
    EXPECT_TRUE(logged("⚠️ Runner report failed: down"));
    EXPECT_TRUE(logged("⚠️ Trigger poll failed: "));
    EXPECT_EQ(fake.count("GET", "/v1/apps/triggers/poll"), 1u) << "a failed report does not end the cycle";

    // Without a run handler only the report goes out.
    service->setRunHandler({});
    cycle();
    // Unchanged since the first cycle: without a handler nobody could run the work, so none is
    // claimed.
    EXPECT_EQ(fake.count("GET", "/v1/apps/triggers/poll"), 1u);
    EXPECT_EQ(fake.count("POST", "/v1/apps/runners/report"), 2u);
}

TEST_F(TriggerServiceTest, AFailedUploadIsLoggedTwiceAndReportedUnlessSignedOut)
{
    fake.enqueue("POST", "/v1/apps/screenshots/*/upload", FakeResponse::json(500, {{"message", "full"}}));
    fake.queueWork({{"command", "screenshot"}, {"id", "p-1"}});
    cycle();
    auto status = fake.requestsTo("PATCH", "/v1/apps/screenshots/p-1/status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].json()["status"], "failed");
    const std::string error = status[0].json()["error"];
    // rfind from position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind("upload failed: ", 0), 0u) << error;
    // The 15 skips "upload failed: ", since the first log line carries the bare reason and the
    // second the full error.
    EXPECT_TRUE(logged("⚠️ Screenshot upload failed: " + error.substr(15)));
    EXPECT_TRUE(logged("⚠️ Screenshot request p-1 failed: " + error));

    // Signed out while the upload is under way: the failure is logged, nothing more is sent.
    fake.enqueue("POST", "/v1/apps/screenshots/*/upload", FakeResponse::json(500, {{"message", "full"}}));
    fake.hold("POST", "/v1/apps/screenshots/*/upload");
    fake.queueWork({{"command", "screenshot"}, {"id", "p-2"}});
    std::thread signOut([&] {
        // The order matters. Waiting for the upload to arrive means that its token was already
        // taken, signing out comes next, and only then is the answer released. The status report
        // that would follow therefore finds no token.
        fake.waitForCount("POST", "/v1/apps/screenshots/p-2/upload", 1);
        tokens.signedOut = true;
        fake.release("POST", "/v1/apps/screenshots/*/upload");
    });
    cycle();
    signOut.join();
    EXPECT_TRUE(logged("⚠️ Screenshot request p-2 failed: upload failed: "));
    EXPECT_EQ(fake.count("PATCH", "/v1/apps/screenshots/p-2/status"), 0u);
}

TEST_F(TriggerServiceTest, TicksOnlyWhileSignedInWithASerial)
{
    std::atomic<bool> signedIn = false;
    std::atomic<bool> serial = false;
    // Replaces the fixture's service with one whose two conditions the test can switch while it
    // runs.
    service = std::make_unique<TriggerService>(
        tokens,
        [&] { return signedIn.load(); },
        [&] { return serial ? std::string("SER") : std::string(); },
        TriggerService::Options{20ms, 0ms});
    service->start();
    std::this_thread::sleep_for(150ms);
    signedIn = true;
    std::this_thread::sleep_for(150ms);
    // Covers both waits: signed out at first, then signed in but with an empty serial.
    EXPECT_EQ(fake.count("POST", "/v1/apps/runners/report"), 0u);
    serial = true;
    // Two reports are awaited, so a single tick that never repeats would not pass.
    EXPECT_TRUE(fake.waitForCount("POST", "/v1/apps/runners/report", 2, 5s));
    // The service holds references to the local flags above, so it has to end before they do;
    // TearDown would come too late.
    service.reset();
}

}  // namespace
