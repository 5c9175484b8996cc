#include "core/DataPaths.h"

#include "core/Identifier.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zemblaro::DataPaths {

namespace fs = std::filesystem;

namespace {

fs::path baseFolder(const char* variable, const char* fallbackBelowHome)
{
    if (const char* v = std::getenv(variable); v && *v && v[0] == '/')
        return fs::path(v);
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / fallbackBelowHome;
    return fs::temp_directory_path();
}

}  // namespace

bool ensureFolder(const fs::path& dir)
{
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return true;
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (fs::is_directory(partial, ec))
            continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return fs::is_directory(dir, ec);
}

fs::path dataFolder()
{
    fs::path dir = baseFolder("XDG_DATA_HOME", ".local/share") / "Kestrix";
    ensureFolder(dir);
    return dir;
}

fs::path subfolder(std::string_view name)
{
    fs::path dir = dataFolder() / fs::path(std::string(name));
    ensureFolder(dir);
    return dir;
}

fs::path configFolder()
{
    fs::path dir = baseFolder("XDG_CONFIG_HOME", ".config") / "Kestrix";
    ensureFolder(dir);
    return dir;
}

bool writeFileAtomically(const fs::path& path, std::string_view bytes)
{
    fs::path tmp = path;
    tmp += ".tmp-" + newIdentifier();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

}  // namespace zemblaro::DataPaths
