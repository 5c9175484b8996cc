#pragma once

#include "core/AutoAction.h"
#include "core/OCRFilter.h"
#include "engine/ActionDispatcher.h"
#include "engine/InputSynth.h"

#include <opencv2/core/mat.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zemblaro {

class ScreenCapture;
class TemplateImageStore;
class VariableImageStore;
class VariableStore;

// Runs the script of an image match in the script mode: `script` with `matchX` and `matchY` set
// to `match` (stored coordinates), for the action `actionId`, on the script engine. It blocks the
// run's thread until the script has ended and throws CancellationError when the run is stopped.
using MatchScriptRunner = std::function<
    void(const ActionContext& context, const std::string& script, const std::string& actionId, Point match)>;

// What the image actions are built on: the application's synthesis, capture and stores, which
// must outlive the actions.
struct ImageActionServices
{
    std::shared_ptr<InputSynth> synth;  // clicks and scroll ticks
    ScreenCapture& capture;
    TemplateImageStore& templates;
    VariableImageStore& variableImages;
    VariableStore& variables;
    MatchScriptRunner runMatchScript = {};                            // empty: the script mode fails with an error
    std::function<std::chrono::steady_clock::time_point()> now = {};  // empty: the steady clock
};

// The image match (click and script modes), the image switch (the scenario-move mode), the image
// scroll and the save-screen actions. Each runs on the run's thread, reads the action's current
// values, logs with the runner's key, and throws only CancellationError, from its pauses, when the
// run is stopped (and an error when the script mode has no script runner).
class ImageActions
{
public:
    static constexpr const char* kMatchNoTemplate = "⚠️ Image match — target image not set";
    static constexpr const char* kMatchNoScanArea = "⚠️ Image match — scan area not set";
    static constexpr const char* kMatchScaledPrefix = "🖼 Image match — template scaled ";
    static constexpr const char* kScaledArrow = "× → ";
    static constexpr const char* kScaledFactor = "× (factor ";
    static constexpr const char* kMatchFilterPrefix = "🖼 Image match — filter '";
    static constexpr const char* kMatchFilterSuffix = "' applied to template + scan";
    static constexpr const char* kOriginalFirstSuffix = " (original first)";
    static constexpr const char* kMatchStartPrefix = "🖼 Image match start (threshold ";
    static constexpr const char* kMatchCaptureFailed = "⚠️ Image match capture failed — retrying";
    static constexpr const char* kMatchScanPrefix = "🖼 Image match scan: similarity ";
    static constexpr const char* kMatchFoundPrefix = "🖼 Image match found (similarity ";
    static constexpr const char* kRunScriptInfix = ") → run script @ ";
    static constexpr const char* kClickInfix = ") → click: ";
    static constexpr const char* kTimesInfix = " × ";
    static constexpr const char* kMatchNotFoundPrefix = "⏱ Image match not found within ";
    static constexpr const char* kMatchNotFoundSuffix = "s — skipping action";
    static constexpr const char* kNoScriptRunner = "the script engine is not available";

    static constexpr const char* kSwitchNoTriggers = "⚠️ Image switch — triggers are empty";
    static constexpr const char* kSwitchNoScanArea = "⚠️ Image switch — scan area not set";
    static constexpr const char* kSwitchNoModeTriggers
        = "⚠️ Image switch — no triggers match current mode — skipping";
    static constexpr const char* kSwitchTriggerNoImage
        = "⚠️ Image switch — trigger has no target image, skipping";
    static constexpr const char* kSwitchNoImages
        = "⚠️ Image switch — no triggers have a target image — skipping";
    static constexpr const char* kSwitchFilterPrefix = "🖼 Image switch — filter '";
    static constexpr const char* kSwitchFilterSuffix = "' applied to templates + scan";
    static constexpr const char* kSwitchStartPrefix = "🔁 Image switch start (threshold ";
    static constexpr const char* kSwitchReleasing
        = "⏸ Image switch — releasing run slot; scan continues, triggers may run";
    static constexpr const char* kSwitchCaptureFailed = "⚠️ Image switch — capture failed, retrying";
    static constexpr const char* kSwitchScanPrefix = "🖼 Image switch scan: best similarity ";
    static constexpr const char* kSwitchMatchPrefix = "➡️ Image switch match (similarity ";
    static constexpr const char* kSwitchScenarioInfix = ") → scenario ";
    static constexpr const char* kSwitchNoMoveSuffix = ") — no move";
    static constexpr const char* kSwitchStopped = "⏹ Image switch — stopped while waiting for the run slot";
    static constexpr const char* kSwitchTimeoutPrefix = "⏱➡️ Image switch timeout → scenario ";
    static constexpr const char* kSwitchNoMatchPrefix = "⏱ Image switch — no match within ";
    static constexpr const char* kSwitchNoMatchSuffix = "s, skipping";

    static constexpr const char* kScrollNoTemplate = "⚠️ Image scroll — target image not set";
    static constexpr const char* kScrollNoScanArea = "⚠️ Image scroll — scan area not set";
    static constexpr const char* kScrollScaledPrefix = "🖼↕ Image scroll — template scaled ";
    static constexpr const char* kScrollStartPrefix = "🖼↕ Image scroll start (threshold ";
    static constexpr const char* kScrollCaptureFailed = "⚠️ Image scroll — capture failed, retrying";
    static constexpr const char* kScrollNotFoundPrefix = "⏱ Image scroll not found after ";
    static constexpr const char* kScrollNotFoundSuffix = " scrolls — skipping action";
    static constexpr const char* kScrollFoundPrefix = "🖼↕ Image scroll found (similarity ";
    static constexpr const char* kScrollWaitInfix = ") → wait ";
    static constexpr const char* kScrollWaitSuffix = "ms for deceleration, then re-scan";
    static constexpr const char* kScrollClickPrefix = "🖼↕ Image scroll (similarity ";

    static constexpr const char* kSaveNoVariable = "⚠️ Save screen — no target variable set";
    static constexpr const char* kSaveNotImagePrefix = "⚠️ Save screen — target variable '";
    static constexpr const char* kSaveNotImageSuffix = "' is not an image variable";
    static constexpr const char* kSaveNoScanArea = "⚠️ Save screen — scan area not set";
    static constexpr const char* kSaveCaptureFailed = "⚠️ Save screen — screen capture failed";
    static constexpr const char* kSaveVariableChanged
        = "⚠️ Save screen — target variable was removed or changed type";
    static constexpr const char* kSaveWriteFailed = "⚠️ Save screen — the image file could not be written";
    static constexpr const char* kSavedPrefix = "📸 Save screen: ";
    static constexpr const char* kSavedArrow = " ← ";

    static constexpr std::chrono::milliseconds kFirstPause{200};
    static constexpr std::chrono::milliseconds kLaterPause{800};
    static constexpr std::chrono::milliseconds kClickGap{100};
    static constexpr std::chrono::milliseconds kMinimumTimeout{1000};
    static constexpr std::chrono::milliseconds kSwitchInterval{1000};
    static constexpr std::chrono::milliseconds kScrollTickGap{50};
    static constexpr std::chrono::milliseconds kScrollSettle{500};

    explicit ImageActions(ImageActionServices services);

    void runImageMatch(const ActionContext& context) const;
    void runImageSwitch(const ActionContext& context) const;
    void runImageScroll(const ActionContext& context) const;
    void runSaveScreen(const ActionContext& context) const;

    // Installs the four handlers (the image match in its click, script and scenario-move modes);
    // the dispatcher's copies share the services.
    void registerWith(ActionDispatcher& dispatcher) const;

    // The image with the kind's filter applied for matching; the image itself without a kind or
    // when the filter yields nothing.
    static cv::Mat
    filteredForMatching(const cv::Mat& image, std::optional<OCRFilterKind> kind, const OCRFilterSettings& filters);

    // "(x, y)", each the shortest text that reads back as the same double, always with a
    // fractional part: (812.5, 400.0).
    static std::string pointText(Point point);

private:
    std::chrono::steady_clock::time_point now() const;

    ImageActionServices m_services;
};

// The one registration of the image actions with `dispatcher`.
void registerImageActions(ActionDispatcher& dispatcher, ImageActionServices services);

}  // namespace zemblaro
