#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro::library {

// Fills "%@" (text) and "%d" (number) from `args` left to right in a single pass. A filled-in
// name is never scanned again, so a name holding "%1" or "%@" stays as typed. Missing
// arguments leave their placeholder empty; "%%" gives "%".
std::string formatText(std::string_view format, const std::vector<std::string>& args);

// The number text a number variable stores: `text` trimmed and read as a C-locale decimal, or
// with a decimal comma as the point (ui/NumberReading.h: "7,25" is 7.25), else `fallback` read
// untrimmed, else "0". A whole value is written without a fraction (12.0
// gives "12", 1e3 gives "1000"), any other value in its shortest exact form (3.50 gives "3.5").
// Only finite values count: "inf" and "nan" read as no number.
std::string normalisedNumberText(std::string_view text, std::string_view fallback);

// `base` when `taken` says it is free, else the first free of "base 2", "base 3", ...
std::string firstFreeName(const std::string& base, const std::function<bool(const std::string&)>& taken);

// Whether the first character is numeric in the Unicode sense (digits of any script,
// superscripts, fractions, Roman numerals, ...).
bool startsWithNumeric(std::string_view text);

// Whether the text holds a line break anywhere.
bool containsLineBreak(std::string_view text);

}  // namespace zemblaro::library
