#pragma once

#include "core/OCRFilter.h"
#include "core/Preferences.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// Readers of the settings that several subsystems share, over the preferences file. None of them
// fails: a missing or mistyped entry reads as its default. Every accessor takes the preferences to
// read (the shared file unless a test passes its own). Safe from any thread.
namespace Constants {

inline constexpr std::string_view kHideWindowOnRunKey = "hideWindowOnRun";
inline constexpr std::string_view kClickHoldMsKey = "clickHoldMs";
inline constexpr std::string_view kDefaultOCRFilterKey = "defaultOCRFilter";
inline constexpr std::string_view kIsLogOpenKey = "isLogOpen";
inline constexpr std::string_view kDefaultActionDelayKey = "defaultActionDelay";
inline constexpr std::string_view kMaxRandomDelayKey = "maxRandomDelay";

inline constexpr std::int64_t kDefaultClickHoldMs = 120;

// The stored truth value, else false (missing, or not a truth value).
bool boolForKey(std::string_view key, const Preferences& prefs = Preferences::shared());

bool hideWindowOnRun(const Preferences& prefs = Preferences::shared());
bool isLogOpen(const Preferences& prefs = Preferences::shared());

// How long a synthetic click holds the button, in milliseconds: the stored whole number, 0 when it
// is negative, 120 when missing or not a whole number (a stored 80.5 reads 120).
std::int64_t clickHoldMs(const Preferences& prefs = Preferences::shared());
// Stores an entry: one that is not a whole number is stored as 120, a negative one as 0.
void setClickHoldMs(double entry, Preferences& prefs = Preferences::shared());

// The filter new OCR actions start with. "gray" and "binary" read as binary, "colorPick" and
// "colorHSV" as colorPickHSV, anything else (or nothing) as no filter.
std::optional<OCRFilterKind> defaultOCRFilter(const Preferences& prefs = Preferences::shared());
// binary stores "binary", colorPickHSV stores "colorHSV", no filter removes the key.
void setDefaultOCRFilter(std::optional<OCRFilterKind> kind, Preferences& prefs = Preferences::shared());

// The delay of new actions and the most random seconds added before each action; 0 when missing,
// never negative. The setters store at least 0 (a NaN entry stores 0).
double defaultActionDelay(const Preferences& prefs = Preferences::shared());
void setDefaultActionDelay(double seconds, Preferences& prefs = Preferences::shared());
double maxRandomDelay(const Preferences& prefs = Preferences::shared());
void setMaxRandomDelay(double seconds, Preferences& prefs = Preferences::shared());

// The service of the application's keychain items. There is no bundle identifier on this
// platform, so it is the fixed fallback text.
const std::string& keychainService();

}  // namespace Constants

}  // namespace zemblaro
