#pragma once

#include "core/OCRFilter.h"

#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

class AutoAction;

// Settings of an OCR action in script mode: "@find=" and the other header lines, then the
// program as the body.
struct OCRScriptPayload
{
    std::string searchText;
    double timeout = 15;
    bool timeoutIsMinutes = false;
    bool fuzzy = true;
    OCRFilterSettings filters = OCRFilterSettings::defaults();
    std::string script;

    // Never fails: the first line that is not a known header line starts the script.
    static OCRScriptPayload decode(std::string_view text);
    // Always starts with the "@find=" line and ends with the script.
    std::string encode() const;

    bool operator==(const OCRScriptPayload&) const = default;
};

void setOCRScriptSearchText(AutoAction& action, std::string value);
void setOCRScriptScript(AutoAction& action, std::string value);
void setOCRScriptTimeout(AutoAction& action, double seconds);  // 1...86400
void setOCRScriptTimeoutIsMinutes(AutoAction& action, bool value);
void setOCRScriptFuzzy(AutoAction& action, bool value);
void setOCRScriptFilterSelected(AutoAction& action, std::optional<OCRFilterKind> kind);
void setOCRScriptFilterContrast(AutoAction& action, OCRFilterKind kind, double value);
void setOCRScriptFilterColor(AutoAction& action, std::optional<OCRColor> color);
void setOCRScriptFilterShape(AutoAction& action, bool value);
void setOCRScriptFilterAlsoOriginal(AutoAction& action, bool value);

// Turns the action into an OCR script keeping the search text, fuzzy flag and filters; the
// program and the timeout start over. The caller saves.
void changeOCRModeToScript(AutoAction& action);

}  // namespace zemblaro
