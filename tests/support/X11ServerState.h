#pragma once

#include <string>
#include <utility>
#include <vector>

// Xlib's Display, without its header.
struct _XDisplay;

namespace zemblaro::testing {

// What a test's X server holds, read through a connection of the test's own: buttons and keys
// down, the keyboard mapping. Every call asks the server afresh (a client's own copy of the
// mapping changes only with the notices it handles). Calls on a server that could not be opened
// answer nothing down and an empty mapping.
class X11ServerState
{
public:
    explicit X11ServerState(const std::string& display);
    ~X11ServerState();

    X11ServerState(const X11ServerState&) = delete;
    X11ServerState& operator=(const X11ServerState&) = delete;

    bool valid() const { return m_display != nullptr; }

    ::_XDisplay* display() const { return m_display; }

    // Where the pointer is on the root window; (-1, -1) when it cannot be read.
    std::pair<int, int> pointer();
    // Moves the pointer there, as a warp: device listeners never see it.
    void warpPointer(int x, int y);
    // Whether this client can grab the pointer now, as a menu or a drag of another program does
    // (it is let go at once): not while a button held over another client's window grabs it.
    bool canGrabPointer();
    // Whether this client can take a passive grab of `button`, or of the key `code`, on the root
    // window with any modifiers, as a program that watches for one press does (let go at once): not
    // while another client holds such a grab.
    bool canGrabButtonOnRoot(unsigned int button);
    bool canGrabKeyOnRoot(unsigned int code);
    // The core pointer's buttons 1-5 down, as its state mask.
    unsigned int buttons();
    // Whether `button` is down: the core mask for 1-5, the master pointer's XInput2 state beyond.
    bool buttonDown(unsigned int button);
    bool keyDown(unsigned int code);
    // The keycodes down, as "38 50 ...".
    std::string keysDown();

    // Every keysym of every keycode, as the server maps them now.
    std::vector<unsigned long> mapping();
    // The keysyms of `code`, NoSymbol left out.
    std::vector<unsigned long> keysyms(unsigned int code);
    // The keycode whose first keysym is `keysym`, 0 when none.
    unsigned int codeOf(unsigned long keysym);
    // The highest keycode that holds no keysym, as the poster picks its spares; 0 when none.
    unsigned int emptyCode();

private:
    ::_XDisplay* m_display;
};

}  // namespace zemblaro::testing
