/*
 * Builds CSV text from a header and rows: each field is first checked for a formula start, then
 * quoted if needed, and each line ends with kLineEnd. The text opens with kByteOrderMark. A
 * separate helper turns a title into a file name.
 */
#include "library/CsvExport.h"

#include "core/Unicode.h"

namespace zemblaro::csvexport {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// An optional sign, digits with an optional fraction (or a fraction alone) and an optional
// exponent: a value a spreadsheet reads as that number, never as a formula.
bool isPlainNumber(std::string_view v)
{
    std::size_t i = 0;
    if (i < v.size() && (v[i] == '+' || v[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < v.size() && isDigit(v[i])) {
        ++i;
        ++digits;
    }
    if (i < v.size() && v[i] == '.') {
        ++i;
        while (i < v.size() && isDigit(v[i])) {
            ++i;
            ++digits;
        }
    }
    // A sign or a point without digits, as in "-" or "+.", is no number.
    if (digits == 0)
        return false;
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < v.size() && (v[i] == '+' || v[i] == '-'))
            ++i;
        std::size_t exponent = 0;
        while (i < v.size() && isDigit(v[i])) {
            ++i;
            ++exponent;
        }
        if (exponent == 0)
            return false;
    }
    // Anything left over makes it no number: "-1.5e3" is read to its end, while "-1+2" stops at
    // the plus.
    return i == v.size();
}

}  // namespace

bool looksLikeFormula(std::string_view value)
{
    if (value.empty())
        return false;
    switch (value.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return !isPlainNumber(value);
    default:
        return false;
    }
}

std::string escapeField(std::string_view value)
{
    // The apostrophe goes in before quoting, so it lands inside the quotes: =A1,B1 becomes
    // "'=A1,B1". A plain -5 stays as it is.
    std::string text = looksLikeFormula(value) ? "'" + std::string(value) : std::string(value);
    if (text.find_first_of(",\"\n\r") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += "\"\"";
        else
            out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string csvText(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows)
{
    auto line = [](const std::vector<std::string>& fields) {
        std::string out;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i)
                out.push_back(',');
            out += escapeField(fields[i]);
        }
        return out;
    };
    std::string text(kByteOrderMark);
    text += line(columns);
    text += kLineEnd;
    // Rows are written at their own length; nothing pads them to the number of columns.
    for (const auto& row : rows) {
        text += line(row);
        text += kLineEnd;
    }
    return text;
}

std::string exportFileName(std::string_view title)
{
    std::string name = unicode::trimmed(title);
    // Separators are replaced after trimming, so "a/b:c" gives "a-b-c", and a title of only "/"
    // gives "-" rather than the fallback name.
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == ':')
            c = '-';
    }
    return name.empty() ? std::string(kFallbackFileName) : name;
}

}  // namespace zemblaro::csvexport
