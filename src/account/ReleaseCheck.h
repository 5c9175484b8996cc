#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// One release as the service describes it.
struct ReleaseInfo
{
    std::string version;
    std::string url;
    std::int64_t size = 0;  // as announced; 0 when the reply has none
    std::string sha256;     // hexadecimal, compared without regard to letter case
    std::optional<std::string> notes;
    // Base64 of the Ed25519 signature over the archive's raw SHA-256 digest; empty when absent.
    std::string signature;
};

inline constexpr std::string_view upToDatePrefix = "⬆️ Up to date (";
inline constexpr std::string_view upToDateSuffix = ")";

// The update prompt.
inline constexpr std::string_view promptMessageFormat = "A new version of Zemblaro (%@) is available.";
inline constexpr std::string_view promptInformativeFormat = "You're on %@. Update now to get the latest version.";
inline constexpr std::string_view promptUpdateNowButton = "Update Now";
inline constexpr std::string_view promptLaterButton = "Later";

// The version this build was made as ("0" when the build set none).
std::string runningVersion();

// True when `candidate` is a later version than `running`: dot-separated whole numbers, compared
// part by part; empty parts are dropped, a part that is not a whole number counts as 0.
bool isNewer(std::string_view candidate, std::string_view running);

// Reads a release reply: the fields come from "resultData" when that is an object, else from the
// top level. Anything unusable gives nothing.
std::optional<ReleaseInfo> parseRelease(std::string_view body);

// The prompt's two texts for a release, as the user reads them.
std::string promptMessage(const ReleaseInfo& release);
std::string promptInformativeText(const ReleaseInfo& release, std::string_view running);

// The answer of an HTTP GET; `ok` is false when no answer arrived.
struct HttpAnswer
{
    bool ok = false;
    long status = 0;
    std::string body;
    std::string error;
};

// How the release check reaches the service; it sends no headers of its own.
class ReleaseTransport
{
public:
    virtual ~ReleaseTransport() = default;
    virtual HttpAnswer get(const std::string& url) = 0;
};

// What a finished check ended with.
enum class CheckOutcome
{
    Silent,
    UpToDate,
    Offered
};

// Asks the service for its latest release and acts on it: a newer release goes to `prompt`, a
// current version logs one line, any failure is silent. Blocking; run it off the main thread and
// hand the prompt to the main thread.
CheckOutcome checkForRelease(ReleaseTransport& transport,
                             std::string_view baseAddress,
                             std::string_view running,
                             const std::function<void(const ReleaseInfo&)>& prompt);

}  // namespace zemblaro
