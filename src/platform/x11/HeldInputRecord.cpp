/*
 * Encodes held buttons, keys and remapped keycodes as checksummed text, decodes it strictly, and
 * keeps the current text in a locked file. HeldInputRecord carries two copies of the state: m_held
 * follows each call at once, while m_listed, the copy that gets encoded, gains presses at once but
 * loses releases only in flush(). Whatever is new to m_listed goes through write(), which has
 * create() make the file the first time and overwrites it in place afterwards. An open m_fd means
 * the file exists, and it also carries the lock that marks the poster as alive.
 */
#include "platform/x11/HeldInputRecord.h"

#include "core/AppLogger.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zemblaro::x11 {

namespace fs = std::filesystem;

namespace {

// Compared as a whole line, so a text whose first line differs in any byte, the number included,
// is refused before anything else is read.
constexpr std::string_view kFormatLine = "zemblaro held input 1";
constexpr std::string_view kEndWord = "end ";
constexpr std::size_t kMaxDisplayName = 255;
constexpr std::size_t kMaxServerText = 128;
constexpr std::size_t kMaxBefore = 16;
constexpr std::uint32_t kMaxKeysym = 0x1fffffff;  // keysyms are 29 bits
// X keycodes run from 8 to 255. Buttons share the upper bound but start at 1.
constexpr unsigned int kMinKeycode = 8;
constexpr unsigned int kMaxCode = 255;

std::uint32_t sum(std::string_view bytes)
{
    // FNV-1a: enough to tell a whole record from a torn or stale one.
    std::uint32_t hash = 2166136261u;
    // Taken as unsigned char so that bytes from 0x80 up give the same sum whether or not plain
    // char is signed. The multiplication wraps modulo 2^32, which is well defined for unsigned
    // values.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

std::string hex(std::uint32_t value)
{
    // A 32-bit value needs at most 8 hexadecimal digits, so to_chars cannot run out of room here
    // and its error is not looked at.
    char text[16];
    auto end = std::to_chars(text, text + sizeof text, value, 16).ptr;
    return std::string(text, end);
}

// Accepts a word only if the whole of it is a number that fits T: "38" gives 38, while "38x",
// "+38", an empty word or an overflowing value give nothing.
template <typename T> std::optional<T> number(std::string_view word, int base = 10)
{
    T value{};
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    if (word.empty() || error != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const auto space = line.find(' ');
        // Two spaces in a row yield an empty word, which number() then refuses. A single trailing
        // space yields no extra word, and an empty line yields no words at all.
        out.push_back(line.substr(0, space));
        if (space == std::string_view::npos)
            break;
        line.remove_prefix(space + 1);
    }
    return out;
}

// Refuses control characters, a newline among them, which would break the one-line-per-kind
// format. Bytes from 0x80 up pass, so UTF-8 text is accepted.
bool printable(std::string_view text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// The codes of a "buttons" or "keys" line, each within [low, kMaxCode].
bool readCodes(const std::vector<std::string_view>& line, unsigned int low, std::set<unsigned int>& into)
{
    for (std::size_t i = 1; i < line.size(); ++i) {
        auto code = number<unsigned int>(line[i]);
        // A repeated code fails the insert and so makes the record unreadable: the encoder writes
        // from a set and cannot produce one.
        if (!code || *code < low || *code > kMaxCode || !into.insert(*code).second)
            return false;
    }
    return true;
}

// Zero passes here because it may stand among the levels a keycode held before. readRemap refuses
// it as the keysym that was put there.
std::optional<std::uint32_t> keysym(std::string_view word)
{
    auto value = number<std::uint32_t>(word, 16);
    if (!value || *value > kMaxKeysym)
        return std::nullopt;
    return value;
}

// "remap <code> <keysym> <before>", the keysyms in hexadecimal, `before` comma-separated or "-".
std::optional<HeldInput::Remap> readRemap(const std::vector<std::string_view>& line)
{
    if (line.size() != 4)
        return std::nullopt;
    HeldInput::Remap remap;
    auto code = number<unsigned int>(line[1]);
    auto put = keysym(line[2]);
    if (!code || *code < kMinKeycode || *code > kMaxCode || !put || *put == 0)
        return std::nullopt;
    remap.code = *code;
    remap.keysym = *put;
    // "remap 200 61 62,42" reads as code 200, keysym 0x61 and before {0x62, 0x42}. With "-" in the
    // last place `before` stays empty.
    if (line[3] != "-") {
        std::string_view rest = line[3];
        while (true) {
            const auto comma = rest.find(',');
            // With no comma left, substr takes the rest of the word. An empty piece, as in
            // "62,,42", is no number and refuses the line.
            auto before = keysym(rest.substr(0, comma));
            if (!before || remap.before.size() >= kMaxBefore)
                return std::nullopt;
            remap.before.push_back(*before);
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return remap;
}

std::string errorText(int error)
{
    return std::strerror(error);
}

}  // namespace

std::string encodeHeldInput(const HeldInput& held)
{
    std::string text(kFormatLine);
    text += "\ndisplay " + held.display + "\n";
    if (!held.server.empty())
        text += "server " + held.server + "\n";
    text += "buttons";
    for (unsigned int b : held.buttons)
        text += " " + std::to_string(b);
    text += "\nkeys";
    for (unsigned int k : held.keys)
        text += " " + std::to_string(k);
    text += "\n";
    for (const auto& remap : held.remaps) {
        text += "remap " + std::to_string(remap.code) + " " + hex(remap.keysym) + " ";
        if (remap.before.empty())
            text += "-";
        for (std::size_t i = 0; i < remap.before.size(); ++i)
            text += (i ? "," : "") + hex(remap.before[i]);
        text += "\n";
    }
    // The sum is taken before the end line is appended, so it covers each byte up to that line and
    // not the line itself.
    text += std::string(kEndWord) + hex(sum(text)) + "\n";
    return text;
}

// Reads line by line up to the first valid end line and ignores what follows it. An unknown line,
// a second "buttons" or "keys" line, or a missing display, buttons or keys line refuses the whole
// text; "server" may be absent.
std::optional<HeldInput> decodeHeldInput(std::string_view text)
{
    if (text.size() > kMaxRecordBytes)
        text = text.substr(0, kMaxRecordBytes);
    HeldInput held;
    bool hasDisplay = false;
    bool hasButtons = false;
    bool hasKeys = false;
    std::size_t at = 0;
    for (bool first = true;; first = false) {
        const auto newline = text.find('\n', at);
        if (newline == std::string_view::npos)
            return std::nullopt;  // no end line within the bound: cut short
        const std::string_view line = text.substr(at, newline - at);
        if (first) {
            if (line != kFormatLine)
                return std::nullopt;
        } else if (line.starts_with(kEndWord)) {
            auto written = number<std::uint32_t>(line.substr(kEndWord.size()), 16);
            // `at` is still the start of the end line, so this sums the same bytes that
            // encodeHeldInput summed.
            if (!written || *written != sum(text.substr(0, at)) || !hasDisplay || !hasButtons || !hasKeys)
                return std::nullopt;
            return held;
        } else if (line.starts_with("display ")) {
            // Taken as the raw rest of the line rather than through words(), so a name with spaces
            // survives unchanged.
            held.display = std::string(line.substr(8));
            if (hasDisplay || held.display.empty() || held.display.size() > kMaxDisplayName || !printable(held.display))
                return std::nullopt;
            hasDisplay = true;
        } else if (line.starts_with("server ")) {
            held.server = std::string(line.substr(7));
            if (held.server.empty() || held.server.size() > kMaxServerText || !printable(held.server))
                return std::nullopt;
        } else {
            const auto parts = words(line);
            if (parts.empty()) {
                return std::nullopt;
            } else if (parts.front() == "buttons" && !hasButtons) {
                if (!readCodes(parts, 1, held.buttons))
                    return std::nullopt;
                hasButtons = true;
            } else if (parts.front() == "keys" && !hasKeys) {
                if (!readCodes(parts, kMinKeycode, held.keys))
                    return std::nullopt;
                hasKeys = true;
            } else if (parts.front() == "remap") {
                auto remap = readRemap(parts);
                if (!remap || held.remaps.size() >= kMaxCode)
                    return std::nullopt;
                // Two entries for one keycode would give two answers to what it should be mapped
                // back to.
                for (const auto& other : held.remaps) {
                    if (other.code == remap->code)
                        return std::nullopt;
                }
                held.remaps.push_back(std::move(*remap));
            } else {
                return std::nullopt;
            }
        }
        at = newline + 1;
    }
}

std::string serverIdentity(const std::string& display)
{
    // ":N", ":N.S", "unix:N": the local socket /tmp/.X11-unix/XN. Other forms have no file to see.
    const auto colon = display.rfind(':');
    if (colon == std::string::npos)
        return {};
    const std::string_view host = std::string_view(display).substr(0, colon);
    if (!host.empty() && host != "unix")
        return {};
    std::string_view rest = std::string_view(display).substr(colon + 1);
    // Drops the screen: ":1.0" leaves "1", hence the socket X1. Without a dot, find gives npos and
    // the whole rest is kept.
    rest = rest.substr(0, rest.find('.'));
    const auto displayNumber = number<unsigned int>(rest);
    if (!displayNumber)
        return {};
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(*displayNumber);

    struct stat st
    {};

    // lstat does not follow a symbolic link, so only a socket that itself bears this name gives an
    // identity.
    if (::lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_sec) + "."
        + std::to_string(st.st_ctim.tv_nsec);
}

HeldInputRecord::HeldInputRecord(fs::path folder, std::string display, std::string server)
    : m_folder(std::move(folder))
{
    m_held.display = std::move(display);
    m_held.server = std::move(server);
    // m_listed is what gets encoded, so it needs the display and server as well, or the record
    // would lack its display line and not decode.
    m_listed = m_held;
    if (m_folder.empty())
        m_unusable = true;
}

HeldInputRecord::~HeldInputRecord()
{
    // No descriptor means no file was made, so there is nothing to flush, remove or unlock.
    if (m_fd < 0)
        return;
    // Brings m_listed down to what is still held, which decides below whether the file goes. If it
    // stays, closing the descriptor drops the lock and so hands the record to a later launch.
    flush();
    // Removed while still locked, so that a launch never takes it for the record of an ended copy.
    if (m_listed.holdsNothing() && ::unlink((m_folder / m_name).c_str()) != 0 && errno != ENOENT)
        failed("cannot remove " + (m_folder / m_name).string(), errno);
    ::close(m_fd);
}

void HeldInputRecord::pressButton(unsigned int button)
{
    m_held.buttons.insert(button);
    // Press, release and press again of one button before a flush() writes once: the button never
    // left m_listed, so the second insert adds nothing.
    if (m_listed.buttons.insert(button).second)
        write();
}

void HeldInputRecord::releaseButton(unsigned int button)
{
    // m_listed keeps the button for now, since the server may not have seen the release yet.
    // Releasing one that is not held changes nothing.
    if (m_held.buttons.erase(button))
        m_dirty = true;
}

void HeldInputRecord::pressKey(unsigned int code)
{
    m_held.keys.insert(code);
    if (m_listed.keys.insert(code).second)
        write();
}

void HeldInputRecord::releaseKey(unsigned int code)
{
    if (m_held.keys.erase(code))
        m_dirty = true;
}

namespace {

// Notes `code` mapped to `keysym` in `held`; answers whether that changed anything. Mapped again
// from one character to another, the keycode keeps what it held first: that is what goes back.
bool noteRemap(HeldInput& held, unsigned int code, std::uint32_t keysym, const std::vector<std::uint32_t>& before)
{
    for (auto& remap : held.remaps) {
        // exchange stores the new keysym and answers the old one, so mapping to the same keysym
        // again counts as no change. `before` is left alone.
        if (remap.code == code)
            return std::exchange(remap.keysym, keysym) != keysym;
    }
    held.remaps.push_back({code, keysym, before});
    return true;
}

}  // namespace

void HeldInputRecord::remap(unsigned int code, std::uint32_t keysym, std::vector<std::uint32_t> before)
{
    noteRemap(m_held, code, keysym, before);
    // The two copies can differ: after a restore() not yet flushed, m_held takes a new entry with
    // the new `before`, while m_listed still has the old entry and changes only its keysym.
    if (noteRemap(m_listed, code, keysym, before))
        write();
}

void HeldInputRecord::restore(unsigned int code)
{
    for (auto it = m_held.remaps.begin(); it != m_held.remaps.end(); ++it) {
        if (it->code == code) {
            m_held.remaps.erase(it);
            m_dirty = true;
            // noteRemap keeps one entry per code, so the search can end here, before the loop
            // would advance an iterator that erase has invalidated.
            return;
        }
    }
}

void HeldInputRecord::flush()
{
    if (!m_dirty)
        return;
    m_listed = m_held;
    write();
}

std::optional<fs::path> HeldInputRecord::path() const
{
    if (m_fd < 0)
        return std::nullopt;
    return m_folder / m_name;
}

void HeldInputRecord::write()
{
    m_dirty = false;
    if (m_unusable)
        return;
    const std::string text = encodeHeldInput(m_listed);
    if (m_fd < 0) {
        // Made only once something is held: a poster that never presses leaves no file.
        if (m_listed.holdsNothing())
            return;
        if (!create(text))
            m_unusable = true;
        // create() has already written the text. If it failed, m_unusable keeps later calls from
        // trying again.
        return;
    }
    // One write from the start: what follows the end line is the tail of a longer record.
    const ssize_t written = ::pwrite(m_fd, text.data(), text.size(), 0);
    // A short write sets no errno, so it is reported as a full disk. The descriptor stays in use
    // and the next change writes the whole record again.
    if (written != static_cast<ssize_t>(text.size()))
        failed("cannot write " + (m_folder / m_name).string(), written < 0 ? errno : ENOSPC);
}

bool HeldInputRecord::create(const std::string& text)
{
    // Each attempt draws a new random name. Only a name already taken leads to another attempt;
    // other failures end at once.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string temporary = (m_folder / ("." + std::string(kHeldInputPrefix) + "XXXXXX")).string();
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) {
            failed("cannot make a file in " + m_folder.string(), errno);
            return false;
        }
        // mkostemp has replaced the six X's in place, so the final name reuses its random ending.
        const std::string name = std::string(kHeldInputPrefix) + temporary.substr(temporary.size() - 6);
        const fs::path final = m_folder / name;
        // Locked and whole before it takes its name, so that a launch never finds it unlocked.
        bool ready = ::flock(fd, LOCK_EX) == 0
            && ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
        int error = errno;
        if (ready) {
            // RENAME_NOREPLACE fails with EEXIST instead of overwriting a record of that name,
            // which may list input still to be let go.
            if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0) {
                // The descriptor stays open from here on: closing it would release the lock and
                // make the record look abandoned.
                m_fd = fd;
                m_name = name;
                return true;
            }
            error = errno;
            // A file system without the flag: a link never replaces a name either.
            if (error == EINVAL && ::link(temporary.c_str(), final.c_str()) == 0) {
                ::unlink(temporary.c_str());
                // The lock belongs to the open file, not to its name, so it still holds after the
                // temporary name is gone.
                m_fd = fd;
                m_name = name;
                return true;
            }
            // EINVAL here means link() was tried and failed too, so errno is now its own. An
            // EEXIST from it leads to another attempt, just as one from the rename does.
            if (error == EINVAL)
                error = errno;
        }
        ::unlink(temporary.c_str());
        ::close(fd);
        if (!ready || error != EEXIST) {
            failed("cannot make " + final.string(), error);
            return false;
        }
    }
    failed("no free name in " + m_folder.string(), EEXIST);
    return false;
}

void HeldInputRecord::failed(const std::string& what, int error)
{
    // Once per poster: a folder that fails once keeps failing, and the input goes on being posted.
    if (std::exchange(m_logged, true))
        return;
    AppLogger::shared().log(std::string(kNotKeptLine) + what + ": " + errorText(error));
}

}  // namespace zemblaro::x11
