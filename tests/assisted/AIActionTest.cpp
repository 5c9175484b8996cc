#include "assisted/AIAction.h"

#include "AssistedStores.h"
#include "support/FakeService.h"

#include "account/ServiceClient.h"
#include "assisted/AssistedActions.h"
#include "core/AIPayload.h"
#include "core/Base64.h"
#include "engine/EngineDoubles.h"
#include "engine/InputActions.h"
#include "platform/fake/FakeInputPoster.h"
#include "platform/fake/FakeScreenSource.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"
#include "stores/FlowModeStore.h"
#include "stores/ImageStores.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"
#include "stores/VariableStore.h"
#include "vision/ScreenCapture.h"
#include "vision/TextRecognizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zemblaro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class FixedTokens final : public AccessTokenSource
{
public:
    ServiceResult<std::string> accessToken() override { return std::string("token-1"); }

    ServiceResult<Done> refreshTokens() override { return Done{}; }
};

struct ScriptRun
{
    std::string script;
    Rect area;
};

// An AI action against the fake service on loopback; the script engine is a recorder.
class AIAction : public ::testing::Test, protected AssistedStores
{
protected:
    void SetUp() override
    {
        services.tokens = &tokens;
        services.serviceAddress = [this] {
            return service.baseAddress();
        };
        services.trustLoopbackService = true;
        services.runAIScript = scriptRunner();
        registerAssistedActions(h.dispatcher, services);
        runner = &h.makeRunner();
        AppLogger::shared().setCapturing(runner->key(), true);
    }

    void TearDown() override { AppLogger::shared().setCapturing(runner->key(), false); }

    // Records the answers' scripts instead of running them.
    virtual AIScriptRunner scriptRunner()
    {
        return [this](const ActionContext&, const std::string& script, const Rect& area) {
            scripts.push_back({script, area});
        };
    }

    void answer(const nlohmann::json& data)
    {
        service.on("POST", std::string(AIRoute::kPath), [data](const FakeRequest&) {
            return FakeResponse::json(200, {{"resultData", data}});
        });
    }

    void run(const AIPayload& payload)
    {
        ActionFields fields;
        fields.point = {300, 200};
        fields.count = AutoAction::packScanArea(200, 100);
        fields.text = payload.encode();
        runner->runHandler(makeAction(ActionType::plain(ActionType::Kind::ai), "ai", fields), {});
    }

    std::vector<std::string> log() const { return messages(AppLogger::shared().lines(runner->key())); }

    RunnerHarness h;
    FakeService service;
    FixedTokens tokens;
    ScreenCapture capture{std::make_shared<FakeScreenSource>(cv::Mat(600, 800, CV_8UC4, cv::Scalar(10, 20, 30, 255)))};
    AssistedActionServices services = servicesOn(capture);
    std::vector<ScriptRun> scripts;
    AutomationRunner* runner = nullptr;
};

TEST_F(AIAction, SendsTheInstructionCaptureAndTableRowsAndStoresTheAnswer)
{
    variables.setValue("item", "apples", VariableType::text);
    const MacroTable table = tables.addTable(std::string("Prices"));
    captures.append(table.id,
                    TableCaptureStore::timeText(std::chrono::system_clock::now()),
                    {},
                    {"name", "price"},
                    {{"apple", "3"}});
    answer({{"text", "three"}, {"script", "click(1, 1)"}});

    AIPayload payload;
    payload.instruction = "  How much are {item}?\n";
    payload.useCapture = true;
    payload.tables = {{table.id, 24, "price list"}};
    payload.outputVariable = "reply";
    run(payload);

    EXPECT_THAT(log(), ElementsAre(std::string(kAIStoredPrefix) + "reply"));
    EXPECT_EQ(variables.valueForKey("reply"), "three");
    EXPECT_THAT(scripts, IsEmpty());
    const auto requests = service.requestsTo("POST", std::string(AIRoute::kPath));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().bearer(), "token-1");
    const nlohmann::json sent = requests.front().json();
    EXPECT_EQ(sent["instruction"], "How much are apples?");
    const auto png = base64Decode(sent["image"].get<std::string>());
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->starts_with("\x89PNG"));
    ASSERT_EQ(sent["tables"].size(), 1u);
    EXPECT_EQ(sent["tables"][0]["name"], "Prices");
    EXPECT_EQ(sent["tables"][0]["rows"], 1);
    EXPECT_THAT(sent["tables"][0]["csv"].get<std::string>(), HasSubstr("apple"));
}

TEST_F(AIAction, RunsTheScriptOnTheCapturedAreaAndLogsOnlyItsDigest)
{
    const std::string script = "click(10, 20) // secret";
    answer({{"text", ""}, {"script", script}});
    AIPayload payload;
    payload.instruction = "Press the button";
    payload.useCapture = true;
    run(payload);

    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts.front().script, script);
    EXPECT_EQ(scripts.front().area, (Rect{200, 150, 200, 100}));
    EXPECT_THAT(log(), ElementsAre(std::string(kAIScriptPrefix) + sha256Hex(script)));
    for (const std::string& line : log())
        EXPECT_THAT(line, ::testing::Not(HasSubstr("secret")));
}

// The same action with the real script engine: the answer's script clicks through the input
// actions, posting to a fake poster, inside the captured area.
class AIActionWithScripts : public AIAction
{
protected:
    void SetUp() override
    {
        synth->setDeterministicMotion(true);
        InputActions(InputActionServices{synth, poster, nullptr, flowModes}).registerWith(h.dispatcher);
        addInputFunctions(registry);
        AIAction::SetUp();
    }

    AIScriptRunner scriptRunner() override
    {
        return [this](const ActionContext& context, const std::string& script, const Rect& area) {
            engine.runAIScript(context.runner, context.stopToken, script, area.x, area.y, 1.0, 1.0);
        };
    }

    std::vector<std::string> clicks() const
    {
        std::vector<std::string> out;
        for (const InputEvent& e : poster->events()) {
            if (e.type == InputEventType::leftMouseDown || e.type == InputEventType::leftMouseUp)
                out.push_back(std::string(e.type == InputEventType::leftMouseDown ? "down " : "up ")
                              + std::to_string(static_cast<int>(e.location.x)) + ","
                              + std::to_string(static_cast<int>(e.location.y)));
        }
        return out;
    }

    std::shared_ptr<FakeInputPoster> poster = std::make_shared<FakeInputPoster>();
    std::shared_ptr<InputSynth> synth
        = std::make_shared<InputSynth>(InputSynthServices{poster, h.sleeper, h.preferences, [] { return 0.0; }, {}});
    FlowModeStore flowModes{h.dir.path() / FlowModeStore::kFileName};
    ScriptHostRegistry registry;
    ScriptEngine engine{registry, [] {
                            return std::vector<SharedScript>{};
                        }};
};

TEST_F(AIActionWithScripts, TheAnswersScriptClicksInsideTheCapturedArea)
{
    answer({{"text", ""}, {"script", "click(10, 20)"}});
    AIPayload payload;
    payload.instruction = "Press the button";
    payload.useCapture = true;
    run(payload);
    // The scan area is 200 x 100 around (300, 200): its corner (200, 150) is the script's origin.
    EXPECT_THAT(clicks(), ElementsAre("down 210,170", "up 210,170"));
}

TEST_F(AIAction, FailuresAreLoggedAndRunNothing)
{
    struct Case
    {
        std::string name;
        std::function<void()> arrange;
        std::string lineStart;
    };

    const std::vector<Case> cases{
        {"refused",
         [this] {
             service.on(
                 "POST", std::string(AIRoute::kPath), [](const FakeRequest&) { return FakeResponse::empty(401); });
         },
         kAIRequestFailedPrefix},
        {"no service",
         [this] {
             services.serviceAddress = [] {
                 return std::string("http://127.0.0.1:1");
             };
         },
         kAIRequestFailedPrefix},
        {"malformed", [this] { answer("not an object"); }, kAIMalformedAnswer},
        {"script not a string",
         [this] {
             answer({{"script", 42}});
         },
         kAIMalformedAnswer},
        {"no script",
         [this] {
             answer({{"text", "hi"}});
         },
         kAINoScript},
        {"plain http from elsewhere",
         [this] {
             answer({{"script", "click(1, 1)"}});
             services.trustLoopbackService = false;
         },
         kAIUntrustedScript},
    };
    for (const Case& c : cases) {
        services.serviceAddress = [this] {
            return service.baseAddress();
        };
        services.trustLoopbackService = true;
        c.arrange();
        registerAssistedActions(h.dispatcher, services);
        const std::size_t before = log().size();
        AIPayload payload;
        payload.instruction = "Do it";
        run(payload);
        const std::vector<std::string> lines = log();
        ASSERT_EQ(lines.size(), before + 1) << c.name;
        EXPECT_TRUE(lines.back().starts_with(c.lineStart)) << c.name << ": " << lines.back();
    }
    EXPECT_THAT(scripts, IsEmpty());
}

TEST_F(AIAction, AnEmptyInstructionSendsNothing)
{
    AIPayload payload;
    payload.instruction = "   \n";
    run(payload);
    EXPECT_THAT(log(), ElementsAre(kAIEmptyInstruction));
    EXPECT_THAT(service.requestsTo("POST", std::string(AIRoute::kPath)), IsEmpty());
}

TEST(AIDigest, IsTheSha256OfTheScript)
{
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zemblaro::testing
