#include "account/UpdateInstaller.h"

#include "account/InstallFolder.h"
#include "account/InstallScript.h"
#include "account/SafeUnzip.h"
#include "core/AppLogger.h"
#include "core/DataPaths.h"
#include "core/Identifier.h"
#include "core/NumberText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace zemblaro {

namespace fs = std::filesystem;

namespace {

// The install the running program came from; the link names the program with every link on the
// way resolved, so a program started through a link in ~/.local/bin still finds its own folder.
fs::path runningInstallRoot()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : installRootOf(exe).value_or(fs::path());
}

// Starts bash on the script in a session of its own, so it outlives this program. The script
// gets the staging folder's lock as descriptor stagingLockDescriptor, so that no sweep takes the
// folder while the script still copies from it, and no other descriptor of this process but the
// standard ones: a library's file or socket must not live on in the script and the new copy.
std::optional<std::string> startDetached(const fs::path& script, int stagingLock)
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    if (stagingLock >= 0) {
        posix_spawn_file_actions_adddup2(&files, stagingLock, stagingLockDescriptor);
        // Closing a descriptor that is not open is no failure of the spawn.
        for (int fd = STDERR_FILENO + 1; fd < stagingLockDescriptor; ++fd)
            posix_spawn_file_actions_addclose(&files, fd);
        posix_spawn_file_actions_addclosefrom_np(&files, stagingLockDescriptor + 1);
    } else {
        posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    }
    std::string bash = "/bin/bash";
    std::string path = script.string();
    char* argv[] = {bash.data(), path.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, bash.c_str(), &files, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return std::error_code(rc, std::generic_category()).message();
    return std::nullopt;
}

// Writes the script at `path`, private to this user (0700 whatever the umask); nothing when it
// was written, else what failed. A failure leaves nothing at `path`.
std::optional<std::string> writeScript(const fs::path& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return DataPaths::errorText(errno);
    int error = ::fchmod(fd, 0700) == 0 ? 0 : errno;
    for (std::size_t done = 0; error == 0 && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
        return std::nullopt;
    ::unlink(path.c_str());
    return DataPaths::errorText(error);
}

// The room left where `path` is; nothing when the system cannot say.
std::optional<std::uintmax_t> freeBytes(const fs::path& path)
{
    std::error_code ec;
    const fs::space_info space = fs::space(path, ec);
    if (ec)
        return std::nullopt;
    return space.available;
}

}  // namespace

UpdateInstaller::~UpdateInstaller() = default;

UpdateInstaller::UpdateInstaller(UpdateSettings settings, std::optional<PublicKey> publicKey)
    : m_settings(std::move(settings))
    , m_http(updateTimeouts, m_settings.trustedCertificates)
    , m_publicKey(publicKey)
{
    m_settings.temporaryFolder = updateTemporaryFolder(m_settings.temporaryFolder);
    if (m_settings.installFolder.empty())
        m_settings.installFolder = runningInstallRoot();
    if (m_settings.keptFolders.empty())
        m_settings.keptFolders = {DataPaths::dataFolder(), DataPaths::configFolder()};
    if (m_settings.processId == 0)
        m_settings.processId = static_cast<long>(::getpid());
}

std::optional<fs::path>
UpdateInstaller::downloadAndStage(const ReleaseInfo& release, const FetchProgress& progress, std::string& error)
{
    // Without a trusted key nothing downloaded could be verified, so nothing is fetched.
    if (!m_publicKey) {
        error = noUpdateKeyText;
        return std::nullopt;
    }
    // The script moves the install folder aside and deletes it: only a folder that holds nothing
    // but this install may go.
    if (auto refused = whyNotReplaceable(m_settings.installFolder, m_settings.keptFolders)) {
        AppLogger::shared().log("⚠️ Update refused: " + m_settings.installFolder.string() + ": " + *refused);
        error = notReplaceableText;
        return std::nullopt;
    }
    m_stagingFolder = UpdateStaging::create(m_settings.temporaryFolder, error);
    if (!m_stagingFolder)
        return std::nullopt;
    m_staging = m_stagingFolder->path();
    auto app = fillStaging(release, progress, error);
    // Whatever failed, a refused archive or half an unpack must not stay behind.
    if (!app)
        m_stagingFolder.reset();
    return app;
}

std::optional<fs::path>
UpdateInstaller::fillStaging(const ReleaseInfo& release, const FetchProgress& progress, std::string& error)
{
    if (const auto room = freeBytes(m_staging); room && release.size > 0 && *room < std::uintmax_t(release.size)) {
        error = std::string(downloadFailedPrefix) + "There is not enough free space in "
            + m_settings.temporaryFolder.string() + " (" + byteSizeText(std::uint64_t(release.size)) + " needed, "
            + byteSizeText(*room) + " free).";
        return std::nullopt;
    }
    const fs::path archive = m_staging / archiveName;
    std::int64_t limit = m_settings.maxArchiveBytes;
    if (release.size > 0 && release.size < limit)
        limit = release.size;
    if (auto failure = fetchToFile(m_http, release.url, archive, limit, release.size, progress)) {
        error = std::string(downloadFailedPrefix) + *failure;
        return std::nullopt;
    }

    std::string readError;
    const auto digest = sha256Hex(archive, &readError);
    if (!digest) {
        error = readError;
        return std::nullopt;
    }
    if (!digestsMatch(*digest, release.sha256)) {
        error = integrityFailedText;
        return std::nullopt;
    }
    if (!signatureMatches(*m_publicKey, *digest, release.signature)) {
        error = signatureFailedText;
        return std::nullopt;
    }

    // Even a signed archive may unpack to no more than a multiple of its size: a release that
    // would fill the disk is a broken release.
    std::error_code ec;
    const std::uintmax_t archiveBytes = fs::file_size(archive, ec);
    std::uintmax_t maxUnpacked = m_settings.maxUnpackedBytes;
    if (!ec && archiveBytes < maxUnpacked / unpackedBytesPerArchiveByte)
        maxUnpacked = archiveBytes * unpackedBytesPerArchiveByte;
    const fs::path unpacked = m_staging / unpackFolderName;
    if (auto refused = unzipSafely(archive, unpacked, maxUnpacked)) {
        AppLogger::shared().log("⚠️ Update archive refused: " + *refused);
        error = unpackFailedText;
        return std::nullopt;
    }
    auto app = findApp(unpacked);
    // Without its program the relaunch after the swap would start nothing, and a folder the next
    // update could not replace would be the last update.
    const auto unfit = app ? whyNotReplaceable(*app) : std::optional<std::string>("it holds no install folder");
    if (unfit) {
        AppLogger::shared().log("⚠️ Update archive refused: " + *unfit);
        error = noAppText;
        return std::nullopt;
    }
    return app;
}

std::optional<std::string> UpdateInstaller::installAndRelaunch(const fs::path& newApp)
{
    auto failure = startScript(newApp);
    if (failure)
        discardStaging();
    else if (m_stagingFolder)
        m_stagingFolder->handOver();
    return failure;
}

void UpdateInstaller::discardStaging()
{
    m_stagingFolder.reset();
}

std::optional<std::string> UpdateInstaller::startScript(const fs::path& newApp)
{
    InstallPlan plan;
    plan.newApp = newApp;
    plan.destination = m_settings.installFolder;
    plan.processId = m_settings.processId;
    plan.staging = newApp.parent_path().parent_path();
    plan.waitTicks = m_settings.waitTicks;
    // The menus' link leads to the entry in the install folder, which must name where the program
    // will be, not where the release was built. A stale entry is no reason to keep the old copy.
    if (auto failure = retargetDesktopEntry(newApp, plan.destination))
        AppLogger::shared().log("⚠️ The desktop entry of the update keeps its old paths: " + *failure);

    // Named after the staging folder, whose lock tells a start-up sweep that the script is in use.
    const fs::path script = m_settings.temporaryFolder / installScriptName(plan.staging);
    const fs::path aside = script.string() + std::string(partSuffix);
    if (auto failure = writeScript(aside, installScript(plan))) {
        AppLogger::shared().log("⚠️ The install script " + aside.string() + " could not be written: " + *failure);
        return "The install script could not be written.";
    }
    std::error_code ec;
    fs::rename(aside, script, ec);
    if (ec) {
        const std::string failure = ec.message();
        fs::remove(aside, ec);
        return failure;
    }
    if (auto failure = startDetached(script, m_stagingFolder ? m_stagingFolder->lockDescriptor() : -1)) {
        fs::remove(script, ec);
        return failure;
    }
    AppLogger::shared().log(stagedLogLine);
    return std::nullopt;
}

std::optional<std::string> UpdateInstaller::install(const ReleaseInfo& release, const FetchProgress& progress)
{
    std::string error;
    const auto app = downloadAndStage(release, progress, error);
    if (!app)
        return error;
    return installAndRelaunch(*app);
}

}  // namespace zemblaro
