/*
 * Converts what scripts pass to host functions into native values, and script results back into
 * text. Unusable input mostly becomes an empty optional or a neutral value, leaving the decision
 * to the caller. Image text is cleaned, decoded from Base64 and checked against its header before
 * pixels are decoded. Result text is cut at character boundaries, never inside a cluster as long
 * as ICU's iterator is available.
 */
#include "script/ScriptValues.h"

#include "core/Base64.h"
#include "core/CustomKey.h"
#include "core/Unicode.h"
#include "stores/ImageStore.h"
#include "stores/PNGCodec.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace zemblaro {

namespace {

constexpr const char* dataURLPrefix = "data:";
constexpr const char* rightButtonWord = "right";

// The one word table for both modifier arrays and key combinations, so the two accept the same
// spellings.
std::optional<ModifierFlags> modifierWord(std::string_view word)
{
    const std::string lower = unicode::lowercased(word);
    if (lower == "cmd" || lower == "command")
        return ModifierFlags::command();
    if (lower == "shift")
        return ModifierFlags::shift();
    if (lower == "ctrl" || lower == "control")
        return ModifierFlags::control();
    if (lower == "opt" || lower == "option" || lower == "alt")
        return ModifierFlags::option();
    return std::nullopt;
}

bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

js::Value argumentAt(const std::vector<js::Value>& arguments, std::size_t index)
{
    return index < arguments.size() ? arguments[index] : js::Value();
}

std::optional<std::string> textArgument(const js::Context& context,
                                        const std::vector<js::Value>& arguments,
                                        std::size_t index,
                                        js::Value* exception)
{
    if (index >= arguments.size())
        return context.undefined().toString();
    return arguments[index].toString(exception);
}

double numberArgument(const std::vector<js::Value>& arguments, std::size_t index)
{
    // NaN rather than 0, so a missing coordinate is not mistaken for a real one;
    // ScriptSession::mapPoint refuses it.
    return index < arguments.size() ? arguments[index].toNumber() : std::nan("");
}

std::optional<std::string> scriptStringOption(const js::Value& options, std::string_view key)
{
    if (!options.isObject())
        return std::nullopt;
    js::Value value = options.property(key);
    if (value.isEmpty() || value.isUndefined() || value.isNull())
        return std::nullopt;
    return value.toString();
}

std::optional<std::vector<std::pair<std::string, js::Value>>> scriptOptionEntries(const js::Value& options)
{
    if (!options.isObject())
        return std::nullopt;
    std::vector<std::pair<std::string, js::Value>> entries;
    for (auto& name : options.propertyNames()) {
        // Read before the next line moves the name away.
        js::Value value = options.property(name);
        entries.emplace_back(std::move(name), std::move(value));
    }
    return entries;
}

ModifierFlags parseModifierFlags(const js::Value& value)
{
    ModifierFlags flags;
    auto elements = value.arrayElements();
    if (!elements)
        return flags;
    for (const auto& element : *elements) {
        // Only real strings count; an object whose string form happens to be "shift" adds nothing.
        if (!element.isString())
            continue;
        if (auto word = element.toString()) {
            if (auto modifier = modifierWord(*word))
                flags.insert(*modifier);
        }
    }
    return flags;
}

ClickButton parseMouseButton(const js::Value& options)
{
    auto button = scriptStringOption(options, "button");
    return button && unicode::lowercased(*button) == rightButtonWord ? ClickButton::right : ClickButton::left;
}

std::string parseKeyCombo(std::string_view text)
{
    // Tested before the search for "+", so a name such as ":a+b" is not split.
    if (text.starts_with(':'))
        return std::string(text);
    if (text.find('+') == std::string_view::npos)
        return CustomKey{{}, std::string(text), true}.serialized();
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Splits at each "+" and drops empty pieces, so "cmd++4" reads like "cmd+4". At the last piece
    // plus is set to the text's size, which puts start one past it and ends the loop.
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start);
        if (plus == std::string_view::npos)
            plus = text.size();
        if (plus > start)
            pieces.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    // A text made of plus signs alone leaves no pieces and is returned as it came.
    if (pieces.empty())
        return std::string(text);
    CustomKey key;
    key.key = std::string(pieces.back());
    // The last piece is the key, the ones before it modifiers: "cmd+shift+4" gives key "4" with
    // command and shift. A word that is no modifier is dropped, so "foo+a" gives a plain "a".
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (auto modifier = modifierWord(pieces[i]))
            key.modifiers.insert(*modifier);
    }
    return key.serialized();
}

std::optional<std::pair<int, int>> declaredImageSize(std::string_view bytes)
{
    auto size = PNGCodec::declaredSize(bytes);
    // The header reader also recognises BMP, which is turned down here. The upper limit is the
    // largest int, so the casts below cannot overflow.
    if (!size || size->format == PNGCodec::Format::bmp || size->width > 0x7fffffff || size->height > 0x7fffffff)
        return std::nullopt;
    return std::pair{static_cast<int>(size->width), static_cast<int>(size->height)};
}

std::optional<cv::Mat> loadScriptImage(std::string_view text)
{
    if (text.starts_with(dataURLPrefix)) {
        if (auto comma = text.find(','); comma != std::string_view::npos)
            text.remove_prefix(comma + 1);
    }
    // Measured without the data URL prefix but with characters that are dropped later. At four
    // characters for three bytes, the limit allows at most 48 MiB of image data.
    if (text.size() > scriptImageMaxBase64Length)
        return std::nullopt;
    std::string alphabet;
    alphabet.reserve(text.size());
    // Removes line breaks and also any "=" padding, which is rebuilt below from the length alone.
    for (char c : text) {
        if (isBase64Character(c))
            alphabet.push_back(c);
    }
    // Two left-over characters carry one byte and three carry two, so they need two or one "=":
    // "TWE=" is cleaned to "TWE" and padded back. A single left-over character holds only 6 bits,
    // less than a byte, so the text is rejected.
    switch (alphabet.size() % 4) {
    case 1:
        return std::nullopt;
    case 2:
        alphabet += "==";
        break;
    case 3:
        alphabet += "=";
        break;
    default:
        break;
    }
    auto bytes = base64Decode(alphabet);
    if (!bytes)
        return std::nullopt;
    // A small file can declare a huge picture, so its sides are checked before decoding allocates
    // pixels. At the maximum of 8192 by 8192 with four channels, that is 256 MiB.
    auto size = declaredImageSize(*bytes);
    if (!size || size->first < 1 || size->second < 1 || size->first > scriptImageMaxSide
        || size->second > scriptImageMaxSide)
        return std::nullopt;
    return ImageStore::decodeImage(*bytes);
}

std::string prefixCharacters(const std::string& text, std::size_t count)
{
    // Every character takes at least one byte.
    if (text.size() <= count)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    // Declared before the iterator so that it is destroyed after it, as the iterator reads through
    // it.
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator the cut counts bytes, which still leaves no more than count characters.
    if (U_FAILURE(status) || !characters)
        return text.substr(0, count);
    characters->setText(utext.get(), status);
    if (U_FAILURE(status))
        return text.substr(0, count);
    int32_t boundary = characters->first();
    // Each step moves one cluster on. For "e" with a combining accent followed by "ab" and a count
    // of 2, the boundaries are 3 and 4, so the first four bytes are kept. Reaching the end early
    // means the text is short enough to return whole.
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t next = characters->next();
        if (next == icu::BreakIterator::DONE)
            return text;
        boundary = next;
    }
    // Over UTF-8 text the boundaries are byte offsets.
    return text.substr(0, static_cast<std::size_t>(boundary));
}

std::optional<std::string> scriptResultString(const js::Value& value, const js::Context& context)
{
    if (value.isEmpty() || value.isUndefined() || value.isNull())
        return std::nullopt;
    std::optional<std::string> text;
    if (value.isObject()) {
        text = context.jsonText(value);
        // JSON has no form for some objects, such as functions, which then give their string form.
        if (!text)
            text = value.toString();
    } else {
        text = value.toString();
    }
    if (!text || text->empty())
        return std::nullopt;
    return prefixCharacters(*text, scriptResultMaxCharacters);
}

std::string scriptNumberLiteral(double value)
{
    // NaN and infinities are handled first because to_chars would write "nan" and "inf", which
    // JavaScript reads as identifiers.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // Whole numbers in plain notation come without a fraction: 512 is written "512" and becomes
    // "512.0". 100000 comes as the shorter "1e+05" and stays so.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

}  // namespace zemblaro
