#pragma once

#include "core/ClickButton.h"
#include "core/ModifierFlags.h"
#include "script/JavaScript.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemblaro {

// Readers of the values scripts pass to host functions, and writers of what scripts get back.
// Pure functions on the script thread.

// A text parameter: the JavaScript string form of argument `index` ("undefined" when it is
// missing). Nothing when the conversion throws (a Symbol); `exception` then holds the thrown value.
std::optional<std::string> textArgument(const js::Context& context,
                                        const std::vector<js::Value>& arguments,
                                        std::size_t index,
                                        js::Value* exception = nullptr);
// A number parameter: its numeric value, NaN when it is missing or not numeric.
double numberArgument(const std::vector<js::Value>& arguments, std::size_t index);
// Argument `index`, or an empty handle when it is missing.
js::Value argumentAt(const std::vector<js::Value>& arguments, std::size_t index);

// The option `key` of an options object as text: nothing when the options are no object or the
// property is undefined or null (or has no text form).
std::optional<std::string> scriptStringOption(const js::Value& options, std::string_view key);
// The entries of an options object with their names, in the engine's order; nothing for a value
// that is no object. Every property name of a JavaScript object is a text.
std::optional<std::vector<std::pair<std::string, js::Value>>> scriptOptionEntries(const js::Value& options);
// Modifier words of an array ("cmd"/"command", "shift", "ctrl"/"control", "opt"/"option"/"alt",
// in any case); other elements are ignored, a value that is no array gives none.
ModifierFlags parseModifierFlags(const js::Value& value);
// The option "button": "right" in any case selects the right button, anything else the left.
ClickButton parseMouseButton(const js::Value& options);
// The key spec of a key combination: ":name" unchanged, a text without "+" typed as text,
// otherwise modifier words and a key joined by "+" ("cmd+shift+4").
std::string parseKeyCombo(std::string_view text);

// The largest image a script may hand over, per side, and the longest Base64 text read for it.
inline constexpr int scriptImageMaxSide = 8192;
inline constexpr std::size_t scriptImageMaxBase64Length = 64 * 1024 * 1024;
// A Base64 image (optionally a data URL: what follows its first ","), PNG or JPEG only, as 8-bit
// BGR or BGRA. Characters outside the Base64 alphabet are ignored. Nothing when the text is too
// long, the data is no PNG or JPEG, its header gives a side of 0 or above the maximum, or it does
// not decode. The size is read from the header before anything is decoded.
std::optional<cv::Mat> loadScriptImage(std::string_view text);
// The width and height a PNG or JPEG header declares; nothing for other data.
std::optional<std::pair<int, int>> declaredImageSize(std::string_view bytes);

// The longest result text a script leaves, in characters.
inline constexpr std::size_t scriptResultMaxCharacters = 200000;
// A script's completion value as text: nothing for no value, undefined, null or an empty text;
// an object as its JSON text (its string form when JSON gives nothing); anything else its string
// form; cut to its first 200,000 characters (grapheme clusters).
std::optional<std::string> scriptResultString(const js::Value& value, const js::Context& context);
// The first `count` characters (grapheme clusters) of UTF-8 text.
std::string prefixCharacters(const std::string& text, std::size_t count);

// A number as a JavaScript literal in its shortest round-trip form, always with a fraction or an
// exponent ("512.0", "0.5", "1e+16"); "NaN", "Infinity" and "-Infinity" for the others.
std::string scriptNumberLiteral(double value);

}  // namespace zemblaro
