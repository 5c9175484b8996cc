/*
 * Runs an HTTP server on a loopback port inside the test process, with scripted answers and a
 * small built-in backend for sign-in, devices, uploads and queued work. An accept thread gives
 * each connection a thread of its own, which reads one request, has dispatch answer it and closes
 * the socket. dispatch records the request, finds its route, waits while that route is held, then
 * prefers a queued response to the route's handler. One mutex guards routes, records and backend
 * state; it is released before a handler runs, because built-in handlers lock it themselves.
 */
#include "support/FakeService.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zemblaro::testing {

namespace {

using Json = nlohmann::json;

// The lambda takes unsigned char because tolower is undefined for negative values other than EOF.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The leading slash yields an empty first piece: "/v1/apps" becomes "", "v1", "apps". A trailing
// slash adds no piece, so "/v1/apps/" reaches the same route.
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> pieces;
    std::string piece;
    std::stringstream stream(path);
    while (std::getline(stream, piece, '/'))
        pieces.push_back(piece);
    return pieces;
}

std::string reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    // Any other code still gets a phrase, which keeps the status line complete.
    default:
        return "Status";
    }
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that has gone
// away into an error return; SIGPIPE would by default end the whole test process.
bool writeAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

FakeResponse unauthorized()
{
    return FakeResponse::json(401, {{"message", "Unauthorized"}});
}

}  // namespace

std::optional<std::string> FakeRequest::header(const std::string& name) const
{
    // serve stores names in lower case, so lowering the name here makes the lookup ignore case.
    auto it = headers.find(lower(name));
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> FakeRequest::bearer() const
{
    auto value = header("authorization");
    // The match is exact, including case and the one space: "Bearer abc" gives "abc", "bearer abc"
    // gives nothing.
    const std::string prefix = "Bearer ";
    if (!value || value->rfind(prefix, 0) != 0)
        return std::nullopt;
    return value->substr(prefix.size());
}

nlohmann::json FakeRequest::json() const
{
    // With exceptions turned off a malformed body becomes a discarded value. That is not an
    // object, so the handlers that test is_object() answer 400.
    return Json::parse(body, nullptr, false);
}

FakeResponse FakeResponse::json(int status, const nlohmann::json& body)
{
    return {status, body.dump(), "application/json", false, {}};
}

FakeResponse FakeResponse::envelope(const nlohmann::json& data)
{
    return json(200, {{"resultCode", 0}, {"message", "ok"}, {"resultData", data}});
}

FakeResponse FakeResponse::text(int status, std::string body)
{
    return {status, std::move(body), "text/plain", false, {}};
}

FakeResponse FakeResponse::empty(int status)
{
    return {status, "", "", false, {}};
}

// Makes serve close the connection without writing a byte, so the client sees it end with no
// answer.
FakeResponse FakeResponse::dropped()
{
    FakeResponse r;
    r.drop = true;
    return r;
}

FakeService::FakeService()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, so services can run side by side; getsockname
    // reads the choice back for baseAddress and the tokens.
    address.sin_port = 0;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 64) != 0)
        throw std::runtime_error("bind or listen failed");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // The pipe lets the destructor wake the accept thread, which otherwise sleeps in poll without
    // a time limit.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    m_wakeRead = pipeEnds[0];
    m_wakeWrite = pipeEnds[1];
    // Routes, port and pipe must be ready before the accept thread starts, as requests can arrive
    // from then on.
    installDefaultRoutes();
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

FakeService::~FakeService()
{
    // Set before the notification below, so that a request waiting on a held route finds its wait
    // condition met when it wakes.
    m_stopping = true;
    {
        std::lock_guard lock(m_mutex);
        for (auto& route : m_routes)
            route.held = false;
    }
    m_changed.notify_all();
    (void)!::write(m_wakeWrite, "x", 1);
    // Joined before the list is taken, so no connection can be added to it afterwards.
    m_acceptThread.join();
    std::list<std::thread> connections;
    {
        std::lock_guard lock(m_connectionsMutex);
        // Swapped out under the lock and joined outside it. Each join lasts until that connection
        // has been answered or its client has closed.
        connections.swap(m_connections);
    }
    for (auto& t : connections)
        t.join();
    ::close(m_listener);
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
}

std::string FakeService::baseAddress() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void FakeService::acceptLoop()
{
    while (!m_stopping) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        // An interrupted poll goes round again, which also checks m_stopping.
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Looked at before the listener, so shutdown wins over a connection that is waiting to be
        // accepted.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        // Close-on-exec keeps programs started by the tests from inheriting the connection and
        // holding it open after serve has closed it.
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_connectionsMutex);
        // Finished threads stay in the list too; they are joined in the destructor.
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeService::serve(int fd)
{
    std::string data;
    char buffer[16384];
    std::size_t headerEnd = std::string::npos;
    // The headers may arrive in several pieces, and the last piece may already hold the start of
    // the body, so everything read is kept in data.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    FakeRequest request;
    std::stringstream head(data.substr(0, headerEnd));
    std::string line;
    std::getline(head, line);
    // getline cuts at the line feed and leaves the carriage return of the line ending behind.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::stringstream requestLine(line);
    std::string version;
    requestLine >> request.method >> request.target >> version;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // A repeated header keeps its last value. A value of nothing but spaces becomes empty,
        // because the search gives npos and erase then removes everything.
        request.headers[lower(line.substr(0, colon))] = value;
    }
    // Without a Content-Length the body is whatever came in together with the headers; nothing
    // more is read.
    std::size_t length = 0;
    if (auto cl = request.header("content-length"))
        length = std::stoul(*cl);
    // The 4 skips the blank line's "\r\n\r\n".
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < length) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A client that closes early leaves a short body, and the request is still dispatched and
        // recorded.
        if (n <= 0)
            break;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    auto question = request.target.find('?');
    // Without a question mark find gives npos, and substr then takes the whole target.
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) {
        std::stringstream query(request.target.substr(question + 1));
        std::string pair;
        while (std::getline(query, pair, '&')) {
            auto eq = pair.find('=');
            // "a=1&b" gives a = "1" and b = "". Names and values stay as sent, with no
            // percent-decoding, so "x%20y" is compared in that form.
            request.query[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        }
    }

    // Blocks while the route is held. Only this connection waits, since each has its own thread.
    FakeResponse response = dispatch(request);
    if (!response.drop) {
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
        if (!response.contentType.empty())
            out += "Content-Type: " + response.contentType + "\r\n";
        for (const auto& [name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        // A 204 answer has no body by definition, so neither the length nor the body is sent, even
        // if the response carries one.
        if (response.status != 204)
            out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        // The socket serves one request, and this tells the client to open a new connection for
        // the next.
        out += "Connection: close\r\n\r\n";
        if (response.status != 204)
            out += response.body;
        writeAll(fd, out);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

FakeService::Route* FakeService::findRoute(const std::string& method, const std::string& path)
{
    const auto pieces = splitPath(path);
    Route* found = nullptr;
    for (auto& route : m_routes) {
        if (route.method != method || route.pieces.size() != pieces.size())
            continue;
        bool exact = true;
        bool match = true;
        for (std::size_t i = 0; i < pieces.size() && match; ++i) {
            if (route.pieces[i] == "*")
                exact = false;
            else if (route.pieces[i] != pieces[i])
                match = false;
        }
        if (!match)
            continue;
        if (exact)
            return &route;
        if (!found)
            found = &route;
    }
    return found;
}

// Call with m_mutex held. Patterns are compared literally, so the text must be that of the route
// meant. Holding or queueing for "/v1/apps/triggers/7/status" creates a new route that outranks
// the wildcard one and, having no handler, answers 404 once its queue is empty.
FakeService::Route& FakeService::routeFor(const std::string& method, const std::string& pattern)
{
    const auto pieces = splitPath(pattern);
    for (auto& route : m_routes) {
        if (route.method == method && route.pieces == pieces)
            return route;
    }
    // dispatch keeps a pointer to a route while it waits with the mutex released, so m_routes must
    // leave its elements in place when one is added.
    Route& route = m_routes.emplace_back();
    route.method = method;
    route.pieces = pieces;
    return route;
}

FakeResponse FakeService::dispatch(const FakeRequest& request)
{
    Handler handler;
    {
        std::unique_lock lock(m_mutex);
        // Recorded before the route is looked up or waited for, so unmatched and held requests
        // count too, and waitForCount can see a request whose answer is still held back.
        m_requests.push_back(request);
        m_changed.notify_all();
        Route* route = findRoute(request.method, request.path);
        // Served files come second: a route for the same method and path hides the file.
        if (!route) {
            auto file = m_files.find(request.path);
            if (request.method == "GET" && file != m_files.end())
                return {200, file->second.first, file->second.second, false, {}};
            return FakeResponse::json(404, {{"message", "Not found"}});
        }
        // The wait releases m_mutex, so release, enqueue and other requests can go on. The queue
        // is read only afterwards, so a response queued during the hold is still used.
        m_changed.wait(lock, [&] { return !route->held || m_stopping; });
        // Each queued response answers one request, oldest first; when they run out the handler
        // takes over again.
        if (!route->queued.empty()) {
            FakeResponse response = std::move(route->queued.front());
            route->queued.pop_front();
            return response;
        }
        // Copied so that it can run after the mutex is released. Called under the lock, a built-in
        // handler would block on locking m_mutex a second time.
        handler = route->handler;
    }
    // True for a route that only hold, release or enqueue has created.
    if (!handler)
        return FakeResponse::json(404, {{"message", "Not found"}});
    return handler(request);
}

// Replaces the handler of a built-in route with the same pattern, but leaves its queued responses
// and its hold as they are.
void FakeService::on(const std::string& method, const std::string& pattern, Handler handler)
{
    std::lock_guard lock(m_mutex);
    routeFor(method, pattern).handler = std::move(handler);
}

void FakeService::enqueue(const std::string& method, const std::string& pattern, FakeResponse response)
{
    std::lock_guard lock(m_mutex);
    routeFor(method, pattern).queued.push_back(std::move(response));
}

void FakeService::hold(const std::string& method, const std::string& pattern)
{
    std::lock_guard lock(m_mutex);
    routeFor(method, pattern).held = true;
}

void FakeService::release(const std::string& method, const std::string& pattern)
{
    {
        std::lock_guard lock(m_mutex);
        routeFor(method, pattern).held = false;
    }
    // Wakes all waiters because held requests and waitForCount share the condition; waking just
    // one could pick the wrong one.
    m_changed.notify_all();
}

std::vector<FakeRequest> FakeService::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Compares the path without its query, and literally: "*" is no wildcard here.
std::vector<FakeRequest> FakeService::requestsTo(const std::string& method, const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    std::vector<FakeRequest> found;
    for (const auto& r : m_requests) {
        if (r.method == method && r.path == path)
            found.push_back(r);
    }
    return found;
}

std::size_t FakeService::count(const std::string& method, const std::string& path) const
{
    return requestsTo(method, path).size();
}

// Succeeds once at least n matching requests are on record, counting those that came before the
// call but after the last clearRequests. Returns false when the deadline passes first.
bool FakeService::waitForCount(const std::string& method,
                               const std::string& path,
                               std::size_t n,
                               std::chrono::milliseconds deadline) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] {
        return static_cast<std::size_t>(
                   std::count_if(m_requests.begin(),
                                 m_requests.end(),
                                 [&](const FakeRequest& r) { return r.method == method && r.path == path; }))
            >= n;
    });
}

void FakeService::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// Built-in state

void FakeService::addAccount(const Account& account, const std::string& code, const std::string& credential)
{
    std::lock_guard lock(m_mutex);
    m_accounts[account.email] = account;
    // Adding the same address again replaces both the account and its code.
    m_codes[account.email] = code;
    if (!credential.empty())
        m_credentials[credential] = account.email;
}

// Call with m_mutex held. On port 40123 the first issueTokens gives "access-40123-1" and
// "refresh-40123-2", as both kinds draw on one counter.
std::string FakeService::newToken(const std::string& kind)
{
    return kind + "-" + std::to_string(m_port) + "-" + std::to_string(++m_tokenCounter);
}

// The address need not belong to an added account; accountForBearer then answers with a bare one.
std::pair<std::string, std::string> FakeService::issueTokens(const std::string& email)
{
    std::lock_guard lock(m_mutex);
    std::string access = newToken("access");
    std::string refresh = newToken("refresh");
    m_accessTokens[access] = email;
    m_refreshTokens[refresh] = email;
    return {access, refresh};
}

// Refresh tokens stay valid, so a client can be made to go through "/auth/refresh" and carry on.
void FakeService::revokeAccessTokens()
{
    std::lock_guard lock(m_mutex);
    m_accessTokens.clear();
}

void FakeService::revokeRefreshToken(const std::string& token)
{
    std::lock_guard lock(m_mutex);
    m_refreshTokens.erase(token);
}

void FakeService::setRotateRefreshTokens(bool rotate)
{
    std::lock_guard lock(m_mutex);
    m_rotateRefreshTokens = rotate;
}

bool FakeService::isValidAccessToken(const std::string& token) const
{
    std::lock_guard lock(m_mutex);
    return m_accessTokens.count(token) > 0;
}

void FakeService::addDevice(const std::string& serial, const std::string& name)
{
    std::lock_guard lock(m_mutex);
    m_devices.push_back({{"serial", serial}, {"name", name}});
}

nlohmann::json FakeService::devices() const
{
    std::lock_guard lock(m_mutex);
    return m_devices;
}

std::optional<nlohmann::json> FakeService::upload(const std::string& list, const std::string& serial) const
{
    std::lock_guard lock(m_mutex);
    // The list is named as in the request body, not as in the path: "flow_modes/S1" for an upload
    // to "/v1/apps/flow-modes".
    auto it = m_uploads.find(list + "/" + serial);
    if (it == m_uploads.end())
        return std::nullopt;
    return it->second;
}

void FakeService::queueWork(const nlohmann::json& work)
{
    std::lock_guard lock(m_mutex);
    m_work.push_back(work);
}

void FakeService::queueStop(const std::string& runnerId)
{
    std::lock_guard lock(m_mutex);
    m_stops.push_back(runnerId);
}

void FakeService::setLatestRelease(const nlohmann::json& release)
{
    std::lock_guard lock(m_mutex);
    m_latestRelease = release;
}

void FakeService::serveFile(const std::string& path, std::string bytes, std::string contentType)
{
    std::lock_guard lock(m_mutex);
    m_files[path] = {std::move(bytes), std::move(contentType)};
}

// Locks m_mutex itself, so handlers must call it before they take the lock.
std::optional<FakeService::Account> FakeService::accountForBearer(const FakeRequest& request) const
{
    auto token = request.bearer();
    if (!token)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    auto it = m_accessTokens.find(*token);
    if (it == m_accessTokens.end())
        return std::nullopt;
    auto account = m_accounts.find(it->second);
    // The token is valid but its address was never added, so the account has only the address,
    // with no id and no roles.
    if (account == m_accounts.end())
        return Account{"", it->second, {}};
    return account->second;
}

void FakeService::installDefaultRoutes()
{
    // Held only while the handlers are stored. They take the lock themselves when requests come in
    // later.
    std::lock_guard lock(m_mutex);
    // Must be called without m_mutex, as issueTokens takes it; the second lock here begins only
    // after that one has ended.
    auto loginAnswer = [this](const std::string& email) {
        auto [access, refresh] = issueTokens(email);
        std::lock_guard guard(m_mutex);
        Account account = m_accounts.count(email) ? m_accounts.at(email) : Account{"", email, {}};
        return FakeResponse::envelope({{"accessToken", access},
                                       {"refreshToken", refresh},
                                       {"id", account.id},
                                       {"email", account.email},
                                       {"roles", account.roles}});
    };
    routeFor("POST", "/auth/otp/request").handler = [this](const FakeRequest& r) {
        const Json body = r.json();
        std::lock_guard guard(m_mutex);
        // is_object comes first because value() throws on anything else. A missing field yields
        // null, which is no string, and so leads to 400 as well.
        if (!body.is_object() || !body.value("email", Json()).is_string())
            return FakeResponse::json(400, {{"message", "email is required"}});
        // This failure travels as resultCode inside an answer with status 200, so a client has to
        // look at both.
        if (!m_accounts.count(body["email"].get<std::string>()))
            return FakeResponse::json(200, {{"resultCode", 404}, {"message", "Unknown account"}});
        return FakeResponse::json(200, {{"resultCode", 0}, {"message", "sent"}});
    };
    routeFor("POST", "/auth/otp/verify").handler = [this, loginAnswer](const FakeRequest& r) {
        const Json body = r.json();
        std::string email;
        {
            std::lock_guard guard(m_mutex);
            if (!body.is_object() || !body.value("email", Json()).is_string() || !body.value("otp", Json()).is_string())
                return FakeResponse::json(400, {{"message", "email and otp are required"}});
            email = body["email"].get<std::string>();
            auto code = m_codes.find(email);
            // A wrong code is also reported inside a 200 answer, unlike an unknown credential
            // below, which gets status 401. A right code is not used up and works again.
            if (code == m_codes.end() || code->second != body["otp"].get<std::string>())
                return FakeResponse::json(200, {{"resultCode", 401}, {"message", "Invalid code"}});
        }
        // Outside the block above, so that the lock is gone before loginAnswer takes it.
        return loginAnswer(email);
    };
    routeFor("POST", "/auth/google/verify").handler = [this, loginAnswer](const FakeRequest& r) {
        const Json body = r.json();
        std::string email;
        {
            std::lock_guard guard(m_mutex);
            if (!body.is_object() || !body.value("credential", Json()).is_string())
                return FakeResponse::json(400, {{"message", "credential is required"}});
            auto it = m_credentials.find(body["credential"].get<std::string>());
            if (it == m_credentials.end())
                return FakeResponse::json(401, {{"message", "Invalid Google credential"}});
            email = it->second;
        }
        return loginAnswer(email);
    };
    routeFor("POST", "/auth/refresh").handler = [this](const FakeRequest& r) {
        const Json body = r.json();
        std::lock_guard guard(m_mutex);
        if (!body.is_object() || !body.value("refreshToken", Json()).is_string())
            return FakeResponse::json(400, {{"message", "refreshToken is required"}});
        auto it = m_refreshTokens.find(body["refreshToken"].get<std::string>());
        if (it == m_refreshTokens.end())
            return FakeResponse::json(401, {{"message", "Invalid refresh token"}});
        // Copied because erasing the entry below would leave the iterator invalid.
        const std::string email = it->second;
        Json data;
        data["accessToken"] = newToken("access");
        m_accessTokens[data["accessToken"]] = email;
        // With rotation the old token stops working and the answer carries its successor. Without
        // it the answer has no refreshToken, and the client goes on using the one it has.
        if (m_rotateRefreshTokens) {
            m_refreshTokens.erase(it);
            data["refreshToken"] = newToken("refresh");
            m_refreshTokens[data["refreshToken"]] = email;
        }
        return FakeResponse::envelope(data);
    };
    routeFor("GET", "/auth/logout").handler = [this](const FakeRequest& r) {
        auto token = r.bearer();
        std::lock_guard guard(m_mutex);
        if (!token || !m_accessTokens.count(*token))
            return unauthorized();
        // Only the access token ends; refresh tokens for the address keep working.
        m_accessTokens.erase(*token);
        return FakeResponse::json(200, {{"resultCode", 0}, {"message", "bye"}});
    };

    routeFor("POST", "/v1/apps/register").handler = [this](const FakeRequest& r) {
        if (!accountForBearer(r))
            return unauthorized();
        const Json body = r.json();
        std::lock_guard guard(m_mutex);
        if (!body.is_object() || !body.value("serial", Json()).is_string())
            return FakeResponse::json(400, {{"message", "serial is required"}});
        for (auto& device : m_devices) {
            // The serial identifies a device, so registering it again renames the entry and adds
            // no second one. A request without a name sets an empty name.
            if (device["serial"] == body["serial"]) {
                device["name"] = body.value("name", Json(""));
                return FakeResponse::json(200, device);
            }
        }
        m_devices.push_back({{"serial", body["serial"]}, {"name", body.value("name", Json(""))}});
        return FakeResponse::json(200, m_devices.back());
    };
    routeFor("GET", "/v1/apps").handler = [this](const FakeRequest& r) {
        if (!accountForBearer(r))
            return unauthorized();
        std::lock_guard guard(m_mutex);
        return FakeResponse::json(200, m_devices);
    };
    for (auto [path, list] : {std::pair{"/v1/apps/scenarios", "scenarios"},
                              std::pair{"/v1/apps/flow-modes", "flow_modes"},
                              std::pair{"/v1/apps/variables", "variables"}}) {
        // Each handler owns its copy of the list name, which serves both as the body field to read
        // and as the first part of the upload key.
        routeFor("PUT", path).handler = [this, list = std::string(list)](const FakeRequest& r) {
            if (!accountForBearer(r))
                return unauthorized();
            const Json body = r.json();
            std::lock_guard guard(m_mutex);
            // The 400 answer names both fields, whichever of them is missing.
            if (!body.is_object() || !body.value("serial", Json()).is_string() || !body.contains(list))
                return FakeResponse::json(400, {{"message", {"serial is required", list + " is required"}}});
            // An upload needs a device registered by request or through addDevice; a new one
            // replaces the earlier upload of that list and serial.
            const bool known = std::any_of(
                m_devices.begin(), m_devices.end(), [&](const Json& d) { return d["serial"] == body["serial"]; });
            if (!known)
                return FakeResponse::json(404, {{"message", "Device not registered"}});
            m_uploads[list + "/" + body["serial"].get<std::string>()] = body[list];
            return FakeResponse::json(200, {{"ok", true}});
        };
    }
    routeFor("GET", "/v1/apps/triggers/poll").handler = [this](const FakeRequest& r) {
        if (!accountForBearer(r))
            return unauthorized();
        std::lock_guard guard(m_mutex);
        // Having no work is the normal idle answer and not an error. Otherwise each poll takes one
        // item, oldest first.
        if (m_work.empty())
            return FakeResponse::empty(204);
        Json work = m_work.front();
        m_work.pop_front();
        return FakeResponse::json(200, work);
    };
    // These accept any report from a signed-in client and store nothing; what was reported can be
    // read from the recorded requests.
    for (auto prefix : {"/v1/apps/triggers", "/v1/apps/scripts", "/v1/apps/scenario-edits", "/v1/apps/screenshots"}) {
        routeFor("PATCH", std::string(prefix) + "/*/status").handler = [this](const FakeRequest& r) {
            if (!accountForBearer(r))
                return unauthorized();
            return FakeResponse::json(200, {{"ok", true}});
        };
    }
    routeFor("POST", "/v1/apps/runners/report").handler = [this](const FakeRequest& r) {
        if (!accountForBearer(r))
            return unauthorized();
        std::lock_guard guard(m_mutex);
        // Starts as an array so that an idle answer carries an empty list and not null.
        Json stops = Json::array();
        for (const auto& id : m_stops)
            stops.push_back({{"runner_id", id}});
        // Each stop is delivered once: the next report gets all that are waiting, and later ones
        // start empty.
        m_stops.clear();
        return FakeResponse::json(200, {{"stops", stops}});
    };
    routeFor("POST", "/v1/apps/screenshots/*/upload").handler = [this](const FakeRequest& r) {
        if (!accountForBearer(r))
            return unauthorized();
        return FakeResponse::json(200, {{"ok", true}});
    };
    // Needs no sign-in, and answers 404 until setLatestRelease has been called.
    routeFor("GET", "/v1/apps/releases/latest").handler = [this](const FakeRequest&) {
        std::lock_guard guard(m_mutex);
        if (!m_latestRelease)
            return FakeResponse::json(404, {{"message", "No release"}});
        return FakeResponse::json(200, *m_latestRelease);
    };
}

}  // namespace zemblaro::testing
