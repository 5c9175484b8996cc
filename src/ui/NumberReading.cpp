/*
 * Turns the texts of form fields into numbers, and seconds back into text. The decimal readers
 * build on one another: readFiniteDecimal checks the form and parses, readFieldDecimal adds the
 * decimal comma, and the duration readers add the fallback, the unit and the limits. Whole numbers
 * go through the integer parser instead. Nothing is returned for a text that does not read as a
 * number, while a readable one out of range is clamped or refused, depending on the reader.
 */
#include "ui/NumberReading.h"

#include "core/NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace zemblaro {

namespace {

std::string_view trimmed(std::string_view text)
{
    // A fixed set of characters, as the library's isspace would follow the process locale.
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Digits, one optional point, an optional exponent: nothing that strtod would read as a special
// value or as hexadecimal.
bool isPlainDecimal(std::string_view t)
{
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    bool digits = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        ++i;
        digits = true;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            ++i;
            digits = true;
        }
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, "." and "+" do not.
    if (!digits)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        bool exponent = false;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            ++i;
            exponent = true;
        }
        // An exponent sign needs digits after it, so "1e" and "1e+" are refused.
        if (!exponent)
            return false;
    }
    // Leftover characters refuse the whole text: "0x1F" stops at the x and "12px" at the p.
    return i == t.size();
}

double clampSeconds(double seconds)
{
    // Written as a negation so that a NaN, which fails every comparison, gives 0 as well.
    if (!(seconds > 0))
        return 0;
    return std::min(seconds, kMaxFieldSeconds);
}

}  // namespace

std::optional<double> readFiniteDecimal(std::string_view text)
{
    text = trimmed(text);
    if (!isPlainDecimal(text))
        return std::nullopt;
    auto value = parseDecimal(text);
    // A well-formed text can still exceed what a double holds, such as "1e999".
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::optional<double> readFieldDecimal(std::string_view text)
{
    text = trimmed(text);
    if (auto value = readFiniteDecimal(text))
        return value;
    // A decimal comma, only where it cannot be anything else: one comma and no point.
    const auto comma = text.find(',');
    // "1,234,5" fails on its second comma and "1,234.5" on its point, but "1,234" goes on and is
    // read as 1.234.
    if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos
        || text.find('.') != std::string_view::npos)
        return std::nullopt;
    std::string pointed(text);
    pointed[comma] = '.';
    return readFiniteDecimal(pointed);
}

std::optional<double> secondsFromFieldText(std::string_view text, bool minutes, double fallbackSeconds)
{
    if (trimmed(text).empty())
        return clampSeconds(fallbackSeconds);
    auto number = readFieldDecimal(text);
    if (!number)
        return std::nullopt;
    // Converted before clamping, so the limit applies to seconds: "1.5" in minutes gives 90, and
    // "-3" gives 0.
    return clampSeconds(minutes ? *number * 60 : *number);
}

std::optional<double> secondsBeforeUnitChange(std::string_view text, bool nowMinutes, double fallbackSeconds)
{
    // The field still shows the previous unit: seconds when minutes were chosen now.
    return secondsFromFieldText(text, !nowMinutes, fallbackSeconds);
}

std::optional<std::int64_t> readWholeNumber(std::string_view text, bool trim, std::int64_t fallback)
{
    if (trim)
        text = trimmed(text);
    if (text.empty())
        return fallback;
    auto value = parseInteger(text);
    // The parsed value is 64 bits wide; the int bounds are checked here so that callers may narrow
    // the result.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return *value;
}

std::optional<std::int64_t> readRepeatCount(std::string_view text)
{
    auto count = readWholeNumber(text, false, 1);
    if (!count)
        return std::nullopt;
    return std::max<std::int64_t>(0, *count);
}

std::optional<std::int64_t> browserSizeFromFieldText(std::string_view text)
{
    // The default passes through the rounding below too: 1024 + 25 = 1049, and 1049 / 50 * 50 =
    // 1000.
    std::int64_t read = 1024;
    if (!text.empty()) {
        auto value = parseInteger(text);
        if (!value)
            return std::nullopt;
        read = *value;
    }
    // Clamping comes first so that adding 25 cannot overflow. Both bounds are multiples of 50, so
    // rounding stays within them: 2980 gives 3005 / 50 * 50 = 3000.
    const std::int64_t clamped = std::clamp<std::int64_t>(read, 200, 3000);
    // Within the bounds the value is positive, so halves round up.
    return (clamped + 25) / 50 * 50;
}

std::string durationFieldText(double seconds, bool minutes)
{
    return compactString(minutes ? seconds / 60 : seconds);
}

}  // namespace zemblaro
