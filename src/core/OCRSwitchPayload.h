#pragma once

#include "core/OCRFilter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

class AutoAction;

// One row of an OCR switch: the text to look for and the scenario to move to, per flow mode
// (empty: every mode). Timeout triggers keep no text.
struct OCRSwitchTrigger
{
    std::string text;
    std::string targetScenarioId;
    std::string flowModeId;

    bool operator==(const OCRSwitchTrigger&) const = default;
};

// Settings of an OCR action in scenario-move mode: header lines, match trigger lines, then an
// "@onTimeout" section of timeout triggers.
struct OCRSwitchPayload
{
    double interval = 1;
    double timeout = 3600;
    bool intervalIsMinutes = false;
    bool timeoutIsMinutes = true;
    bool fuzzy = true;
    bool yieldToTrigger = true;
    OCRFilterSettings filters = OCRFilterSettings::defaults();
    std::vector<OCRSwitchTrigger> triggers;
    std::vector<OCRSwitchTrigger> timeoutTriggers;

    // Never fails: a line that ends the header becomes the first trigger line.
    static OCRSwitchPayload decode(std::string_view text);
    // Always holds the interval and timeout lines with their units.
    std::string encode() const;

    bool operator==(const OCRSwitchPayload&) const = default;
};

void setOCRSwitchTimeout(AutoAction& action, double seconds);  // 1...86400
void setOCRSwitchTimeoutIsMinutes(AutoAction& action, bool value);
void setOCRSwitchFuzzy(AutoAction& action, bool value);
void setOCRSwitchYieldToTrigger(AutoAction& action, bool value);
void setOCRSwitchFilterSelected(AutoAction& action, std::optional<OCRFilterKind> kind);
void setOCRSwitchFilterContrast(AutoAction& action, OCRFilterKind kind, double value);
void setOCRSwitchFilterColor(AutoAction& action, std::optional<OCRColor> color);
void setOCRSwitchFilterShape(AutoAction& action, bool value);
void setOCRSwitchFilterAlsoOriginal(AutoAction& action, bool value);
void setOCRSwitchTriggers(AutoAction& action, std::vector<OCRSwitchTrigger> triggers);
void appendOCRSwitchTrigger(AutoAction& action, OCRSwitchTrigger trigger);
// An index outside the list publishes nothing.
void removeOCRSwitchTrigger(AutoAction& action, std::int64_t index);
void setOCRSwitchTimeoutTriggers(AutoAction& action, std::vector<OCRSwitchTrigger> triggers);
void appendOCRSwitchTimeoutTrigger(AutoAction& action, OCRSwitchTrigger trigger);
void removeOCRSwitchTimeoutTrigger(AutoAction& action, std::int64_t index);

// Turns the action into an OCR switch with one trigger built from the current search text,
// keeping the fuzzy flag and filters; everything else takes the defaults. The caller saves.
void changeOCRModeToScenarioMove(AutoAction& action);

}  // namespace zemblaro
