#include "library/VariablesWindowSupport.h"

#include "ui/NumberReading.h"

#include "core/NumberText.h"
#include "core/Unicode.h"

#include <QChar>

#include <cmath>
#include <cstdio>

namespace zemblaro::library {

std::string formatText(std::string_view format, const std::vector<std::string>& args)
{
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            char c = format[i + 1];
            if (c == '@' || c == 'd') {
                if (next < args.size())
                    out += args[next];
                ++next;
                ++i;
                continue;
            }
            if (c == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

namespace {

std::optional<double> finiteNumber(std::string_view text)
{
    auto value = parseDecimal(text);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::optional<double> typedNumber(std::string_view text)
{
    if (auto value = finiteNumber(unicode::trimmed(text)))
        return value;
    return readFieldDecimal(text);
}

}  // namespace

std::string normalisedNumberText(std::string_view text, std::string_view fallback)
{
    auto value = typedNumber(text);
    if (!value)
        value = finiteNumber(fallback);
    if (!value)
        return "0";
    if (*value == std::round(*value)) {
        // "%.0f" has no decimal point, so the locale cannot change it.
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%.0f", *value);
        return buffer;
    }
    return roundTripText(*value);
}

std::string firstFreeName(const std::string& base, const std::function<bool(const std::string&)>& taken)
{
    if (!taken(base))
        return base;
    for (long n = 2;; ++n) {
        std::string name = base + " " + std::to_string(n);
        if (!taken(name))
            return name;
    }
}

bool startsWithNumeric(std::string_view text)
{
    std::u32string points = unicode::codePoints(text);
    return !points.empty() && QChar::isNumber(points.front());
}

bool containsLineBreak(std::string_view text)
{
    for (char32_t c : unicode::codePoints(text))
        if (unicode::isNewline(c))
            return true;
    return false;
}

}  // namespace zemblaro::library
