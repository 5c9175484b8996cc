/*
 * Runs one blocking HTTP exchange per call over libcurl and turns the outcome into an
 * HttpResponse. perform checks the address, sets up a fresh easy handle and gives libcurl two
 * callbacks that share one Transfer on its stack: writeBody collects or passes on the body,
 * progress reports it and watches for an abort. The abort flag is the only member that changes
 * after construction, and it is atomic, so calls from several threads do not disturb one another.
 * A failed transfer leaves status 0 and drops the body collected so far.
 */
#include "account/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <mutex>

namespace zemblaro {

namespace {

constexpr const char* kRefusedAddressText = "The address is not allowed: only https, or http to this computer.";
constexpr const char* kHttpsOnlyText = "The address is not allowed: only https.";
constexpr const char* kTooLargeText = "The server's answer was too large.";
constexpr const char* kAbortedText = "The request was cancelled.";
constexpr const char* kClientFailedText = "The HTTP client could not be set up.";

// isAllowedURL is static and may run before any client exists, so it calls this as well as the
// constructor; call_once settles threads that arrive together.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyHandle
{
    CURL* handle = curl_easy_init();

    ~EasyHandle()
    {
        if (handle)
            curl_easy_cleanup(handle);
    }
};

struct HeaderList
{
    curl_slist* list = nullptr;

    ~HeaderList() { curl_slist_free_all(list); }

    bool append(const std::string& line)
    {
        // On failure libcurl returns null and leaves the old list intact; storing that null would
        // leak it.
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next)
            return false;
        list = next;
        return true;
    }
};

struct UrlHandle
{
    CURLU* handle = curl_url();

    ~UrlHandle()
    {
        if (handle)
            curl_url_cleanup(handle);
    }
};

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Judges the host as written, with no name lookup, so another name that merely resolves to
// loopback is refused. libcurl gives IPv6 hosts in brackets, which inet_pton does not accept.
bool isLoopbackHost(std::string host)
{
    host = lower(std::move(host));
    if (host == "localhost")
        return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// What the callbacks need for one exchange. Its pointers are borrowed from the client and from
// perform's caller, so it must not outlive the call. The reported count starts at -1 so that a
// first count of 0 is still passed on.
struct Transfer
{
    std::string body;
    std::size_t limit = 0;
    bool tooLarge = false;
    const std::atomic<bool>* aborted = nullptr;
    const HttpRequest* request = nullptr;
    curl_off_t reported = -1;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // With a sink set, the size limit below is not applied, so the sink must count for itself, as
    // the one in fetchToFile does. Returning fewer bytes than were given makes libcurl stop.
    if (transfer->request->bodySink)
        return transfer->request->bodySink(std::string_view(data, bytes)) ? bytes : 0;
    // The test comes before the append, so body never exceeds the limit: with a limit of 10 and 8
    // held, a chunk of 2 fits and one of 3 is refused.
    if (transfer->limit && transfer->body.size() + bytes > transfer->limit) {
        transfer->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// libcurl also calls this while nothing arrives, which is how abortAll reaches a stalled exchange;
// a non-zero return ends it. The request's own callback hears only of changed counts.
int progress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->aborted->load())
        return 1;
    if (transfer->request->progress && received != transfer->reported) {
        transfer->reported = received;
        transfer->request->progress(static_cast<std::uint64_t>(received), static_cast<std::uint64_t>(total));
    }
    return 0;
}

}  // namespace

HttpClient::HttpClient(HttpTimeouts timeouts, std::string trustedCertificates)
    : m_timeouts(timeouts)
    , m_trustedCertificates(std::move(trustedCertificates))
    , m_aborted(std::make_shared<std::atomic<bool>>(false))
{
    initCurlOnce();
}

HttpClient::~HttpClient() = default;

// The flag is never cleared, so an aborted client cannot be used again.
void HttpClient::abortAll()
{
    m_aborted->store(true);
}

bool HttpClient::isAllowedURL(const std::string& url)
{
    initCurlOnce();
    UrlHandle parsed;
    if (!parsed.handle || curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool allowed = false;
    if (curl_url_get(parsed.handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
        && curl_url_get(parsed.handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        const std::string s = lower(scheme);
        allowed = s == "https" || (s == "http" && isLoopbackHost(host));
    }
    curl_free(scheme);
    curl_free(host);
    return allowed;
}

HttpResponse HttpClient::perform(const HttpRequest& request) const
{
    HttpResponse response;
    if (m_aborted->load()) {
        response.errorDescription = kAbortedText;
        return response;
    }
    if (!isAllowedURL(request.url)) {
        response.errorDescription = kRefusedAddressText;
        return response;
    }
    // isAllowedURL also lets http to loopback pass, so the stricter demand needs its own test.
    if (request.httpsOnly && lower(request.url.substr(0, 8)) != "https://") {
        response.errorDescription = kHttpsOnlyText;
        return response;
    }
    EasyHandle easy;
    HeaderList headers;
    if (!easy.handle) {
        response.errorDescription = kClientFailedText;
        return response;
    }
    CURL* h = easy.handle;
    Transfer transfer;
    transfer.limit = request.maxResponseBytes;
    transfer.aborted = m_aborted.get();
    transfer.request = &request;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    bool ok = true;
    for (const auto& [name, value] : request.headers)
        ok = ok && headers.append(name + ": " + value);
    // A large body would otherwise wait for "100 Continue" first.
    ok = ok && headers.append("Expect:");
    if (!ok) {
        response.errorDescription = kClientFailedText;
        return response;
    }

    // libcurl copies this string, but the header list, the error buffer and the request body are
    // used in place and must live until the transfer ends.
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.httpsOnly ? "https" : "http,https");
    if (!m_trustedCertificates.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, m_trustedCertificates.c_str());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_timeouts.request.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeouts.resource.count()));
    // The request time-out counts from the last bytes that moved.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounded up to whole seconds, so 1500 ms becomes 2, and held at 1 or more because 0 would
    // switch the check off.
    curl_easy_setopt(h,
                     CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<std::int64_t>(
                         1, std::chrono::ceil<std::chrono::seconds>(m_timeouts.request).count())));
    if (request.followRedirects) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    }
    // HEAD drops any body given. The last branch starts from a POST and renames it, so a DELETE,
    // or a GET with hasBody set, also sends request.body, even when it is empty.
    if (request.method == "GET" && !request.hasBody) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        if (request.method != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        // Checked first because libcurl itself reports only a general write error for an answer
        // over the limit.
        if (transfer.tooLarge)
            response.errorDescription = kTooLargeText;
        else if (code == CURLE_ABORTED_BY_CALLBACK)
            response.errorDescription = kAbortedText;
        else
            response.errorDescription = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        return response;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* contentType = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        response.contentType = contentType;
    response.status = static_cast<int>(status);
    response.body = std::move(transfer.body);
    if (response.status == 0)
        response.errorDescription = curl_easy_strerror(CURLE_GOT_NOTHING);
    return response;
}

}  // namespace zemblaro
