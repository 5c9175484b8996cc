#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

class AppLogger;

namespace x11 {

// The input one poster holds on one display, in X's own button numbers, keycodes and keysyms.
struct HeldInput
{
    // A spare keycode mapped to `keysym`; it held `before` until then (nothing: no keysym at all).
    struct Remap
    {
        unsigned int code = 0;
        std::uint32_t keysym = 0;
        std::vector<std::uint32_t> before;

        bool operator==(const Remap&) const = default;
    };

    std::string display;
    // Tells the display's server from a later one on the same name (see serverIdentity).
    std::string server;
    std::set<unsigned int> buttons;
    std::set<unsigned int> keys;
    std::vector<Remap> remaps;

    bool holdsNothing() const { return buttons.empty() && keys.empty() && remaps.empty(); }

    bool operator==(const HeldInput&) const = default;
};

// The record's text: one line per kind, closed by a line that sums up every byte before it, so
// that a text cut short or followed by the tail of a longer one reads back as exactly what was
// written, and anything else as nothing.
std::string encodeHeldInput(const HeldInput& held);
// Nothing for a text that is not a whole record of this format (at most kMaxRecordBytes are read).
std::optional<HeldInput> decodeHeldInput(std::string_view text);

// The largest record read back; a record never comes near it (a few hundred bytes at most).
inline constexpr std::size_t kMaxRecordBytes = 8192;
// Records are named with this prefix in their folder; one being made has a "." before it.
inline constexpr std::string_view kHeldInputPrefix = "held-input-";

// The identity of a local display's server: its socket's device, inode and change time, which a
// later server on the same display number does not share (it makes its socket afresh). Empty for
// a display reached another way (TCP, an abstract socket alone) or whose socket cannot be seen.
std::string serverIdentity(const std::string& display);

// The record of what one poster holds, kept in `folder` (the program's private runtime folder) as
// a file of the poster's own: made at its first press (under a temporary name, locked, then
// renamed into place), locked for the poster's life, so that a launch tells the record of a live
// poster from one that an ended process left (a kill, a crash), and removed at the end when
// nothing is held any more.
//
// A press or a remap is written before it is posted, unless the record lists it already. A release
// or a restore leaves the record only at the next flush(), which the poster calls while every
// request it made has reached the server (between its posts, a few times a second, and at its
// end): the record never lists less than the server may hold, and a run of presses of the same
// keys writes it once. Each write is one pwrite of the whole record from its start (less than a
// page, so a kill never tears it) without fsync: the page cache outlives the process.
//
// Not thread-safe: the poster calls it under its connection's lock. A record that cannot be kept
// logs one line; the input is posted all the same.
class HeldInputRecord
{
public:
    // An empty `folder` keeps no record.
    HeldInputRecord(std::filesystem::path folder, std::string display, std::string server);
    // Removes the file when nothing is held; otherwise leaves it for the next launch.
    ~HeldInputRecord();
    HeldInputRecord(const HeldInputRecord&) = delete;
    HeldInputRecord& operator=(const HeldInputRecord&) = delete;

    void pressButton(unsigned int button);
    void releaseButton(unsigned int button);
    void pressKey(unsigned int code);
    void releaseKey(unsigned int code);
    void remap(unsigned int code, std::uint32_t keysym, std::vector<std::uint32_t> before);
    void restore(unsigned int code);
    // Writes the releases and restores noted since the last write; call it only once they have
    // reached the server.
    void flush();

    // The file, once made.
    std::optional<std::filesystem::path> path() const;

private:
    void write();
    bool create(const std::string& text);
    void failed(const std::string& what, int error);

    std::filesystem::path m_folder;
    HeldInput m_held;    // held now
    HeldInput m_listed;  // what the file lists: also what was let go since the last flush
    int m_fd = -1;
    std::string m_name;
    bool m_dirty = false;
    bool m_logged = false;
    bool m_unusable = false;  // the file could not be made: not tried again
};

// What a launch does before anything of its own is pressed: for each record in `folder` that no
// live process holds (a bounded number of them, regular files of this user's only, never through a
// link), it opens the record's display, releases what the record lists and the server still has
// down, maps each remapped keycode back where it still holds what was put there, logs one line
// saying what it let go, and removes the record. It never releases input that is not listed.
//
// A record whose server has ended (a later server has its display number, or its socket is gone)
// is removed: the input went with that server. A record whose display does not answer is kept for
// a later launch, with a line saying so. A record that cannot be read is removed with a line.
// Blocking (one connection per record); any thread.
void repairHeldInput(const std::filesystem::path& folder, AppLogger& logger);

// The start of the line that says what was let go, followed by the display and the list.
inline constexpr std::string_view kLetGoLine = "Let go of the input an ended copy left held on ";
// The start of the line for a display that does not answer, followed by the display.
inline constexpr std::string_view kKeptLine
    = "⚠️ No answer from the display that an ended copy left input held on: ";
inline constexpr std::string_view kKeptSuffix = " (tried again at the next launch)";
// The start of the line for a record that cannot be read, followed by its name.
inline constexpr std::string_view kUnreadableLine = "⚠️ Removed an unreadable record of held input: ";
// The start of the line of a record that cannot be kept, followed by the reason.
inline constexpr std::string_view kNotKeptLine
    = "⚠️ The record of held input cannot be kept, so a later launch cannot let go of what a killed copy held: ";

}  // namespace x11
}  // namespace zemblaro
