#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// Texts of the image, AI, save-screen and puzzle cards that tests and other cards refer to.
inline constexpr const char* kSelectTargetImageTitle = "🎯 Select Target Image";
inline constexpr const char* kNoTargetImageText = "(No target image)";
inline constexpr const char* kTriggerImageTitle = "🎯 Image";
inline constexpr const char* kAddTriggerTitle = "＋ Add Trigger";
inline constexpr const char* kAddTimeoutActionTitle = "＋ Add Timeout Action";
inline constexpr const char* kSelectVariableItem = "(Select a variable)";
inline constexpr const char* kDeletedVariableItem = "(Deleted variable)";
inline constexpr const char* kSelectTableItem = "(Select a table)";
inline constexpr const char* kDeletedTableItem = "(Deleted table)";
inline constexpr const char* kImageTypeTitle = "Image";
inline constexpr const char* kNoImageVariablesTip
    = "No image variables yet — add an Image-type variable in the Variables window first.";

// The hours of an AI table entry as typed: spaces and tabs trimmed, a finite number with a point
// or a decimal comma (ui/NumberReading.h); an empty text and a negative number give 0, any other
// text nothing (the entry keeps its hours).
std::optional<double> aiHoursFromText(std::string_view text);
// A whole number as such ("24"), any other value in its shortest round-trip form ("1.5").
std::string formatAIHours(double hours);

}  // namespace zemblaro
