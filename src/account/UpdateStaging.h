#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zemblaro {

// The staging folder's name: this prefix and a fresh identifier (an upper-case UUID).
inline constexpr std::string_view stagingPrefix = "ZemblaroUpdate-";
// The install script's name: this prefix, the identifier of the staging folder it copies from and
// this suffix; while it is being written, the suffix and ".part".
inline constexpr std::string_view scriptPrefix = "ZemblaroInstall-";
inline constexpr std::string_view scriptSuffix = ".sh";
inline constexpr std::string_view partSuffix = ".part";

// A sweep looks at no more than this many entries of the temporary folder and removes no more
// than this many of them, so that a crowded folder never holds a launch up; what is left goes
// at later launches.
inline constexpr std::size_t sweptEntriesLimit = 10000;
inline constexpr std::size_t sweptRemovalsLimit = 64;

// The private folder one update downloads and unpacks into, in the temporary folder. While it is
// in use it is locked (a shared flock on the folder itself): the start-up sweep passes over every
// locked folder, so it never takes one from a running update, whether of this process, of another
// copy of the program (one runs per data folder) or of the install script, which inherits the
// lock. Destroyed before it was handed over, it removes the folder and all it holds.
//
// Not thread-safe; one owner at a time.
class UpdateStaging
{
public:
    // Makes a fresh folder (mode 0700) in `temporaryFolder`, which is created when missing, and
    // locks it. Nothing, with the system's description in `error`, when either fails.
    static std::unique_ptr<UpdateStaging> create(const std::filesystem::path& temporaryFolder, std::string& error);

    ~UpdateStaging();
    UpdateStaging(const UpdateStaging&) = delete;
    UpdateStaging& operator=(const UpdateStaging&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // The locked descriptor of the folder (close-on-exec), for the install script to inherit.
    int lockDescriptor() const { return m_lock; }

    // The install script owns the folder from now on: it is no longer removed here, and the lock
    // this object holds goes with it.
    void handOver() { m_handedOver = true; }

private:
    UpdateStaging(std::filesystem::path path, int lock);

    std::filesystem::path m_path;
    int m_lock = -1;
    bool m_handedOver = false;
};

// True for the name of a staging folder: the prefix and an upper-case UUID, nothing else.
bool isStagingName(std::string_view name);

// Removes the staging folders in `temporaryFolder` that no update uses any more: folders (not
// links to one) of this user whose name is a staging folder's and that nobody holds locked.
// Anything else there, of any name, is left alone. Answers how many it removed (within the limits
// above). Blocking; a failure to list or remove is skipped.
std::size_t sweepStaleStagings(const std::filesystem::path& temporaryFolder);

// The file name of the install script that copies from the staging folder `staging`: named after
// its identifier, so that a sweep can tell the script's staging by the name. A fresh identifier's
// when `staging` is not named as a staging folder.
std::string installScriptName(const std::filesystem::path& staging);

// Removes the install scripts in `temporaryFolder` that no update runs any more (a copy that ended
// while it wrote one, a script that was ended before it removed itself): regular files (not
// links) of this user named as a script, or as one being written, whose staging folder is gone or
// locked by nobody. While a script may still be starting, the program or the script holds that
// lock. Answers how many it removed (within the limits above). Blocking; a failure is skipped.
std::size_t sweepStaleInstallScripts(const std::filesystem::path& temporaryFolder);

// The folder updates stage in: `configured`, else the system's temporary folder ($TMPDIR, else
// /tmp).
std::filesystem::path updateTemporaryFolder(const std::filesystem::path& configured);

}  // namespace zemblaro
