// The poster reads no events of its own, yet every change of the keyboard mapping (each spare
// keycode it remaps to type a character, and those of other clients) sends it notices, which Xlib
// queues. Typing a long text of characters without keys keeps none of them for long.
#include "core/Unicode.h"
#include "platform/InputEvent.h"
#include "platform/x11/X11InputPoster.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "support/X11ServerState.h"
#include "support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>

using namespace zemblaro;
using namespace zemblaro::testing;

TEST(InputPosterQueue, TheNoticesOfItsOwnRemapsAndOtherClientsChangesDoNotPileUp)
{
    XvfbServer server(640, 480);
    ASSERT_TRUE(server.valid());
    X11ServerState view(server.display());
    ASSERT_TRUE(view.valid());
    X11InputPoster poster(server.display());
    ASSERT_TRUE(poster.valid());

    auto type = [&](char32_t c) {
        InputEvent e;
        e.text = unicode::utf8(c);
        e.type = InputEventType::keyDown;
        poster.post(e);
        e.type = InputEventType::keyUp;
        poster.post(e);
    };
    // Characters without a key, each through a spare keycode, while another client changes the
    // mapping again and again; each post reads replies of the server, and with them what it sent.
    const KeyCode a = XKeysymToKeycode(view.display(), XK_a);
    for (int i = 0; i < 400; ++i) {
        KeySym same[2] = {XK_a, XK_A};
        XChangeKeyboardMapping(view.display(), a, 2, same, 1);
        XSync(view.display(), False);
        type(i % 20 == 0 ? static_cast<char32_t>(0x4E00 + i / 20) : U'a');
    }
    EXPECT_TRUE(waitUntil([&] { return poster.queuedEvents() == 0; })) << poster.queuedEvents() << " events kept";
}
