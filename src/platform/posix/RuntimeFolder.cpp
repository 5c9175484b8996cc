#include "platform/posix/RuntimeFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace zemblaro {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor it holds when it goes.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {}

    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }

    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// $TMPDIR when it names a folder, else /tmp.
fs::path temporaryFolder()
{
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/')
        return fs::path(tmp);
    return fs::path("/tmp");
}

std::string userFolderName()
{
    return "zemblaro-" + std::to_string(::geteuid());
}

// The usual folders: under $XDG_RUNTIME_DIR when it is set, then in the temporary folder under a
// name of this user's.
std::vector<fs::path> usualFolders()
{
    std::vector<fs::path> folders;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        folders.push_back(fs::path(runtime) / "zemblaro");
    folders.push_back(temporaryFolder() / userFolderName());
    return folders;
}

// Whether `path` itself, not a link, still names the folder open as `fd`.
bool stillNamesFolder(int fd, const fs::path& path)
{
    struct stat opened
    {};

    struct stat named
    {};

    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

// A fresh folder of this user's in `base`, held with a shared lock on its own descriptor; should a
// sweep take it between its making and its lock, another is made. `fits` says whether a path in
// it will do.
std::optional<RuntimeFolder::MadeFolder> makeFreshFolder(const fs::path& base,
                                                         const std::function<bool(const fs::path&)>& fits)
{
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string pattern = (base / (userFolderName() + "-XXXXXX")).string();
        if (!fits(fs::path(pattern)) || !::mkdtemp(pattern.data()))
            return std::nullopt;
        if (!RuntimeFolder::isPrivateFolder(pattern, false)) {
            ::rmdir(pattern.c_str());
            return std::nullopt;
        }
        Descriptor lock(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (lock.get() >= 0 && ::flock(lock.get(), LOCK_SH | LOCK_NB) == 0 && stillNamesFolder(lock.get(), pattern))
            return RuntimeFolder::MadeFolder{fs::path(pattern), lock.release()};
        // Taken by a sweep: gone already, or about to go.
        ::rmdir(pattern.c_str());
    }
    return std::nullopt;
}

sockaddr_un addressOf(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.string().size());
    return address;
}

// Whether nobody listens on the socket `name` in the folder open as `folder`: the kernel refuses a
// connection to it. Reached through the folder's descriptor, never through a link on the way. A
// full queue, or any other failure, counts as someone listening.
bool nobodyListens(int folder, const std::string& name)
{
    const fs::path through = fs::path("/proc/self/fd") / std::to_string(folder) / name;
    if (!RuntimeFolder::fitsSocketAddress(through))
        return false;
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        return false;
    const sockaddr_un address = addressOf(through);
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        && errno == ECONNREFUSED;
}

// What an ended copy's folder holds, when that is no more than a few sockets of this user's that
// nobody listens on and records of this user's that `records` names.
struct EndedContents
{
    std::vector<std::string> sockets;
    std::size_t records = 0;
};

bool isRecordName(std::string_view name, const RuntimeFolder::Records& records)
{
    if (records.prefix.empty())
        return false;
    if (name.starts_with('.'))
        name.remove_prefix(1);
    return name.starts_with(records.prefix);
}

// Nothing when the folder open as `folder` holds anything else.
std::optional<EndedContents> endedContents(int folder, const RuntimeFolder::Records& records)
{
    constexpr std::size_t kMaxSockets = 8;
    constexpr std::size_t kMaxRecords = 32;
    DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return std::nullopt;
    EndedContents contents;
    bool ended = true;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;

        struct stat st
        {};

        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) {
            ended = false;
        } else if (S_ISSOCK(st.st_mode)) {
            ended = contents.sockets.size() < kMaxSockets && nobodyListens(folder, name);
            contents.sockets.push_back(name);
        } else {
            ended = S_ISREG(st.st_mode) && isRecordName(name, records) && contents.records < kMaxRecords;
            ++contents.records;
        }
        if (!ended)
            break;
    }
    ::closedir(listing);
    if (!ended)
        return std::nullopt;
    return contents;
}

}  // namespace

std::shared_ptr<RuntimeFolder> RuntimeFolder::choose()
{
    std::shared_ptr<RuntimeFolder> folder(new RuntimeFolder);
    for (const fs::path& usual : usualFolders()) {
        if (::mkdir(usual.c_str(), 0700) != 0 && errno != EEXIST)
            continue;
        if (isPrivateFolder(usual, true)) {
            folder->m_path = usual;
            return folder;
        }
    }
    // Another entry holds the usual name: a fresh folder beside it, whatever the length of its path.
    for (const fs::path& base : temporaryBases()) {
        if (auto made = makeFreshFolder(base, [](const fs::path&) { return true; })) {
            folder->m_path = made->path;
            folder->m_lock = made->lock;
            return folder;
        }
    }
    return folder;
}

RuntimeFolder::~RuntimeFolder()
{
    if (m_lock < 0)
        return;
    // Removed while still locked, so that no sweep is at it meanwhile; only when nothing is left in
    // it (a record of input still held stays for the next launch).
    ::rmdir(m_path.c_str());
    ::close(m_lock);
}

std::optional<fs::path> RuntimeFolder::usualSocket(const std::string& name, bool create) const
{
    for (const fs::path& folder : usualFolders()) {
        if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            continue;
        if (isPrivateFolder(folder, create) && fitsSocketAddress(folder / name))
            return folder / name;
    }
    if (fresh() && fitsSocketAddress(m_path / name))
        return m_path / name;
    return std::nullopt;
}

std::optional<RuntimeFolder::MadeFolder> RuntimeFolder::makeSocketFolder(const std::string& name)
{
    for (const fs::path& base : temporaryBases()) {
        if (auto made
            = makeFreshFolder(base, [&name](const fs::path& folder) { return fitsSocketAddress(folder / name); }))
            return made;
    }
    return std::nullopt;
}

std::size_t RuntimeFolder::sweepEndedFolders(const Records& records)
{
    std::size_t removed = 0;
    for (const fs::path& base : temporaryBases()) {
        Descriptor folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0)
            continue;
        DIR* listing = ::fdopendir(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!listing)
            continue;
        std::size_t seen = 0;
        while (removed < kSweptFoldersLimit && seen++ < kSweptEntriesLimit) {
            const dirent* entry = ::readdir(listing);
            if (!entry)
                break;
            const std::string name = entry->d_name;
            if (!isFreshName(name))
                continue;
            // Opened as what the name holds now, never through a link, and taken only when it is a
            // folder of this user's.
            Descriptor fresh(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

            struct stat st
            {};

            if (fresh.get() < 0 || ::fstat(fresh.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
                continue;
            // A copy answering from the folder, or keeping its records there, holds it locked; a
            // copy too old to lock it answers on its socket.
            if (::flock(fresh.get(), LOCK_EX | LOCK_NB) != 0)
                continue;
            auto contents = endedContents(fresh.get(), records);
            if (contents && contents->records > 0) {
                if (!records.repair)
                    continue;
                // What the ended copy held is let go of before its folder goes; what cannot be
                // now keeps the folder.
                records.repair(base / name);
                contents = endedContents(fresh.get(), records);
                if (contents && contents->records > 0)
                    continue;
            }
            if (!contents)
                continue;
            for (const std::string& socket : contents->sockets)
                ::unlinkat(fresh.get(), socket.c_str(), 0);

            struct stat named
            {};

            // The name may have been given to another folder meanwhile; rmdir takes only an empty one.
            if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev
                && named.st_ino == st.st_ino && ::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) == 0)
                ++removed;
        }
        ::closedir(listing);
    }
    return removed;
}

std::vector<fs::path> RuntimeFolder::temporaryBases()
{
    std::vector<fs::path> bases{temporaryFolder()};
    if (bases.front() != "/tmp")
        bases.push_back("/tmp");
    return bases;
}

bool RuntimeFolder::isFreshName(std::string_view name)
{
    const std::string prefix = userFolderName() + "-";
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix))
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

bool RuntimeFolder::isPrivateFolder(const fs::path& folder, bool fix)
{
    struct stat st
    {};

    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) == 0)
        return true;
    return fix && ::chmod(folder.c_str(), 0700) == 0 && ::lstat(folder.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

bool RuntimeFolder::fitsSocketAddress(const fs::path& path)
{
    return path.string().size() < sizeof(sockaddr_un::sun_path);
}

}  // namespace zemblaro
