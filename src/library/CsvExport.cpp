#include "library/CsvExport.h"

#include "core/Unicode.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    return i == v.size();
}

std::string errorText(int error)
{
    return std::strerror(error);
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
    for (const auto& row : rows) {
        text += line(row);
        text += kLineEnd;
    }
    return text;
}

std::string exportFileName(std::string_view title)
{
    std::string name = unicode::trimmed(title);
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == ':')
            c = '-';
    }
    return name.empty() ? std::string(kFallbackFileName) : name;
}

std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes)
{
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return errorText(errno);
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(pattern.c_str());
        return errorText(error);
    };

    // mkstemp makes the file private; a replaced file keeps its mode, a new one is readable by
    // others like any document (the umask is process-wide state, so it is not read here).
    struct stat existing
    {};

    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(pattern.c_str());
        return errorText(error);
    }
    if (::rename(pattern.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(pattern.c_str());
        return errorText(error);
    }
    return std::nullopt;
}

}  // namespace zemblaro::csvexport
