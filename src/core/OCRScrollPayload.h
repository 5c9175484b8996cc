#pragma once

#include "core/OCRFilter.h"
#include "core/ScrollDirection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

class AutoAction;

// Settings of an OCR-scroll action: header lines, then the search text as the body. Delays are
// milliseconds.
struct OCRScrollPayload
{
    std::string searchText;
    ScrollDirection direction = ScrollDirection::down;
    std::int64_t ticksPerScroll = 3;  // 1...50
    std::int64_t maxRetries = 100;    // 1...200
    std::int64_t clickDelayMs = 0;    // 0...5000
    std::int64_t scanDelayMs = 500;   // 0...5000
    std::int64_t offsetX = 0;
    std::int64_t offsetY = 0;
    std::int64_t startOffsetX = 0;
    std::int64_t startOffsetY = 0;
    bool fuzzy = true;
    bool reverseAtEdge = true;
    OCRFilterSettings filters = OCRFilterSettings::defaults();
    std::string resultVariable;

    // Never fails: unknown lines end the header and become search text.
    static OCRScrollPayload decode(std::string_view text);
    // Always holds the direction, tick and retry lines; the search text comes last.
    std::string encode() const;

    bool operator==(const OCRScrollPayload&) const = default;
};

void setOCRScrollSearchText(AutoAction& action, std::string value);
void setOCRScrollDirection(AutoAction& action, ScrollDirection direction);
void setOCRScrollTicksPerScroll(AutoAction& action, std::int64_t value);  // 1...50
void setOCRScrollMaxRetries(AutoAction& action, std::int64_t value);      // 1...200
void setOCRScrollClickDelayMs(AutoAction& action, std::int64_t value);    // 0...5000
void setOCRScrollScanDelayMs(AutoAction& action, std::int64_t value);     // 0...5000
void setOCRScrollFuzzy(AutoAction& action, bool value);
void setOCRScrollReverseAtEdge(AutoAction& action, bool value);
void setOCRScrollResultVariable(AutoAction& action, std::string value);
void setOCRScrollOffsetX(AutoAction& action, std::int64_t value);
void setOCRScrollOffsetY(AutoAction& action, std::int64_t value);
void setOCRScrollFilterSelected(AutoAction& action, std::optional<OCRFilterKind> kind);
void setOCRScrollFilterContrast(AutoAction& action, OCRFilterKind kind, double value);
void setOCRScrollFilterColor(AutoAction& action, std::optional<OCRColor> color);
void setOCRScrollFilterShape(AutoAction& action, bool value);
void setOCRScrollFilterAlsoOriginal(AutoAction& action, bool value);

}  // namespace zemblaro
