#pragma once

#include "account/ReleaseCheck.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zemblaro::account {

// How the update's requests reach the network: HTTPS only, redirects included.
struct FetchOptions
{
    long idleTimeoutSeconds = 30;    // no byte for this long fails the request
    long totalTimeoutSeconds = 600;  // the whole transfer must end within this
    std::string caBundle;            // certificates to trust instead of the system's; for tests
};

// Fraction of the body received so far, 0 to 1.
using FetchProgress = std::function<void(double)>;

// GETs `url` into `destination` (replaced; missing folders made), refusing a body longer than
// `maxBytes`. `expectedBytes` (0 when unknown) scales the progress when the server gives no
// length. Answers nothing on success, else the client's description of the failure.
std::optional<std::string> fetchToFile(const std::string& url,
                                       const std::filesystem::path& destination,
                                       std::int64_t maxBytes,
                                       std::int64_t expectedBytes,
                                       const FetchProgress& progress,
                                       const FetchOptions& options);

// The release check's transport: a plain GET with no headers of the program's own.
class HttpsReleaseTransport : public ReleaseTransport
{
public:
    explicit HttpsReleaseTransport(FetchOptions options = {});
    HttpAnswer get(const std::string& url) override;

private:
    FetchOptions m_options;
};

}  // namespace zemblaro::account
