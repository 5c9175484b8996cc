/*
 * Puts load on a Unix socket from background threads while a test uses the same server.
 * SilentClients holds a set of connections that send nothing and notes when the server drops them;
 * FloodClients connects and sends its request over and over. Both run from construction until the
 * destructor sets the stop flag and joins the threads, which close their own descriptors.
 */
#include "support/SocketNeighbours.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zemblaro::testing {

namespace {

using namespace std::chrono_literals;

// A non-blocking connect: the descriptor, or -1 when the queue is full or nobody listens.
int connectTo(const std::filesystem::path& socket)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array is copied, so the last zero of the initialised address still
    // ends the path.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

SilentClients::SilentClients(std::filesystem::path socket, int count, bool reconnect)
    : m_socket(std::move(socket))
    , m_thread([this, count, reconnect] { run(count, reconnect); })
{}

SilentClients::~SilentClients()
{
    m_stop = true;
    m_thread.join();
}

void SilentClients::run(int count, bool reconnect)
{
    // -1: to connect; -2: dropped for good.
    std::vector<int> fds(static_cast<std::size_t>(count), -1);
    std::vector<pollfd> watched;
    while (!m_stop) {
        for (int& fd : fds) {
            // A failed connect leaves -1 in the slot, so it is tried again on the next round.
            if (fd == -1 && (fd = connectTo(m_socket)) >= 0)
                ++m_connects;
        }
        // One entry for each slot, even the unconnected ones, keeps the indexes of both vectors
        // equal; poll() ignores negative descriptors. Its 10 ms limit also bounds how long a stop
        // or a retry waits.
        watched.clear();
        for (int fd : fds)
            watched.push_back({fd, POLLIN, 0});
        ::poll(watched.data(), watched.size(), 10);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i] < 0 || !(watched[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char byte = 0;
            // A byte received means the server is still there, and the connection stays. Zero or
            // an error counts as dropped.
            if (::recv(fds[i], &byte, 1, MSG_DONTWAIT) > 0)
                continue;
            ::close(fds[i]);
            // With `reconnect` the slot is filled again on the next round; otherwise -2 keeps it
            // empty.
            fds[i] = reconnect ? -1 : -2;
        }
    }
    for (int fd : fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

FloodClients::FloodClients(std::filesystem::path socket, std::string request, int threads, int kept)
    : m_socket(std::move(socket))
    , m_request(std::move(request))
{
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this, kept] { run(kept); });
}

FloodClients::~FloodClients()
{
    m_stop = true;
    for (auto& t : m_threads)
        t.join();
}

void FloodClients::run(int kept)
{
    std::deque<int> open;
    while (!m_stop) {
        ++m_attempts;
        const int fd = connectTo(m_socket);
        if (fd < 0) {
            // Tries again almost at once, as a tight loop would, without taking a core.
            std::this_thread::sleep_for(200us);
            continue;
        }
        // Counted only when the whole request went out at once; MSG_DONTWAIT keeps a full socket
        // buffer from blocking the loop.
        if (::send(fd, m_request.data(), m_request.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
            == static_cast<ssize_t>(m_request.size()))
            ++m_sent;
        open.push_back(fd);
        // The oldest goes first: with `kept` at 2, the third connection closes the first, and with
        // 0 each is closed right after sending.
        if (open.size() > static_cast<std::size_t>(kept)) {
            ::close(open.front());
            open.pop_front();
        }
    }
    for (int fd : open)
        ::close(fd);
}

}  // namespace zemblaro::testing
