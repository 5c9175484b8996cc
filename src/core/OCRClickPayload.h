#pragma once

#include "core/OCRFilter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

class AutoAction;

// Settings of an OCR action in click mode: header lines, then the search text as the body.
// Times are seconds; the unit flags only tell the editor to show minutes.
struct OCRClickPayload
{
    std::string searchText;
    std::int64_t offsetX = 0;
    std::int64_t offsetY = 0;
    std::int64_t startOffsetX = 0;
    std::int64_t startOffsetY = 0;
    double timeout = 15;
    bool timeoutIsMinutes = false;
    double postScan = 0;
    bool postScanIsMinutes = false;
    bool fuzzy = true;
    bool assumePresent = false;
    bool exactLength = false;
    bool standaloneFirst = false;
    bool timeoutFallback = false;
    OCRFilterSettings filters = OCRFilterSettings::defaults();
    std::string resultVariable;

    // Never fails: unknown lines end the header and become search text.
    static OCRClickPayload decode(std::string_view text);
    std::string encode() const;

    bool operator==(const OCRClickPayload&) const = default;
};

// Setters: each decodes the action's text, changes one field, encodes and publishes, whatever the
// action's type. They never save.
void setOCRClickSearchText(AutoAction& action, std::string value);
void setOCRClickOffsetX(AutoAction& action, std::int64_t value);
void setOCRClickOffsetY(AutoAction& action, std::int64_t value);
void setOCRClickTimeout(AutoAction& action, double seconds);  // 1...86400
void setOCRClickTimeoutIsMinutes(AutoAction& action, bool value);
void setOCRClickPostScan(AutoAction& action, double seconds);  // 0...3600
void setOCRClickPostScanIsMinutes(AutoAction& action, bool value);
void setOCRClickFuzzy(AutoAction& action, bool value);
void setOCRClickAssumePresent(AutoAction& action, bool value);
void setOCRClickExactLength(AutoAction& action, bool value);
void setOCRClickStandaloneFirst(AutoAction& action, bool value);
void setOCRClickTimeoutFallback(AutoAction& action, bool value);
void setOCRClickResultVariable(AutoAction& action, std::string value);
void setOCRClickFilterSelected(AutoAction& action, std::optional<OCRFilterKind> kind);
void setOCRClickFilterContrast(AutoAction& action, OCRFilterKind kind, double value);
void setOCRClickFilterColor(AutoAction& action, std::optional<OCRColor> color);
void setOCRClickFilterShape(AutoAction& action, bool value);
void setOCRClickFilterAlsoOriginal(AutoAction& action, bool value);

// The search text of an OCR action in its current mode: the click or script search text, the
// first match trigger of a switch; empty for save mode and every other kind.
std::string ocrSearchText(const AutoAction& action);

// What a mode change carries over from the current OCR settings: the fuzzy flag of the click,
// switch and script modes (true otherwise), the filters of any OCR mode (the defaults otherwise).
bool currentOCRFuzzy(const AutoAction& action);
OCRFilterSettings currentOCRFilters(const AutoAction& action);

// Turns the action into an OCR click keeping the search text, fuzzy flag and filters; every other
// setting returns to its default. The caller saves.
void changeOCRModeToClick(AutoAction& action);

}  // namespace zemblaro
