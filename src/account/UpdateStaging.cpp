#include "account/UpdateStaging.h"

#include "core/DataPaths.h"
#include "core/Identifier.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zemblaro {

namespace fs = std::filesystem;

namespace {

bool isUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// The folder at `path` itself, never through a link, or -1.
int openFolder(const fs::path& path)
{
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether `path` still names the folder open as `fd` (it was not removed or replaced meanwhile).
bool stillNames(int fd, const fs::path& path)
{
    struct stat held
    {};

    struct stat named
    {};

    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Hands `removeIfStale` the entries of `folder`, at most sweptEntriesLimit of them, until it has
// removed sweptRemovalsLimit; it answers whether it removed the entry. Answers how many it did.
template <typename Remove> std::size_t sweepEntries(const fs::path& folder, Remove removeIfStale)
{
    std::size_t removed = 0;
    std::size_t seen = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end;
         !ec && it != end && seen < sweptEntriesLimit && removed < sweptRemovalsLimit;
         it.increment(ec), ++seen) {
        if (removeIfStale(*it))
            ++removed;
    }
    return removed;
}

}  // namespace

UpdateStaging::UpdateStaging(fs::path path, int lock)
    : m_path(std::move(path))
    , m_lock(lock)
{}

std::unique_ptr<UpdateStaging> UpdateStaging::create(const fs::path& temporaryFolder, std::string& error)
{
    std::error_code ec;
    fs::create_directories(temporaryFolder, ec);
    if (ec) {
        error = ec.message();
        return nullptr;
    }
    fs::path path = temporaryFolder / (std::string(stagingPrefix) + newIdentifier());
    // Private to this user, so nobody can swap the archive between the checks and the install.
    if (::mkdir(path.c_str(), 0700) != 0) {
        error = DataPaths::errorText(errno);
        return nullptr;
    }
    // Another copy's sweep may take the folder between its making and its lock: then it is gone,
    // or locked by that sweep, and this update fails rather than stage in a removed folder.
    const int fd = openFolder(path);
    if (fd < 0) {
        error = DataPaths::errorText(errno);
        fs::remove_all(path, ec);
        return nullptr;
    }
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 || !stillNames(fd, path)) {
        error = "The staging folder " + path.string() + " was removed while it was being made.";
        ::close(fd);
        fs::remove_all(path, ec);
        return nullptr;
    }
    return std::unique_ptr<UpdateStaging>(new UpdateStaging(std::move(path), fd));
}

UpdateStaging::~UpdateStaging()
{
    if (!m_handedOver) {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    ::close(m_lock);
}

bool isStagingName(std::string_view name)
{
    if (!name.starts_with(stagingPrefix))
        return false;
    const std::string_view id = name.substr(stagingPrefix.size());
    if (id.size() != 36)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !isUpperHex(id[i]))
            return false;
    }
    return true;
}

std::size_t sweepStaleStagings(const fs::path& temporaryFolder)
{
    return sweepEntries(temporaryFolder, [](const fs::directory_entry& entry) {
        const fs::path path = entry.path();
        if (!isStagingName(path.filename().string()))
            return false;
        // A link, a file or a folder of someone else's is not ours to remove.
        const int fd = openFolder(path);
        if (fd < 0)
            return false;

        struct stat st
        {};

        bool removed = false;
        // An update that uses the folder holds a shared lock; the exclusive one fails then.
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && stillNames(fd, path)) {
            std::error_code removal;
            // remove_all deletes links inside as links; it never follows one.
            removed = fs::remove_all(path, removal) > 0 && !removal;
        }
        ::close(fd);
        return removed;
    });
}

std::string installScriptName(const fs::path& staging)
{
    const std::string name = staging.filename().string();
    const std::string id = isStagingName(name) ? name.substr(stagingPrefix.size()) : newIdentifier();
    return std::string(scriptPrefix) + id + std::string(scriptSuffix);
}

std::size_t sweepStaleInstallScripts(const fs::path& temporaryFolder)
{
    return sweepEntries(temporaryFolder, [&](const fs::directory_entry& entry) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(scriptPrefix))
            return false;
        std::string_view id = std::string_view(name).substr(scriptPrefix.size());
        if (id.ends_with(partSuffix))
            id.remove_suffix(partSuffix.size());
        if (!id.ends_with(scriptSuffix))
            return false;
        id.remove_suffix(scriptSuffix.size());
        const std::string stagingName = std::string(stagingPrefix) + std::string(id);
        if (!isStagingName(stagingName))
            return false;

        struct stat st
        {};

        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            return false;
        // The program holds the staging folder's lock while it writes and starts the script, and
        // the script holds it until it starts the new copy; after that it needs its file no more.
        const int staging = openFolder(temporaryFolder / stagingName);
        const bool held = staging >= 0 && ::flock(staging, LOCK_EX | LOCK_NB) != 0;
        if (staging >= 0)
            ::close(staging);
        // unlink never follows a link, should the name have been replaced by one meanwhile.
        return !held && ::unlink(entry.path().c_str()) == 0;
    });
}

fs::path updateTemporaryFolder(const fs::path& configured)
{
    if (!configured.empty())
        return configured;
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : folder;
}

}  // namespace zemblaro
