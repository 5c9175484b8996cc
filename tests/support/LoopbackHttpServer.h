#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zemblaro::testing {

// A request as it arrived, with its header fields in arrival order.
struct RecordedRequest
{
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first field of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

// What the server answers. `hang` keeps the connection open without an answer until the server
// goes away.
struct CannedResponse
{
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool hang = false;
};

// A small HTTP/1.1 server on 127.0.0.1 and a free port, for tests of HTTP clients: it reads each
// request (header fields and a Content-Length body), records it and answers what the handler
// says, one connection per request. Handlers run on the server's threads.
class LoopbackHttpServer
{
public:
    using Handler = std::function<CannedResponse(const RecordedRequest&)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return m_port; }

    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path) const;

    std::vector<RecordedRequest> requests() const;

    // How many connections are waiting in a hanging answer.
    int hangingCount() const { return m_hanging.load(); }

private:
    void acceptLoop();
    void serve(int connection);

    Handler m_handler;
    int m_listener = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    int m_port = 0;
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    std::condition_variable m_closing;
    bool m_stopping = false;
    std::vector<RecordedRequest> m_requests;
    std::vector<std::thread> m_connections;
    std::atomic<int> m_hanging{0};
};

}  // namespace zemblaro::testing
