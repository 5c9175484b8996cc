#include "core/AppLogger.h"
#include "core/FileDescriptor.h"
#include "platform/x11/HeldInputRecord.h"
#include "platform/x11/X11Display.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zemblaro::x11 {

namespace fs = std::filesystem;

namespace {

// Bounds on one launch's work: a folder filled with names of ours is looked at only so far.
constexpr std::size_t kMaxEntries = 4096;
constexpr std::size_t kMaxRecords = 32;
// A record is renamed into place a moment after it is made: one still unnamed after this was left
// by a process killed in that moment, before it pressed anything.
constexpr auto kUnnamedAge = std::chrono::minutes(1);

// Buttons past the core five are read through XInput2 from the master pointer; an empty mask
// when that cannot be had (such a button is then not known to be down, and is not released).
std::vector<unsigned char> extendedButtons(Display* d)
{
    int opcode = 0;
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 0;
    int pointer = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) || XIQueryVersion(d, &major, &minor) != Success
        || !XIGetClientPointer(d, None, &pointer))
        return {};
    Window root = 0;
    Window child = 0;
    double rootX = 0;
    double rootY = 0;
    double winX = 0;
    double winY = 0;
    XIButtonState buttons{};
    XIModifierState modifiers{};
    XIGroupState group{};
    if (!XIQueryPointer(d,
                        pointer,
                        DefaultRootWindow(d),
                        &root,
                        &child,
                        &rootX,
                        &rootY,
                        &winX,
                        &winY,
                        &buttons,
                        &modifiers,
                        &group))
        return {};
    std::vector<unsigned char> mask(buttons.mask, buttons.mask + buttons.mask_len);
    XFree(buttons.mask);
    return mask;
}

std::string keyName(Display* d, unsigned int code)
{
    const KeySym keysym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0);
    const char* name = keysym != NoSymbol ? XKeysymToString(keysym) : nullptr;
    return std::to_string(code) + (name ? std::string(" (") + name + ")" : std::string());
}

// Whether `code` still holds only `keysym`, as the poster mapped it (X repeats it over the levels).
bool holdsOnly(Display* d, unsigned int code, std::uint32_t keysym)
{
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(code), 1, &perCode);
    if (!map)
        return false;
    bool seen = false;
    bool other = false;
    for (int i = 0; i < perCode; ++i) {
        seen = seen || map[i] == keysym;
        other = other || (map[i] != NoSymbol && map[i] != keysym);
    }
    XFree(map);
    return seen && !other;
}

// Lets go of what `held` lists on its display; answers what it let go ("" when nothing was still
// held), nothing when the display does not answer.
std::optional<std::string> letGo(const HeldInput& held)
{
    Connection connection(held.display.c_str());
    if (!connection.valid())
        return std::nullopt;
    auto lock = connection.lock();
    Display* d = connection.display();
    ErrorTrap trap(d);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Without XTest on this server nothing was ever pressed through it.
    if (!XTestQueryExtension(d, &eventBase, &errorBase, &major, &minor))
        return std::string();

    std::vector<std::string> said;
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int coreMask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &winX, &winY, &coreMask);
    std::vector<unsigned char> extended;
    bool extendedRead = false;
    for (unsigned int button : held.buttons) {
        bool down = false;
        if (button >= 1 && button <= 5) {
            down = coreMask & (Button1Mask << (button - 1));
        } else {
            if (!std::exchange(extendedRead, true))
                extended = extendedButtons(d);
            down = button / 8 < extended.size() && (extended[button / 8] & (1u << (button % 8)));
        }
        if (!down)
            continue;
        XTestFakeButtonEvent(d, button, False, CurrentTime);
        said.push_back("button " + std::to_string(button));
    }

    char keymap[32] = {};
    XQueryKeymap(d, keymap);
    for (unsigned int code : held.keys) {
        if (code >= 256 || !(static_cast<unsigned char>(keymap[code / 8]) & (1u << (code % 8))))
            continue;
        said.push_back("key " + keyName(d, code));
        XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
    // The releases reach every client before the key they came from changes its meaning.
    XSync(d, False);

    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    bool remapped = false;
    for (const auto& remap : held.remaps) {
        if (static_cast<int>(remap.code) < minCode || static_cast<int>(remap.code) > maxCode
            || !holdsOnly(d, remap.code, remap.keysym))
            continue;
        // Both levels, as the poster put them; what lies past them the server clears.
        std::vector<KeySym> before(remap.before.begin(), remap.before.end());
        before.resize(std::max<std::size_t>(before.size(), 2), NoSymbol);
        const char* name = XKeysymToString(remap.keysym);
        XChangeKeyboardMapping(d, static_cast<int>(remap.code), static_cast<int>(before.size()), before.data(), 1);
        said.push_back("keycode " + std::to_string(remap.code) + (name ? std::string(" (") + name + ")" : "")
                       + " mapped back");
        remapped = true;
    }
    if (remapped)
        XSync(d, False);

    std::string text;
    for (const auto& part : said)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One entry of the folder: let go of, kept or removed as the record of an ended poster says.
void repairOne(int folder, const std::string& name, AppLogger& logger)
{
    const bool unnamed = name.front() == '.';
    FileDescriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return;

    struct stat st
    {};

    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return;
    // Held: its poster still runs (or a launch beside this one is at it).
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;

    // Removed or replaced since it was opened: this is no longer the record of that name.
    struct stat now
    {};

    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(st, now))
        return;
    const auto remove = [&] {
        ::unlinkat(folder, name.c_str(), 0);
    };
    if (unnamed) {
        const auto age = std::chrono::system_clock::now()
            - std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
        if (age > kUnnamedAge)
            remove();
        return;
    }

    std::string text(kMaxRecordBytes, '\0');
    const ssize_t length = ::pread(fd.get(), text.data(), text.size(), 0);
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    const std::optional<HeldInput> held = decodeHeldInput(text);
    if (!held) {
        logger.log(std::string(kUnreadableLine) + name);
        remove();
        return;
    }
    // What a server held went with it: a later server on the display's number never had it.
    if (held->holdsNothing() || (!held->server.empty() && serverIdentity(held->display) != held->server)) {
        remove();
        return;
    }
    const std::optional<std::string> letGoOf = letGo(*held);
    if (!letGoOf) {
        logger.log(std::string(kKeptLine) + held->display + std::string(kKeptSuffix));
        return;
    }
    if (!letGoOf->empty())
        logger.log(std::string(kLetGoLine) + held->display + ": " + *letGoOf);
    remove();
}

}  // namespace

void repairHeldInput(const fs::path& folder, AppLogger& logger)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;

    struct stat st
    {};

    // The program's private folder only: nothing another user could have planted.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        ::close(fd);
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    std::size_t entries = 0;
    const std::string unnamedPrefix = "." + std::string(kHeldInputPrefix);
    while (dirent* entry = ::readdir(dir)) {
        if (++entries > kMaxEntries || names.size() >= kMaxRecords)
            break;
        const std::string_view name = entry->d_name;
        if (name.starts_with(kHeldInputPrefix) || name.starts_with(unnamedPrefix))
            names.emplace_back(name);
    }
    for (const auto& name : names)
        repairOne(::dirfd(dir), name, logger);
    ::closedir(dir);
}

}  // namespace zemblaro::x11
