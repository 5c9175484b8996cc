#pragma once

#include "core/Geometry.h"
#include "core/OCRFilter.h"
#include "core/ScrollDirection.h"
#include "engine/ActionDispatcher.h"
#include "vision/OCRClickAction.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

class OCRMissDump;

// A found text of a scroll search: the click point (the centre of the candidate's whole box in
// stored coordinates, offsets included), what was read, the keyword it matched and its score.
struct OCRScrollMatch
{
    Point point;
    std::string text;
    std::string keyword;
    double score = 0;
};

// One scan of a scroll search that captured something: the match, if any, and the capture's
// grey thumbnail for noticing a view that did not move.
struct OCRScrollScanResult
{
    std::optional<OCRScrollMatch> match;
    std::optional<std::vector<std::uint8_t>> thumbnail;
};

// The OCR scroll: reads a scan area, and while the text is not there scrolls the view under the
// pointer and reads again, turning back when the view stops moving; clicks the text when found,
// and writes a miss dump of every scan when it gives up. Runs on the run's thread; throws only
// CancellationError when the run is stopped.
class OCRScrollAction
{
public:
    static constexpr const char* resolvedLinePrefix = "OCR scroll search text resolved: '";
    static constexpr const char* emptySearchTextMessage = "⚠️ OCR scroll — search text is empty";
    static constexpr const char* noScanAreaMessage = "⚠️ OCR scroll — scan area not set";
    static constexpr const char* startPrefix = "🔍↕ OCR scroll start (target '";
    static constexpr const char* captureFailedMessage = "⚠️ OCR scroll — capture failed, retrying";
    static constexpr const char* reversingPrefix
        = "↕ OCR scroll — view unchanged after scroll (reached edge), reversing to ";
    static constexpr const char* savedKeywordPrefix = "📝 OCR scroll: saved matched keyword '";
    static constexpr const char* linePrefix = "OCR scroll '";
    static constexpr const char* waitInfix = "ms for deceleration, then re-scan";
    static constexpr const char* notFoundSuffix = " scrolls — skipping action";
    static constexpr const char* dumpSavedPrefix = "🧪 OCR scroll miss dump saved → ";
    static constexpr const char* scanLinePrefix = "OCR scroll scan [";
    static constexpr const char* missHeaderPrefix = "OCR scroll miss — ";

    static constexpr std::chrono::milliseconds failedCapturePause{500};
    static constexpr std::chrono::milliseconds tickGap{50};
    static constexpr std::chrono::milliseconds clickInterval{100};
    // A mean byte difference of the thumbnails up to this means the view did not move.
    static constexpr double unchangedViewDifference = 2.0;

    explicit OCRScrollAction(OCRActionServices services);

    void runOCRScroll(const ActionContext& context) const;

    // One scan: capture, thumbnail, recognition, edge trimming for `direction`, scoring. Nothing
    // when the capture fails. `offsetY` is added to the stored y as it is. Adds its entry to
    // `missDump` when one is given. Never throws.
    std::optional<OCRScrollScanResult> ocrScrollScanOnce(AppLogger& logger,
                                                         const Rect& captureRectNS,
                                                         double captureScale,
                                                         double primaryH,
                                                         std::string_view target,
                                                         bool fuzzy,
                                                         std::int64_t offsetX,
                                                         std::int64_t offsetY,
                                                         ScrollDirection direction,
                                                         std::int64_t attempt,
                                                         std::int64_t maxScrolls,
                                                         const OCRFilterSettings& filters,
                                                         OCRMissDump* missDump) const;

    // Installs runOCRScroll for the OCR scroll kind.
    void registerWith(ActionDispatcher& dispatcher) const;

    // The mean absolute difference of two thumbnails of the same non-zero length, else nothing.
    static std::optional<double> thumbnailDifference(const std::vector<std::uint8_t>& a,
                                                     const std::vector<std::uint8_t>& b);

private:
    OCRActionServices m_services;
};

}  // namespace zemblaro
