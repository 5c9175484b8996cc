#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro::header {

// The shared grammar of settings texts: LF-separated lines, header lines "@key=value" (key up to
// the first "="), then a body. Nothing is trimmed; CR is an ordinary character.

// Cuts at every LF; an empty text is one empty line, a trailing LF gives an empty last line.
std::vector<std::string_view> splitLines(std::string_view text);

struct HeaderLine
{
    std::string_view key;
    std::string_view value;
};

// The key and value of a header line, or nothing when the line is not one ("@" first and at
// least one "=").
std::optional<HeaderLine> parseHeaderLine(std::string_view line);

// Joins lines [from, end) with LF.
std::string joinLines(const std::vector<std::string_view>& lines, std::size_t from);

// Value forms.
std::optional<double> decimal(std::string_view value);        // strict strtod form
std::optional<std::int64_t> integer(std::string_view value);  // [+-]digits in 64 bits
bool unitIsMinutes(std::string_view value);                   // "min" only
bool switchOnUnlessZero(std::string_view value);              // "0" off, anything else on
bool switchOnOnlyIfOne(std::string_view value);               // "1" on, anything else off

// min(value, upper) then max(that, lower), where a NaN operand yields the other operand, so NaN
// ends at the upper bound.
double clampDecimal(double value, double lower, double upper);

// Builds a settings text line by line; no LF after the last line, no lines give "".
class Writer
{
public:
    void add(std::string_view key, std::string_view value);
    void addDecimal(std::string_view key, double value);  // compactString
    void addInteger(std::string_view key, std::int64_t value);
    void addLine(std::string_view line);
    void addLines(const std::vector<std::string>& lines);
    // Appends the body (or trigger section) when it is not empty.
    void addBody(std::string_view body);
    std::string text() const;

    bool empty() const { return m_lines.empty(); }

private:
    std::vector<std::string> m_lines;
};

}  // namespace zemblaro::header
