#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemblaro {

// One HTTP exchange as the service clients make it.
struct HttpRequest
{
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent as the body when hasBody is true (also when it is empty); no body otherwise.
    std::string body;
    bool hasBody = false;
    // Redirects are followed only when asked, and only to https.
    bool followRedirects = false;
    // Answers larger than this fail without their body (0: no limit).
    std::size_t maxResponseBytes = 0;
    // Called on the performing thread as bytes arrive: received so far, and the announced total
    // (0 while unknown).
    std::function<void(std::uint64_t received, std::uint64_t total)> progress;
    // When set, the body goes here as it arrives instead of into the response; answering false
    // ends the transfer.
    std::function<bool(std::string_view bytes)> bodySink;
    // Refuses plain http even to loopback, also after a redirect (downloaded code).
    bool httpsOnly = false;
};

struct HttpResponse
{
    // The HTTP status, or 0 when no answer arrived (no connection, time-out, refused address).
    int status = 0;
    std::string body;
    // The client's description of why no usable answer arrived (connection, time-out, refused
    // address, oversized answer); empty when an answer arrived.
    std::string errorDescription;
    // The answer's Content-Type header, when it had one.
    std::string contentType;

    bool received() const { return status != 0; }
};

// Time-outs of one client: `request` is the longest wait for the connection or for the next
// bytes, `resource` the longest a whole exchange may take.
struct HttpTimeouts
{
    std::chrono::milliseconds request = std::chrono::seconds(30);
    std::chrono::milliseconds resource = std::chrono::seconds(45);
};

// A blocking HTTP client over libcurl. Only https is used, with certificate and host checks
// always on; plain http is allowed only to a loopback address (127.0.0.0/8, ::1, "localhost"),
// where the test services live, so a token never crosses a network in clear. Any other address
// fails before anything is sent, with status 0.
//
// perform() blocks for up to the resource time-out and must never be called on the main
// thread. It is safe from several threads at once. abortAll() makes every exchange under way and
// every later one end at once with status 0 (used at shutdown).
class HttpClient
{
public:
    // `trustedCertificates`: a PEM file trusted instead of the system's certificates; only tests
    // that run their own HTTPS service pass one.
    explicit HttpClient(HttpTimeouts timeouts = {}, std::string trustedCertificates = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResponse perform(const HttpRequest& request) const;

    void abortAll();

    const HttpTimeouts& timeouts() const { return m_timeouts; }

    // Whether `url` may be fetched by this client (https anywhere, http to loopback only).
    static bool isAllowedURL(const std::string& url);

private:
    HttpTimeouts m_timeouts;
    std::string m_trustedCertificates;
    std::shared_ptr<std::atomic<bool>> m_aborted;
};

}  // namespace zemblaro
