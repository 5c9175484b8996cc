#pragma once

#include "account/ArchiveCheck.h"
#include "account/HttpsFetch.h"
#include "account/ReleaseCheck.h"
#include "account/SafeUnzip.h"
#include "account/UpdateStaging.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// Texts of a failed update. The alert's title is the first, the error's message its text.
inline constexpr std::string_view updateFailedTitle = "Update failed";
inline constexpr std::string_view updateFailedButton = "OK";
inline constexpr std::string_view downloadFailedPrefix = "Download failed: ";
inline constexpr std::string_view integrityFailedText = "The downloaded file failed its integrity check.";
inline constexpr std::string_view signatureFailedText = "The downloaded file is not signed by the maker of Zemblaro.";
inline constexpr std::string_view noUpdateKeyText
    = "This copy of Zemblaro cannot verify updates; install the new version by hand.";
inline constexpr std::string_view unpackFailedText = "Couldn't unpack the downloaded archive.";
inline constexpr std::string_view noAppText = "The downloaded archive didn't contain the app.";
inline constexpr std::string_view notReplaceableText
    = "This copy of Zemblaro is not installed in an application folder it can replace.";
inline constexpr std::string_view stagedLogLine = "⬆️ Update staged — quitting to install";

inline constexpr std::string_view archiveName = "Zemblaro.zip";
inline constexpr std::string_view unpackFolderName = "unzipped";

// An archive may unpack to this many times its own size (and never to more than the ceiling):
// an install compresses far less, a compression bomb far more.
inline constexpr std::uintmax_t unpackedBytesPerArchiveByte = 20;

// Where an update comes from and goes to. Defaults are the running program's own.
struct UpdateSettings
{
    std::filesystem::path temporaryFolder;  // empty: the system's temporary folder
    // The self-contained install to replace; empty: the one the running program came from.
    std::filesystem::path installFolder;
    // Folders an install may never be or hold; empty: the data and preferences folders.
    std::vector<std::filesystem::path> keptFolders;
    long processId = 0;               // 0: this process
    std::string trustedCertificates;  // a PEM file trusted instead of the system's; for tests
    // The largest archive taken when the service announces no size, and in any case.
    std::int64_t maxArchiveBytes = std::int64_t{1024} * 1024 * 1024;
    // The most an archive may unpack to, however large it is.
    std::uintmax_t maxUnpackedBytes = unpackedCeilingBytes;
    int waitTicks = 150;
};

// The download, checks and install of one release. Blocking; run it off the main thread.
class UpdateInstaller
{
public:
    // The key defaults to the one built in; only tests pass their own.
    explicit UpdateInstaller(UpdateSettings settings = {}, std::optional<PublicKey> publicKey = builtInPublicKey());

    ~UpdateInstaller();
    UpdateInstaller(const UpdateInstaller&) = delete;
    UpdateInstaller& operator=(const UpdateInstaller&) = delete;

    // Fetches, checks and unpacks the release in a private staging folder; answers the unpacked
    // install folder, or the failure's message in `error`. Nothing is fetched unless the running
    // copy is a self-contained install it may replace and the staging folder has room for the
    // announced archive. A failure removes the staging folder.
    std::optional<std::filesystem::path>
    downloadAndStage(const ReleaseInfo& release, const FetchProgress& progress, std::string& error);

    // Points the new install's desktop entry at the install folder, then writes and starts the
    // install script detached, which takes over the staging folder. After success the program
    // must quit; a failure removes the staging folder.
    std::optional<std::string> installAndRelaunch(const std::filesystem::path& newApp);

    // Removes the staging folder unless the install script has it (the update was dropped). The
    // installer's end does the same.
    void discardStaging();

    // Both steps; answers nothing when the script runs, else the message for the failure alert.
    std::optional<std::string> install(const ReleaseInfo& release, const FetchProgress& progress);

    // The folder of the last staging (which may be gone), for the caller and tests.
    const std::filesystem::path& stagingFolder() const { return m_staging; }

private:
    std::optional<std::string> startScript(const std::filesystem::path& newApp);
    std::optional<std::filesystem::path>
    fillStaging(const ReleaseInfo& release, const FetchProgress& progress, std::string& error);

    UpdateSettings m_settings;
    HttpClient m_http;
    std::optional<PublicKey> m_publicKey;
    std::filesystem::path m_staging;
    std::unique_ptr<UpdateStaging> m_stagingFolder;
};

}  // namespace zemblaro
