#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zemblaro::unicode {

// Canonical composition (NFC) of UTF-8 text; invalid UTF-8 is returned unchanged.
std::string nfc(std::string_view text);

// The extended grapheme clusters of UTF-8 text, each as its own UTF-8 text.
std::vector<std::string> graphemeClusters(std::string_view text);

// The Unicode scalar values of UTF-8 text (invalid sequences become U+FFFD).
std::u32string codePoints(std::string_view text);
std::string utf8(std::u32string_view text);
std::string utf8(char32_t codePoint);

// White space and line breaks: Unicode White_Space plus the line separators.
bool isWhitespaceOrNewline(char32_t c);
// White space without line breaks (space, tab, no-break space and the Zs separators).
bool isWhitespace(char32_t c);
bool isNewline(char32_t c);

// Trims isWhitespaceOrNewline characters from both ends.
std::string trimmed(std::string_view text);
// Trims isWhitespace characters (no line breaks) from both ends.
std::string trimmedSpaces(std::string_view text);

// Lower-case of the whole text (ICU root locale, so no Turkish dotless i surprises).
std::string lowercased(std::string_view text);

// True when the text is valid UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace zemblaro::unicode
