#include "core/ScriptImports.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace zemblaro::ScriptImports {

namespace {

// The import line is ^\s*//\s*@import\s+(\S.*?)\s*$ : the name runs from its first character to the
// last non-white-space character of the line. Written that way, a lazy name followed by \s*
// rescans every run of inner spaces once per character, which takes minutes on one long line. This
// form matches the same lines and captures the same names in linear time.
constexpr const char* kImportPattern = R"(^\s*+//\s*+@import\s++(\S(?:.*\S)?)\s*+$)";
constexpr const char* kImportPrefix = "//@import ";

icu::UnicodeString fromUtf8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Applies the pattern to one line; the captured name when it is an import line.
class LineMatcher
{
public:
    LineMatcher()
    {
        UErrorCode status = U_ZERO_ERROR;
        m_matcher.reset(scriptImportRegex().matcher(status));
        if (U_FAILURE(status) || !m_matcher)
            m_matcher.reset();
    }

    std::optional<std::string> name(const icu::UnicodeString& line)
    {
        if (!m_matcher)
            return std::nullopt;
        m_matcher->reset(line);
        UErrorCode status = U_ZERO_ERROR;
        if (!m_matcher->find(0, status) || U_FAILURE(status))
            return std::nullopt;
        icu::UnicodeString captured = m_matcher->group(1, status);
        if (U_FAILURE(status))
            return std::nullopt;
        return toUtf8(captured);
    }

private:
    std::unique_ptr<icu::RegexMatcher> m_matcher;
};

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The lines of `text` split at every character for which `isBreak` holds.
template <typename Pred> std::vector<icu::UnicodeString> splitLines(const icu::UnicodeString& text, Pred isBreak)
{
    std::vector<icu::UnicodeString> lines;
    int32_t start = 0;
    for (int32_t i = 0; i < text.length(); ++i) {
        if (isBreak(text.charAt(i))) {
            lines.emplace_back(text, start, i - start);
            start = i + 1;
        }
    }
    lines.emplace_back(text, start, text.length() - start);
    return lines;
}

std::vector<icu::UnicodeString> splitAtLineFeeds(std::string_view source)
{
    return splitLines(fromUtf8(source), [](char16_t c) { return c == u'\n'; });
}

std::string joinLines(const std::vector<icu::UnicodeString>& lines)
{
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        lines[i].toUTF8String(out);
    }
    return out;
}

}  // namespace

const icu::RegexPattern& scriptImportRegex()
{
    static const icu::RegexPattern* pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        icu::RegexPattern* compiled = icu::RegexPattern::compile(fromUtf8(kImportPattern), 0, parseError, status);
        if (U_FAILURE(status) || !compiled) {
            std::fprintf(stderr, "The script import pattern does not compile: %s\n", u_errorName(status));
            std::abort();
        }
        return compiled;
    }();
    return *pattern;
}

std::vector<std::string> scriptImports(std::string_view source)
{
    std::vector<std::string> names;
    LineMatcher matcher;
    for (const auto& line : splitLines(fromUtf8(source), isLineBreak)) {
        auto name = matcher.name(line);
        if (name && std::find(names.begin(), names.end(), *name) == names.end())
            names.push_back(std::move(*name));
    }
    return names;
}

std::string addScriptImport(std::string_view name, std::string_view source)
{
    auto existing = scriptImports(source);
    if (std::find(existing.begin(), existing.end(), name) != existing.end())
        return std::string(source);
    auto lines = splitAtLineFeeds(source);
    LineMatcher matcher;
    std::size_t leading = 0;
    while (leading < lines.size() && matcher.name(lines[leading]))
        ++leading;
    std::string line = kImportPrefix;
    line += name;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(leading), fromUtf8(line));
    return joinLines(lines);
}

std::string removeScriptImport(std::string_view name, std::string_view source)
{
    auto lines = splitAtLineFeeds(source);
    LineMatcher matcher;
    std::erase_if(lines, [&](const icu::UnicodeString& line) {
        auto imported = matcher.name(line);
        return imported && *imported == name;
    });
    return joinLines(lines);
}

}  // namespace zemblaro::ScriptImports
