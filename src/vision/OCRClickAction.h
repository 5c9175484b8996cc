#pragma once

#include "core/AutoAction.h"
#include "core/Geometry.h"
#include "core/OCRFilter.h"
#include "engine/ActionDispatcher.h"
#include "vision/ImageActions.h"
#include "vision/OCRObservation.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

class AppLogger;
class InputSynth;
class ScreenCapture;
class TextRecognizer;
class VariableStore;

// What the OCR actions are built on: the application's synthesis, capture, recognition and
// variables, which must outlive the actions. The runs' log and debug window come with the
// runner of each call.
struct OCRActionServices
{
    std::shared_ptr<InputSynth> synth;
    ScreenCapture& capture;
    TextRecognizer& recognizer;
    VariableStore& variables;
    std::function<double()> random = {};                              // uniform in [0, 1]; empty: a seeded generator
    std::function<std::chrono::steady_clock::time_point()> now = {};  // empty: the steady clock
    MatchScriptRunner runMatchScript = {};                            // empty: the script mode fails with an error
    std::filesystem::path missDumpRoot = {};                          // empty: the data folder's "ocr-miss"
};

// The result of one accepted scan: the click point in stored coordinates, offsets included.
struct OCRClickMatch
{
    Point point;
    std::string text;
    std::string keyword;
    double score = 0;
    bool standalone = false;
};

// The OCR click: recognises a scan area again and again until the search text shows up or the
// timeout passes, then clicks it. Runs on the run's thread; throws only CancellationError, from
// its pauses, when the run is stopped.
class OCRClickAction
{
public:
    static constexpr const char* captureFailedMessage = "⚠️ OCR capture failed — retrying";
    static constexpr const char* emptySearchTextMessage = "⚠️ OCR click — search text is empty";

    // The lines of one call; `target` is the resolved search text.
    static std::string resolvedMessage(std::string_view stored, std::string_view target);
    static std::string scanMessage(const std::vector<OCRObservation>& observations);
    static std::string embeddedMessage(std::string_view target, std::string_view text);
    static std::string foundMessage(std::string_view target, double score, std::string_view text);
    static std::string savedKeywordMessage(std::string_view keyword, std::string_view variable);
    static std::string postScanMessage(std::string_view target, std::int64_t seconds);
    static std::string clickMessage(std::string_view target, Point point, std::int64_t clicks);
    static std::string notFoundMessage(std::string_view target, std::int64_t seconds);
    static std::string fallbackScanMessage(std::string_view target);
    static std::string fallbackMessage(std::string_view target, double score, std::string_view text);

    static constexpr std::chrono::milliseconds firstPause{200};
    static constexpr std::chrono::milliseconds laterPause{800};
    static constexpr std::chrono::milliseconds standaloneGrace{600};
    static constexpr std::chrono::milliseconds clickInterval{100};

    explicit OCRClickAction(OCRActionServices services);

    void runOCR(const ActionContext& context) const;

    // One scan of `captureRectNS` (window-system coordinates): capture, recognise, score. The
    // match's point is mapped to stored coordinates with both offsets added as given. Nothing when
    // the capture fails or nothing acceptable was read; prints only its scan line, on `logger`.
    std::optional<OCRClickMatch> ocrClickScanOnce(AppLogger& logger,
                                                  const Rect& captureRectNS,
                                                  double captureScale,
                                                  double primaryH,
                                                  std::string_view target,
                                                  bool fuzzy,
                                                  std::int64_t offsetX,
                                                  std::int64_t offsetY,
                                                  const OCRFilterSettings& filters,
                                                  bool assumePresent,
                                                  bool requireStandalone,
                                                  bool exactLength) const;

    // Installs runOCR for OCR actions in click mode; the dispatcher's copy shares the services.
    void registerWith(ActionDispatcher& dispatcher) const;

    // "(512.0, 300.0)": each coordinate in its shortest form, always with a fraction part.
    static std::string pointText(Point point);
    // "%.2f" in every locale.
    static std::string similarityText(double score);

private:
    OCRActionServices m_services;
};

}  // namespace zemblaro
