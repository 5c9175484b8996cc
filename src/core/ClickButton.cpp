/*
 * Packs a click's button, modifier keys and move flag into one text with fields split by "|", and
 * unpacks it again. Reading accepts more spellings than writing produces, in upper or lower case,
 * so decoding a text and encoding the result brings it to one written form. Changing a single
 * modifier on an action runs both halves: decode its text, alter the set, encode it back.
 */
#include "core/ClickButton.h"

#include "core/AutoAction.h"
#include "core/Unicode.h"

#include <vector>

namespace zemblaro {

namespace {

constexpr std::string_view kLeft = "left";
constexpr std::string_view kRight = "right";
constexpr std::string_view kMove = "move";
// Read but never written: encodeClickText writes kMove. The decoder compares after lowercasing, so
// these words must stay lower case.
constexpr std::string_view kMoveOnly = "moveonly";

struct ModifierWord
{
    ModifierFlags flag;
    std::string_view word;
};

// The written order of the modifier words.
constexpr ModifierWord kModifierWords[] = {
    {ModifierFlags::command(), "cmd"},
    {ModifierFlags::shift(), "shift"},
    {ModifierFlags::control(), "ctrl"},
    {ModifierFlags::option(), "opt"},
};

// Expects a lowercased word. An unknown one gives the empty set, whose insertion changes nothing.
ModifierFlags modifierForWord(std::string_view word)
{
    if (word == "cmd" || word == "command")
        return ModifierFlags::command();
    if (word == "shift")
        return ModifierFlags::shift();
    if (word == "ctrl" || word == "control")
        return ModifierFlags::control();
    if (word == "opt" || word == "option" || word == "alt")
        return ModifierFlags::option();
    return {};
}

// Non-empty pieces of `text` between commas.
std::vector<std::string_view> commaPieces(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        // With no comma left, npos serves as the length and the piece runs to the end of the text.
        // "cmd,,shift" gives an empty piece between the commas, which is dropped.
        std::string_view piece = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (!piece.empty())
            pieces.push_back(piece);
        if (comma == std::string_view::npos)
            return pieces;
        // After a trailing comma this equals text.size(), which substr still accepts, giving an
        // empty piece.
        start = comma + 1;
    }
}

}  // namespace

std::string_view rawValue(ClickButton button)
{
    return button == ClickButton::right ? kRight : kLeft;
}

std::string encodeClickText(ClickButton button, ModifierFlags modifiers, bool moveOnly)
{
    std::string words;
    for (const auto& m : kModifierWords) {
        if (modifiers.contains(m.flag)) {
            if (!words.empty())
                words += ",";
            words += m.word;
        }
    }
    // Both separators are written even without modifiers, as in "left||move", because the decoder
    // looks for the move word only in the third field.
    if (moveOnly)
        return std::string(rawValue(button)) + "|" + words + "|" + std::string(kMove);
    if (!words.empty())
        return std::string(rawValue(button)) + "|" + words;
    return button == ClickButton::right ? std::string(kRight) : std::string();
}

ClickText decodeClickText(std::string_view text)
{
    ClickText result;
    std::size_t first = text.find('|');
    // Without a "|" the position is npos and the whole text is compared.
    if (unicode::lowercased(text.substr(0, first)) == kRight)
        result.button = ClickButton::right;
    if (first == std::string_view::npos)
        return result;
    std::string_view rest = text.substr(first + 1);
    // An index into `rest`, not `text`: for "right|cmd|move", first is 5, rest is "cmd|move" and
    // second is 3.
    std::size_t second = rest.find('|');
    for (auto piece : commaPieces(rest.substr(0, second)))
        result.modifiers.insert(modifierForWord(unicode::lowercased(piece)));
    if (second == std::string_view::npos)
        return result;
    for (auto piece : commaPieces(rest.substr(second + 1))) {
        std::string word = unicode::lowercased(piece);
        if (word == kMove || word == kMoveOnly)
            result.moveOnly = true;
    }
    return result;
}

void setClickModifier(AutoAction& action, ModifierFlags flag, bool on)
{
    action.editSettings([](const std::string& t) { return decodeClickText(t); },
                        [&](ClickText& c) {
                            if (on)
                                c.modifiers.insert(flag);
                            else
                                c.modifiers.remove(flag);
                        },
                        [](const ClickText& c) { return encodeClickText(c.button, c.modifiers, c.moveOnly); });
}

}  // namespace zemblaro
