#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// The readers behind every number field of the detail forms. They never look at the process
// locale, and they accept finite decimals only: "inf", "nan" and hexadecimal texts count as not
// a number, so they never reach an integer conversion.

// The longest duration a field stores, in seconds (one year). Larger texts are cut to it.
inline constexpr double kMaxFieldSeconds = 365.0 * 24 * 3600;

// The whole text as a finite decimal (sign, digits, fraction, exponent) after trimming white
// space and line breaks at both ends; nothing otherwise.
std::optional<double> readFiniteDecimal(std::string_view text);

// Seconds typed into a duration field shown in minutes or seconds: a text that is not a number
// gives `fallbackSeconds`; the result lies within 0 and kMaxFieldSeconds.
double secondsFromFieldText(std::string_view text, bool minutes, double fallbackSeconds);

// The number a duration field holds when its unit changes from the other unit to `minutes`:
// read in the previous unit; a text that is not a number counts as 0.
double secondsBeforeUnitChange(std::string_view text, bool nowMinutes);

// A whole number with an optional sign. `trim` removes white space and line breaks first; a text
// that is not a whole number within 32 bits gives `fallback`.
std::int64_t readWholeNumber(std::string_view text, bool trim, std::int64_t fallback);

// The repeat count of a click, drag, key or scroll action: the text exactly as typed (no
// trimming); not a whole number gives 1, a negative number gives 0.
std::int64_t readRepeatCount(std::string_view text);

// A browser width or height typed into its field: a whole number with an optional sign (1024
// when it is not one), kept within 200 and 3000 and rounded to a multiple of 50.
std::int64_t browserSizeFromFieldText(std::string_view text);

// The shown text of a number of seconds in the chosen unit ("90" s in minutes is "1.5").
std::string durationFieldText(double seconds, bool minutes);

}  // namespace zemblaro
