// A program for the tests of what a launched program inherits: it writes the numbers of the
// descriptors it was started with, in ascending order on the first line, then one line per
// descriptor with what it names, to the file that ZEMBLARO_TEST_DESCRIPTORS names (else to its
// first argument). The file appears whole (written aside, then renamed), so a test that polls
// for it never reads half of it. Exits with status 0 once it is written, 1 when it cannot be.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

bool writeAll(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* named = std::getenv("ZEMBLARO_TEST_DESCRIPTORS");
    const std::string output = named && *named ? named : (argc > 1 ? argv[1] : "");
    if (output.empty())
        return 1;

    // Listed before anything else is opened; the listing's own descriptor is left out.
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return 1;
    std::vector<std::pair<int, std::string>> open;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(folder))
            continue;
        char target[PATH_MAX] = {};
        const ssize_t n = ::readlinkat(::dirfd(folder), entry->d_name, target, sizeof target - 1);
        open.emplace_back(static_cast<int>(fd), n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?");
    }
    ::closedir(folder);
    std::sort(open.begin(), open.end());

    std::string text;
    for (const auto& [fd, target] : open)
        text += (text.empty() ? "" : " ") + std::to_string(fd);
    text += "\n";
    for (const auto& [fd, target] : open)
        text += std::to_string(fd) + " " + target + "\n";

    const std::string aside = output + ".part";
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 1;
    const bool written = writeAll(fd, text);
    if (::close(fd) != 0 || !written || ::rename(aside.c_str(), output.c_str()) != 0)
        return 1;
    return 0;
}
