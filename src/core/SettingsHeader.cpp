/*
 * Turns settings texts into lines and key-value pairs, and builds such texts again. splitLines
 * cuts the text and parseHeaderLine tests one line; both return views into the caller's text,
 * which must outlive them, while joinLines copies. Writer keeps its own lines in call order and
 * adds the line feeds in text().
 */
#include "core/SettingsHeader.h"

#include "core/NumberText.h"

#include <cmath>

namespace zemblaro::header {

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        // After a trailing LF, start equals text.size(), which substr still accepts: "a\n" gives
        // "a" and "".
        start = end + 1;
    }
}

std::optional<HeaderLine> parseHeaderLine(std::string_view line)
{
    if (line.empty() || line.front() != '@')
        return std::nullopt;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    // The '@' at index 0 puts eq at 1 or more, so eq - 1 cannot wrap; "@a=b=c" gives "a" and
    // "b=c".
    return HeaderLine{line.substr(1, eq - 1), line.substr(eq + 1)};
}

std::string joinLines(const std::vector<std::string_view>& lines, std::size_t from)
{
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i) {
        // Tests the index, not whether out is empty, so an empty first line keeps its LF.
        if (i > from)
            out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

std::optional<double> decimal(std::string_view value)
{
    return parseDecimal(value);
}

std::optional<std::int64_t> integer(std::string_view value)
{
    return parseInteger(value);
}

bool unitIsMinutes(std::string_view value)
{
    return value == "min";
}

bool switchOnUnlessZero(std::string_view value)
{
    return value != "0";
}

bool switchOnOnlyIfOne(std::string_view value)
{
    return value == "1";
}

double clampDecimal(double value, double lower, double upper)
{
    // With bounds 0.3 and 1, both 5 and NaN become 1; if the bounds cross, lower wins because it
    // is applied last.
    double v = std::isnan(value) ? upper : (std::isnan(upper) ? value : std::min(value, upper));
    return std::isnan(v) ? lower : (std::isnan(lower) ? v : std::max(v, lower));
}

void Writer::add(std::string_view key, std::string_view value)
{
    std::string line = "@";
    line.append(key);
    line.push_back('=');
    line.append(value);
    m_lines.push_back(std::move(line));
}

void Writer::addDecimal(std::string_view key, double value)
{
    add(key, compactString(value));
}

void Writer::addInteger(std::string_view key, std::int64_t value)
{
    add(key, integerText(value));
}

void Writer::addLine(std::string_view line)
{
    m_lines.emplace_back(line);
}

void Writer::addLines(const std::vector<std::string>& lines)
{
    m_lines.insert(m_lines.end(), lines.begin(), lines.end());
}

void Writer::addBody(std::string_view body)
{
    // After other lines, an empty entry would make text() end with an extra LF.
    if (!body.empty())
        m_lines.emplace_back(body);
}

std::string Writer::text() const
{
    std::string out;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (i)
            out.push_back('\n');
        out += m_lines[i];
    }
    return out;
}

}  // namespace zemblaro::header
