#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// Locale-independent number reading and writing. Nothing here looks at the process locale, so a
// German locale never turns 0.85 into "0,85".

// The number text of settings headers: a finite whole value as decimal integer digits ("15",
// "-3"; negative zero as "0"), anything else as C "%g" ("0.85", "1.23457e+06", "inf", "nan").
// Whole values beyond the 64-bit range are written in "%g" form too (1e300 gives "1e+300").
std::string compactString(double value);

// Reads a decimal the way C strtod does in the "C" locale (sign, digits, fraction, exponent,
// "inf", "nan", hexadecimal), requiring a non-empty value, no leading white space and that the
// whole text is consumed. Anything else gives nothing.
std::optional<double> parseDecimal(std::string_view text);

// Reads an optional "+" or "-" and one or more ASCII digits within the signed 64-bit range.
std::optional<std::int64_t> parseInteger(std::string_view text);

// Decimal integer text: "-" for negatives, no "+", no leading zeros.
std::string integerText(std::int64_t value);

// The value truncated toward zero as a 64-bit integer, or nothing when it is not finite or out of
// range. Every double that becomes an integer goes through here.
std::optional<std::int64_t> truncatedInteger(double value);

// Same, also bounded to the 32-bit range.
std::optional<int> truncatedInt(double value);

// A file size for people, independent of the locale: MiB from 1 MiB on ("1024 MiB", "16.1 MiB"),
// else KiB ("40 KiB"), else bytes ("12 bytes"); rounded up to a tenth, which is left out when 0.
std::string byteSizeText(std::uint64_t bytes);

// Shortest round-trip text of a double, for files and JSON-like output ("0.85", "3", "1e+300").
std::string roundTripText(double value);

}  // namespace zemblaro
