#include "assisted/PuzzleAction.h"

#include "AssistedStores.h"
#include "support/FakeService.h"

#include "account/HttpClient.h"
#include "assisted/AssistedActions.h"
#include "assisted/PuzzleSolver.h"
#include "core/PuzzleSettings.h"
#include "engine/EngineDoubles.h"
#include "engine/InputListeners.h"
#include "engine/InputSynth.h"
#include "platform/fake/FakeInputObserver.h"
#include "platform/fake/FakeInputPoster.h"
#include "platform/fake/FakeScreenSource.h"
#include "vision/ScreenCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zemblaro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

nlohmann::json steps(const std::vector<nlohmann::json>& list)
{
    nlohmann::json answer = nlohmann::json::object();
    answer["steps"] = list;
    return answer;
}

// A puzzle action over a 200 x 100 area of a fake screen, against a loopback fake solver that
// serves every route on one port.
class PuzzleAction : public ::testing::Test, protected AssistedStores
{
protected:
    void SetUp() override
    {
        solver.on("GET", "/health", [](const FakeRequest&) { return FakeResponse::json(200, {{"status", "ok"}}); });
        solver.on("POST", "/classify", [this](const FakeRequest&) {
            std::lock_guard lock(m_mutex);
            nlohmann::json answer = classifications.empty() ? nlohmann::json{{"kind", "none"}, {"similarity", 0}}
                                                            : classifications.front();
            if (!classifications.empty())
                classifications.erase(classifications.begin());
            return FakeResponse::json(200, answer);
        });
        solver.on("POST", "/solve", [this](const FakeRequest&) { return FakeResponse::json(200, solveAnswer); });
        services.synth = synth;
        services.http = &http;
        services.puzzlePorts = portsOf(solver.port());
        registerAssistedActions(h.dispatcher, services);
        runner = &h.makeRunner();
        AppLogger::shared().setCapturing(runner->key(), true);
    }

    void TearDown() override { AppLogger::shared().setCapturing(runner->key(), false); }

    static PuzzleSolverPorts portsOf(std::uint16_t port)
    {
        PuzzleSolverPorts ports;
        ports.health = port;
        ports.classify = port;
        for (auto& [kind, solvePort] : ports.solve)
            solvePort = port;
        return ports;
    }

    void run(const PuzzleSettings& settings = {})
    {
        ActionFields fields;
        fields.point = {300, 200};
        fields.count = AutoAction::packScanArea(200, 100);
        fields.text = settings.encode();
        runner->runHandler(makeAction(ActionType::plain(ActionType::Kind::puzzle), "puzzle", fields), {});
    }

    std::vector<std::string> log() const { return messages(AppLogger::shared().lines(runner->key())); }

    std::vector<Point> pressesAt(InputEventType type) const
    {
        std::vector<Point> points;
        for (const InputEvent& event : poster->events())
            if (event.type == type)
                points.push_back(event.location);
        return points;
    }

    RunnerHarness h;
    FakeService solver;
    HttpClient http;
    ScreenCapture capture{
        std::make_shared<FakeScreenSource>(cv::Mat(600, 800, CV_8UC4, cv::Scalar(90, 120, 200, 255)))};
    std::shared_ptr<FakeInputPoster> poster = std::make_shared<FakeInputPoster>();
    std::shared_ptr<InputSynth> synth
        = std::make_shared<InputSynth>(InputSynthServices{poster, h.sleeper, h.preferences, [] { return 0.5; }, {}});
    AssistedActionServices services = servicesOn(capture);
    std::mutex m_mutex;
    std::vector<nlohmann::json> classifications;
    nlohmann::json solveAnswer = steps({});
    AutomationRunner* runner = nullptr;
};

TEST_F(PuzzleAction, PerformsTheSolversStepsInsideTheAreaUntilNoPuzzleIsLeft)
{
    classifications = {{{"kind", "drag"}, {"similarity", 0.93}}};
    solveAnswer
        = steps({{{"type", "click"}, {"x", 50}, {"y", 20}}, {{"type", "drag"}, {"from", {10, 10}}, {"to", {150, 10}}}});
    run();

    EXPECT_THAT(log(), ElementsAre("🧩 Puzzle — drag (similarity 0.93) → 2 step(s)", kPuzzleSolved));
    // The area's top-left corner is (200, 150).
    EXPECT_THAT(pressesAt(InputEventType::leftMouseDown), ElementsAre(Point{250, 170}, Point{210, 160}));
    EXPECT_THAT(pressesAt(InputEventType::leftMouseUp).back(), (Point{350, 160}));
    EXPECT_FALSE(synth->deterministicMotion());
    const auto solves = solver.requestsTo("POST", "/solve");
    ASSERT_EQ(solves.size(), 1u);
    EXPECT_EQ(solves.front().json()["kind"], "drag");
    EXPECT_FALSE(solves.front().json()["image"].get<std::string>().empty());
}

TEST_F(PuzzleAction, AUsersClickStopsItButItsOwnClicksDoNot)
{
    // A runner whose mouse listener hears a fake observer; the poster hands every event it posts
    // back to the observer as the program's own.
    auto observer = std::make_shared<FakeInputObserver>();
    auto listener = std::make_shared<MouseListener>(observer);
    poster->setOnPost([&](const InputEvent& e) {
        ObservedInput own;
        own.type = e.type;
        own.location = e.location;
        own.mouseButton = e.mouseButton;
        own.fromThisProcess = true;
        own.userData = e.userData;
        observer->deliver(own);
    });
    RunnerServices runnerServices = h.runnerServices();
    runnerServices.pointer = synth;
    AutomationRunner clickable(listener, h.keyboard, std::move(runnerServices));
    AppLogger::shared().setCapturing(clickable.key(), true);

    solveAnswer = steps({{{"type", "click"}, {"x", 50}, {"y", 20}}});
    bool userPresses = false;
    h.sleeper.onSleep = [&](std::chrono::milliseconds pause) {
        // After the first round's steps, the user presses a button.
        if (userPresses && pause == std::chrono::milliseconds(500)) {
            ObservedInput user;
            user.type = InputEventType::leftMouseDown;
            user.location = {5, 5};
            observer->deliver(user);
        }
    };
    ActionFields fields;
    fields.point = {300, 200};
    fields.count = AutoAction::packScanArea(200, 100);
    fields.text = PuzzleSettings{}.encode();
    const auto runOnce = [&] {
        const auto before = messages(AppLogger::shared().lines(clickable.key())).size();
        classifications = {{{"kind", "click"}, {"similarity", 0.9}}, {{"kind", "click"}, {"similarity", 0.9}}};
        clickable.runHandler(makeAction(ActionType::plain(ActionType::Kind::puzzle), "puzzle", fields), {});
        auto all = messages(AppLogger::shared().lines(clickable.key()));
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    };
    const std::string found = "🧩 Puzzle — click (similarity 0.9) → 1 step(s)";

    // The steps' own clicks go on through both rounds.
    EXPECT_THAT(runOnce(), ElementsAre(found, found, kPuzzleSolved));
    EXPECT_EQ(solver.requestsTo("POST", "/classify").size(), 3u);
    userPresses = true;
    EXPECT_THAT(runOnce(), ElementsAre(found, kPuzzleUserClick));
    EXPECT_EQ(solver.requestsTo("POST", "/classify").size(), 4u) << "no round after the click";
    EXPECT_FALSE(listener->isRunning()) << "the listener stops with the action that started it";
    AppLogger::shared().setCapturing(clickable.key(), false);
}

TEST_F(PuzzleAction, GivesUpWhenItsTimeLimitPasses)
{
    // A puzzle that never goes away.
    for (int i = 0; i < 10000; ++i)
        classifications.push_back({{"kind", "click"}, {"similarity", 0.9}});
    solveAnswer = steps({});
    PuzzleSettings settings;
    settings.timeout = 1;
    run(settings);
    auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "⏱ Puzzle not solved within 1s");
}

TEST_F(PuzzleAction, LogsEachOutcomeWithoutActingOnABadAnswer)
{
    struct Case
    {
        std::string name;
        nlohmann::json classification;
        nlohmann::json solve;
        std::string line;
    };

    const std::vector<Case> cases{
        {"no puzzle", {{"kind", "none"}, {"similarity", 0.99}}, steps({}), kPuzzleNoPuzzle},
        // Below the action's threshold (0.8 by default) the area shows no puzzle.
        {"weak match", {{"kind", "click"}, {"similarity", 0.5}}, steps({}), kPuzzleNoPuzzle},
        {"outside the area",
         {{"kind", "click"}, {"similarity", 0.9}},
         steps({{{"type", "click"}, {"x", 50}, {"y", 20}}, {{"type", "click"}, {"x", 250}, {"y", 20}}}),
         std::string(kPuzzleSolverFailedPrefix) + "a step is unreadable or outside the captured area"},
        {"unknown step",
         {{"kind", "click"}, {"similarity", 0.9}},
         steps({{{"type", "type"}, {"text", "rm -rf"}}}),
         std::string(kPuzzleSolverFailedPrefix) + "a step is unreadable or outside the captured area"},
        {"unknown kind",
         {{"kind", "jigsaw"}, {"similarity", 0.9}},
         steps({}),
         std::string(kPuzzleSolverFailedPrefix) + "unknown puzzle kind"},
        {"malformed",
         {{"similarity", 0.9}},
         steps({}),
         std::string(kPuzzleSolverFailedPrefix) + "answer without a kind"},
    };
    for (const Case& c : cases) {
        const std::size_t before = log().size();
        poster->clear();
        classifications = {c.classification};
        solveAnswer = c.solve;
        run();
        const std::vector<std::string> lines = log();
        EXPECT_THAT(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
                    ElementsAre(c.line))
            << c.name;
        EXPECT_THAT(poster->events(), IsEmpty()) << c.name;
    }
}

TEST_F(PuzzleAction, WithoutASolverLogsThatNoneIsAvailable)
{
    std::uint16_t closedPort = 0;
    {
        FakeService gone;
        closedPort = gone.port();
    }
    services.puzzlePorts = portsOf(closedPort);
    registerAssistedActions(h.dispatcher, services);
    run();
    EXPECT_THAT(log(), ElementsAre(kPuzzleNoSolver));
    EXPECT_THAT(poster->events(), IsEmpty());
}

TEST_F(PuzzleAction, AvailabilityFollowsTheHealthCheckAndPostsOnlyOnAChange)
{
    int posted = 0;
    auto observer = h.center.addObserver(kPuzzleAvailabilityChanged, [&](const Notification&) { ++posted; });
    std::uint16_t closedPort = 0;
    {
        FakeService gone;
        closedPort = gone.port();
    }
    refreshPuzzleAvailability(PuzzleSolverClient(http, portsOf(closedPort)), h.center);
    EXPECT_FALSE(puzzleAvailable());
    EXPECT_EQ(posted, 1);
    const PuzzleSolverClient live(http, portsOf(solver.port()));
    refreshPuzzleAvailability(live, h.center);
    EXPECT_TRUE(puzzleAvailable());
    refreshPuzzleAvailability(live, h.center);
    EXPECT_TRUE(puzzleAvailable());
    EXPECT_EQ(posted, 2);
    solver.on("GET", "/health", [](const FakeRequest&) { return FakeResponse::json(503, {{"status", "down"}}); });
    refreshPuzzleAvailability(live, h.center);
    EXPECT_FALSE(puzzleAvailable());
    EXPECT_EQ(posted, 3);
}

TEST(PuzzleAnswers, AreBoundedAndCheckedAgainstTheImage)
{
    EXPECT_FALSE(parsePuzzleSteps(std::string(kPuzzleMaxAnswerBytes + 1, ' '), 100, 100).value);
    nlohmann::json many = nlohmann::json::array();
    for (std::size_t i = 0; i <= kPuzzleMaxSteps; ++i)
        many.push_back({{"type", "click"}, {"x", 1}, {"y", 1}});
    EXPECT_EQ(parsePuzzleSteps(nlohmann::json{{"steps", many}}.dump(), 100, 100).error, "too many steps");
    for (const std::string body : {"not json",
                                   "[]",
                                   R"({"steps": 3})",
                                   R"({"steps": [[[[[[[[[[1]]]]]]]]]]})",
                                   R"({"steps": [{"type": "click", "x": -1, "y": 5}]})",
                                   R"({"steps": [{"type": "click", "x": 100, "y": 5}]})",
                                   R"({"steps": [{"type": "drag", "from": [1, 1], "to": [1]}]})"})
        EXPECT_FALSE(parsePuzzleSteps(body, 100, 100).value) << body;
    const auto ok = parsePuzzleSteps(R"({"steps": [{"type": "move", "x": 99.5, "y": 0}]})", 100, 100);
    ASSERT_TRUE(ok.value);
    EXPECT_EQ(ok.value->size(), 1u);
}

}  // namespace
}  // namespace zemblaro::testing
