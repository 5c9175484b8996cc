#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace zemblaro::testing {

// Careless or hostile neighbours of a local stream socket, busy on threads of their own until the
// object goes.

// `count` connections that never send a byte. Without `reconnect` each connects once and stays
// (or stays gone once dropped); with it, each connects again as soon as it is dropped.
class SilentClients
{
public:
    SilentClients(std::filesystem::path socket, int count, bool reconnect);
    ~SilentClients();
    SilentClients(const SilentClients&) = delete;
    SilentClients& operator=(const SilentClients&) = delete;

    // Connects that succeeded so far (queued by the kernel counts).
    int connects() const { return m_connects; }

private:
    void run(int count, bool reconnect);

    std::filesystem::path m_socket;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_connects = 0;
    std::thread m_thread;
};

// `threads` threads that connect and send `request` over and over without reading any answer,
// each keeping its last `kept` connections open. A full listen queue makes a try fail at once.
class FloodClients
{
public:
    FloodClients(std::filesystem::path socket, std::string request, int threads, int kept);
    ~FloodClients();
    FloodClients(const FloodClients&) = delete;
    FloodClients& operator=(const FloodClients&) = delete;

    // Connects tried, and requests sent.
    long attempts() const { return m_attempts; }

    long sent() const { return m_sent; }

private:
    void run(int kept);

    std::filesystem::path m_socket;
    std::string m_request;
    std::atomic<bool> m_stop = false;
    std::atomic<long> m_attempts = 0;
    std::atomic<long> m_sent = 0;
    std::vector<std::thread> m_threads;
};

}  // namespace zemblaro::testing
