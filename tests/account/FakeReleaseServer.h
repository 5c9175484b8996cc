#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zemblaro::testing {

// A small HTTPS server on loopback with a certificate of its own, serving canned answers by path.
class FakeReleaseServer
{
public:
    struct Answer
    {
        int status = 200;
        std::string body;
        std::vector<std::string> headers;  // extra "Name: value" lines
        bool announceLength = true;        // false: no Content-Length, the body ends at close
    };

    struct Request
    {
        std::string path;
        std::string head;  // the request line and headers as received
    };

    // A certificate and key of its own, issued by an authority that clients trust.
    struct Identity
    {
        std::filesystem::path certificate;
        std::filesystem::path key;
        std::filesystem::path authority;
    };

    // Writes the certificate that clients must trust into `folder`.
    explicit FakeReleaseServer(const std::filesystem::path& folder);
    explicit FakeReleaseServer(const Identity& identity);
    ~FakeReleaseServer();
    FakeReleaseServer(const FakeReleaseServer&) = delete;
    FakeReleaseServer& operator=(const FakeReleaseServer&) = delete;

    void set(const std::string& path, Answer answer);
    std::string url(const std::string& path) const;  // "https://127.0.0.1:<port>" + path

    // The certificate that clients must trust.
    const std::filesystem::path& certificate() const { return m_certificate; }

    std::vector<Request> requests() const;

private:
    void start();
    void serve();
    void handle(int client);

    std::filesystem::path m_certificate;
    void* m_context = nullptr;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

}  // namespace zemblaro::testing
