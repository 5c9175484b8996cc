/*
 * Opens descriptors that a started program would inherit, and lists those this process would pass
 * on. The class knows only the ones it opened itself, while the listing reads /proc/self/fd and so
 * finds them whoever opened them.
 */
#include "support/Descriptors.h"

#include "support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zemblaro::testing {

InheritableDescriptors::InheritableDescriptors()
{
    m_fds.push_back(::open("/dev/null", O_RDONLY));
    int ends[2] = {-1, -1};
    // A failed pipe adds nothing, so valid() notices by the count of 4; a failed open or socket is
    // kept as a negative number, which valid() rejects.
    if (::pipe(ends) == 0) {
        m_fds.push_back(ends[0]);
        m_fds.push_back(ends[1]);
    }
    m_fds.push_back(::socket(AF_UNIX, SOCK_STREAM, 0));
}

InheritableDescriptors::~InheritableDescriptors()
{
    for (int fd : m_fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool InheritableDescriptors::valid() const
{
    if (m_fds.size() != 4)
        return false;
    for (int fd : m_fds) {
        const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFD);
        if (flags < 0 || (flags & FD_CLOEXEC))
            return false;
    }
    return true;
}

std::vector<std::string> inheritableDescriptorsOfThisProcess()
{
    std::vector<std::pair<int, std::string>> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        const int fd = std::atoi(it->path().filename().c_str());
        const int flags = ::fcntl(fd, F_GETFD);
        if (fd <= 2 || flags < 0 || (flags & FD_CLOEXEC))
            continue;
        std::error_code unreadable;
        found.emplace_back(fd, std::filesystem::read_symlink(it->path(), unreadable).string());
    }
    // Sorted while the numbers are still integers, so 9 comes before 10; as text it would come
    // after.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (const auto& [fd, target] : found)
        out.push_back(std::to_string(fd) + " " + target);
    return out;
}

std::string listedDescriptors(const std::filesystem::path& file)
{
    const std::string text = readFile(file);
    // Without a newline, find gives npos and the whole text is returned.
    return text.substr(0, text.find('\n'));
}

}  // namespace zemblaro::testing
