// A stop of the process (Ctrl-Z) while the poster holds a button, a modifier and a character typed
// through a remapped spare keycode: for as long as the stop lasts the server has none of it, and
// when the process continues it is pressed again where it was, before any post made meanwhile.
#include "platform/InputEvent.h"
#include "platform/x11/HeldInputRecord.h"
#include "platform/x11/X11InputPoster.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/X11ServerState.h"
#include "support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace zemblaro;
using namespace zemblaro::x11;
using namespace zemblaro::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kShiftKey = 56;

InputEvent mouse(InputEventType type, double x, double y)
{
    InputEvent e;
    e.type = type;
    e.location = {x, y};
    e.userData = ownEventTag;
    return e;
}

InputEvent key(InputEventType type, int keyCode, const std::string& text = {})
{
    InputEvent e;
    e.type = type;
    e.keyCode = keyCode;
    e.text = text;
    return e;
}

// What the poster's record lists now; nothing when there is no whole record.
std::optional<HeldInput> listed(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(kHeldInputPrefix))
            return decodeHeldInput(readFile(entry.path()));
    }
    return std::nullopt;
}

bool hasRecord(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(kHeldInputPrefix) != std::string::npos)
            return true;
    }
    return false;
}

// The scheduling state of one of this process's threads ('R' running, 'S' waiting, ...).
char threadState(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

class ServerView : public X11ServerState
{
public:
    using X11ServerState::X11ServerState;

    unsigned int shiftCode() { return XKeysymToKeycode(display(), XK_Shift_L); }

    void map(unsigned int code, KeySym keysym)
    {
        KeySym both[2] = {keysym, keysym};
        XChangeKeyboardMapping(display(), static_cast<int>(code), 2, both, 1);
        XSync(display(), False);
    }
};

// Holds button 1 at (300, 200), Shift by its code, and "é" through a spare keycode; answers the
// spare.
unsigned int holdEverything(X11InputPoster& poster, ServerView& view)
{
    poster.post(mouse(InputEventType::leftMouseDown, 300, 200));
    poster.post(key(InputEventType::keyDown, kShiftKey));
    poster.post(key(InputEventType::keyDown, 0, "é"));
    const unsigned int spare = view.codeOf(XK_eacute);
    if (spare == 0 || !view.buttonDown(1) || !view.keyDown(spare) || !view.keyDown(view.shiftCode()))
        return 0;
    return spare;
}

TEST(InputPosterStop, LetsGoOfEverythingWhileStoppedAndPressesItAgainWhereItWasBeforeALaterPost)
{
    XvfbServer server(640, 480);
    ASSERT_TRUE(server.valid());
    // Connected first: a server whose last client leaves starts afresh, letting go of everything.
    ServerView view(server.display());
    ASSERT_TRUE(view.valid());
    const std::vector<unsigned long> mappingBefore = view.mapping();
    TempDir folder;
    auto poster = std::make_unique<X11InputPoster>(server.display(), folder.path());
    ASSERT_TRUE(poster->valid());
    const unsigned int spare = holdEverything(*poster, view);
    ASSERT_NE(spare, 0u);

    EXPECT_TRUE(poster->suspendForStop());
    EXPECT_EQ(view.buttons(), 0u);
    EXPECT_EQ(view.keysDown(), "");
    EXPECT_TRUE(view.mapping() == mappingBefore) << "the spare keycode is still mapped";
    const auto stopped = listed(folder.path());
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->holdsNothing()) << encodeHeldInput(*stopped);

    // A run posts meanwhile: the post waits for the resume.
    std::atomic<pid_t> waiting = 0;
    std::thread later([&] {
        waiting = ::gettid();
        poster->post(key(InputEventType::keyUp, kShiftKey));
    });
    ASSERT_TRUE(waitUntil([&] { return waiting != 0 && threadState(waiting) == 'S'; }));
    EXPECT_FALSE(view.keyDown(view.shiftCode()));
    // The user moves the pointer while the program is stopped.
    view.warpPointer(20, 20);
    ASSERT_EQ(view.pointer(), std::pair(20, 20));

    poster->resumeAfterStop(true);
    later.join();
    EXPECT_TRUE(view.buttonDown(1));
    EXPECT_EQ(view.pointer(), std::pair(300, 200)) << "the button went down again elsewhere";
    EXPECT_TRUE(view.keyDown(spare));
    EXPECT_EQ(view.codeOf(XK_eacute), spare);
    EXPECT_FALSE(view.keyDown(view.shiftCode())) << "the post that waited went out before the presses";
    const auto continued = listed(folder.path());
    ASSERT_TRUE(continued);
    EXPECT_TRUE(continued->buttons.count(1));
    EXPECT_TRUE(continued->keys.count(spare));
    ASSERT_EQ(continued->remaps.size(), 1u);
    EXPECT_EQ(continued->remaps[0].code, spare);

    // Its end lets go of all of it, as it would have without the stop.
    poster->post(key(InputEventType::keyUp, 0, "é"));
    poster.reset();
    EXPECT_EQ(view.buttons(), 0u);
    EXPECT_EQ(view.keysDown(), "");
    EXPECT_TRUE(view.mapping() == mappingBefore);
    EXPECT_FALSE(hasRecord(folder.path()));
}

// What a stop let go of is not pressed again when the process is ending anyway, nor a spare
// keycode that another client mapped to a key of its own meanwhile; a stop with nothing held
// presses nothing. Nothing is down at the end, and the other client's key keeps its meaning.
TEST(InputPosterStop, PressesNothingAgainThatItNoLongerOwns)
{
    XvfbServer server(640, 480);
    ASSERT_TRUE(server.valid());
    ServerView view(server.display());
    ASSERT_TRUE(view.valid());
    const std::vector<unsigned long> mappingBefore = view.mapping();
    TempDir folder;

    struct Row
    {
        const char* what;
        bool pressAgain;
        bool spareTaken;
    };

    for (const Row& row : {Row{"ending anyway", false, false}, Row{"the spare taken by another client", true, true}}) {
        SCOPED_TRACE(row.what);
        auto poster = std::make_unique<X11InputPoster>(server.display(), folder.path());
        ASSERT_TRUE(poster->valid());
        EXPECT_FALSE(poster->suspendForStop()) << "nothing was held";
        poster->resumeAfterStop(true);
        EXPECT_EQ(view.buttons(), 0u);

        const unsigned int spare = holdEverything(*poster, view);
        ASSERT_NE(spare, 0u);
        ASSERT_TRUE(poster->suspendForStop());
        if (row.spareTaken)
            view.map(spare, XK_section);
        poster->resumeAfterStop(row.pressAgain);
        EXPECT_EQ(view.buttonDown(1), row.pressAgain);
        EXPECT_EQ(view.keyDown(view.shiftCode()), row.pressAgain);
        EXPECT_FALSE(view.keyDown(spare));
        EXPECT_EQ(view.codeOf(XK_eacute), 0u);

        // The run lets go of what it thinks it holds, and the program ends.
        poster->post(key(InputEventType::keyUp, 0, "é"));
        poster->post(mouse(InputEventType::leftMouseUp, 300, 200));
        poster.reset();
        EXPECT_EQ(view.buttons(), 0u);
        EXPECT_EQ(view.keysDown(), "");
        EXPECT_FALSE(hasRecord(folder.path()));
        if (row.spareTaken) {
            EXPECT_EQ(view.codeOf(XK_section), spare) << "the other client's key lost its meaning";
            view.map(spare, NoSymbol);
        }
        EXPECT_TRUE(view.mapping() == mappingBefore);
    }
}

}  // namespace
