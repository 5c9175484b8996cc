/*
 * Locates the program's folders and replaces files so that a reader finds either the old contents
 * or the new ones, not a mixture. Folder lookups go from the environment to a base path, create
 * what is missing, then resolve links. The whole-file writers share AtomicFileWriter, which
 * remembers the first errno and skips the remaining writing and renaming once it is set. The
 * cleanup functions find abandoned temporaries purely by name, so they depend on the name pattern
 * the writer uses.
 */
#include "core/DataPaths.h"

#include "core/Identifier.h"
#include "core/NumberText.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zemblaro::DataPaths {

namespace fs = std::filesystem;

namespace {

// An empty or relative value of the variable counts as unset, since a relative one would change
// meaning with the working directory. Without HOME as well, the system's temporary folder is used.
fs::path baseFolder(const char* variable, const char* fallbackBelowHome)
{
    if (const char* v = std::getenv(variable); v && *v && v[0] == '/')
        return fs::path(v);
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / fallbackBelowHome;
    return fs::temp_directory_path();
}

// The AtomicFileWriter constructor spells out the same mark; change both together, or leftovers
// are no longer recognised.
constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr int kMaxSuffix = 1000;

// The 36 characters of newIdentifier: upper-case hexadecimal digits in groups of 8-4-4-4-12.
bool isIdentifierText(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Whether `name` is "<target>.tmp-<UUID>" with a target of at least one character; the target
// is answered.
std::optional<std::string_view> temporaryTarget(std::string_view name)
{
    // 5 characters of mark and 36 of identifier make 41. A name of 46 characters such as
    // "a.txt.tmp-<UUID>" therefore has the target "a.txt". Measuring from the end lets the target
    // itself contain ".tmp-".
    constexpr std::size_t tail = kTemporaryMark.size() + 36;
    if (name.size() <= tail)
        return std::nullopt;
    std::string_view mark = name.substr(name.size() - tail, kTemporaryMark.size());
    if (mark != kTemporaryMark || !isIdentifierText(name.substr(name.size() - 36)))
        return std::nullopt;
    return name.substr(0, name.size() - tail);
}

template <typename Owned> void removeTemporaries(const fs::path& folder, Owned owned)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;
    // Names are gathered first and unlinked after the loop, because whether a removal shows up in
    // a running directory iteration is unspecified.
    std::vector<fs::path> stale;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        const std::string name = it->path().filename().string();
        auto target = temporaryTarget(name);
        std::error_code kindError;
        // A link or folder of that name is not one of our files.
        if (target && owned(*target) && it->symlink_status(kindError).type() == fs::file_type::regular && !kindError)
            stale.push_back(it->path());
    }
    for (const auto& path : stale)
        ::unlink(path.c_str());
}

}  // namespace

bool ensureFolder(const fs::path& dir)
{
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return true;
    fs::path partial;
    // Grows the path one part at a time: "/a/b" is tried as "/", "/a" and "/a/b".
    for (const auto& part : dir) {
        partial /= part;
        if (fs::is_directory(partial, ec))
            continue;
        // EEXIST is tolerated because another process may create the folder between the check and
        // this call. If the name belongs to a plain file instead, the final is_directory check
        // answers false.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return fs::is_directory(dir, ec);
}

fs::path realFolder(const fs::path& folder)
{
    std::error_code ec;
    // canonical needs an existing path, which is why callers create the folder before resolving
    // it.
    fs::path real = fs::canonical(folder, ec);
    return ec ? folder.lexically_normal() : real;
}

fs::path dataFolder()
{
    fs::path dir = baseFolder("XDG_DATA_HOME", ".local/share") / "Kestrix";
    ensureFolder(dir);
    return realFolder(dir);
}

fs::path subfolder(std::string_view name)
{
    // Only the data folder is resolved; `name` is appended as given, and the path is answered even
    // if creating it failed.
    fs::path dir = dataFolder() / fs::path(std::string(name));
    ensureFolder(dir);
    return dir;
}

fs::path configFolder()
{
    fs::path dir = baseFolder("XDG_CONFIG_HOME", ".config") / "Kestrix";
    ensureFolder(dir);
    return realFolder(dir);
}

namespace {

// Writes through "<path>.tmp-<UUID>" in the same folder: write, fsync, rename. `keepMode` gives a
// replaced file's mode to the new one. Answers errno of the first failure, 0 on success.
int writeThroughTemporary(const fs::path& path, std::string_view bytes, mode_t createMode, bool keepMode)
{
    AtomicFileWriter writer(path, createMode, keepMode);
    // The results can be ignored here: after a failed write, commit() skips the rename and removes
    // the temporary file, and error() still holds the first cause.
    writer.write(bytes);
    writer.commit();
    return writer.error();
}

}  // namespace

bool writeFileAtomically(const fs::path& path, std::string_view bytes)
{
    return writeThroughTemporary(path, bytes, 0600, false) == 0;
}

std::optional<std::string> writeFileAtomicallyReporting(const fs::path& path, std::string_view bytes)
{
    const int error = writeThroughTemporary(path, bytes, 0600, false);
    if (error == 0)
        return std::nullopt;
    return errorText(error);
}

std::optional<std::string> writeDocumentAtomically(const fs::path& path, std::string_view bytes)
{
    const int error = writeThroughTemporary(path, bytes, 0666, true);
    if (error == 0)
        return std::nullopt;
    return errorText(error);
}

std::string errorText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

AtomicFileWriter::AtomicFileWriter(const fs::path& path)
    : AtomicFileWriter(path, 0600, false)
{}

AtomicFileWriter::AtomicFileWriter(const fs::path& path, unsigned createMode, bool keepMode)
    : m_path(path)
    , m_temporary(path)
{
    // Appending to the full path keeps the temporary file in the target's folder, hence normally
    // on the same file system, which rename requires.
    m_temporary += ".tmp-" + newIdentifier();
    // O_EXCL fails on an existing name instead of overwriting that file, and O_CLOEXEC closes the
    // descriptor in programs this process executes.
    m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(createMode));
    if (m_fd < 0) {
        m_error = errno;
        return;
    }

    struct stat existing
    {};

    // fchmod is needed because the umask cuts down the mode given to open but not this one. The
    // mask 07777 drops the file type bits. When there is no file to replace, stat fails and the
    // creation mode simply stands.
    if (keepMode && ::stat(path.c_str(), &existing) == 0 && ::fchmod(m_fd, existing.st_mode & 07777) != 0)
        m_error = errno;
}

AtomicFileWriter::~AtomicFileWriter()
{
    // An earlier error alone does not skip the cleanup: if the file was opened but never
    // committed, it is still closed and removed.
    if (m_finished || m_fd < 0)
        return;
    ::close(m_fd);
    ::unlink(m_temporary.c_str());
}

bool AtomicFileWriter::write(std::string_view bytes)
{
    // After commit() the number may already name another file of this process.
    if (m_error == 0 && (m_finished || m_fd < 0))
        m_error = EBADF;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (m_error == 0 && left > 0) {
        // The system may take fewer bytes than offered, so the loop advances by what was written.
        // An interrupted call is repeated and not recorded as an error.
        ssize_t n = ::write(m_fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return m_error == 0;
}

bool AtomicFileWriter::commit()
{
    // A second call answers false even after a successful first one, and leaves error() unchanged.
    if (m_fd < 0 || m_finished)
        return false;
    // Closed either way: the destructor has nothing left to do.
    m_finished = true;
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (m_error == 0 && ::fsync(m_fd) != 0)
        m_error = errno;
    // Runs even after an earlier error so the descriptor is released. Its own failure counts too,
    // as some file systems report a failed write only on close.
    if (::close(m_fd) != 0 && m_error == 0)
        m_error = errno;
    m_fd = -1;
    if (m_error == 0 && ::rename(m_temporary.c_str(), m_path.c_str()) != 0)
        m_error = errno;
    if (m_error != 0)
        ::unlink(m_temporary.c_str());
    return m_error == 0;
}

void removeStaleTemporaries(const fs::path& file)
{
    const std::string own = file.filename().string();
    // An empty name is a prefix of every target, so without this check the temporaries of all
    // files in the folder would be removed.
    if (own.empty())
        return;
    removeTemporaries(file.parent_path(), [&](std::string_view target) { return target.starts_with(own); });
}

void removeStaleTemporariesIn(const fs::path& folder)
{
    removeTemporaries(folder, [](std::string_view) { return true; });
}

std::optional<fs::path> freeName(const fs::path& path, const std::string& suffix)
{
    for (int n = 1; n <= kMaxSuffix; ++n) {
        fs::path candidate = path;
        candidate += suffix;
        if (n > 1)
            candidate += "-" + integerText(n);
        struct stat info;
        // lstat does not follow links, so a dangling link counts as taken. Errors other than
        // ENOENT, such as a folder that cannot be searched, do not make a name free.
        if (::lstat(candidate.c_str(), &info) != 0 && errno == ENOENT)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace zemblaro::DataPaths
