/*
 * Turns numbers into text and back through the charconv functions and strtod_l with a fixed "C"
 * locale. The readers accept a text only as a whole and answer nothing otherwise.
 * truncatedInteger() is the shared range check: compactString() uses it to see whether a value can
 * be written as an integer, and truncatedInt() narrows its result further.
 */
#include "core/NumberText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace zemblaro {

namespace {

locale_t cLocale()
{
    // Created on first use and kept for the whole process; C++ makes this initialisation
    // thread-safe.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string compactString(double value)
{
    // Keeps 1000000.0 as "1000000", where the general form below would give "1e+06". Infinity
    // equals its own trunc(), hence the finite test.
    if (std::isfinite(value) && value == std::trunc(value)) {
        if (auto i = truncatedInteger(value))
            return integerText(*i);
    }
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    return std::string(buf, result.ptr);
}

std::optional<double> parseDecimal(std::string_view text)
{
    // strtod skips leading white space by itself, so it has to be refused here; trailing space
    // fails the check of `end` below.
    if (text.empty() || isCSpace(text.front()))
        return std::nullopt;
    std::string copy(text);  // strtod needs a terminated string
    if (copy.find('\0') != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    double v = strtod_l(copy.c_str(), &end, cLocale());
    if (end != copy.c_str() + copy.size())
        return std::nullopt;
    return v;
}

std::optional<std::int64_t> parseInteger(std::string_view text)
{
    std::size_t pos = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        pos = 1;
    }
    if (pos >= text.size())
        return std::nullopt;
    // Only digits may follow the one sign, so "+-5" and "5 " give nothing, while "007" gives 7.
    for (std::size_t i = pos; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    }
    // Read unsigned because the magnitude of the lowest value, 9223372036854775808, does not fit
    // the signed type.
    std::uint64_t magnitude = 0;
    auto digits = text.substr(pos);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || ptr != digits.data() + digits.size())
        return std::nullopt;
    constexpr auto maxPos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > maxPos + 1)
            return std::nullopt;
        // Returned directly, since this magnitude has no positive signed counterpart to negate.
        if (magnitude == maxPos + 1)
            return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPos)
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::string integerText(std::int64_t value)
{
    char buf[32];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::optional<std::int64_t> truncatedInteger(double value)
{
    // NaN has to stop here: both range comparisons below are false for it, so it would reach the
    // cast.
    if (!std::isfinite(value))
        return std::nullopt;
    double t = std::trunc(value);
    // 2^63 is exactly representable; every double below it converts without overflow.
    if (t >= 9223372036854775808.0 || t < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

std::optional<int> truncatedInt(double value)
{
    auto v = truncatedInteger(value);
    // Compared in 64 bits before narrowing, so 3e9 gives nothing instead of a wrapped number.
    if (!v || *v > std::numeric_limits<int>::max() || *v < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(*v);
}

std::string roundTripText(double value)
{
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string byteSizeText(std::uint64_t bytes)
{
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    if (bytes < kKiB)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const std::uint64_t unit = bytes >= kMiB ? kMiB : kKiB;
    // Tenths rounded up, so that a size just past a limit never reads as the limit itself.
    const std::uint64_t tenths = bytes / unit * 10 + ((bytes % unit) * 10 + unit - 1) / unit;
    // 1025 bytes make 10 + (10 + 1023) / 1024 = 11 tenths, "1.1 KiB". 1048575 bytes make 10240
    // tenths and read "1024 KiB", since the unit is chosen before rounding.
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0)
        text += "." + std::to_string(tenths % 10);
    return text + (unit == kMiB ? " MiB" : " KiB");
}

}  // namespace zemblaro
