/*
 * Mounts a tmpfs of limited size over the temporary folder and switches it between writable,
 * read-only and full. A failed mount is not an error here: its reason is kept for the test to
 * report, and the destructor then unmounts nothing.
 */
#include "support/ScratchMount.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace zemblaro::testing {

namespace {

constexpr const char* kFiller = ".filler";

std::string options(std::size_t sizeKiB)
{
    return "size=" + std::to_string(sizeKiB) + "k,mode=0700";
}

}  // namespace

ScratchMount::ScratchMount(std::size_t sizeKiB)
    : m_sizeKiB(sizeKiB)
{
    const std::string data = options(sizeKiB);
    if (::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, data.c_str()) == 0)
        m_mounted = true;
    else
        m_failure = std::strerror(errno);
}

ScratchMount::~ScratchMount()
{
    // Detached: a store of the test may still hold a file open while the fixture ends.
    if (m_mounted)
        ::umount2(path().c_str(), MNT_DETACH);
}

bool ScratchMount::setReadOnly(bool readOnly)
{
    // A remount sets flags and options anew, so those of the first mount are repeated and only
    // MS_RDONLY differs.
    const std::string data = options(m_sizeKiB);
    unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    return ::mount("tmpfs", path().c_str(), "tmpfs", flags, data.c_str()) == 0;
}

bool ScratchMount::fill()
{
    // O_APPEND lets a second fill() add to the filler instead of overwriting it.
    int fd = ::open((path() / kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    char block[4096] = {};
    bool full = false;
    while (!full) {
        ssize_t n = ::write(fd, block, sizeof block);
        // Only ENOSPC counts as full; another error leaves the loop with false. A partial write
        // simply goes round again.
        if (n < 0)
            full = errno == ENOSPC;
        if (n <= 0 && !full)
            break;
    }
    // Smaller pieces take what a block could not.
    while (::write(fd, block, 1) == 1) {}
    ::close(fd);
    return full;
}

void ScratchMount::unfill()
{
    ::unlink((path() / kFiller).c_str());
}

}  // namespace zemblaro::testing
