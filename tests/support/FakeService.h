#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zemblaro::testing {

// One request as the fake service received it.
struct FakeRequest
{
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // without the query
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
    // The token of an "Authorization: Bearer ..." header.
    std::optional<std::string> bearer() const;
    // The body as JSON; discarded when it is not JSON.
    nlohmann::json json() const;
};

struct FakeResponse
{
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    // Closes the connection without answering.
    bool drop = false;
    std::vector<std::pair<std::string, std::string>> headers;

    static FakeResponse json(int status, const nlohmann::json& body);
    // The sign-in envelope {"resultCode": 0, "message": "ok", "resultData": data}.
    static FakeResponse envelope(const nlohmann::json& data);
    static FakeResponse text(int status, std::string body);
    static FakeResponse empty(int status);
    static FakeResponse dropped();
};

// A small HTTP/1.1 service on 127.0.0.1 (a free port) that plays the maker's web service for
// tests: every route of the service's request table, with accounts, tokens, devices, uploads and
// remote work kept in memory. Tests script it further: a route's answer can be replaced (`on`),
// answered once from a queue (`enqueue`) or held until the test releases it (`hold`), and every
// request is recorded. Each connection is served on a thread of its own, so held answers never
// block others. Stopped and joined by the destructor.
class FakeService
{
public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;

    struct Account
    {
        std::string id;
        std::string email;
        std::vector<std::string> roles;
    };

    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseAddress() const;

    std::uint16_t port() const { return m_port; }

    // Routes are "METHOD /path", where a path piece "*" matches any one piece.
    void on(const std::string& method, const std::string& pattern, Handler handler);
    // The next requests of the route get these answers, in order, before its handler.
    void enqueue(const std::string& method, const std::string& pattern, FakeResponse response);
    // Answers of the route wait until release() (requests are recorded as they arrive).
    void hold(const std::string& method, const std::string& pattern);
    void release(const std::string& method, const std::string& pattern);

    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requestsTo(const std::string& method, const std::string& path) const;
    std::size_t count(const std::string& method, const std::string& path) const;
    // Waits until at least `n` requests of the route have arrived, or the deadline passed.
    bool waitForCount(const std::string& method,
                      const std::string& path,
                      std::size_t n,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
    void clearRequests();

    // The built-in state behind the default routes.
    // An account that signs in with `code` (e-mail) or with the Google credential `credential`.
    void addAccount(const Account& account, const std::string& code, const std::string& credential = "");
    // Tokens valid right now for the account, as a sign-in would issue them.
    std::pair<std::string, std::string> issueTokens(const std::string& email);
    void revokeAccessTokens();
    void revokeRefreshToken(const std::string& token);
    // Whether a refresh hands out a new refresh token too (on by default).
    void setRotateRefreshTokens(bool rotate);
    bool isValidAccessToken(const std::string& token) const;
    // Device records {"serial", "name"} as GET /v1/apps answers them.
    void addDevice(const std::string& serial, const std::string& name);
    nlohmann::json devices() const;
    // The last upload of a list ("scenarios", "flow_modes", "variables") by serial.
    std::optional<nlohmann::json> upload(const std::string& list, const std::string& serial) const;
    // One answer of the poll; the queue's front is handed out once.
    void queueWork(const nlohmann::json& work);
    // Stops handed out by the next runner report: {"runner_id": ...}.
    void queueStop(const std::string& runnerId);
    // The answer of GET /v1/apps/releases/latest (404 while unset).
    void setLatestRelease(const nlohmann::json& release);
    // Any other GET path served with these bytes (downloads).
    void serveFile(const std::string& path, std::string bytes, std::string contentType = "application/octet-stream");

private:
    struct Route
    {
        std::string method;
        std::vector<std::string> pieces;
        Handler handler;
        std::deque<FakeResponse> queued;
        bool held = false;
    };

    void installDefaultRoutes();
    void acceptLoop();
    void serve(int fd);
    FakeResponse dispatch(const FakeRequest& request);
    Route* findRoute(const std::string& method, const std::string& path);    // caller holds m_mutex
    Route& routeFor(const std::string& method, const std::string& pattern);  // caller holds m_mutex
    std::optional<Account> accountForBearer(const FakeRequest& request) const;
    std::string newToken(const std::string& kind);

    int m_listener = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::thread m_acceptThread;
    std::mutex m_connectionsMutex;
    std::list<std::thread> m_connections;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::list<Route> m_routes;
    std::vector<FakeRequest> m_requests;

    // Built-in state, guarded by m_mutex.
    std::map<std::string, Account> m_accounts;           // by e-mail
    std::map<std::string, std::string> m_codes;          // e-mail -> code
    std::map<std::string, std::string> m_credentials;    // Google credential -> e-mail
    std::map<std::string, std::string> m_accessTokens;   // token -> e-mail
    std::map<std::string, std::string> m_refreshTokens;  // token -> e-mail
    bool m_rotateRefreshTokens = true;
    std::uint64_t m_tokenCounter = 0;
    nlohmann::json m_devices = nlohmann::json::array();
    std::map<std::string, nlohmann::json> m_uploads;  // list + "/" + serial
    std::deque<nlohmann::json> m_work;
    std::vector<std::string> m_stops;
    std::optional<nlohmann::json> m_latestRelease;
    std::map<std::string, std::pair<std::string, std::string>> m_files;
};

}  // namespace zemblaro::testing
