/*
 * Checks when and what the device service uploads of the scenario, flow mode and variable lists. A
 * test changes a store and then calls a sync method directly or lets an observer start it through
 * the timer; the fake service records the resulting PUT requests. The service remembers the list
 * it last sent, so an unchanged one is skipped unless the sync is forced. With the manual timer,
 * time passes through advance(), and settle() must follow before requests are counted. Several
 * tests put the computer on record first, because an upload without a record is answered 404 and
 * sets off a registration.
 */
#include "DeviceTesting.h"

#include "core/AutoAction.h"
#include "core/Identifier.h"
#include "core/NotificationCenter.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

using namespace zemblaro;
using namespace zemblaro::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

using DeviceSyncTest = DeviceFixture;

const std::string kPutScenarios = "/v1/apps/scenarios";
const std::string kPutFlowModes = "/v1/apps/flow-modes";
const std::string kPutVariables = "/v1/apps/variables";

// Gives an id whose case the upload has to change, as ids are sent in upper case. The lambda takes
// unsigned char because tolower is undefined for negative values other than EOF.
std::string lowerId()
{
    std::string id = newIdentifier();
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
    return id;
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

AutoActionPtr clickAction(const std::string& name)
{
    return AutoAction::create(ActionType::plain(ActionType::Kind::click), name);
}

// The four fields a plain click is uploaded with. Other data of the action, such as its point, is
// left out, so changing it does not count as a change of the list.
Json clickSummary(const AutoActionPtr& action)
{
    return {{"id", action->id()}, {"type", "click"}, {"name", action->name()}, {"disabled", false}};
}

// Checks done first, then drains the main queue on the calling thread and sleeps 2 ms before the
// next check. A condition that holds at once gives true whatever the deadline; one that stays
// false gives false shortly after it. Without the drain, blocks posted to the main queue would
// wait and the condition might not come true.
template <typename Predicate> bool pollUntil(Predicate done, std::chrono::milliseconds deadline = 10s)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MainQueue::drain();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace

TEST_F(DeviceSyncTest, ScenarioUploadFollowsTheTreeWithGroupNamesAndActionSummaries)
{
    DeviceService& service = signedInDevice();
    // Without this record the first PUT would be answered 404, and the registration and resend
    // would upset the counts below.
    fake.addDevice(service.serial(), "studio-box");
    auto first = clickAction("Press OK");
    auto second = clickAction("Press Cancel");
    Scenario top{lowerId(), "Top", {first}};
    Scenario inA{newIdentifier(), "In A", {second}};
    Scenario inB{newIdentifier(), "In B", {}};
    // The group Empty holds no scenario and so leaves no trace in the upload: the tree gives three
    // entries, Top, In A and In B, in tree order.
    scenarios->setTree({ScenarioNode(top),
                        ScenarioNode(ScenarioGroup{newIdentifier(), "Empty", true, {}}),
                        ScenarioNode(ScenarioGroup{newIdentifier(), "Folder", false, {inA, inB}})});
    scenarios->save();

    service.syncScenarios(false);
    // Top's id was made lower case and is expected in upper case. Array order counts in the
    // comparison, the order of keys in an object does not.
    const Json expected = Json::array({
        {{"id", upper(top.id)}, {"name", "Top"}, {"actions", Json::array({clickSummary(first)})}},
        {{"id", inA.id}, {"name", "In A"}, {"actions", Json::array({clickSummary(second)})}, {"group", "Folder"}},
        {{"id", inB.id}, {"name", "In B"}, {"actions", Json::array()}, {"group", "Folder"}},
    });
    auto sent = fake.requestsTo("PUT", kPutScenarios);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), (Json{{"serial", service.serial()}, {"scenarios", expected}}));
    EXPECT_FALSE(sent[0].json()["scenarios"][0].contains("group"));
    EXPECT_EQ(linesEndingWith("☁️ Synced 3 scenario(s) to server"), 1u);

    // Unchanged: nothing is sent or logged; a field the summary does not carry changes nothing.
    service.syncScenarios(false);
    first->point.push(Point{5, 6});
    service.syncScenarios(false);
    EXPECT_EQ(fake.count("PUT", kPutScenarios), 1u);
    EXPECT_EQ(linesEndingWith("☁️ Synced 3 scenario(s) to server"), 1u);

    // Renaming the group changes what is sent.
    scenarios->renameGroup(scenarios->tree()[2].group()->id, "Renamed");
    service.syncScenarios(false);
    sent = fake.requestsTo("PUT", kPutScenarios);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].json()["scenarios"][1]["group"], "Renamed");

    // Forced, an unchanged list is sent again.
    service.syncScenarios(true);
    EXPECT_EQ(fake.count("PUT", kPutScenarios), 3u);
}

TEST_F(DeviceSyncTest, AnEmptyTreeSendsAnEmptyList)
{
    DeviceService& service = signedInDevice();
    fake.addDevice(service.serial(), "studio-box");
    scenarios->setTree({});
    // Not forced, yet sent: an empty list differs from having sent nothing so far.
    service.syncScenarios(false);
    auto sent = fake.requestsTo("PUT", kPutScenarios);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["scenarios"], Json::array());
    EXPECT_EQ(linesEndingWith("☁️ Synced 0 scenario(s) to server"), 1u);
}

TEST_F(DeviceSyncTest, FlowModeAndVariableUploadsCarryOnlyWhatTheServiceUses)
{
    DeviceService& service = signedInDevice();
    fake.addDevice(service.serial(), "studio-box");
    const std::string modeId = lowerId();
    flowModes->setFlowModes(
        {std::make_shared<FlowMode>(modeId, "Morning"), std::make_shared<FlowMode>(newIdentifier(), "Night")});
    service.syncFlowModes(false);
    auto modes = fake.requestsTo("PUT", kPutFlowModes);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].json()["serial"], service.serial());
    ASSERT_EQ(modes[0].json()["flow_modes"].size(), 2u);
    EXPECT_EQ(modes[0].json()["flow_modes"][0], (Json{{"id", upper(modeId)}, {"name", "Morning"}}));
    EXPECT_EQ(modes[0].json()["flow_modes"][1]["name"], "Night");
    EXPECT_EQ(linesEndingWith("☁️ Synced 2 flow mode(s) to server"), 1u);
    service.syncFlowModes(false);
    EXPECT_EQ(fake.count("PUT", kPutFlowModes), 1u);

    // Text and number variables marked external, grouped or not; never images or local ones.
    variables->setValue("city", "Oslo", VariableType::text);
    variables->setValue("count", "3", VariableType::number);
    variables->setValue("local", "x", VariableType::text);
    variables->setValue("logo", "", VariableType::image);
    const Variable grouped{newIdentifier(), "inGroup", "7.5", VariableType::number, true};
    variables->addGroup(VariableGroup{newIdentifier(), "Group", true, {grouped}});
    // logo is marked external as well, which shows that its image type alone keeps it out. local
    // is left unmarked until later.
    for (const auto& v : variables->allVariables()) {
        if (v.key == "city" || v.key == "count" || v.key == "logo")
            variables->update(v, v.key, v.value, v.type, true);
    }
    service.syncVariables(false);
    auto sent = fake.requestsTo("PUT", kPutVariables);
    ASSERT_EQ(sent.size(), 1u);
    // Built in the order of allVariables(), since the arrays are compared in order. The size check
    // below guards the test itself: a filter that matched nothing would otherwise expect an empty
    // list.
    Json expected = Json::array();
    for (const auto& v : variables->allVariables()) {
        if (v.key == "city" || v.key == "count" || v.key == "inGroup")
            expected.push_back({{"id", v.id}, {"key", v.key}, {"value", v.value}, {"type", variableTypeText(v.type)}});
    }
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(sent[0].json(), (Json{{"serial", service.serial()}, {"variables", expected}}));
    EXPECT_EQ(linesEndingWith("☁️ Synced 3 external variable(s) to server"), 1u);

    // Marking the local text variable external adds it to the next upload.
    for (const auto& v : variables->allVariables()) {
        if (v.key == "local")
            variables->update(v, v.key, v.value, v.type, true);
    }
    service.syncVariables(false);
    sent = fake.requestsTo("PUT", kPutVariables);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].json()["variables"].size(), 4u);
}

TEST_F(DeviceSyncTest, NothingIsSentWithoutSessionOrSerial)
{
    makeAuth();
    // Forcing skips the comparison with the last list, not the need for a session and a serial.
    makeDevice().syncScenarios(true);
    signIn();
    DeviceService& service = makeDevice(storeDir.path() / "no-such-file");
    service.syncScenarios(true);
    service.syncFlowModes(true);
    service.syncVariables(true);
    EXPECT_EQ(fake.count("PUT", kPutScenarios) + fake.count("PUT", kPutFlowModes) + fake.count("PUT", kPutVariables),
              0u);
    for (const auto& line : lines())
        EXPECT_EQ(line.find("Synced"), std::string::npos) << line;
}

TEST_F(DeviceSyncTest, A404RegistersOnceAndResendsOnce)
{
    DeviceService& service = signedInDevice();
    // The service has no record: the first upload is answered 404, then the computer is registered.
    service.syncScenarios(false);
    EXPECT_EQ(fake.count("PUT", kPutScenarios), 2u);
    EXPECT_EQ(fake.count("POST", "/v1/apps/register"), 1u);
    EXPECT_EQ(linesEndingWith("🖥️ Registered this computer as “studio-box”"), 1u);
    EXPECT_EQ(linesEndingWith("☁️ Synced 1 scenario(s) to server"), 1u);
    EXPECT_EQ(fake.upload("scenarios", service.serial()).value_or(Json()).size(), 1u);

    // A failing resend is logged once; there is no third attempt, and the next sync sends again.
    fake.enqueue("PUT", kPutFlowModes, FakeResponse::json(404, {{"message", "Device not registered"}}));
    fake.enqueue("PUT", kPutFlowModes, FakeResponse::json(503, {{"message", "Try later"}}));
    // The first queued answer goes to the upload, the second to its resend. The 404 starts a
    // registration even though the computer is on record by now, which makes two in total, and the
    // log line gives the resend's error, not the 404.
    service.syncFlowModes(false);
    EXPECT_EQ(fake.count("PUT", kPutFlowModes), 2u);
    EXPECT_EQ(fake.count("POST", "/v1/apps/register"), 2u);
    EXPECT_EQ(linesEndingWith("⚠️ Flow mode sync failed: Try later"), 1u);
    // A failed list is not remembered as sent, so this goes out without being forced.
    service.syncFlowModes(false);
    EXPECT_EQ(fake.count("PUT", kPutFlowModes), 3u);
    EXPECT_EQ(linesEndingWith("☁️ Synced 1 flow mode(s) to server"), 1u);

    // Other failures do not register.
    fake.enqueue("PUT", kPutVariables, FakeResponse::json(500, {{"message", "Boom"}}));
    service.syncVariables(false);
    EXPECT_EQ(fake.count("PUT", kPutVariables), 1u);
    EXPECT_EQ(fake.count("POST", "/v1/apps/register"), 2u);
    EXPECT_EQ(linesEndingWith("⚠️ Variable sync failed: Boom"), 1u);
}

TEST_F(DeviceSyncTest, StoreChangesAreDebouncedIntoOneUpload)
{
    DeviceService& service = signedInDevice();
    fake.addDevice(service.serial(), "studio-box");
    service.observeScenarioChanges();
    service.observeFlowModeChanges();
    service.observeVariableChanges();

    // Saves happen at 0, 100, 200, 300 and 400 ms, and the clock stands at 500 after the loop.
    // Each save restarts the 800 ms wait, so the upload is due at 400 + 800 = 1200: not yet at 500
    // + 699 = 1199, but 1 ms later. Without the restart the first save's wait would have ended at
    // 800.
    for (int i = 0; i < 5; ++i) {
        scenarios->setTree({ScenarioNode(Scenario{newIdentifier(), "Save " + std::to_string(i), {}})});
        scenarios->save();
        timer.advance(100ms);
    }
    timer.advance(699ms);
    settle();
    EXPECT_EQ(fake.count("PUT", kPutScenarios), 0u);
    timer.advance(1ms);
    settle();
    auto sent = fake.requestsTo("PUT", kPutScenarios);
    ASSERT_EQ(sent.size(), 1u);
    // The list is read when the wait ends, so the one upload has the last save's contents.
    EXPECT_EQ(sent[0].json()["scenarios"][0]["name"], "Save 4");
    EXPECT_EQ(fake.count("PUT", kPutFlowModes), 0u);

    // A notification that leaves the list as it was sends and logs nothing.
    const auto linesBefore = lines().size();
    NotificationCenter::defaultCenter().post(ScenarioStore::kDidChangeNotification);
    timer.advance(800ms);
    settle();
    EXPECT_EQ(fake.count("PUT", kPutScenarios), 1u);
    EXPECT_EQ(lines().size(), linesBefore);

    // Each store has a wait of its own.
    flowModes->save();
    variables->postDidChange();
    timer.advance(800ms);
    settle();
    EXPECT_EQ(fake.count("PUT", kPutFlowModes), 1u);
    EXPECT_EQ(fake.count("PUT", kPutVariables), 1u);
}

TEST_F(DeviceSyncTest, FiveSavesInHalfASecondGiveOneUploadAboutEightHundredMillisecondsLater)
{
    signIn();
    // Runs on real time. The service refers to this local timer, so it is reset at the end of the
    // test, before the timer goes out of scope.
    MainQueueTimer realTimer;
    DeviceService::Options options;
    options.machineIdFile = machineIdFile();
    options.computerName = [] {
        return std::string("studio-box");
    };
    device = std::make_unique<DeviceService>(
        *auth, prefs, DeviceSyncStores{*scenarios, *flowModes, *variables}, realTimer, options);
    fake.addDevice(device->serial(), "studio-box");
    device->observeScenarioChanges();

    for (int i = 0; i < 5; ++i) {
        scenarios->setTree({ScenarioNode(Scenario{newIdentifier(), "Save " + std::to_string(i), {}})});
        scenarios->save();
        std::this_thread::sleep_for(100ms);
    }
    // Taken after the last 100 ms sleep, so of the 800 ms wait about 700 are left. The lower bound
    // of 600 ms leaves room for timing noise, the upper one of 5 s for a slow machine.
    const auto lastSave = std::chrono::steady_clock::now();
    ASSERT_TRUE(pollUntil([&] { return fake.count("PUT", kPutScenarios) >= 1; }));
    const auto waited = std::chrono::steady_clock::now() - lastSave;
    EXPECT_GE(waited, 600ms);
    EXPECT_LT(waited, 5s);
    // The condition is never true, so this runs the main queue for 300 ms more and gives a stray
    // second upload time to show.
    pollUntil([] { return false; }, 300ms);
    device->waitForTasks();
    EXPECT_EQ(fake.count("PUT", kPutScenarios), 1u);
    device.reset();
}

TEST_F(DeviceSyncTest, ATriggerDuringAnUploadGivesExactlyOneFollowUpWithFreshContents)
{
    DeviceService& service = signedInDevice();
    fake.addDevice(service.serial(), "studio-box");
    scenarios->setTree({ScenarioNode(Scenario{newIdentifier(), "First", {}})});
    // Keeps the first upload waiting for its answer, so the triggers below fall inside it. That
    // call blocks until the release, hence the thread of its own.
    fake.hold("PUT", kPutScenarios);
    std::thread first([&] { service.syncScenarios(false); });
    ASSERT_TRUE(fake.waitForCount("PUT", kPutScenarios, 1));

    scenarios->setTree({ScenarioNode(Scenario{newIdentifier(), "Second", {}})});
    // Must return while the first upload is still held; if it waited, the release below would not
    // be reached. The three triggers merge into one follow-up, which reads the tree when it
    // starts: Third is sent and Second is not.
    service.syncScenarios(false);
    scenarios->setTree({ScenarioNode(Scenario{newIdentifier(), "Third", {}})});
    service.syncScenarios(false);
    service.syncScenarios(false);
    fake.release("PUT", kPutScenarios);
    // The requests are counted right after the join, without settle(), so the follow-up has to be
    // finished when the first call returns.
    first.join();

    auto sent = fake.requestsTo("PUT", kPutScenarios);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].json()["scenarios"][0]["name"], "First");
    EXPECT_EQ(sent[1].json()["scenarios"][0]["name"], "Third");
    EXPECT_EQ(linesEndingWith("☁️ Synced 1 scenario(s) to server"), 2u);

    // Nothing waits any more: the next unchanged trigger sends nothing.
    service.syncScenarios(false);
    EXPECT_EQ(fake.count("PUT", kPutScenarios), 2u);
}

TEST_F(DeviceSyncTest, SigningInRefreshesTheRegistrationAndForcesEveryList)
{
    makeAuth();
    DeviceService& service = makeDevice();
    service.observeScenarioChanges();
    service.observeFlowModeChanges();
    service.observeVariableChanges();
    service.observeSessionForAutoRegister();
    settle();
    EXPECT_TRUE(fake.requests().empty()) << "the state at subscription time is ignored";

    ASSERT_TRUE(auth->verifyCode(kEmail, kCode));
    settle();
    EXPECT_EQ(fake.count("GET", "/v1/apps"), 1u);
    // The computer has no record yet, so an upload answered 404 may register it beside the refresh
    // and be resent. That is why these counts are lower bounds.
    EXPECT_GE(fake.count("POST", "/v1/apps/register"), 1u);
    // Once for the user change and once after the registration refresh.
    for (const auto& path : {kPutScenarios, kPutFlowModes, kPutVariables})
        EXPECT_GE(fake.count("PUT", path), 2u) << path;
    EXPECT_EQ(fake.upload("flow_modes", service.serial()).value_or(Json()).size(), 1u);

    // A token refresh keeps the same user: no forced upload.
    fake.clearRequests();
    ASSERT_TRUE(auth->refreshAccessToken());
    settle();
    EXPECT_TRUE(fake.requestsTo("PUT", kPutScenarios).empty());

    // Signing out forces a sync that finds nobody signed in.
    auth->logout();
    settle();
    EXPECT_TRUE(fake.requestsTo("PUT", kPutScenarios).empty());

    // Another user signing in forces one upload of each list, plus the sign-in task's.
    fake.addAccount({"U-2", "bob@example.com", {"user"}}, "654321");
    fake.clearRequests();
    ASSERT_TRUE(auth->verifyCode("bob@example.com", "654321"));
    settle();
    // The record from the first sign-in still stands, so no 404 adds requests and the counts are
    // exact.
    EXPECT_EQ(fake.count("GET", "/v1/apps"), 1u);
    for (const auto& path : {kPutScenarios, kPutFlowModes, kPutVariables})
        EXPECT_EQ(fake.count("PUT", path), 2u) << path;
}

TEST_F(DeviceSyncTest, TheLaunchTaskRefreshesThenSyncsEachListInOrder)
{
    DeviceService& service = signedInDevice();
    service.startLaunchSync();
    settle();
    std::vector<std::string> order;
    for (const auto& r : fake.requests()) {
        // rfind with position 0 tests for a prefix, which leaves out requests to other paths, such
        // as those of signing in.
        if (r.path.rfind("/v1/apps", 0) == 0)
            order.push_back(r.method + " " + r.path);
    }
    // Registering before the uploads spares the first PUT a 404; a resend would show here as extra
    // entries.
    const std::vector<std::string> expected = {"GET /v1/apps",
                                               "POST /v1/apps/register",
                                               "PUT /v1/apps/scenarios",
                                               "PUT /v1/apps/flow-modes",
                                               "PUT /v1/apps/variables"};
    EXPECT_EQ(order, expected);
}
