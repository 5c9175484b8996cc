#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// The program's private runtime folder, chosen once per process and handed to every part that
// keeps files there: the instance socket (SingleInstance) and the record of held input. It is
// $XDG_RUNTIME_DIR/zemblaro, else zemblaro-<uid> in the temporary folder ($TMPDIR, else /tmp),
// else, when another entry holds that name (another user's folder, a link, a file), a fresh
// zemblaro-<uid>-XXXXXX beside it. Whichever it is, it is a folder of this user's alone: a real
// folder, never reached through a link, with no access for group or others (a usual one is made
// when missing, and closed when it was open to others).
//
// Its path may be of any length: only a socket's is bound by sun_path's 108 bytes. A socket that
// does not fit in it goes to the next usual folder where it fits, else to a short fresh folder of
// its own (usualSocket, makeSocketFolder).
//
// A fresh folder is held with a shared flock on its own descriptor for as long as the object that
// made it lives, so that the sweep of another copy (sweepEndedFolders) passes over it, and is
// removed when that object goes, when nothing is left in it. The kernel drops the lock however
// the process ends; what a killed or crashed copy leaves, the next launch sweeps.
//
// Thread-safe once made: it changes nothing after choose().
class RuntimeFolder
{
public:
    // What other parts keep in the folder beside sockets: files named with `prefix` (or with a "."
    // before it, while they are made). A sweep hands the fresh folder of an ended copy that holds
    // such files to `repair`, which deals with them (and removes those it is done with) before the
    // folder goes; a folder that still holds one afterwards is kept for a later launch. Without
    // `repair`, such a folder is kept.
    struct Records
    {
        std::string prefix;
        std::function<void(const std::filesystem::path& folder)> repair;
    };

    // A sweep looks at no more than this many entries of each temporary folder and removes no
    // more than this many folders; what is left goes at later launches.
    static constexpr std::size_t kSweptEntriesLimit = 10000;
    static constexpr std::size_t kSweptFoldersLimit = 32;

    // Chooses the folder from the environment as it is now, making it where needed. Blocking (a
    // few system calls). The result has an empty path when no folder of this user's alone could
    // be had anywhere (every temporary folder unwritable).
    static std::shared_ptr<RuntimeFolder> choose();

    ~RuntimeFolder();
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

    // The folder; empty when none could be had.
    const std::filesystem::path& path() const { return m_path; }

    // Whether it is a fresh folder of this process's own rather than a usual one.
    bool fresh() const { return m_lock >= 0; }

    // Where the socket `name` of a copy is bound when it can be: in the first usual folder of this
    // user's alone where the path fits sun_path, else in this folder when it is a fresh one and the
    // path fits. With `create`, a missing usual folder is made and one open to others is closed;
    // without, nothing is changed (a later launch looking for the copy). Nothing when none fits.
    std::optional<std::filesystem::path> usualSocket(const std::string& name, bool create) const;

    // A fresh folder made for a socket that fits nowhere usual: a zemblaro-<uid>-XXXXXX of the
    // temporary folder, or of /tmp when the path would be too long there. Its descriptor,
    // `lock`, holds a shared flock: the caller owns it and closes it when it no longer answers
    // there. Nothing when no such folder can be made.
    struct MadeFolder
    {
        std::filesystem::path path;
        int lock = -1;
    };

    static std::optional<MadeFolder> makeSocketFolder(const std::string& name);

    // Removes the fresh folders (see above) that copies which crashed or were killed left in the
    // temporary folders: folders of this user's, never reached through a link, that no copy holds
    // locked and that hold nothing but sockets nobody listens on and the files `records` names,
    // which are handed to its repair first. A copy too old to lock its folder keeps it by
    // answering on its socket. Bounded by the limits above. Answers how many it removed. Blocking;
    // call it once this copy answers, so that it takes nothing of its own.
    static std::size_t sweepEndedFolders(const Records& records);

    // The folders fresh folders go in: the temporary folder, and /tmp when that is another one.
    static std::vector<std::filesystem::path> temporaryBases();
    // Whether `name` is the name of a fresh folder: zemblaro-<uid>- and mkdtemp's six characters.
    static bool isFreshName(std::string_view name);
    // A folder of this user's alone: a real folder (not a link), owned by the effective user, with
    // no access for group or others. `fix` takes such access away from a folder of ours.
    static bool isPrivateFolder(const std::filesystem::path& folder, bool fix);
    // Whether `path` fits a local socket's address.
    static bool fitsSocketAddress(const std::filesystem::path& path);

private:
    RuntimeFolder() = default;

    std::filesystem::path m_path;
    int m_lock = -1;  // the fresh folder's descriptor, flocked shared; -1 for a usual folder
};

}  // namespace zemblaro
