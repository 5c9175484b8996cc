/*
 * Turns Qt key events into numeric key codes by table lookup, with modifiers converted separately.
 * A key is tried as Enter first, then in the table of special keys, then in the table of
 * characters. The lookup uses the key Qt reports, not the physical position, so on another layout
 * a character still gets the code of its US key. Both tables are built on first use and then
 * shared.
 */
#include "detail/QtKeyCodes.h"

#include <QKeyEvent>

#include <map>

namespace zemblaro {

ModifierFlags modifierFlagsFromQt(Qt::KeyboardModifiers modifiers)
{
    // Each modifier is tested on its own, so combinations add up: Control with Shift yields both
    // flags, and no modifier yields an empty set.
    ModifierFlags flags;
    if (modifiers & Qt::ShiftModifier)
        flags.insert(ModifierFlags::shift());
    if (modifiers & Qt::ControlModifier)
        flags.insert(ModifierFlags::control());
    if (modifiers & Qt::AltModifier)
        flags.insert(ModifierFlags::option());
    if (modifiers & Qt::MetaModifier)
        flags.insert(ModifierFlags::command());
    return flags;
}

namespace {

const std::map<int, int>& specialKeyCodes()
{
    // Qt reports Shift+Tab as Backtab, so both names carry code 48. Space is listed here and is
    // therefore found before the character table is tried.
    static const std::map<int, int> codes{
        {Qt::Key_Return, 36},    {Qt::Key_Tab, 48},     {Qt::Key_Backtab, 48},   {Qt::Key_Space, 49},
        {Qt::Key_Backspace, 51}, {Qt::Key_Escape, 53},  {Qt::Key_Delete, 117},   {Qt::Key_Left, 123},
        {Qt::Key_Right, 124},    {Qt::Key_Down, 125},   {Qt::Key_Up, 126},       {Qt::Key_Home, 115},
        {Qt::Key_End, 119},      {Qt::Key_PageUp, 116}, {Qt::Key_PageDown, 121}, {Qt::Key_F1, 122},
        {Qt::Key_F2, 120},       {Qt::Key_F3, 99},      {Qt::Key_F4, 118},       {Qt::Key_F5, 96},
        {Qt::Key_F6, 97},        {Qt::Key_F7, 98},      {Qt::Key_F8, 100},       {Qt::Key_F9, 101},
        {Qt::Key_F10, 109},      {Qt::Key_F11, 103},    {Qt::Key_F12, 111},
    };
    return codes;
}

// US positions of the unshifted characters (and of their shifted forms on the same key).
const std::map<char, int>& characterKeyCodes()
{
    // Qt reports the shifted symbol as the key, so Shift+1 arrives as '!' and needs its own entry
    // with the same code, 18.
    static const std::map<char, int> codes{
        {'a', 0},  {'s', 1},   {'d', 2},  {'f', 3},  {'h', 4},  {'g', 5},  {'z', 6},   {'x', 7},  {'c', 8},  {'v', 9},
        {'b', 11}, {'q', 12},  {'w', 13}, {'e', 14}, {'r', 15}, {'y', 16}, {'t', 17},  {'1', 18}, {'!', 18}, {'2', 19},
        {'@', 19}, {'3', 20},  {'#', 20}, {'4', 21}, {'$', 21}, {'6', 22}, {'^', 22},  {'5', 23}, {'%', 23}, {'=', 24},
        {'+', 24}, {'9', 25},  {'(', 25}, {'7', 26}, {'&', 26}, {'-', 27}, {'_', 27},  {'8', 28}, {'*', 28}, {'0', 29},
        {')', 29}, {']', 30},  {'}', 30}, {'o', 31}, {'u', 32}, {'[', 33}, {'{', 33},  {'i', 34}, {'p', 35}, {'l', 37},
        {'j', 38}, {'\'', 39}, {'"', 39}, {'k', 40}, {';', 41}, {':', 41}, {'\\', 42}, {'|', 42}, {',', 43}, {'<', 43},
        {'/', 44}, {'?', 44},  {'n', 45}, {'m', 46}, {'.', 47}, {'>', 47}, {'`', 50},  {'~', 50},
    };
    return codes;
}

}  // namespace

std::optional<int> virtualKeyCodeFromQt(const QKeyEvent& event)
{
    const int key = event.key();
    // Qt names the main key Return and the keypad one Enter. An Enter without the keypad flag gets
    // 36, the same code as Return.
    if (key == Qt::Key_Enter)
        return event.modifiers() & Qt::KeypadModifier ? 76 : 36;
    if (auto it = specialKeyCodes().find(key); it != specialKeyCodes().end())
        return it->second;
    // The range check keeps larger key values from being cut down to an unrelated char by the
    // cast. Qt reports letters in upper case with or without Shift, while the table holds lower
    // case: 'S' becomes 's' and gives 1.
    if (key > 0 && key < 0x7f) {
        const char c = static_cast<char>(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key);
        if (auto it = characterKeyCodes().find(c); it != characterKeyCodes().end())
            return it->second;
    }
    return std::nullopt;
}

}  // namespace zemblaro
