#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemblaro {

// One HTTP request of a script. Only http and https are spoken, for the request and for every
// redirect it follows; TLS certificates and host names are always verified.
struct ScriptHttpRequest
{
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // The whole exchange; not a finite number above 0 means no limit of our own.
    double timeoutSeconds = 30;
};

// What came back: a response (status, its header fields, its body bytes) or the failure that
// kept one from arriving (`error` not empty, status 0).
struct ScriptHttpResponse
{
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string error;
};

// The largest response body read; a longer one fails with "response too large". (The client
// itself refuses header fields beyond 300 KB.)
inline constexpr std::size_t httpMaxBodyBytes = 10 * 1024 * 1024;
inline constexpr const char* httpResponseTooLargeError = "response too large";
inline constexpr const char* httpCancelledError = "cancelled";

// Nothing when `url` is an address with a scheme; otherwise the text of the error.
std::optional<std::string> httpURLError(std::string_view url);

// Sends the request and waits for the whole response, on the calling thread. A stop ends it
// with the error "cancelled". Never throws. Header fields of the answer are those of the final
// response after redirects; repeated names are joined with ", ".
ScriptHttpResponse sendHttpRequest(const ScriptHttpRequest& request, std::stop_token stop);

}  // namespace zemblaro
