#include "platform/x11/HeldInputRecord.h"

#include "core/AppLogger.h"
#include "platform/InputEvent.h"
#include "platform/x11/X11InputPoster.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/X11ServerState.h"
#include "support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zemblaro;
using namespace zemblaro::x11;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

HeldInput sample()
{
    HeldInput held;
    held.display = ":42";
    held.server = "2049:17:1700000000.5";
    held.buttons = {1, 3};
    held.keys = {50, 255};
    held.remaps = {{255, XK_eacute, {}}, {254, 0x20ac, {XK_a, XK_A}}};
    return held;
}

// The records in `folder`, by name (the ones still being made have a "." in front).
std::vector<fs::path> recordsIn(const fs::path& folder)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(kHeldInputPrefix) != std::string::npos)
            found.push_back(entry.path());
    }
    return found;
}

bool lockedByAnother(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

std::optional<HeldInput> readRecord(const fs::path& file)
{
    return decodeHeldInput(zemblaro::testing::readFile(file));
}

// The lines a repair logs.
struct Log
{
    AppLogger logger;
    std::mutex mutex;
    std::vector<std::string> lines;

    Log()
    {
        logger.setSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }

    std::string all()
    {
        std::lock_guard lock(mutex);
        std::string text;
        for (const auto& l : lines)
            text += l + "\n";
        return text;
    }
};

// The state of a server, read and changed through a connection of the test's own.
class ServerState : public zemblaro::testing::X11ServerState
{
public:
    using X11ServerState::X11ServerState;

    void map(unsigned int code, std::vector<KeySym> keysyms)
    {
        XChangeKeyboardMapping(display(), static_cast<int>(code), static_cast<int>(keysyms.size()), keysyms.data(), 1);
        XSync(display(), False);
    }

    void press(bool button, unsigned int detail, bool down)
    {
        if (button)
            XTestFakeButtonEvent(display(), detail, down ? True : False, CurrentTime);
        else
            XTestFakeKeyEvent(display(), detail, down ? True : False, CurrentTime);
        XSync(display(), False);
    }
};

constexpr const char* kChildDisplay = "ZEMBLARO_TEST_HELD_DISPLAY";
constexpr const char* kChildFolder = "ZEMBLARO_TEST_HELD_FOLDER";

InputEvent event(InputEventType type)
{
    InputEvent e;
    e.type = type;
    e.location = {300, 200};
    return e;
}

}  // namespace

// A whole record reads back as written, also with the tail of a longer one after it; anything
// else reads as nothing.
TEST(HeldInputCodec, ReadsBackAWholeRecordAndNothingElse)
{
    const HeldInput held = sample();
    const std::string text = encodeHeldInput(held);
    EXPECT_EQ(decodeHeldInput(text), held);
    HeldInput empty;
    empty.display = "unix:0.1";
    EXPECT_EQ(decodeHeldInput(encodeHeldInput(empty)), empty);
    const std::string longer = encodeHeldInput(sample()) + "remap 9 61 -\nend 1234\n";
    EXPECT_EQ(decodeHeldInput(encodeHeldInput(empty) + longer.substr(20)), empty) << "a stale tail";

    const auto with = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };

    const struct
    {
        const char* name;
        std::string text;
    } refused[] = {
        {"empty", ""},
        {"cut short", text.substr(0, text.size() - 3)},
        {"without its end line", text.substr(0, text.find("end "))},
        {"another format", with("held input 1", "held input 2")},
        {"a changed byte", with("buttons 1 3", "buttons 1 2")},
        {"no display", encodeHeldInput(HeldInput{})},
        {"a button of 0", encodeHeldInput([] {
             auto h = sample();
             h.buttons = {0};
             return h;
         }())},
        {"a keycode below 8", encodeHeldInput([] {
             auto h = sample();
             h.keys = {7};
             return h;
         }())},
        {"a keycode above 255", encodeHeldInput([] {
             auto h = sample();
             h.keys = {256};
             return h;
         }())},
        {"one keycode remapped twice", encodeHeldInput([] {
             auto h = sample();
             h.remaps.push_back(h.remaps.front());
             return h;
         }())},
        {"a keysym past 29 bits", encodeHeldInput([] {
             auto h = sample();
             h.remaps.front().keysym = 0x20000000;
             return h;
         }())},
        {"a control character in the display", encodeHeldInput([] {
             auto h = sample();
             h.display = ":1\t";
             return h;
         }())},
        {"larger than a record", std::string(kMaxRecordBytes + 10, 'x')},
        {"an empty line", "zemblaro held input 1\n\nend 0\n"},
        {"a line of spaces", "zemblaro held input 1\n  \nend 0\n"},
    };

    for (const auto& r : refused)
        EXPECT_EQ(decodeHeldInput(r.text), std::nullopt) << r.name;
}

// Nothing is written until something is held; then the record is a private file of its own,
// locked while its poster lives, listing a press at once and a release only once it is flushed
// (until then every write still lists it), and it goes when its poster ends with nothing held.
TEST(HeldInputRecordFile, ListsPressesAtOnceAndReleasesOnceFlushedAndGoesWhenNothingIsHeld)
{
    zemblaro::testing::TempDir folder;
    std::optional<fs::path> file;
    {
        HeldInputRecord record(folder.path(), ":7", "");
        record.releaseButton(1);
        record.flush();
        EXPECT_TRUE(recordsIn(folder.path()).empty());

        record.pressButton(1);
        ASSERT_EQ(recordsIn(folder.path()).size(), 1u);
        file = record.path();
        ASSERT_TRUE(file);
        EXPECT_EQ(file->filename().string().rfind(kHeldInputPrefix, 0), 0u);

        struct stat st
        {};

        ASSERT_EQ(::lstat(file->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(lockedByAnother(*file));

        record.pressKey(50);
        record.remap(255, XK_eacute, {});
        auto read = readRecord(*file);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->display, ":7");
        EXPECT_EQ(read->buttons, (std::set<unsigned int>{1}));
        EXPECT_EQ(read->keys, (std::set<unsigned int>{50}));
        ASSERT_EQ(read->remaps.size(), 1u);
        EXPECT_EQ(read->remaps[0].keysym, static_cast<std::uint32_t>(XK_eacute));

        // Mapped to another character: what the keycode held first is still what goes back.
        record.remap(255, XK_agrave, {XK_b});
        ASSERT_TRUE(readRecord(*file));
        EXPECT_EQ(readRecord(*file)->remaps[0].keysym, static_cast<std::uint32_t>(XK_agrave));
        EXPECT_TRUE(readRecord(*file)->remaps[0].before.empty());

        record.releaseButton(1);
        record.releaseKey(50);
        record.restore(255);
        // A press written before the releases are flushed (they may not have reached the server
        // yet) still lists them.
        record.pressButton(3);
        read = readRecord(*file);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->buttons, (std::set<unsigned int>{1, 3}));
        EXPECT_EQ(read->keys, (std::set<unsigned int>{50}));
        EXPECT_EQ(read->remaps.size(), 1u);
        record.releaseButton(3);
        record.flush();
        read = readRecord(*file);
        ASSERT_TRUE(read) << zemblaro::testing::readFile(*file);
        EXPECT_TRUE(read->holdsNothing());
    }
    EXPECT_FALSE(fs::exists(*file));
    EXPECT_TRUE(recordsIn(folder.path()).empty());
}

// A poster that ends with something still held (its server went) leaves its record, unlocked, for
// the next launch; a folder where no record can be made logs one line and nothing else.
TEST(HeldInputRecordFile, IsLeftUnlockedWhenSomethingIsStillHeldAndSaysOnceWhenItCannotBeMade)
{
    zemblaro::testing::TempDir folder;
    std::optional<fs::path> file;
    {
        HeldInputRecord record(folder.path(), ":7", "");
        record.pressButton(3);
        file = record.path();
    }
    ASSERT_TRUE(file && fs::exists(*file));
    EXPECT_FALSE(lockedByAnother(*file));
    EXPECT_EQ(readRecord(*file)->buttons, (std::set<unsigned int>{3}));

    std::vector<std::string> lines;
    AppLogger::shared().setSink([&](const std::string& line) { lines.push_back(line); });
    {
        HeldInputRecord record(folder.path() / "missing", ":7", "");
        record.pressButton(1);
        record.pressButton(2);
        EXPECT_FALSE(record.path());
    }
    AppLogger::shared().setSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(kNotKeptLine), std::string::npos) << lines[0];
}

// Run by the test below in a child: holds a button and a typed character through a remapped spare
// keycode, then dies without letting go of anything.
TEST(HeldInputChild, DISABLED_HoldAndDie)
{
    const char* display = std::getenv(kChildDisplay);
    const char* folder = std::getenv(kChildFolder);
    if (!display || !folder)
        GTEST_SKIP() << "only run as a child";
    X11InputPoster poster(display, folder);
    ASSERT_TRUE(poster.valid());
    poster.post(event(InputEventType::leftMouseDown));
    InputEvent other = event(InputEventType::otherMouseDown);
    other.mouseButton = 3;  // X's button 8, past the wheel
    poster.post(other);
    InputEvent accent = event(InputEventType::keyDown);
    accent.text = "é";
    poster.post(accent);
    std::cout << "HELD" << std::endl;
    std::raise(SIGKILL);
}

// What a killed poster held stays held until a launch repairs it from the record: the buttons go
// up (one past the core five, read through XInput2), the key too, the spare keycode holds nothing again, one line says
// so and the record goes.
TEST(HeldInputRepair, LetsGoOfWhatAKilledPosterHeldAndMapsItsKeycodeBack)
{
    zemblaro::testing::XvfbServer server(640, 480);
    ASSERT_TRUE(server.valid());
    // Connected first: a server whose last client leaves starts afresh, letting go of everything.
    ServerState state(server.display());
    ASSERT_TRUE(state.display());
    zemblaro::testing::TempDir folder;
    const auto child
        = zemblaro::testing::runProcess({zemblaro::testing::selfExecutable(),
                                         "--gtest_filter=HeldInputChild.DISABLED_HoldAndDie",
                                         "--gtest_also_run_disabled_tests"},
                                        {{kChildDisplay, server.display()}, {kChildFolder, folder.path().string()}},
                                        "",
                                        30s);
    ASSERT_TRUE(child.finished);
    ASSERT_NE(child.output.find("HELD"), std::string::npos) << child.output;

    const unsigned int spare = state.codeOf(XK_eacute);
    ASSERT_NE(spare, 0u);
    EXPECT_TRUE(state.buttonDown(1));
    EXPECT_TRUE(state.buttonDown(8));
    EXPECT_TRUE(state.keyDown(spare));
    ASSERT_EQ(recordsIn(folder.path()).size(), 1u);

    Log log;
    repairHeldInput(folder.path(), log.logger);
    EXPECT_FALSE(state.buttonDown(1));
    EXPECT_FALSE(state.buttonDown(8));
    EXPECT_FALSE(state.keyDown(spare));
    EXPECT_TRUE(state.keysyms(spare).empty());
    EXPECT_EQ(state.codeOf(XK_eacute), 0u);
    EXPECT_TRUE(recordsIn(folder.path()).empty());
    ASSERT_EQ(log.lines.size(), 1u) << log.all();
    const std::string& line = log.lines[0];
    EXPECT_NE(line.find(std::string(kLetGoLine) + server.display() + ": "), std::string::npos) << line;
    EXPECT_NE(line.find("button 1, button 8"), std::string::npos) << line;
    EXPECT_NE(line.find("key " + std::to_string(spare)), std::string::npos) << line;
    EXPECT_NE(line.find("keycode " + std::to_string(spare) + " (eacute) mapped back"), std::string::npos) << line;

    // Once repaired, a later launch finds nothing to do.
    repairHeldInput(folder.path(), log.logger);
    EXPECT_EQ(log.lines.size(), 1u) << log.all();
}

// The repair touches only what a record lists and the server still has: a button and key held by
// someone else stay down, and a keycode that was mapped to something else since stays so.
TEST(HeldInputRepair, NeverReleasesOrRemapsWhatTheRecordDoesNotHold)
{
    zemblaro::testing::XvfbServer server(640, 480);
    ASSERT_TRUE(server.valid());
    ServerState state(server.display());
    ASSERT_TRUE(state.display());
    const unsigned int spare = state.emptyCode();
    ASSERT_NE(spare, 0u);
    const unsigned int keyA = state.codeOf(XK_a);
    const unsigned int keyS = state.codeOf(XK_s);
    ASSERT_NE(keyA, 0u);
    state.press(true, 3, true);
    state.press(false, keyS, true);
    state.map(spare, {XK_b, XK_B});

    zemblaro::testing::TempDir folder;
    HeldInput held;
    held.display = server.display();
    held.server = serverIdentity(server.display());
    ASSERT_FALSE(held.server.empty());
    held.buttons = {1};
    held.keys = {keyA};
    held.remaps = {{spare, XK_eacute, {}}};
    zemblaro::testing::writeFile(folder.path() / (std::string(kHeldInputPrefix) + "listed"), encodeHeldInput(held));

    Log log;
    repairHeldInput(folder.path(), log.logger);
    EXPECT_TRUE(state.buttonDown(3));
    EXPECT_TRUE(state.keyDown(keyS));
    const std::vector<KeySym> still = state.keysyms(spare);
    ASSERT_FALSE(still.empty());
    EXPECT_EQ(still.front(), static_cast<KeySym>(XK_b));
    EXPECT_EQ(std::count(still.begin(), still.end(), XK_eacute), 0);
    EXPECT_TRUE(recordsIn(folder.path()).empty());
    EXPECT_EQ(log.all(), "") << "nothing was let go";
    state.press(true, 3, false);
    state.press(false, keyS, false);
}

// A launch tells the records apart: a live poster's is left alone, one of a server that has ended
// since (a later server has its display) is removed without touching anything, one whose display
// does not answer is kept for a later launch, and one that cannot be read goes with a line. Links
// and files of other names are never followed or touched; a record left unnamed by a process
// killed while it made it goes once it is old.
TEST(HeldInputRepair, TellsLiveEndedUnansweredAndUnreadableRecordsApart)
{
    zemblaro::testing::XvfbServer server(640, 480);
    ASSERT_TRUE(server.valid());
    zemblaro::testing::UnansweredDisplay unanswered;
    ASSERT_FALSE(unanswered.display().empty());
    ServerState state(server.display());
    ASSERT_TRUE(state.display());
    zemblaro::testing::TempDir folder;
    const fs::path& dir = folder.path();
    const auto record = [&](const std::string& name, const std::string& display, const std::string& serverId) {
        HeldInput held;
        held.display = display;
        held.server = serverId;
        held.buttons = {2};
        zemblaro::testing::writeFile(dir / (std::string(kHeldInputPrefix) + name), encodeHeldInput(held));
    };
    record("replaced", server.display(), "1:2:3.4");
    record("unanswered", unanswered.display(), "");
    zemblaro::testing::writeFile(dir / (std::string(kHeldInputPrefix) + "torn"), "zemblaro held input 1\ndisplay :1\n");
    zemblaro::testing::writeFile(dir / "elsewhere", encodeHeldInput(sample()));
    fs::create_symlink(dir / "elsewhere", dir / (std::string(kHeldInputPrefix) + "link"));
    const fs::path oldUnnamed = dir / ("." + std::string(kHeldInputPrefix) + "old");
    const fs::path newUnnamed = dir / ("." + std::string(kHeldInputPrefix) + "new");
    zemblaro::testing::writeFile(oldUnnamed, "");
    zemblaro::testing::writeFile(newUnnamed, "");
    const timespec longAgo[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, oldUnnamed.c_str(), longAgo, 0), 0);

    auto poster = std::make_unique<X11InputPoster>(server.display(), dir);
    ASSERT_TRUE(poster->valid());
    poster->post(event(InputEventType::leftMouseDown));
    state.press(true, 2, true);  // held by someone else; only a mistaken repair would let it go
    ASSERT_TRUE(state.buttonDown(1));

    Log log;
    repairHeldInput(dir, log.logger);
    EXPECT_TRUE(state.buttonDown(1)) << "the live poster's button";
    EXPECT_TRUE(state.buttonDown(2)) << "the replaced server's record lists it";
    EXPECT_FALSE(fs::exists(dir / (std::string(kHeldInputPrefix) + "replaced")));
    EXPECT_TRUE(fs::exists(dir / (std::string(kHeldInputPrefix) + "unanswered")));
    EXPECT_FALSE(fs::exists(dir / (std::string(kHeldInputPrefix) + "torn")));
    EXPECT_TRUE(fs::is_symlink(dir / (std::string(kHeldInputPrefix) + "link")));
    EXPECT_EQ(zemblaro::testing::readFile(dir / "elsewhere"), encodeHeldInput(sample()));
    EXPECT_FALSE(fs::exists(oldUnnamed));
    EXPECT_TRUE(fs::exists(newUnnamed));
    const std::string lines = log.all();
    EXPECT_NE(lines.find(std::string(kKeptLine) + unanswered.display() + std::string(kKeptSuffix)), std::string::npos)
        << lines;
    EXPECT_NE(lines.find(std::string(kUnreadableLine) + std::string(kHeldInputPrefix) + "torn"), std::string::npos)
        << lines;
    EXPECT_EQ(lines.find(kLetGoLine), std::string::npos) << lines;

    // The poster's end lets go of its button and takes its record with it.
    std::vector<fs::path> live;
    for (const auto& path : recordsIn(dir)) {
        if (lockedByAnother(path))
            live.push_back(path);
    }
    ASSERT_EQ(live.size(), 1u);
    poster.reset();
    EXPECT_FALSE(state.buttonDown(1));
    EXPECT_FALSE(fs::exists(live[0]));
    state.press(true, 2, false);
}
