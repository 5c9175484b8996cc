/*
 * Fetches over HttpClient in two ways: fetchToFile streams a download straight to disk under a
 * size limit, and ServiceReleaseTransport::get reads a small reply into memory. In fetchToFile the
 * sink and progress callbacks run inside perform and leave their verdict in local flags, which are
 * read once it returns. Redirects are followed only for the download.
 */
#include "account/HttpsFetch.h"

#include "account/ServiceClient.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace zemblaro {

namespace {

constexpr std::size_t maxReleaseReplyBytes = 1024 * 1024;
constexpr const char* tooLarge = "The file is larger than announced.";
constexpr const char* writeFailed = "The file could not be written.";

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string errnoText()
{
    return std::error_code(errno, std::generic_category()).message();
}

}  // namespace

// Nothing returned means success; otherwise the text says what failed. The file is opened before
// the request, so a later failure leaves it empty or partial at the destination.
std::optional<std::string> fetchToFile(const HttpClient& http,
                                       const std::string& url,
                                       const std::filesystem::path& destination,
                                       std::int64_t maxBytes,
                                       std::int64_t expectedBytes,
                                       const FetchProgress& progress)
{
    std::error_code ec;
    std::filesystem::create_directories(destination.parent_path(), ec);
    if (ec)
        return ec.message();
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(destination.c_str(), "wbe"));
    if (!out)
        return errnoText();

    std::int64_t received = 0;
    bool overLimit = false;
    bool writeError = false;
    double lastFraction = -1;
    HttpRequest request;
    request.url = url;
    request.followRedirects = true;
    request.httpsOnly = true;
    // The sink gets the body of any status, so an error page also lands in the file and counts
    // towards the limit.
    request.bodySink = [&](std::string_view bytes) {
        received += static_cast<std::int64_t>(bytes.size());
        if (overLimit || received > maxBytes) {
            overLimit = true;
            return false;
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) {
            writeError = true;
            return false;
        }
        return true;
    };
    request.progress = [&](std::uint64_t now, std::uint64_t total) {
        // A length over the limit is refused before the body is read.
        if (total > static_cast<std::uint64_t>(maxBytes))
            overLimit = true;
        // The announced total is preferred; while it is 0, expectedBytes stands in. With 1000
        // expected and 1200 received, std::min holds the fraction at 1.
        const double whole = total > 0 ? static_cast<double>(total) : static_cast<double>(expectedBytes);
        if (!progress || whole <= 0)
            return;
        const double fraction = std::min(1.0, static_cast<double>(now) / whole);
        // Only changes are reported, so the window is not flooded while bytes trickle in.
        if (fraction != lastFraction) {
            lastFraction = fraction;
            progress(fraction);
        }
    };
    const HttpResponse response = http.perform(request);
    // fwrite may only fill a buffer, so a full disk can show up first here.
    if (std::fflush(out.get()) != 0)
        writeError = true;
    // The flags come before the response: when the sink stops the transfer, the response holds
    // just libcurl's write error, which would hide the real reason.
    if (overLimit)
        return std::string(tooLarge);
    if (writeError)
        return std::string(writeFailed);
    if (!response.received())
        return response.errorDescription;
    if (!ServiceClient::isAcceptedStatus(response.status))
        return ServiceClient::clientDescription(response);
    return std::nullopt;
}

HttpAnswer ServiceReleaseTransport::get(const std::string& url)
{
    HttpRequest request;
    request.url = url;
    request.maxResponseBytes = maxReleaseReplyBytes;
    const HttpResponse response = m_http.perform(request);
    HttpAnswer answer;
    // True for any status, even 404, so callers must look at status too.
    answer.ok = response.received();
    answer.status = response.status;
    answer.body = response.body;
    answer.error = response.errorDescription;
    return answer;
}

}  // namespace zemblaro
