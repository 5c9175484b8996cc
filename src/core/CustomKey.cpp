/*
 * Translates between a key action's fields and its key spec. Reading first cuts the text into
 * user-perceived characters, then takes an optional "T:" mark, modifier words up to the first lone
 * colon, and everything after that colon unchanged as the key. The key may therefore hold commas
 * and colons itself.
 */
#include "core/CustomKey.h"

#include "core/Unicode.h"

#include <vector>

namespace zemblaro {

namespace {

constexpr std::string_view kTextPrefix = "T:";

// The user-perceived characters of the text, as views into it. ":" and "," separate only when they
// stand alone, so a colon carrying a combining mark stays part of the key, as a user would read
// it. Text that is not UTF-8 is taken byte by byte.
std::vector<std::string_view> characters(std::string_view text)
{
    std::vector<std::string_view> out;
    if (!unicode::isValidUtf8(text)) {
        for (std::size_t i = 0; i < text.size(); ++i)
            out.push_back(text.substr(i, 1));
        return out;
    }
    std::size_t pos = 0;
    for (const auto& cluster : unicode::graphemeClusters(text)) {
        // The clusters supply only lengths; the views point into `text`, so they outlive the loop
        // but not the caller's text. This relies on the clusters covering the text in order, byte
        // for byte.
        out.push_back(text.substr(pos, cluster.size()));
        pos += cluster.size();
    }
    return out;
}

std::string joined(const std::vector<std::string_view>& chars, std::size_t from, std::size_t to)
{
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        out.append(chars[i]);
    return out;
}

ModifierFlags modifierOfWord(const std::string& word)
{
    std::string w = unicode::lowercased(word);
    if (w == "cmd" || w == "command")
        return ModifierFlags::command();
    if (w == "shift")
        return ModifierFlags::shift();
    if (w == "ctrl" || w == "control")
        return ModifierFlags::control();
    if (w == "opt" || w == "option" || w == "alt")
        return ModifierFlags::option();
    return {};
}

}  // namespace

std::string CustomKey::serialized() const
{
    std::string out;
    auto word = [&](ModifierFlags flag, const char* text) {
        if (!modifiers.contains(flag))
            return;
        if (!out.empty())
            out.push_back(',');
        out += text;
    };
    word(ModifierFlags::command(), "cmd");
    word(ModifierFlags::shift(), "shift");
    word(ModifierFlags::control(), "ctrl");
    word(ModifierFlags::option(), "opt");
    // Written even without modifiers, so a key that is itself a colon survives: it becomes "::",
    // and the reader stops at the first colon and keeps the second.
    out.push_back(':');
    out += key;
    if (isText)
        out.insert(0, kTextPrefix);
    return out;
}

CustomKey CustomKey::fromSerialized(std::string_view text)
{
    CustomKey result;
    auto chars = characters(text);
    std::size_t start = 0;
    // The mark is case-sensitive. The search for the separating colon starts after it, so
    // "T::hello" and "T:hello" both give the text "hello".
    if (chars.size() >= 2 && chars[0] == "T" && chars[1] == ":") {
        result.isText = true;
        start = 2;
    }
    std::size_t colon = start;
    while (colon < chars.size() && chars[colon] != ":")
        ++colon;
    // Without a separating colon no modifiers are read: "cmd,s" is a key of five characters.
    if (colon == chars.size()) {
        result.key = joined(chars, start, chars.size());
        return result;
    }
    std::size_t wordStart = start;
    // The loop includes the colon's own index so that the last word is closed too. In
    // "cmd,shift:s" the colon is at 9, the words are [0,3) and [4,9), and the key starts at 10.
    for (std::size_t i = start; i <= colon; ++i) {
        if (i == colon || chars[i] == ",") {
            if (i > wordStart)
                result.modifiers.insert(modifierOfWord(joined(chars, wordStart, i)));
            wordStart = i + 1;
        }
    }
    result.key = joined(chars, colon + 1, chars.size());
    return result;
}

}  // namespace zemblaro
