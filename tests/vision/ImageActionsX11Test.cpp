#include "core/ImageMatchPayload.h"
#include "core/SaveScreenSettings.h"
#include "engine/EngineDoubles.h"
#include "platform/x11/X11InputPoster.h"
#include "platform/x11/X11ScreenSource.h"
#include "stores/ImageStores.h"
#include "stores/VariableStore.h"
#include "vision/ImageActions.h"
#include "vision/ScreenCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

// After gtest: Xlib defines None and Bool as macros.
#include "support/X11TestWindow.h"
#include "support/Xvfb.h"

#include <cmath>

namespace zemblaro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Noise in blocks of 2 x 2 equal pixels, so that a template taken at half or double the density
// can be brought back to the screen's pixels.
cv::Mat blockyNoise(int width, int height, int seed)
{
    cv::Mat grey(height / 2, width / 2, CV_8UC1);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(grey, grey, cv::Size(3, 3), 0);
    cv::resize(grey, grey, cv::Size(width, height), 0, 0, cv::INTER_NEAREST);
    cv::Mat bgra;
    cv::cvtColor(grey, bgra, cv::COLOR_GRAY2BGRA);
    return bgra;
}

// Forwards to the real poster and notes every press with where it went.
class PressRecorder final : public InputPoster
{
public:
    explicit PressRecorder(std::shared_ptr<InputPoster> inner)
        : m_inner(std::move(inner))
    {}

    void post(const InputEvent& event) override
    {
        if (event.type == InputEventType::leftMouseDown) {
            std::lock_guard lock(m_mutex);
            m_presses.push_back(event.location);
        }
        m_inner->post(event);
    }

    std::optional<Point> pointerLocation() override { return m_inner->pointerLocation(); }

    std::vector<Point> presses() const
    {
        std::lock_guard lock(m_mutex);
        return m_presses;
    }

private:
    std::shared_ptr<InputPoster> m_inner;
    mutable std::mutex m_mutex;
    std::vector<Point> m_presses;
};

// A textured window at (100, 100) of a real X server; the image match captures the server's
// screen and clicks through XTest. Pauses are real.
class ImageMatchOnX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.valid());
        ASSERT_TRUE(window.waitShown());
        ASSERT_TRUE(realPoster->valid());
        ImageActionServices services{.synth = synth,
                                     .capture = capture,
                                     .templates = templates,
                                     .variableImages = variableImages,
                                     .variables = variables};
        services.runMatchScript
            = [this](const ActionContext&, const std::string& script, const std::string&, Point match) {
                  scripts.push_back(script + " " + ImageActions::pointText(match));
              };
        registerImageActions(h.dispatcher, services);
        RunnerServices runnerServices = h.runnerServices(MonotonicSleeper::shared());
        runnerServices.pointer = synth;
        runner = std::make_unique<AutomationRunner>(h.mouse, h.keyboard, std::move(runnerServices));
        AppLogger::shared().setCapturing(runner->key(), true);
    }

    // An action over the window's middle, 400 x 300 around (400, 300).
    AutoActionPtr matchAction(ImageMatchMode mode, const ImageMatchPayload& payload)
    {
        ActionFields fields;
        fields.point = {400, 300};
        fields.count = AutoAction::packScanArea(400, 300);
        fields.text = payload.encode();
        return makeAction(ActionType::imageMatch(mode), "Match", fields);
    }

    // A part of the window's picture, at window coordinates.
    cv::Mat cut(int x, int y, int width, int height) const { return picture(cv::Rect(x, y, width, height)).clone(); }

    std::vector<std::string> log() const { return messages(AppLogger::shared().lines(runner->key())); }

    XvfbServer server{1024, 768};
    RunnerHarness h;
    cv::Mat picture = blockyNoise(600, 400, 21);
    X11TestWindow window{server.display(), 100, 100, picture};
    std::shared_ptr<X11InputPoster> realPoster = std::make_shared<X11InputPoster>(server.display());
    std::shared_ptr<PressRecorder> poster = std::make_shared<PressRecorder>(realPoster);
    std::shared_ptr<InputSynth> synth = std::make_shared<InputSynth>(
        InputSynthServices{poster, MonotonicSleeper::shared(), h.preferences, [] { return 0.5; }, {}});
    ScreenCapture capture{std::make_shared<X11ScreenSource>(server.display().c_str())};
    TemplateImageStore templates{h.dir.path() / "templates"};
    VariableImageStore variableImages{h.dir.path() / "variable-images"};
    VariableStore variables{h.dir.path() / "variables", variableImages};
    std::vector<std::string> scripts;
    std::unique_ptr<AutomationRunner> runner;
};

TEST_F(ImageMatchOnX11, ClicksTheTemplateWhereTheWindowShowsIt)
{
    ImageMatchPayload payload;
    payload.timeout = 3;
    auto action = matchAction(ImageMatchMode::click, payload);
    // Window (250, 150) is screen (350, 250); the centre of 48 x 48 is (374, 274).
    ASSERT_TRUE(templates.save(cut(250, 150, 48, 48), action->id()));
    runner->runHandler(action, {});
    EXPECT_THAT(log(),
                ElementsAre("🖼 Image match start (threshold 0.85)",
                            "🖼 Image match scan: similarity 1.00",
                            "🖼 Image match found (similarity 1.00) → click: (374.0, 274.0) × 1"));
    EXPECT_THAT(poster->presses(), ElementsAre(Point{374, 274}));
    EXPECT_TRUE(waitUntil([&] { return realPoster->pointerLocation() == std::optional<Point>(Point{374, 274}); }));
}

TEST_F(ImageMatchOnX11, RunsTheScriptAtTheTemplateInTheScriptMode)
{
    ImageMatchPayload payload;
    payload.offsetX = 4;
    payload.offsetY = 4;
    payload.script = "log(matchX)";
    auto action = matchAction(ImageMatchMode::script, payload);
    ASSERT_TRUE(templates.save(cut(300, 200, 31, 31), action->id()));
    runner->runHandler(action, {});
    EXPECT_THAT(scripts, ElementsAre("log(matchX) (419.5, 311.5)"));
    EXPECT_THAT(poster->presses(), IsEmpty());
}

TEST_F(ImageMatchOnX11, AOneColourTemplateIsNeverFound)
{
    ImageMatchPayload payload;
    payload.timeout = 1;
    auto action = matchAction(ImageMatchMode::click, payload);
    ASSERT_TRUE(templates.save(cv::Mat(40, 40, CV_8UC4, cv::Scalar(120, 120, 120, 255)), action->id()));
    const auto start = std::chrono::steady_clock::now();
    runner->runHandler(action, {});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_THAT(
        log(),
        ElementsAre("🖼 Image match start (threshold 0.85)", "⏱ Image match not found within 1s — skipping action"));
    EXPECT_THAT(poster->presses(), IsEmpty());
}

TEST_F(ImageMatchOnX11, TemplatesTakenAtOtherDensitiesAreBroughtToTheScreens)
{
    struct Case
    {
        double templateScale;
        double resize;  // how the stored template differs from the screen's pixels
        std::vector<std::string> scaledLine;
    };

    const std::vector<Case> cases{
        {2.0, 2.0, {"🖼 Image match — template scaled 2.00× → 1.00× (factor 0.50)"}},
        {1.0, 1.0, {}},
        {0.5, 0.5, {"🖼 Image match — template scaled 0.50× → 1.00× (factor 2.00)"}},
    };
    for (const auto& c : cases) {
        const auto before = static_cast<std::ptrdiff_t>(log().size());
        ImageMatchPayload payload;
        payload.timeout = 3;
        payload.threshold = 0.8;
        payload.templateScale = c.templateScale;
        payload.script = "s";
        auto action = matchAction(ImageMatchMode::script, payload);
        cv::Mat stored = cut(250, 150, 64, 64);
        if (c.resize != 1.0)
            cv::resize(stored, stored, {}, c.resize, c.resize, c.resize > 1 ? cv::INTER_NEAREST : cv::INTER_AREA);
        ASSERT_TRUE(templates.save(stored, action->id()));
        scripts.clear();
        runner->runHandler(action, {});
        auto all = log();
        std::vector<std::string> lines(all.begin() + before, all.end());
        ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(lines);
        EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.end() - 3),
                    ::testing::ElementsAreArray(c.scaledLine));
        ASSERT_EQ(scripts.size(), 1u) << c.templateScale << " " << ::testing::PrintToString(lines);
        EXPECT_EQ(scripts[0], "s (382.0, 282.0)") << c.templateScale;
    }
}

TEST_F(ImageMatchOnX11, SaveScreenKeepsTheWindowsPixelsInTheImageVariable)
{
    variables.setValue("area", "", VariableType::image);
    const auto variable = variables.allVariables().front();
    ActionFields fields;
    fields.point = {300, 250};  // window (100, 100) to (300, 200)
    fields.count = AutoAction::packScanArea(200, 100);
    fields.text = SaveScreenSettings::encode(variable.id);
    runner->runHandler(makeAction(ActionType::plain(ActionType::Kind::saveScreen), "Save", fields), {});
    EXPECT_THAT(log(), ElementsAre("📸 Save screen: area ← 200×100"));
    const std::string path = variables.variable(variable.id)->value;
    const cv::Mat saved = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(saved.empty()) << path;
    cv::Mat savedBGR = saved;
    cv::Mat expectedBGR;
    if (saved.channels() == 4)
        cv::cvtColor(saved, savedBGR, cv::COLOR_BGRA2BGR);
    cv::cvtColor(cut(100, 100, 200, 100), expectedBGR, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(cv::norm(savedBGR, expectedBGR, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace zemblaro::testing
