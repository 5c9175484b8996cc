#pragma once

#include <cstddef>
#include <string_view>

namespace zemblaro {

// How deeply arrays and objects may nest in any JSON text the program reads (store files,
// preferences, imports, payload texts). Copying, comparing and writing a JSON value recurse once
// per level, and an indented dump grows with the square of the depth, so a text nested deeper than
// this is refused before a value is built from it. Our own formats nest a dozen levels at most.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Whether no array or object in `text` nests deeper than `maxDepth`: one pass over the bytes that
// counts brackets outside strings. For valid JSON the count is the nesting depth; for other text
// the answer does not matter, since the parser refuses it anyway.
bool jsonDepthWithin(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

// Parses `text` as `Json` (nlohmann::json or ordered_json) without exceptions: a discarded value
// when the text is malformed or nested deeper than kMaxJsonDepth.
template <typename Json> Json parseBoundedJson(std::string_view text)
{
    if (!jsonDepthWithin(text))
        return Json(Json::value_t::discarded);
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace zemblaro
