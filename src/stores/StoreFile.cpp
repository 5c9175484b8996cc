#include "stores/StoreFile.h"

#include "core/DataPaths.h"
#include "core/NumberText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zemblaro::StoreFile {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxSuffix = 1000;

std::optional<fs::path> freeName(const fs::path& path, const std::string& suffix)
{
    for (int n = 1; n <= kMaxSuffix; ++n) {
        fs::path candidate = path;
        candidate += suffix;
        if (n > 1)
            candidate += "-" + integerText(n);
        struct stat info;
        if (::lstat(candidate.c_str(), &info) != 0 && errno == ENOENT)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> readWhole(const fs::path& path, ReadState& state)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state = errno == ENOENT ? ReadState::missing : ReadState::unreadable;
        return std::nullopt;
    }
    std::string bytes;
    char buffer[1 << 16];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            state = ReadState::unreadable;
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    state = ReadState::read;
    return bytes;
}

std::optional<fs::path> setAside(const fs::path& path)
{
    auto target = freeName(path, ".unreadable");
    if (!target)
        return std::nullopt;
    std::error_code ec;
    fs::rename(path, *target, ec);
    if (ec)
        return std::nullopt;
    return target;
}

std::optional<fs::path> keepBackup(const fs::path& path, const std::string& bytes)
{
    auto target = freeName(path, ".backup");
    if (!target || !DataPaths::writeFileAtomically(*target, bytes))
        return std::nullopt;
    return target;
}

}  // namespace zemblaro::StoreFile
