/*
 * Signs a user in to Google through a browser and ends with an id_token or a reason. signIn drives
 * it: it makes a random verifier and state, opens a loopback listener, sends the browser to the
 * authorization page, waits for the redirect, checks the state and hands the code to exchangeCode,
 * which posts it to the token endpoint. The verifier, state and redirect address are locals of
 * signIn, so nothing of one flow carries over to the next. The free helpers do the little HTTP the
 * listener needs.
 */
#include "account/GoogleSignIn.h"

#include "account/HttpClient.h"
#include "core/Base64.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef ZEMBLARO_GOOGLE_CLIENT_ID
#define ZEMBLARO_GOOGLE_CLIENT_ID ""
#endif
#ifndef ZEMBLARO_GOOGLE_CLIENT_SECRET
#define ZEMBLARO_GOOGLE_CLIENT_SECRET ""
#endif

namespace zemblaro {

namespace {

constexpr const char* kDonePage = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Zemblaro</title></head>"
                                  "<body><p>You can close this window and return to Zemblaro.</p></body></html>";

// Turns standard base64 into the unpadded URL alphabet: 32 bytes encode to 44 characters with one
// '=', so 43 remain.
std::string urlSafe(std::string text)
{
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    std::erase(text, '=');
    return text;
}

bool unreserved(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string percentEncode(std::string_view text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned, so that a byte of 128 or more cannot give a negative table index. A space,
    // 0x20, yields the digits 2 and 0: "%20".
    for (unsigned char c : text) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A '+' becomes a space and "%2F" a slash, while an incomplete or non-hex escape such as "%4" or
// "%zz" stays as written. Testing both digits first also keeps std::stoi from throwing.
std::string percentDecode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
                   && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// A socket closed when it goes out of scope.
struct Socket
{
    int fd = -1;

    explicit Socket(int f)
        : fd(f)
    {}

    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void answer(int fd, int status, const char* reason, std::string_view body)
{
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason
        + "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    std::size_t sent = 0;
    while (sent < reply.size()) {
        // send may take only part of the reply, so the loop goes on from there. MSG_NOSIGNAL turns
        // a browser that hung up into an error instead of a SIGPIPE, which by default ends the
        // process.
        ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

// The request line's target, read within a short wait; nothing for anything that is no GET.
std::optional<std::string> readTarget(int fd)
{
    std::string head;
    // One deadline covers the whole head, so a client that sends a byte at a time cannot hold up
    // signIn beyond it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The size is tested before each read, so head can reach 16383 + 2048 = 18431 bytes; the
    // request line is then still parsed.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char buffer[2048];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::nullopt;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    if (line.rfind("GET ", 0) != 0)
        return std::nullopt;
    std::size_t end = line.find(' ', 4);
    if (end == std::string::npos)
        return std::nullopt;
    return line.substr(4, end - 4);
}

}  // namespace

GoogleSignInService::Settings GoogleSignInService::builtSettings()
{
    Settings settings;
    settings.clientId = ZEMBLARO_GOOGLE_CLIENT_ID;
    settings.clientSecret = ZEMBLARO_GOOGLE_CLIENT_SECRET;
    return settings;
}

bool GoogleSignInService::isConfigured(const Settings& settings)
{
    std::string_view id = settings.clientId;
    std::string_view suffix = kClientIdSuffix;
    // The strict size test rejects an identifier that is the suffix alone and keeps the
    // subtraction from wrapping below zero.
    return id.size() > suffix.size() && id.substr(id.size() - suffix.size()) == suffix;
}

// The HTTP client and the logger are held by reference and must outlive the service. RAND_bytes
// returns 1 only on success, so any other value counts as failure.
GoogleSignInService::GoogleSignInService(Settings settings,
                                         HttpClient& http,
                                         AppLogger& logger,
                                         OpenBrowser openBrowser)
    : m_settings(std::move(settings))
    , m_http(http)
    , m_logger(logger)
    , m_openBrowser(std::move(openBrowser))
    , m_random([](unsigned char* bytes, std::size_t count) { return RAND_bytes(bytes, static_cast<int>(count)) == 1; })
{}

// The count is of bytes, not characters: signIn's 32 become 43 characters, the shortest verifier
// PKCE allows.
std::optional<std::string> GoogleSignInService::randomURLSafeString(std::size_t count) const
{
    std::string bytes(count, '\0');
    if (!m_random(reinterpret_cast<unsigned char*>(bytes.data()), count))
        return std::nullopt;
    return urlSafe(base64Encode(bytes));
}

// Hashes the verifier's text as it is sent, not the bytes it was encoded from, since the server
// repeats the hash over that text.
std::string GoogleSignInService::codeChallenge(std::string_view verifier)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return urlSafe(base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)));
}

// Serves both the query of authorizationURL and the body of exchangeCode. Keys are written
// unencoded, so they must be plain names like the literals used there.
std::string GoogleSignInService::formEncode(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string out;
    for (const auto& [key, value] : entries) {
        if (!out.empty())
            out += '&';
        out += key + "=" + percentEncode(value);
    }
    return out;
}

// The first of several equal names wins. A name present without a value gives an empty string,
// which callers can tell from nothing at all.
std::optional<std::string>
GoogleSignInService::queryValue(std::string_view name, const std::vector<std::pair<std::string, std::string>>& items)
{
    for (const auto& [key, value] : items)
        if (key == name)
            return value;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> GoogleSignInService::queryItems(std::string_view target)
{
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t q = target.find('?');
    if (q == std::string_view::npos)
        return items;
    std::string_view query = target.substr(q + 1);
    if (std::size_t hash = query.find('#'); hash != std::string_view::npos)
        query = query.substr(0, hash);
    // Splitting comes before decoding, so an encoded "%26" inside a value starts no new item.
    // "a=1&&b&c=x=y" gives a="1", b="" and c="x=y": empty parts are skipped and the first '='
    // divides.
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        std::size_t eq = part.find('=');
        if (!part.empty())
            items.emplace_back(percentDecode(part.substr(0, eq)),
                               eq == std::string_view::npos ? std::string() : percentDecode(part.substr(eq + 1)));
        if (amp == std::string_view::npos)
            break;
        query = query.substr(amp + 1);
    }
    return items;
}

// Carries only the challenge; the verifier is held back until the exchange. The '?' is added
// unconditionally, so the endpoint setting must not have a query of its own.
std::string GoogleSignInService::authorizationURL(const Settings& settings,
                                                  const std::string& redirectURI,
                                                  const std::string& challenge,
                                                  const std::string& state)
{
    std::vector<std::pair<std::string, std::string>> items = {{"client_id", settings.clientId},
                                                              {"redirect_uri", redirectURI},
                                                              {"response_type", "code"},
                                                              {"scope", kScope},
                                                              {"code_challenge", challenge},
                                                              {"code_challenge_method", "S256"},
                                                              {"state", state}};
    return settings.authorizationEndpoint + "?" + formEncode(items);
}

GoogleSignInService::Result GoogleSignInService::signIn(std::stop_token stop)
{
    auto failed = [](std::string message) {
        return Result{Result::Outcome::failed, {}, std::move(message)};
    };
    const Result cancelled{Result::Outcome::cancelled, {}, {}};
    if (!isConfigured(m_settings))
        return failed(kNotConfigured);
    // Without good randomness the state and verifier protect nothing: nothing is opened.
    auto verifier = randomURLSafeString(32);
    auto state = randomURLSafeString(16);
    if (!verifier || !state)
        return failed(kFailed);

    // The redirect comes back to a listener of ours on the loopback address only.
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd < 0)
        return failed(kFailed);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname then writes the chosen one back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener.fd, 8) != 0
        || ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return failed(kFailed);
    // The listener is already open here, so even a redirect that comes at once is accepted.
    // exchangeCode gets the same string, because the token endpoint compares it with the one in
    // the authorization request.
    std::string redirectURI = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + kRedirectPath;

    std::string url = authorizationURL(m_settings, redirectURI, codeChallenge(*verifier), *state);
    if (!m_openBrowser || !m_openBrowser(url))
        return failed(kFailed);

    auto deadline = std::chrono::steady_clock::now() + m_settings.timeout;
    std::vector<std::pair<std::string, std::string>> items;
    for (;;) {
        if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline)
            return cancelled;
        pollfd p{listener.fd, POLLIN, 0};
        // The stop token cannot wake poll, so the wait is cut into slices of 100 ms, and a stop
        // request or the deadline is noticed between them.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        Socket connection(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.fd < 0)
            continue;
        auto target = readTarget(connection.fd);
        std::string_view path = target ? std::string_view(*target).substr(0, target->find('?')) : std::string_view();
        // Anything but the redirect (a favicon, a probe) is turned away and the wait goes on.
        if (!target || path != kRedirectPath) {
            answer(connection.fd, 404, "Not Found", "");
            continue;
        }
        items = queryItems(*target);
        // The page is sent before the state or an error is looked at, so it appears whatever the
        // outcome of the flow.
        answer(connection.fd, 200, "OK", kDonePage);
        break;
    }
    ::close(listener.fd);
    // Marks it closed for the destructor, which could otherwise close a descriptor that another
    // thread has since been given under the same number.
    listener.fd = -1;

    // The state is checked before anything else of the answer is believed.
    auto returnedState = queryValue("state", items);
    if (!returnedState || *returnedState != *state)
        return failed(kFailed);
    if (auto error = queryValue("error", items)) {
        if (*error == "access_denied")
            return cancelled;
        return failed(std::string(kFailed) + " (" + *error + ")");
    }
    auto code = queryValue("code", items);
    if (!code)
        return failed(kFailed);
    // The last look at the stop token: once exchangeCode runs, only the HTTP client's time-outs or
    // abortAll cut it short.
    if (stop.stop_requested())
        return cancelled;
    return exchangeCode(*code, redirectURI, *verifier);
}

GoogleSignInService::Result
GoogleSignInService::exchangeCode(const std::string& code, const std::string& redirectURI, const std::string& verifier)
{
    std::vector<std::pair<std::string, std::string>> entries = {{"code", code},
                                                                {"client_id", m_settings.clientId},
                                                                {"redirect_uri", redirectURI},
                                                                {"code_verifier", verifier},
                                                                {"grant_type", "authorization_code"}};
    if (!m_settings.clientSecret.empty())
        entries.emplace_back("client_secret", m_settings.clientSecret);
    HttpRequest request;
    request.method = "POST";
    request.url = m_settings.tokenEndpoint;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = formEncode(entries);
    request.hasBody = true;
    request.maxResponseBytes = 1 << 20;
    HttpResponse response = m_http.perform(request);
    // Without an answer the client's own description becomes the message; after an answer the
    // message is the general one and the detail goes to the log.
    if (!response.received())
        return Result{Result::Outcome::failed,
                      {},
                      response.errorDescription.empty() ? std::string(kFailed) : response.errorDescription};
    // Starts as an empty object so that the lookups below work when the body is no JSON, or is
    // JSON of another kind such as an array.
    nlohmann::json answer = nlohmann::json::object();
    try {
        auto parsed = nlohmann::json::parse(response.body);
        if (parsed.is_object())
            answer = std::move(parsed);
    } catch (const nlohmann::json::exception&) {}
    auto token = answer.find("id_token");
    if (response.status == 200 && token != answer.end() && token->is_string())
        return Result{Result::Outcome::signedIn, token->get<std::string>(), {}};
    // Only the "error" code of the answer is logged, never its body or the values that were sent.
    std::string line = kExchangeFailedLog;
    if (auto error = answer.find("error"); error != answer.end() && error->is_string())
        line += error->get<std::string>();
    m_logger.log(line);
    return Result{Result::Outcome::failed, {}, kFailed};
}

}  // namespace zemblaro
