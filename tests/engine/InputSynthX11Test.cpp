#include "core/Preferences.h"
#include "core/Unicode.h"
#include "engine/InputSynth.h"
#include "platform/x11/X11InputPoster.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "EngineDoubles.h"
#include "support/TempDir.h"
#include "support/X11InputWindow.h"
#include "support/X11ServerState.h"
#include "support/Xvfb.h"

#include "platform/x11/X11KeyMap.h"

#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>

namespace zemblaro::testing {
namespace {

using Kind = X11InputWindow::Received::Kind;

class InputSynthOnX11 : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running, so nothing is posted before the
    // window is shown.
    void SetUp() override
    {
        ASSERT_TRUE(server.valid());
        ASSERT_TRUE(window.waitShown());
        ASSERT_TRUE(poster->valid());
    }

    std::vector<X11InputWindow::Received> receivedOf(std::initializer_list<Kind> kinds)
    {
        std::vector<X11InputWindow::Received> out;
        for (const auto& r : window.received()) {
            for (Kind k : kinds)
                if (r.kind == k)
                    out.push_back(r);
        }
        return out;
    }

    // The server comes first because window and poster connect to its display; destruction runs in
    // reverse, so it goes last. The window is 600 by 400 at (100, 100), and the tests keep their
    // points inside it.
    XvfbServer server{1024, 768};
    X11InputWindow window{server.display(), 100, 100, 600, 400};
    std::shared_ptr<X11InputPoster> poster = std::make_shared<X11InputPoster>(server.display());
    NoPauses sleeper;
    TempDir prefsDir;
    Preferences preferences{prefsDir.path() / "preferences.json"};
    // The constant 0.5 gives humanised paths without offset or jitter, so they run straight to
    // their targets.
    InputSynth synth{{poster, sleeper, preferences, [] { return 0.5; }, {}}};
};

bool isModifierKeysym(unsigned long keysym)
{
    return keysym == XK_Shift_L || keysym == XK_Super_L || keysym == XK_Alt_L || keysym == XK_Control_L;
}

TEST_F(InputSynthOnX11, ClicksAndDragsArriveInOrderWithTheirModifiers)
{
    synth.click({150, 150},
                leftMouseButton,
                InputEventType::leftMouseDown,
                InputEventType::leftMouseUp,
                ModifierFlags::command() | ModifierFlags::shift(),
                true);
    synth.click({400, 300}, rightMouseButton, InputEventType::rightMouseDown, InputEventType::rightMouseUp, {}, false);
    synth.drag({{{500, 120}, -1}, {{300, 250}, -1}}, {120, 120});
    synth.humanPressDrag({{{200, 200}, 5}, {{250, 260}, 10}}, 1, {140, 160});
    ASSERT_TRUE(window.waitFor([](const auto& r) {
        int releases = 0;
        for (const auto& e : r)
            releases += e.kind == Kind::buttonRelease;
        return releases == 4;
    }));

    auto buttons = receivedOf({Kind::buttonPress, Kind::buttonRelease});
    ASSERT_EQ(buttons.size(), 8u);

    struct Expected
    {
        Kind kind;
        unsigned int button;
        int x;
        int y;
    };

    // Four gestures give four pairs of press and release. X numbers the right button 3. Positions
    // count from the screen's corner: the click at 150 arrives as 150, not as 50 from the window's
    // edge.
    const std::vector<Expected> expected = {
        {Kind::buttonPress, 1, 150, 150},
        {Kind::buttonRelease, 1, 150, 150},
        {Kind::buttonPress, 3, 400, 300},
        {Kind::buttonRelease, 3, 400, 300},
        {Kind::buttonPress, 1, 120, 120},
        {Kind::buttonRelease, 1, 300, 250},
        {Kind::buttonPress, 1, 140, 160},
        {Kind::buttonRelease, 1, 250, 260},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(buttons[i].kind, expected[i].kind) << i;
        EXPECT_EQ(buttons[i].button, expected[i].button) << i;
        EXPECT_EQ(buttons[i].x, expected[i].x) << i;
        EXPECT_EQ(buttons[i].y, expected[i].y) << i;
    }
    // X reports in state what was held just before the event, so the first press shows Shift and
    // Mod4, the bit used for command. The right press shows neither, which proves that the first
    // click let them go.
    EXPECT_EQ(buttons[0].state & (ShiftMask | Mod4Mask), unsigned(ShiftMask | Mod4Mask));
    EXPECT_EQ(buttons[2].state & (ShiftMask | Mod4Mask | ControlMask | Mod1Mask), 0u);

    // The drags moved with the button down: the last motion before each release is at its end.
    auto all = window.received();
    std::vector<std::pair<int, int>> dragEnds;
    for (std::size_t i = 1; i < all.size(); ++i) {
        // The plain left click is passed over because its release follows a press and not a
        // motion, which leaves the two drags.
        if (all[i].kind == Kind::buttonRelease && all[i].button == 1 && all[i - 1].kind == Kind::motion) {
            EXPECT_TRUE(all[i - 1].state & Button1Mask);
            dragEnds.emplace_back(all[i - 1].x, all[i - 1].y);
        }
    }
    EXPECT_EQ(dragEnds, (std::vector<std::pair<int, int>>{{300, 250}, {250, 260}}));
    EXPECT_TRUE(window.nothingHeld());
    EXPECT_EQ(synth.lastSyntheticMousePoint(), (Point{250, 260}));
    EXPECT_EQ(poster->pointerLocation(), (Point{250, 260}));
}

TEST_F(InputSynthOnX11, ScrollTicksArriveAsWheelButtonsAtThePointer)
{
    // scrollWheel() takes no position, so the pointer is first moved to where the wheel buttons
    // are expected.
    synth.moveMouse(InputEventType::mouseMoved, {333, 222});
    for (auto direction : {ScrollDirection::down, ScrollDirection::up, ScrollDirection::left, ScrollDirection::right})
        synth.scrollWheel(direction);
    ASSERT_TRUE(window.waitFor([](const auto& r) {
        int releases = 0;
        for (const auto& e : r)
            releases += e.kind == Kind::buttonRelease;
        return releases == 4;
    }));
    std::vector<unsigned int> pressed;
    for (const auto& e : receivedOf({Kind::buttonPress})) {
        pressed.push_back(e.button);
        EXPECT_EQ(e.x, 333);
        EXPECT_EQ(e.y, 222);
    }
    // X delivers the wheel as button 4 for up, 5 for down, 6 for left and 7 for right. A tick of
    // three lines arrives as one press, hence four entries.
    EXPECT_EQ(pressed, (std::vector<unsigned int>{5, 4, 6, 7}));
    EXPECT_TRUE(window.nothingHeld());
}

TEST_F(InputSynthOnX11, KeyPressesAndTypedTextReachTheFocusedWindowExactly)
{
    synth.moveMouse(InputEventType::mouseMoved, {300, 300});
    synth.pressKey({}, "Return", false);
    synth.pressKey(ModifierFlags::control(), "left", false);
    const std::string text = "Ab1 한é😀";
    synth.typeText(text);
    synth.pressKey({}, "z", false);

    const std::size_t characters = unicode::codePoints(text).size();
    auto isDone = [&](const std::vector<X11InputWindow::Received>& r) {
        std::size_t presses = 0;
        for (const auto& e : r)
            presses += e.kind == Kind::keyPress && !isModifierKeysym(e.keysym);
        return presses == 2 + characters + 1;
    };
    ASSERT_TRUE(window.waitFor(isDone));

    std::vector<X11InputWindow::Received> keys;
    for (const auto& e : receivedOf({Kind::keyPress}))
        if (!isModifierKeysym(e.keysym))
            keys.push_back(e);
    ASSERT_EQ(keys.size(), 2 + characters + 1);
    EXPECT_EQ(keys[0].keysym, unsigned(XK_Return));
    EXPECT_EQ(keys[1].keysym, unsigned(XK_Left));
    EXPECT_TRUE(keys[1].state & ControlMask);
    std::u32string typed;
    for (std::size_t i = 2; i < keys.size(); ++i) {
        auto c = x11::characterForKeysym(keys[i].keysym);
        typed.push_back(c ? *c : U'?');
    }
    EXPECT_EQ(unicode::utf8(typed), text + "z");

    // Every press got its release, and the remapped spare keys go back to nothing soon after.
    EXPECT_TRUE(window.waitFor([&](const auto& r) {
        int balance = 0;
        for (const auto& e : r)
            balance += e.kind == Kind::keyPress ? 1 : e.kind == Kind::keyRelease ? -1 : 0;
        return balance == 0;
    }));
    EXPECT_TRUE(window.nothingHeld());
    // Read from the server each time: a client's own copy of the mapping misses a change made
    // between its first lookup and its subscription to the change notices.
    X11ServerState state(server.display());
    ASSERT_TRUE(state.valid());
    EXPECT_TRUE(waitUntil([&] {
        const auto mapping = state.mapping();
        return !mapping.empty() && std::count(mapping.begin(), mapping.end(), XK_eacute) == 0
            && std::count(mapping.begin(), mapping.end(), 0x0101F600) == 0;
    }));
}

TEST_F(InputSynthOnX11, KeyChordsHoldTheirModifiersFromKeyDownToKeyUp)
{
    struct Step
    {
        Kind kind;
        unsigned long keysym;
        unsigned int state;  // the modifier bits of the event's state
    };

    // Leaves out bits such as Caps Lock and the mouse buttons, which the steps do not describe.
    constexpr unsigned int modifierBits = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

    // A modifier's own press lacks its bit and its own release still has it, because state
    // describes the moment before the event. Modifiers come up in reverse order. Shift turns the
    // letter into XK_A but leaves XK_Left as it is.
    struct Case
    {
        ModifierFlags flags;
        std::string key;
        std::vector<Step> steps;
    } cases[] = {
        {ModifierFlags::command(),
         "a",
         {{Kind::keyPress, XK_Super_L, 0},
          {Kind::keyPress, XK_a, Mod4Mask},
          {Kind::keyRelease, XK_a, Mod4Mask},
          {Kind::keyRelease, XK_Super_L, Mod4Mask}}},
        {ModifierFlags::shift() | ModifierFlags::control(),
         "a",
         {{Kind::keyPress, XK_Shift_L, 0},
          {Kind::keyPress, XK_Control_L, ShiftMask},
          {Kind::keyPress, XK_A, ShiftMask | ControlMask},
          {Kind::keyRelease, XK_A, ShiftMask | ControlMask},
          {Kind::keyRelease, XK_Control_L, ShiftMask | ControlMask},
          {Kind::keyRelease, XK_Shift_L, ShiftMask}}},
        {ModifierFlags::shift() | ModifierFlags::control(),
         "left",
         {{Kind::keyPress, XK_Shift_L, 0},
          {Kind::keyPress, XK_Control_L, ShiftMask},
          {Kind::keyPress, XK_Left, ShiftMask | ControlMask},
          {Kind::keyRelease, XK_Left, ShiftMask | ControlMask},
          {Kind::keyRelease, XK_Control_L, ShiftMask | ControlMask},
          {Kind::keyRelease, XK_Shift_L, ShiftMask}}},
    };

    // The window keeps the events of earlier cases, so this marks where the current case begins:
    // 0, then 4, then 10.
    std::size_t seen = 0;
    for (const auto& c : cases) {
        synth.pressKey(c.flags, c.key, false);
        ASSERT_TRUE(window.waitFor([&](const auto&) {
            return receivedOf({Kind::keyPress, Kind::keyRelease}).size() >= seen + c.steps.size();
        })) << c.key;
        auto keys = receivedOf({Kind::keyPress, Kind::keyRelease});
        // The wait above also accepts more events than expected, so the exact count is checked
        // here.
        ASSERT_EQ(keys.size(), seen + c.steps.size()) << c.key;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& got = keys[seen + i];
            EXPECT_EQ(got.kind, c.steps[i].kind) << c.key << " " << i;
            EXPECT_EQ(got.keysym, c.steps[i].keysym) << c.key << " " << i;
            EXPECT_EQ(got.state & modifierBits, c.steps[i].state) << c.key << " " << i;
        }
        seen = keys.size();
    }
    EXPECT_TRUE(window.nothingHeld());
}

TEST(X11InputPoster, WithoutADisplayPostsNothingAndKnowsNoPointer)
{
    // Opening this display fails, so post() has to return without effect and pointerLocation() has
    // to give nullopt instead of a made-up position.
    X11InputPoster poster(":no-such-display");
    EXPECT_FALSE(poster.valid());
    poster.post(InputEvent{});
    EXPECT_EQ(poster.pointerLocation(), std::nullopt);
}

}  // namespace
}  // namespace zemblaro::testing
