#include "account/HttpsFetch.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

namespace zemblaro::account {

namespace {

constexpr std::int64_t maxReleaseReplyBytes = 1024 * 1024;
constexpr const char* tooLarge = "The file is larger than announced.";

struct CurlFree
{
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer
{
    std::FILE* file = nullptr;
    std::string* text = nullptr;
    std::int64_t received = 0;
    std::int64_t maxBytes = 0;
    std::int64_t expectedBytes = 0;
    bool overLimit = false;
    bool writeFailed = false;
    const FetchProgress* progress = nullptr;
    double lastFraction = -1;
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->received += static_cast<std::int64_t>(n);
    if (t->received > t->maxBytes) {
        t->overLimit = true;
        return 0;
    }
    if (t->file) {
        if (std::fwrite(data, 1, n, t->file) != n) {
            t->writeFailed = true;
            return 0;
        }
    } else if (t->text) {
        t->text->append(data, n);
    }
    return n;
}

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (!t->progress || !*t->progress)
        return 0;
    const double whole = total > 0 ? static_cast<double>(total) : static_cast<double>(t->expectedBytes);
    if (whole <= 0)
        return 0;
    double fraction = static_cast<double>(now) / whole;
    if (fraction > 1)
        fraction = 1;
    // Only changes are reported, so the window is not flooded while bytes trickle in.
    if (fraction != t->lastFraction) {
        t->lastFraction = fraction;
        (*t->progress)(fraction);
    }
    return 0;
}

// Runs one GET; answers the client's description of a failure, and the status in `status`.
std::optional<std::string>
perform(const std::string& url, Transfer& transfer, const FetchOptions& options, long& status)
{
    initialiseOnce();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl)
        return std::string("The HTTP client could not start.");
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Downloaded code is only ever fetched over HTTPS, also after a redirect.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.idleTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.idleTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, options.totalTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.maxBytes));
    if (!options.caBundle.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, options.caBundle.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(c);
    status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.overLimit || code == CURLE_FILESIZE_EXCEEDED)
        return std::string(tooLarge);
    if (code != CURLE_OK)
        return std::string(errorText[0] ? errorText : curl_easy_strerror(code));
    return std::nullopt;
}

}  // namespace

std::optional<std::string> fetchToFile(const std::string& url,
                                       const std::filesystem::path& destination,
                                       std::int64_t maxBytes,
                                       std::int64_t expectedBytes,
                                       const FetchProgress& progress,
                                       const FetchOptions& options)
{
    std::error_code ec;
    std::filesystem::create_directories(destination.parent_path(), ec);
    if (ec)
        return ec.message();
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(destination.c_str(), "wb"));
    if (!out)
        return std::error_code(errno, std::generic_category()).message();
    Transfer transfer;
    transfer.file = out.get();
    transfer.maxBytes = maxBytes;
    transfer.expectedBytes = expectedBytes;
    transfer.progress = &progress;
    long status = 0;
    auto failure = perform(url, transfer, options, status);
    if (std::fflush(out.get()) != 0 && !failure)
        failure = std::error_code(errno, std::generic_category()).message();
    if (failure)
        return failure;
    if (transfer.writeFailed)
        return std::string("The file could not be written.");
    if (status < 200 || status > 299)
        return "The server answered with status " + std::to_string(status) + ".";
    return std::nullopt;
}

HttpsReleaseTransport::HttpsReleaseTransport(FetchOptions options)
    : m_options(std::move(options))
{}

HttpAnswer HttpsReleaseTransport::get(const std::string& url)
{
    HttpAnswer answer;
    Transfer transfer;
    transfer.text = &answer.body;
    transfer.maxBytes = maxReleaseReplyBytes;
    if (auto failure = perform(url, transfer, m_options, answer.status)) {
        answer.error = *failure;
        return answer;
    }
    answer.ok = true;
    return answer;
}

}  // namespace zemblaro::account
