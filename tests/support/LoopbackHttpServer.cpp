/*
 * Serves HTTP on the loopback interface: one thread accepts connections and gives each a thread of
 * its own, which reads a request, records it, asks the handler and writes the answer. The
 * constructor binds, listens and makes the wake pipe before the accept thread starts, so the port
 * is known once it returns. m_mutex guards the recorded requests, the stop flag and the list of
 * connection threads. Shutdown needs its order: set the flag, wake the hanging answers, wake the
 * accept loop through the pipe, join it, then join the connections.
 */
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zemblaro::testing {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower takes unsigned char values or EOF, so a plain negative char must be cast
        // first.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
}

void sendAll(int fd, std::string_view bytes)
{
    // send() may take only part of the bytes, so the rest goes round again. MSG_NOSIGNAL turns a
    // peer that has left into an error return, where SIGPIPE would end the whole test process.
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Reads one request; nothing when the peer closed early.
std::optional<RecordedRequest> readRequest(int fd)
{
    std::string data;
    char buffer[65536];
    std::size_t headerEnd = std::string::npos;
    // The header fields may arrive in several pieces, so the search for the blank line is repeated
    // after each one. The last piece may already hold the start of the body.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    RecordedRequest request;
    std::string_view head(data.data(), headerEnd);
    const std::size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target starts at 4 and has 6 - 3 - 1
    // = 2 characters, "/a".
    const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    // A head without header fields has no line break at all; adding 2 to npos would wrap round to
    // 1 and parse the request line as a field.
    std::size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string_view::npos)
            end = head.size();
        std::string_view line = head.substr(at, end - at);
        if (const std::size_t colon = line.find(':'); colon != std::string_view::npos)
            request.headers.emplace_back(std::string(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
        at = end + 2;
    }
    std::size_t length = 0;
    if (auto contentLength = request.header("Content-Length"))
        length = std::stoul(*contentLength);
    // The 4 skips the blank line's "\r\n\r\n"; what follows was received along with the header. If
    // the peer closes before the stated length is reached, the request is still returned, with the
    // shorter body.
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < length) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        request.body.append(buffer, static_cast<std::size_t>(got));
    }
    return request;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name))
            return value;
    }
    return std::nullopt;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler)
    : m_handler(std::move(handler))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname() reads back below.
    address.sin_port = 0;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 64) != 0)
        throw std::runtime_error("the loopback server could not listen");
    socklen_t size = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("the loopback server could not make its wake pipe");
    m_wakeRead = pipeEnds[0];
    m_wakeWrite = pipeEnds[1];
    // Started last, because the loop polls both the listener and the read end of the pipe.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so that a hanging answer cannot check the flag, miss the
        // notification and then sleep for good.
        m_stopping = true;
    }
    m_closing.notify_all();
    const char byte = 0;
    (void)::write(m_wakeWrite, &byte, 1);
    // Once this thread has ended nothing adds to m_connections, so the swap below takes them all.
    // They are joined without the lock, since serve() needs it to finish.
    m_acceptThread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    for (auto& thread : connections)
        thread.join();
    ::close(m_listener);
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
}

std::string LoopbackHttpServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void LoopbackHttpServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Looked at before the listener, so that stopping wins over connections still in the
        // queue.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        std::lock_guard lock(m_mutex);
        m_connections.emplace_back([this, connection] { serve(connection); });
    }
}

void LoopbackHttpServer::serve(int connection)
{
    auto request = readRequest(connection);
    if (request) {
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(*request);
        }
        const CannedResponse response = m_handler(*request);
        if (response.hang) {
            // Raised before the wait, so hangingCount() tells a test that its request has come
            // this far.
            ++m_hanging;
            std::unique_lock lock(m_mutex);
            // The condition is checked before sleeping too, so an answer that starts to hang
            // during shutdown returns at once.
            m_closing.wait(lock, [&] { return m_stopping; });
            --m_hanging;
        } else {
            std::string bytes = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\n";
            bytes += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
            bytes += "Connection: close\r\n";
            for (const auto& [name, value] : response.headers)
                bytes += name + ": " + value + "\r\n";
            bytes += "\r\n";
            // An answer to HEAD keeps the Content-Length of the body but must not carry the body
            // itself.
            if (request->method != "HEAD")
                bytes += response.body;
            sendAll(connection, bytes);
        }
    }
    ::close(connection);
}

}  // namespace zemblaro::testing
