#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// The readers behind every number field of the forms. They never look at the process locale,
// and they accept finite decimals only: "inf", "nan" and hexadecimal texts count as not a number,
// so they never reach an integer conversion.
//
// A field stores only what it shows. A reader gives nothing for a text that does not read as a
// number of its field's kind; the field then keeps its last stored value and marks the text
// (ui/NumberField.h). An empty field (after trimming, where the field trims) gives the field's
// fallback: an empty field stands for the default.

// The longest duration a field stores, in seconds (one year). Larger texts are cut to it.
inline constexpr double kMaxFieldSeconds = 365.0 * 24 * 3600;

// The whole text as a finite decimal (sign, digits, fraction, exponent) after trimming white
// space and line breaks at both ends; nothing otherwise.
std::optional<double> readFiniteDecimal(std::string_view text);

// The text of a field that takes one decimal number (a delay, seconds, hours): as
// readFiniteDecimal, and a text with one comma and no point reads the comma as the decimal
// point, as it is typed in many languages ("7,25" is 7.25). Nothing for anything else.
std::optional<double> readFieldDecimal(std::string_view text);

// Seconds typed into a duration field shown in minutes or seconds, read by readFieldDecimal: an
// empty text gives `fallbackSeconds`, a text that is not a number nothing; a result lies within
// 0 and kMaxFieldSeconds.
std::optional<double> secondsFromFieldText(std::string_view text, bool minutes, double fallbackSeconds);

// The seconds a duration field holds when its unit changes from the other unit to `nowMinutes`:
// the text read in the previous unit, as secondsFromFieldText reads it.
std::optional<double> secondsBeforeUnitChange(std::string_view text, bool nowMinutes, double fallbackSeconds);

// A whole number with an optional sign, within 32 bits. `trim` removes white space and line
// breaks first. An empty text gives `fallback`; anything else that is not such a number (a
// fraction, and any comma, which could be a decimal or a thousands separator) gives nothing.
std::optional<std::int64_t> readWholeNumber(std::string_view text, bool trim, std::int64_t fallback);

// The repeat count of a click, drag, key or scroll action: the text exactly as typed (no
// trimming), read by readWholeNumber with 1 for an empty text; a negative number gives 0.
std::optional<std::int64_t> readRepeatCount(std::string_view text);

// A browser width or height typed into its field: a whole number with an optional sign (1024
// when the field is empty), kept within 200 and 3000 and rounded to a multiple of 50; nothing
// for a text that is not a whole number.
std::optional<std::int64_t> browserSizeFromFieldText(std::string_view text);

// The shown text of a number of seconds in the chosen unit ("90" s in minutes is "1.5").
std::string durationFieldText(double seconds, bool minutes);

}  // namespace zemblaro
