#pragma once

#include "core/OCRFilter.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

class AutoAction;

// Settings of an OCR action in save mode: header lines only. The target is `variableName`, or,
// while that is empty, the stored variable with identifier `variableId`.
struct OCRSavePayload
{
    std::string variableName;
    std::string variableId;
    double timeout = 15;
    bool timeoutIsMinutes = false;
    OCRFilterSettings filters = OCRFilterSettings::defaults();

    // Never fails; everything after the header is dropped.
    static OCRSavePayload decode(std::string_view text);
    // Always holds the timeout line, so it is never empty.
    std::string encode() const;

    bool operator==(const OCRSavePayload&) const = default;
};

void setOCRSaveVariableName(AutoAction& action, std::string name);  // also clears variableId
void setOCRSaveTimeout(AutoAction& action, double seconds);         // 1...86400
void setOCRSaveTimeoutIsMinutes(AutoAction& action, bool value);
void setOCRSaveFilterSelected(AutoAction& action, std::optional<OCRFilterKind> kind);
void setOCRSaveFilterContrast(AutoAction& action, OCRFilterKind kind, double value);
void setOCRSaveFilterColor(AutoAction& action, std::optional<OCRColor> color);
void setOCRSaveFilterShape(AutoAction& action, bool value);
void setOCRSaveFilterAlsoOriginal(AutoAction& action, bool value);

// Finds the key of a stored variable by its identifier (upper-case UUID text), or nothing when
// there is none. The variable store lives above the core, so the caller hands its lookup in.
using VariableKeyLookup = std::function<std::optional<std::string>(const std::string& id)>;

// The key of the variable the action writes to: the name when set, else the key of the variable
// whose identifier (canonical 36-character UUID text) the text names, else empty.
std::string ocrSaveVariableKey(const AutoAction& action, const VariableKeyLookup& lookup);

// Turns the action into an OCR save keeping only the current filters. The caller saves.
void changeOCRModeToSaveVariable(AutoAction& action);

}  // namespace zemblaro
