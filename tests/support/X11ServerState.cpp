/*
 * Answers queries about pointer buttons, pressed keys and the keyboard mapping over one Xlib
 * connection, which the constructor opens and the destructor closes. Methods that call Xlib
 * themselves return zero, false or an empty result when the connection is null. Buttons 1-5 come
 * from the core pointer mask and higher ones from XInput2, while both key queries test bits of the
 * same 32-byte keymap. The search for a free keycode is built on the per-keycode keysym lookup.
 */
#include "support/X11ServerState.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace zemblaro::testing {

namespace {

// The keymap holds one bit per keycode: code 38 is bit 6 of byte 4. The bound keeps larger codes
// from reading past the 32 bytes.
bool inKeymap(const char (&keys)[32], unsigned int code)
{
    return code < 256 && (static_cast<unsigned char>(keys[code / 8]) & (1u << (code % 8)));
}

}  // namespace

X11ServerState::X11ServerState(const std::string& display)
    : m_display(XOpenDisplay(display.c_str()))
{}

X11ServerState::~X11ServerState()
{
    if (m_display)
        XCloseDisplay(m_display);
}

unsigned int X11ServerState::buttons()
{
    if (!m_display)
        return 0;
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int wx = 0;
    int wy = 0;
    unsigned int mask = 0;
    XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &x, &y, &wx, &wy, &mask);
    // The mask also carries modifiers such as Shift and Control, so they are cut away here.
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

bool X11ServerState::buttonDown(unsigned int button)
{
    if (!m_display || button == 0)
        return false;
    // Button1Mask to Button5Mask are consecutive bits, so button 3 tests Button1Mask << 2, which
    // is Button3Mask.
    if (button <= 5)
        return buttons() & (Button1Mask << (button - 1));
    int major = 2;
    int minor = 0;
    int pointer = 0;
    // XInput2 expects a client to announce its version before other XInput2 requests. None asks
    // for the pointer assigned to this connection.
    if (XIQueryVersion(m_display, &major, &minor) != Success || !XIGetClientPointer(m_display, None, &pointer))
        return false;
    Window root = 0;
    Window child = 0;
    double x = 0;
    double y = 0;
    double wx = 0;
    double wy = 0;
    XIButtonState state{};
    XIModifierState modifiers{};
    XIGroupState group{};
    XIQueryPointer(
        m_display, pointer, DefaultRootWindow(m_display), &root, &child, &x, &y, &wx, &wy, &state, &modifiers, &group);
    // Here bit n stands for button n itself, with no shift by one: button 9 is bit 1 of byte 1. A
    // button beyond mask_len counts as up.
    const bool down = static_cast<int>(button / 8) < state.mask_len && (state.mask[button / 8] & (1u << (button % 8)));
    XFree(state.mask);
    return down;
}

bool X11ServerState::keyDown(unsigned int code)
{
    if (!m_display)
        return false;
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    return inKeymap(keys, code);
}

std::string X11ServerState::keysDown()
{
    if (!m_display)
        return {};
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    std::string down;
    for (unsigned int code = 0; code < 256; ++code) {
        if (inKeymap(keys, code))
            down += std::to_string(code) + " ";
    }
    return down;
}

std::vector<unsigned long> X11ServerState::mapping()
{
    if (!m_display)
        return {};
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(m_display, &minCode, &maxCode);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    if (!map)
        return {};
    // Keycodes 8 to 255 with 7 keysyms each would give 248 * 7 = 1736 entries. NoSymbol slots stay
    // in, so an entry's position tells its keycode and column.
    std::vector<unsigned long> all(map, map + (maxCode - minCode + 1) * perCode);
    XFree(map);
    return all;
}

std::vector<unsigned long> X11ServerState::keysyms(unsigned int code)
{
    if (!m_display)
        return {};
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(code), 1, &perCode);
    std::vector<unsigned long> out;
    for (int i = 0; map && i < perCode; ++i) {
        if (map[i] != NoSymbol)
            out.push_back(map[i]);
    }
    if (map)
        XFree(map);
    return out;
}

unsigned int X11ServerState::codeOf(unsigned long keysym)
{
    if (!m_display)
        return 0;
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(m_display, &minCode, &maxCode);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    if (!map)
        return 0;
    unsigned int found = 0;
    for (int code = minCode; code <= maxCode && !found; ++code) {
        // Only column 0 of each keycode's row is compared, so a keysym reached through Shift alone
        // is not found. The loop stops at the first match, which makes the lowest keycode win.
        if (map[(code - minCode) * perCode] == keysym)
            found = static_cast<unsigned int>(code);
    }
    XFree(map);
    return found;
}

unsigned int X11ServerState::emptyCode()
{
    // X keycodes start at 8, which ends the search. Each step asks the server again through
    // keysyms().
    for (unsigned int code = 255; code >= 8; --code) {
        if (keysyms(code).empty())
            return code;
    }
    return 0;
}

}  // namespace zemblaro::testing
