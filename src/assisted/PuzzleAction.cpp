#include "assisted/PuzzleAction.h"

#include "account/HttpClient.h"
#include "core/NumberText.h"
#include "core/PuzzleSettings.h"
#include "engine/AutomationRunner.h"
#include "engine/CancellationError.h"
#include "engine/InputListeners.h"
#include "engine/InputSynth.h"
#include "stores/PNGCodec.h"
#include "vision/ScreenCapture.h"

#include <atomic>
#include <stdexcept>

namespace zemblaro {

namespace {

constexpr auto kSettleTime = std::chrono::milliseconds(500);
constexpr auto kCaptureRetry = std::chrono::milliseconds(250);

// Restores the synthesis's motion mode and the listener's callback however the run ends.
class PuzzleRunScope
{
public:
    PuzzleRunScope(InputSynth& synth,
                   std::shared_ptr<MouseListener> listener,
                   std::shared_ptr<std::atomic<bool>> clicked)
        : m_synth(synth)
        , m_listener(std::move(listener))
        , m_wasDeterministic(synth.deterministicMotion())
    {
        m_synth.setDeterministicMotion(true);
        if (m_listener) {
            // The listener reports only presses without the own-event tag, so the steps' own
            // clicks never end the action. A run does not keep it running: the scope starts it.
            m_listener->setOnMouseDown([clicked](Point, InputEventType) { clicked->store(true); });
            m_startedListener = !m_listener->isRunning();
            if (m_startedListener)
                m_listener->start();
        }
    }

    ~PuzzleRunScope()
    {
        m_synth.setDeterministicMotion(m_wasDeterministic);
        if (m_listener) {
            m_listener->setOnMouseDown({});
            if (m_startedListener)
                m_listener->stop();
        }
    }

    PuzzleRunScope(const PuzzleRunScope&) = delete;
    PuzzleRunScope& operator=(const PuzzleRunScope&) = delete;

private:
    InputSynth& m_synth;
    std::shared_ptr<MouseListener> m_listener;
    bool m_wasDeterministic;
    bool m_startedListener = false;
};

void perform(InputSynth& synth,
             const PuzzleStep& step,
             const ScreenshotResult& shot,
             double screenHeight,
             std::stop_token stop)
{
    auto stored = [&](Point p) {
        return ScreenCapture::storedPoint(shot, p.x, p.y, screenHeight);
    };
    if (const auto* click = std::get_if<PuzzleClickStep>(&step)) {
        synth.leftClick(stored(click->at), stop);
    } else if (const auto* drag = std::get_if<PuzzleDragStep>(&step)) {
        synth.humanPressDrag({DragWaypoint{stored(drag->to), -1}}, 30, stored(drag->from), stop);
    } else if (const auto* move = std::get_if<PuzzleMoveStep>(&step)) {
        synth.moveMouse(InputEventType::mouseMoved, stored(move->to), stop);
    }
}

}  // namespace

void runPuzzle(const ActionContext& context, const AssistedActionServices& services)
{
    AutomationRunner& runner = context.runner;
    const AutoAction& action = *context.action;
    const PuzzleSettings settings = PuzzleSettings::decode(action.currentText());
    const auto [w, h] = action.scanAreaSize();
    if (w <= 0 || h <= 0) {
        runner.log(kPuzzleNoScanArea);
        return;
    }
    if (!services.synth)
        throw std::runtime_error("the input synthesis is not available");

    HttpClient ownClient(HttpTimeouts{std::chrono::seconds(10), std::chrono::seconds(20)});
    HttpClient& http = services.http ? *services.http : ownClient;
    const PuzzleSolverClient solver(http, services.puzzlePorts);
    if (!solver.healthy()) {
        runner.log(kPuzzleNoSolver);
        return;
    }

    auto clicked = std::make_shared<std::atomic<bool>>(false);
    const PuzzleRunScope scope(
        *services.synth, std::dynamic_pointer_cast<MouseListener>(runner.mouseListener()), clicked);
    ScreenCapture& screen = services.capture;
    const Point centre = action.currentPoint();
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(settings.timeout));
    int rounds = 0;
    while (true) {
        if (context.stopToken.stop_requested())
            throw CancellationError();
        if (clicked->load()) {
            runner.log(kPuzzleUserClick);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            runner.log(std::string(kPuzzleTimedOutPrefix) + compactString(settings.timeout) + kPuzzleTimedOutSuffix);
            return;
        }
        const double screenHeight = screen.mainScreenHeight();
        const Rect rect = ScreenCapture::captureRect(centre, w, h, screenHeight);
        const auto shot = screen.captureScreen(rect, screen.backingScaleFactor(rect), false);
        std::optional<std::vector<unsigned char>> png;
        if (shot && !shot->image.empty())
            png = PNGCodec::encode(shot->image);
        if (!png) {
            runner.log(kPuzzleCaptureFailed);
            context.pause(kCaptureRetry);
            continue;
        }
        const std::string pngBytes(png->begin(), png->end());
        const auto kind = solver.classify(pngBytes);
        if (!kind.value) {
            runner.log(std::string(kPuzzleSolverFailedPrefix) + kind.error);
            return;
        }
        if (kind.value->kind == kPuzzleNoKind || kind.value->similarity < settings.threshold) {
            runner.log(rounds == 0 ? kPuzzleNoPuzzle : kPuzzleSolved);
            return;
        }
        const auto steps = solver.solve(kind.value->kind, pngBytes, shot->image.cols, shot->image.rows);
        if (!steps.value) {
            runner.log(std::string(kPuzzleSolverFailedPrefix) + steps.error);
            return;
        }
        runner.log(std::string(kPuzzleFoundPrefix) + kind.value->kind + kPuzzleSimilarityInfix
                   + compactString(kind.value->similarity) + kPuzzleStepsInfix + std::to_string(steps.value->size())
                   + kPuzzleStepsSuffix);
        for (const PuzzleStep& step : *steps.value) {
            if (clicked->load() || context.stopToken.stop_requested())
                break;
            perform(*services.synth, step, *shot, screenHeight, context.stopToken);
        }
        ++rounds;
        context.pause(kSettleTime);
    }
}

}  // namespace zemblaro
