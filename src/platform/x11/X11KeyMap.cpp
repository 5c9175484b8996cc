/*
 * Translates between the program's virtual key codes and modifier flags on one side and X keysyms,
 * modifier masks and keycodes on the other. One static table pairs virtual codes with keysyms:
 * keysymForKeyCode reads it forwards, and the KeyCodeTable constructor reads it backwards to find
 * virtual codes for a display's keycodes. A second table, keyed by physical position, then
 * overrides that result for the number row and keypad Enter. The character and modifier functions
 * are range checks and bit tests that need no display.
 */
#include "platform/x11/X11KeyMap.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <cstring>
#include <utility>
#include <vector>

namespace zemblaro::x11 {

namespace {

// These codes also stand in keyTable, so a change has to be made in both places.
constexpr int commandKey = 55;
constexpr int shiftKey = 56;
constexpr int optionKey = 58;
constexpr int controlKey = 59;
constexpr int keypadEnterKey = 76;

// No code and no keysym appears twice, and a new row must keep it so: the searches in both
// directions stop at the first match.
const std::vector<std::pair<int, KeySym>>& keyTable()
{
    static const std::vector<std::pair<int, KeySym>> table = {
        {0, XK_a},          {1, XK_s},          {2, XK_d},
        {3, XK_f},          {4, XK_h},          {5, XK_g},
        {6, XK_z},          {7, XK_x},          {8, XK_c},
        {9, XK_v},          {11, XK_b},         {12, XK_q},
        {13, XK_w},         {14, XK_e},         {15, XK_r},
        {16, XK_y},         {17, XK_t},         {18, XK_1},
        {19, XK_2},         {20, XK_3},         {21, XK_4},
        {22, XK_6},         {23, XK_5},         {24, XK_equal},
        {25, XK_9},         {26, XK_7},         {27, XK_minus},
        {28, XK_8},         {29, XK_0},         {30, XK_bracketright},
        {31, XK_o},         {32, XK_u},         {33, XK_bracketleft},
        {34, XK_i},         {35, XK_p},         {36, XK_Return},
        {37, XK_l},         {38, XK_j},         {39, XK_apostrophe},
        {40, XK_k},         {41, XK_semicolon}, {42, XK_backslash},
        {43, XK_comma},     {44, XK_slash},     {45, XK_n},
        {46, XK_m},         {47, XK_period},    {48, XK_Tab},
        {49, XK_space},     {50, XK_grave},     {51, XK_BackSpace},
        {53, XK_Escape},    {54, XK_Super_R},   {55, XK_Super_L},
        {56, XK_Shift_L},   {57, XK_Caps_Lock}, {58, XK_Alt_L},
        {59, XK_Control_L}, {60, XK_Shift_R},   {61, XK_Alt_R},
        {62, XK_Control_R}, {76, XK_KP_Enter},  {96, XK_F5},
        {97, XK_F6},        {98, XK_F7},        {99, XK_F3},
        {100, XK_F8},       {101, XK_F9},       {103, XK_F11},
        {109, XK_F10},      {111, XK_F12},      {115, XK_Home},
        {116, XK_Prior},    {117, XK_Delete},   {118, XK_F4},
        {119, XK_End},      {120, XK_F2},       {121, XK_Next},
        {122, XK_F1},       {123, XK_Left},     {124, XK_Right},
        {125, XK_Down},     {126, XK_Up},
    };
    return table;
}

// Key names of the number row, 1 to 0, and their virtual codes.
const std::vector<std::pair<const char*, int>>& positionTable()
{
    // The codes do not follow the digits (AE05 is 23, AE06 is 22), so they cannot be computed from
    // the position.
    static const std::vector<std::pair<const char*, int>> table = {
        {"AE01", 18},
        {"AE02", 19},
        {"AE03", 20},
        {"AE04", 21},
        {"AE05", 23},
        {"AE06", 22},
        {"AE07", 26},
        {"AE08", 28},
        {"AE09", 25},
        {"AE10", 29},
        {"KPEN", keypadEnterKey},
    };
    return table;
}

}  // namespace

std::optional<KeySym> keysymForKeyCode(int keyCode)
{
    for (const auto& [code, keysym] : keyTable()) {
        if (code == keyCode)
            return keysym;
    }
    return std::nullopt;
}

KeySym keysymForCharacter(char32_t scalar)
{
    if (scalar == U'\n' || scalar == U'\r')
        return XK_Return;
    if (scalar == U'\t')
        return XK_Tab;
    if (scalar == 0x08)
        return XK_BackSpace;
    // Controls from 0x7F to 0x9F miss both ranges and take the Unicode form below, as U+20AC does,
    // which becomes 0x010020AC.
    if ((scalar >= 0x20 && scalar <= 0x7E) || (scalar >= 0xA0 && scalar <= 0xFF))
        return static_cast<KeySym>(scalar);
    return static_cast<KeySym>(0x01000000 + scalar);
}

// Not a full inverse of keysymForCharacter: a carriage return comes back as a line feed, and
// XK_BackSpace gives none.
std::optional<char32_t> characterForKeysym(KeySym keysym)
{
    if (keysym == XK_Return)
        return U'\n';
    if (keysym == XK_Tab)
        return U'\t';
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
        return static_cast<char32_t>(keysym);
    // The bounds are the code points 0x100 and 0x10FFFF plus the offset; 0x010020AC gives U+20AC.
    if (keysym >= 0x01000100 && keysym <= 0x0110FFFF)
        return static_cast<char32_t>(keysym - 0x01000000);
    return std::nullopt;
}

// Caps Lock, the other Mod masks and the button bits of `state` are ignored.
ModifierFlags modifierFlagsForState(unsigned int state)
{
    ModifierFlags flags;
    if (state & ShiftMask)
        flags.insert(ModifierFlags::shift());
    if (state & ControlMask)
        flags.insert(ModifierFlags::control());
    if (state & Mod1Mask)
        flags.insert(ModifierFlags::option());
    if (state & Mod4Mask)
        flags.insert(ModifierFlags::command());
    return flags;
}

std::vector<KeySym> modifierKeysyms(ModifierFlags flags)
{
    std::vector<KeySym> keysyms;
    if (flags.contains(ModifierFlags::command()))
        keysyms.push_back(XK_Super_L);
    if (flags.contains(ModifierFlags::shift()))
        keysyms.push_back(XK_Shift_L);
    if (flags.contains(ModifierFlags::option()))
        keysyms.push_back(XK_Alt_L);
    if (flags.contains(ModifierFlags::control()))
        keysyms.push_back(XK_Control_L);
    return keysyms;
}

bool isModifierKeyCode(int keyCode)
{
    // The range also takes in the right-hand modifiers and Caps Lock (57).
    return keyCode == commandKey || keyCode == shiftKey || keyCode == optionKey || keyCode == controlKey
        || (keyCode >= 54 && keyCode <= 62);
}

KeyCodeTable::KeyCodeTable(Display* display)
{
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    for (int kc = minCode; kc <= maxCode; ++kc) {
        // Group 0, level 0 is the unshifted symbol of the first layout. keyTable holds letters in
        // lower case, so XK_A from the shifted level would match nothing.
        KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(kc), 0, 0);
        if (keysym == NoSymbol)
            continue;
        for (const auto& [code, entry] : keyTable()) {
            if (entry == keysym) {
                m_codes[static_cast<unsigned>(kc)] = code;
                break;
            }
        }
    }
    // The number row and keypad Enter by the key's position name, whatever the layout prints.
    XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd);
    // Without a description the codes found by keysym stand alone.
    if (!desc)
        return;
    if (XkbGetNames(display, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys) {
        for (int kc = desc->min_key_code; kc <= desc->max_key_code; ++kc) {
            const char* name = desc->names->keys[kc].name;
            for (const auto& [position, code] : positionTable()) {
                // A name may fill all four bytes with no terminating zero, hence the bounded
                // compare. A match replaces the code found by keysym: where AE06 prints a minus
                // unshifted, 27 becomes 22.
                if (std::strncmp(name, position, XkbKeyNameLength) == 0)
                    m_codes[static_cast<unsigned>(kc)] = code;
            }
        }
    }
    XkbFreeKeyboard(desc, 0, True);
}

int KeyCodeTable::virtualKeyCode(unsigned int xKeycode) const
{
    auto it = m_codes.find(xKeycode);
    // -1 rather than 0, because 0 is the code of the A key.
    return it == m_codes.end() ? -1 : it->second;
}

}  // namespace zemblaro::x11
