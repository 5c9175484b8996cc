#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro::csvexport {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kFallbackFileName = "table-results";
inline constexpr std::string_view kExtension = ".csv";

// Whether a spreadsheet would run the value as a formula: it starts with "=", "+", "-", "@", a tab
// or a carriage return, and it is not a plain number such as "-5".
bool looksLikeFormula(std::string_view value);

// One field: a formula-looking value first gets a leading "'" so that a spreadsheet shows it as
// text (cells come from the screen); then a value with a comma, a double quote, a line feed or a
// carriage return is enclosed in double quotes with its quotes doubled.
std::string escapeField(std::string_view value);

// The whole file: the byte-order mark, the header of column names, one line per row, every line
// ended by CR LF.
std::string csvText(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows);

// The suggested file name without extension: the title trimmed, each "/", "\" and ":" turned into
// "-", "table-results" when nothing is left.
std::string exportFileName(std::string_view title);

}  // namespace zemblaro::csvexport
