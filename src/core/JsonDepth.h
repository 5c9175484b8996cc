#pragma once

#include <cstddef>
#include <string_view>

namespace zemblaro {

// How deeply arrays and objects may nest in any JSON text the program reads (store files,
// preferences, imports, payload texts). Copying, comparing and writing a JSON value recurse once
// per level, and an indented dump grows with the square of the depth, so a text nested deeper than
// this is refused before a value is built from it. Our own formats nest a dozen levels at most.
inline constexpr std::size_t kMaxJsonDepth = 256;

// How many values (arrays, objects, texts, numbers, truth values and nulls, the outermost one
// included) a JSON text may hold. A value costs 60 to 200 bytes once parsed, whatever few bytes of
// text it took: "[]," is three bytes, so a 48 MB file of empty lists would take gigabytes to
// build. An action of a scenario file is 17 values (a couple more in an export, for its images),
// so a library of 100,000 actions is about 1,700,000 values however long its texts are (a text is
// one value); the bound is six times that.
inline constexpr std::size_t kMaxJsonNodes = 10'000'000;

// Whether a text of `bytes` bytes could hold more than `maxNodes` values at all: each value after
// the outermost takes a byte of its own and the comma or bracket before it.
inline constexpr bool mayHoldMoreNodes(std::size_t bytes, std::size_t maxNodes = kMaxJsonNodes)
{
    return bytes / 2 + 1 > maxNodes;
}

// What one pass over a JSON text found, counting brackets and commas outside strings. For valid
// JSON, `values` is the number of values, counted up to the point where a bound was passed; for
// other text the answer does not matter, since the parser refuses it anyway.
struct JsonScan
{
    bool tooDeep = false;
    bool tooManyNodes = false;
    std::size_t values = 0;

    bool within() const { return !tooDeep && !tooManyNodes; }
};

// Stops at the first bound it passes. Fast on long texts and indents: it skips in steps of 16 bytes.
JsonScan scanJson(std::string_view text, std::size_t maxDepth = kMaxJsonDepth, std::size_t maxNodes = kMaxJsonNodes);

// Whether no array or object in `text` nests deeper than `maxDepth`.
bool jsonDepthWithin(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

// Parses `text` as `Json` (nlohmann::json or ordered_json) without exceptions: a discarded value
// when the text is malformed, nested deeper than kMaxJsonDepth or holds more than kMaxJsonNodes
// values.
template <typename Json> Json parseBoundedJson(std::string_view text)
{
    if (!scanJson(text).within())
        return Json(Json::value_t::discarded);
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace zemblaro
