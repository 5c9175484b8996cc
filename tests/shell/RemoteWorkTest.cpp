/*
 * Drives the main window with work handed out by a fake service and checks what is reported back.
 * The fixture points the account layer at the fake, starts a polling TriggerService and gives it a
 * RemoteWork as its handler. Its tests queue work and pump events until the expected request has
 * arrived, because polling, runs and reports go on beside the test. The formParts helper takes an
 * upload's multipart body apart so that its fields can be compared. The last test does without the
 * fixture and takes a picture of a real X11 screen.
 */
#include "shell/RemoteWork.h"

#include "shell/DesktopFixture.h"
#include "shell/MainWindowController.h"
#include "support/FakeService.h"

#include "account/ServiceAddress.h"
#include "account/TriggerService.h"
#include "platform/x11/X11ScreenSource.h"
#include "stores/PNGCodec.h"
#include "stores/TableStore.h"
#include "vision/ScreenCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;
using Json = nlohmann::json;

namespace {

// Hands out one token and cannot renew it: a refresh ends in a 401 error, so the token set by the
// fixture has to last for the whole test.
class FixedToken final : public AccessTokenSource
{
public:
    std::string token;

    ServiceResult<std::string> accessToken() override { return token; }

    ServiceResult<Done> refreshTokens() override { return ServiceError{ServiceErrorDomain::auth, "no refresh", 401}; }
};

// The main window with remote work polling a fake service every few milliseconds.
struct RemoteWorkFixture : ::testing::Test, DesktopFixture
{
    FakeService fake;
    FixedToken tokens;
    std::unique_ptr<MainWindowController> window;
    std::unique_ptr<TriggerService> service;
    std::shared_ptr<RemoteWork> remote;
    // While false, a click stays in its handler's loop and keeps its run alive; while true, clicks
    // end at once.
    std::atomic<bool> letGo{true};
    std::atomic<int> syncs{0};
    std::atomic<bool> screenWorks{true};

    // The order counts: the address is set before the service starts polling, the account exists
    // before a token is issued for it, and the run handler is in place before start(), so no work
    // can arrive without a taker.
    RemoteWorkFixture()
    {
        ServiceAddress::setBaseAddress(fake.baseAddress());
        fake.addAccount({"U-1", "a@b.c", {"user"}}, "123456");
        tokens.token = fake.issueTokens("a@b.c").first;
        dispatcher.registerHandler(ActionType::plain(ActionType::Kind::click), [this](const ActionContext& context) {
            while (!letGo.load())
                context.pause(5ms);
        });
        // The script's source plays no part here: the output is "42" for every script.
        dispatcher.registerHandler(ActionType::plain(ActionType::Kind::script),
                                   [](const ActionContext& context) { context.runner.setLastScriptOutput("42"); });
        window = std::make_unique<MainWindowController>(shellServices());
        window->show();
        service = std::make_unique<TriggerService>(
            tokens, [] { return true; }, [] { return std::string("SER-1"); }, TriggerService::Options{30ms, 0ms});
        remote = std::make_shared<RemoteWork>(
            window->container(),
            *service,
            RemoteEditStores{scenarios, tables, actions, snapshots},
            [this] { ++syncs; },
            [this]() -> std::optional<cv::Mat> {
                if (!screenWorks)
                    return std::nullopt;
                // cv::Mat takes rows before columns, so this picture is 3024 wide and 1964 high.
                return cv::Mat(1964, 3024, CV_8UC3, cv::Scalar(40, 120, 200));
            });
        service->setRunHandler(remote);
        service->start();
    }

    // Takes things down in reverse: the service that hands out work, then its handler, then the
    // window whose container the handler was given. The base address is static state, so it is put
    // back for tests that run later in the same process.
    ~RemoteWorkFixture() override
    {
        service.reset();
        remote.reset();
        window.reset();
        ServiceAddress::setBaseAddress(std::string(ServiceAddress::kProductionAddress));
    }

    MainContainerViewController& tabs() { return window->container(); }

    // Gives the reports as text. The JSON library keeps object keys sorted, so "error" and
    // "result" stand before "status" in the expected strings, whatever order the sender used.
    std::vector<std::string> statuses(const std::string& path)
    {
        std::vector<std::string> out;
        for (const auto& r : fake.requestsTo("PATCH", path))
            out.push_back(r.json().dump());
        return out;
    }
};

TEST_F(RemoteWorkFixture, AClaimedTriggerRunsInANewTabAndIsReportedInOrder)
{
    Scenario s = addScenario("Remote", {"Click"});
    // With close_runner set, the tab opened for the run goes away afterwards and the count falls
    // back to the one tab the window started with.
    fake.queueWork({{"id", "t-1"}, {"scenario_id", s.id}, {"close_runner", true}});
    ASSERT_TRUE(pumpUntil([&] { return statuses("/v1/apps/triggers/t-1/status").size() == 2; }, 10s));
    EXPECT_EQ(statuses("/v1/apps/triggers/t-1/status"),
              (std::vector<std::string>{R"({"status":"running"})", R"({"status":"succeeded"})"}));
    ASSERT_TRUE(pumpUntil([&] { return tabs().count() == 1; })) << "the new tab closes after its run";

    // A trigger for a scenario that does not exist is reported failed.
    fake.queueWork({{"id", "t-2"}, {"scenario_id", "00000000-0000-4000-8000-000000000000"}});
    ASSERT_TRUE(pumpUntil([&] { return statuses("/v1/apps/triggers/t-2/status").size() == 1; }, 10s));
    // The failure is the first report, so no "running" is sent for a run that could not start.
    EXPECT_EQ(statuses("/v1/apps/triggers/t-2/status")[0],
              R"({"error":"device could not start the scenario","status":"failed"})");
}

TEST_F(RemoteWorkFixture, ARemoteStopStopsTheNamedTabAndTheRunnerReportShowsIt)
{
    // Set before the run starts; otherwise the click could end before the stop reaches it.
    letGo = false;
    Scenario s = addScenario("Hold", {"Click"});
    ViewController* tab = tabs().currentEditor();
    tab->selectScenario(s.id);
    tab->runControl().startNow();
    // A run may be under way before the service hears of it, so the test waits for a report that
    // names both the state and the scenario.
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& r : fake.requestsTo("POST", "/v1/apps/runners/report")) {
            auto runner = r.json()["runners"][0];
            if (runner["is_running"] == true && runner.value("scenario_name", "") == "Hold")
                return true;
        }
        return false;
    }));
    fake.queueStop(tabs().registry().entry(tab)->runnerId);
    // A missing value counts as still running, so the wait cannot end early on it.
    ASSERT_TRUE(pumpUntil([&] { return !tab->isRunning.valueOr(true); }, 10s));
    letGo = true;
}

TEST_F(RemoteWorkFixture, ScriptsRunInANewTabAndEditsAreAppliedAndSynced)
{
    addScenario("Base", {"Click"});
    fake.queueWork({{"command", "script"}, {"id", "c-1"}, {"source", "return 42"}});
    ASSERT_TRUE(pumpUntil([&] { return statuses("/v1/apps/scripts/c-1/status").size() == 2; }, 10s));
    EXPECT_EQ(statuses("/v1/apps/scripts/c-1/status"),
              (std::vector<std::string>{R"({"status":"running"})", R"({"result":"42","status":"succeeded"})"}));
    // The work did not ask for close_runner, yet the script's tab closes too.
    ASSERT_TRUE(pumpUntil([&] { return tabs().count() == 1; }));

    // One operation goes in, so the report must count one applied and the sync callback must have
    // run once.
    fake.queueWork({{"command", "edit"},
                    {"id", "e-1"},
                    {"ops", Json::array({{{"op", "create_scenario"}, {"name", "From afar"}, {"ref", "n"}}})}});
    ASSERT_TRUE(pumpUntil([&] { return statuses("/v1/apps/scenario-edits/e-1/status").size() == 1; }, 10s));
    auto report = fake.requestsTo("PATCH", "/v1/apps/scenario-edits/e-1/status")[0].json();
    EXPECT_EQ(report["status"], "applied");
    EXPECT_EQ(report["result"]["applied"], 1);
    EXPECT_EQ(syncs.load(), 1);
    auto all = scenarios.allScenarios();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const Scenario& x) { return x.name == "From afar"; }));
}

// The parts of a multipart body by name: content, file name and content type.
struct FormPart
{
    std::string content;
    std::string fileName;
    std::string contentType;
};

// Splits the body at its boundary lines and files each part under its field name. Without a
// boundary in the content type the map is empty; a part with no end to its headers or no boundary
// after it ends the walk, and the parts read so far are returned.
std::map<std::string, FormPart> formParts(const FakeRequest& request)
{
    std::map<std::string, FormPart> parts;
    auto type = request.header("content-type").value_or("");
    auto at = type.find("boundary=");
    if (at == std::string::npos)
        return parts;
    const std::string boundary = "--" + type.substr(at + 9);
    const std::string& body = request.body;
    std::size_t pos = body.find(boundary);
    while (pos != std::string::npos) {
        pos += boundary.size();
        // Two dashes right after the boundary mark the end of the body; otherwise a line break of
        // two bytes follows and is skipped.
        if (body.compare(pos, 2, "--") == 0)
            break;
        pos += 2;
        auto headersEnd = body.find("\r\n\r\n", pos);
        auto next = body.find(boundary, headersEnd);
        if (headersEnd == std::string::npos || next == std::string::npos)
            break;
        std::string headers = body.substr(pos, headersEnd - pos);
        FormPart part;
        // Four bytes of blank line come before the content and two of line break after it. With
        // headersEnd at 40 and next at 50, the content starts at 44 and is 50 - 40 - 6 = 4 bytes
        // long.
        part.content = body.substr(headersEnd + 4, next - headersEnd - 6);
        auto field = [&](const std::string& key) {
            // The search for name=" would also match inside filename=", so the field's name has to
            // come first in the headers.
            auto k = headers.find(key + "=\"");
            if (k == std::string::npos)
                return std::string();
            k += key.size() + 2;
            return headers.substr(k, headers.find('"', k) - k);
        };
        part.fileName = field("filename");
        if (auto t = headers.find("Content-Type: "); t != std::string::npos)
            part.contentType = headers.substr(t + 14, headers.find("\r\n", t) - t - 14);
        parts[field("name")] = part;
        pos = next;
    }
    return parts;
}

TEST_F(RemoteWorkFixture, ScreenshotsAreUploadedScaledWithTheirSize)
{
    fake.queueWork({{"command", "screenshot"}, {"id", "p-1"}});
    ASSERT_TRUE(pumpUntil([&] { return fake.count("POST", "/v1/apps/screenshots/p-1/upload") == 1; }, 10s));
    auto upload = fake.requestsTo("POST", "/v1/apps/screenshots/p-1/upload")[0];
    auto parts = formParts(upload);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts["file"].fileName, "screenshot.png");
    EXPECT_EQ(parts["file"].contentType, "image/png");
    // The width is brought down from 3024 to 1400 and the height follows: 1964 * 1400 / 3024 is
    // 909.3, sent as 909. The decoded picture is measured as well, so the fields cannot differ
    // from the pixels.
    EXPECT_EQ(parts["width"].content, "1400");
    EXPECT_EQ(parts["height"].content, "909");
    auto png = PNGCodec::decode(parts["file"].content);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->cols, 1400);
    EXPECT_EQ(png->rows, 909);
    EXPECT_TRUE(upload.header("authorization").has_value());

    // A table's preview goes up unchanged; a name that is no table fails with the preview text.
    MacroTable table = tables.addTable("Prices");
    // The preview is saved under the table's id while the request gives its name, so the name must
    // be resolved first. At 1200 wide it keeps its size.
    snapshots.save(cv::Mat(800, 1200, CV_8UC3, cv::Scalar(1, 2, 3)), table.id);
    fake.queueWork({{"command", "screenshot"}, {"id", "p-2"}, {"action_id", "Prices"}});
    ASSERT_TRUE(pumpUntil([&] { return fake.count("POST", "/v1/apps/screenshots/p-2/upload") == 1; }, 10s));
    auto preview = formParts(fake.requestsTo("POST", "/v1/apps/screenshots/p-2/upload")[0]);
    EXPECT_EQ(preview["width"].content, "1200");
    EXPECT_EQ(preview["height"].content, "800");

    fake.queueWork({{"command", "screenshot"}, {"id", "p-3"}, {"action_id", "../../etc"}});
    ASSERT_TRUE(pumpUntil([&] { return fake.count("PATCH", "/v1/apps/screenshots/p-3/status") == 1; }, 10s));
    EXPECT_EQ(fake.requestsTo("PATCH", "/v1/apps/screenshots/p-3/status")[0].json(),
              (Json{{"status", "failed"}, {"error", "no saved preview for this table yet — run the capture once"}}));

    // A capture that fails is reported as such.
    screenWorks = false;
    fake.queueWork({{"command", "screenshot"}, {"id", "p-4"}});
    ASSERT_TRUE(pumpUntil([&] { return fake.count("PATCH", "/v1/apps/screenshots/p-4/status") == 1; }, 10s));
    EXPECT_EQ(fake.requestsTo("PATCH", "/v1/apps/screenshots/p-4/status")[0].json()["error"],
              "screen capture failed (check Screen Recording permission)");
}

// The screen of the main window is asked on the main thread while the request waits on its own;
// a main thread that does not answer in time means no picture rather than a request that hangs.
TEST(RemoteScreenshot, TheScreenIsAskedOnTheMainThreadAndTheCaptureRunsOffIt)
{
    desktopApplication();
    QWidget window;
    window.resize(200, 100);
    window.show();
    auto source = std::make_shared<X11ScreenSource>(std::getenv("DISPLAY"));
    ASSERT_TRUE(source->available());
    ScreenCapture capture(source);

    auto capturer = RemoteWork::screenOfWindow(capture, &window, 10s);
    std::optional<cv::Mat> shot;
    std::atomic<bool> done{false};
    // The capturer waits for an answer from the main thread, so it gets a thread of its own while
    // this one pumps events.
    std::thread request([&] {
        shot = capturer();
        done = true;
    });
    // An EXPECT and not an ASSERT: leaving the test here would destroy a thread not yet joined,
    // which ends the program.
    EXPECT_TRUE(pumpUntil([&] { return done.load(); }, 10s));
    request.join();
    ASSERT_TRUE(shot);
    // The size is that of the whole screen, not of the window's 200 by 100.
    EXPECT_EQ(shot->cols, 1920);
    EXPECT_EQ(shot->rows, 1080);

    auto impatient = RemoteWork::screenOfWindow(capture, &window, 50ms);
    // Starts out holding a value, so that an empty result can only have come from the capturer.
    std::optional<cv::Mat> missed = cv::Mat();
    std::thread unanswered([&] { missed = impatient(); });
    // Joining without pumping keeps the main thread from answering, so the 50ms run out.
    unanswered.join();
    EXPECT_FALSE(missed);
    // The question answered after the wait gave up does no harm.
    pumpEvents();
}

}  // namespace
