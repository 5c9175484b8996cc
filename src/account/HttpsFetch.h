#pragma once

#include "account/HttpClient.h"
#include "account/ReleaseCheck.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zemblaro {

// The update's client: 30 s without bytes, ten minutes in all.
inline constexpr HttpTimeouts updateTimeouts{std::chrono::seconds(30), std::chrono::seconds(600)};

// Fraction of the body received so far, 0 to 1.
using FetchProgress = std::function<void(double)>;

// GETs `url` into `destination` (replaced; missing folders made) over HTTPS only, redirects
// included, refusing a body longer than `maxBytes`. `expectedBytes` (0 when unknown) scales the
// progress when the server sends no length. Answers nothing on success, else the client's
// description of the failure.
std::optional<std::string> fetchToFile(const HttpClient& http,
                                       const std::string& url,
                                       const std::filesystem::path& destination,
                                       std::int64_t maxBytes,
                                       std::int64_t expectedBytes,
                                       const FetchProgress& progress);

// The release check's transport: a plain GET with no headers of the program's own.
class ServiceReleaseTransport : public ReleaseTransport
{
public:
    explicit ServiceReleaseTransport(const HttpClient& http)
        : m_http(http)
    {}

    HttpAnswer get(const std::string& url) override;

private:
    const HttpClient& m_http;
};

}  // namespace zemblaro
