#include "script/HttpClient.h"

#include "core/Unicode.h"

#include <curl/curl.h>

#include <climits>
#include <cmath>
#include <memory>
#include <mutex>

namespace zemblaro {

namespace {

constexpr const char* invalidURLPrefix = "invalid url: ";
constexpr const char* unsupportedSchemePrefix = "unsupported url scheme: ";
constexpr const char* invalidMethodPrefix = "invalid method: ";
constexpr const char* invalidHeaderPrefix = "invalid header: ";
constexpr const char* allowedProtocols = "http,https";
constexpr long maxRedirects = 16;
constexpr int pollTimeoutMs = 1000;
// Many services refuse a request without one; a script's own "User-Agent" replaces it.
constexpr const char* userAgent = "Zemblaro";

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlURLDeleter
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlEasyDeleter
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

struct CurlMultiDeleter
{
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

struct CurlListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The token characters of HTTP methods and header names.
bool isTokenCharacter(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (!isTokenCharacter(c))
            return false;
    }
    return true;
}

// A value may not end its header line early nor hide another one behind it.
bool isHeaderValue(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool hasHeader(const ScriptHttpRequest& request, std::string_view name)
{
    for (const auto& [key, value] : request.headers) {
        if (equalsIgnoringASCIICase(key, name))
            return true;
    }
    return false;
}

std::string trimmedHeaderText(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return std::string(text);
}

struct Transfer
{
    std::stop_token stop;
    std::string body;
    bool tooLarge = false;
    std::vector<std::pair<std::string, std::string>> headers;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* opaque)
{
    auto* transfer = static_cast<Transfer*>(opaque);
    const std::size_t bytes = size * count;
    if (transfer->stop.stop_requested())
        return 0;
    if (transfer->body.size() + bytes > httpMaxBodyBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* opaque)
{
    auto* transfer = static_cast<Transfer*>(opaque);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    // Each response (a redirect, an interim 100) starts with its status line; only the last
    // response's fields are kept.
    if (line.starts_with("HTTP/")) {
        transfer->headers.clear();
        return bytes;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return bytes;
    std::string name = trimmedHeaderText(line.substr(0, colon));
    std::string value = trimmedHeaderText(line.substr(colon + 1));
    for (auto& [key, existing] : transfer->headers) {
        if (equalsIgnoringASCIICase(key, name)) {
            existing += ", " + value;
            return bytes;
        }
    }
    transfer->headers.emplace_back(std::move(name), std::move(value));
    return bytes;
}

ScriptHttpResponse failure(std::string error)
{
    ScriptHttpResponse response;
    response.error = std::move(error);
    return response;
}

}  // namespace

std::optional<std::string> httpURLError(std::string_view url)
{
    initialiseCurlOnce();
    std::unique_ptr<CURLU, CurlURLDeleter> handle(curl_url());
    const std::string text(url);
    if (!handle || text.find('\0') != std::string::npos
        || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return invalidURLPrefix + text;
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme)
        return invalidURLPrefix + text;
    const std::string lower = unicode::lowercased(scheme);
    curl_free(scheme);
    if (lower != "http" && lower != "https")
        return unsupportedSchemePrefix + lower;
    return std::nullopt;
}

ScriptHttpResponse sendHttpRequest(const ScriptHttpRequest& request, std::stop_token stop)
{
    if (auto error = httpURLError(request.url))
        return failure(*error);
    const std::string method = request.method.empty() ? std::string("GET") : request.method;
    if (!isToken(method))
        return failure(invalidMethodPrefix + method);
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name) || !isHeaderValue(value))
            return failure(invalidHeaderPrefix + name);
    }
    if (stop.stop_requested())
        return failure(httpCancelledError);

    std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
        return failure("the HTTP client could not be created");
    CURL* e = easy.get();

    Transfer transfer;
    transfer.stop = stop;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, allowedProtocols);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, allowedProtocols);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    if (std::isfinite(request.timeoutSeconds) && request.timeoutSeconds > 0) {
        const double ms = std::ceil(request.timeoutSeconds * 1000);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms >= static_cast<double>(LONG_MAX) ? LONG_MAX : static_cast<long>(ms));
    }

    const bool sendsBody = request.body.has_value() || method == "POST";
    if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        // POST itself, not a custom method, so that 301 to 303 redirects become GET as usual.
        curl_easy_setopt(e, CURLOPT_POST, 1L);
    } else if (method != "GET" || request.body) {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (sendsBody && method != "HEAD") {
        static const std::string noBody;
        const std::string& body = request.body ? *request.body : noBody;
        // The size first: the copy takes exactly that many bytes, NUL bytes included.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.data());
    }

    std::unique_ptr<curl_slist, CurlListDeleter> headers;
    auto append = [&](const std::string& line) {
        // The head stays the same after the first line; a failed append leaves the list as it was.
        if (curl_slist* head = curl_slist_append(headers.get(), line.c_str())) {
            (void)headers.release();
            headers.reset(head);
        }
    };
    for (const auto& [name, value] : request.headers)
        append(value.empty() ? name + ";" : name + ": " + value);
    // The body goes as it is: no form content type of the client's own, no waiting for a 100.
    if (sendsBody && !hasHeader(request, "Content-Type"))
        append("Content-Type:");
    if (!hasHeader(request, "Expect"))
        append("Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

    curl_multi_add_handle(multi.get(), e);
    CURLcode code = CURLE_OK;
    bool cancelled = false;
    {
        CURLM* m = multi.get();
        std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
        int running = 1;
        for (;;) {
            if (curl_multi_perform(m, &running) != CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0)
                break;
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            curl_multi_poll(m, nullptr, 0, pollTimeoutMs, nullptr);
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == e)
                code = message->data.result;
        }
    }
    curl_multi_remove_handle(multi.get(), e);

    if (cancelled || stop.stop_requested())
        return failure(httpCancelledError);
    if (transfer.tooLarge)
        return failure(httpResponseTooLargeError);
    if (code != CURLE_OK)
        return failure(errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code)));

    ScriptHttpResponse response;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
    response.headers = std::move(transfer.headers);
    response.body = std::move(transfer.body);
    return response;
}

}  // namespace zemblaro
