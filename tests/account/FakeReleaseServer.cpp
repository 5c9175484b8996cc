/*
 * Runs a small HTTPS server on the loopback address that gives tests canned answers. Construction
 * prepares the certificate, listens and starts one thread, which accepts connections one at a
 * time, reads a request head, records it and replies with the answer set for that path. set() and
 * requests() share the answers and the recorded requests with that thread under m_mutex.
 * Destruction stops and joins the thread before it frees what the thread uses.
 */
#include "account/FakeReleaseServer.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zemblaro::testing {

namespace {

SSL_CTX* makeContext(const std::filesystem::path& certificateFile)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = X509_new();
    // The field counts from 0, so 2 means version 3, which the extensions below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    // Clients match an IP address against the alternative name; CA:TRUE lets the certificate act
    // as its own authority.
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());

    std::FILE* out = std::fopen(certificateFile.c_str(), "we");
    PEM_write_X509(out, cert);
    std::fclose(out);

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

}  // namespace

FakeReleaseServer::FakeReleaseServer(const std::filesystem::path& folder)
    : m_certificate(folder / "fake-server.pem")
{
    m_context = makeContext(m_certificate);
    start();
}

FakeReleaseServer::FakeReleaseServer(const Identity& identity)
    : m_certificate(identity.authority)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(ctx, identity.certificate.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_use_PrivateKey_file(ctx, identity.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        // A constructor that throws does not get its destructor run, so the context is freed here.
        SSL_CTX_free(ctx);
        throw std::runtime_error("the fake server's certificate cannot be read");
    }
    m_context = ctx;
    start();
}

void FakeReleaseServer::start()
{
    // A client that hangs up mid-body must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one; getsockname() below reads it back for
    // url().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 16) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the fake server cannot listen");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

FakeReleaseServer::~FakeReleaseServer()
{
    // serve() sees the flag after its poll of up to 50 ms or after the connection under way.
    // Closing the listener or freeing the context before the join would pull them away from the
    // thread.
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
}

void FakeReleaseServer::set(const std::string& path, Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers[path] = std::move(answer);
}

std::string FakeReleaseServer::url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<FakeReleaseServer::Request> FakeReleaseServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FakeReleaseServer::serve()
{
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        handle(client);
        ::close(client);
    }
}

void FakeReleaseServer::handle(int client)
{
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_context));
    SSL_set_fd(ssl, client);
    // A failed handshake, as when the client rejects the certificate, ends here and records no
    // request.
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    // For "GET /feed HTTP/1.1" the spaces are at 3 and 9, so the path is the 9 - 3 - 1 = 5
    // characters from 4 on, /feed. A head without a space gives an empty path.
    const auto firstSpace = head.find(' ');
    const auto secondSpace = head.find(' ', firstSpace + 1);
    const std::string path
        = firstSpace == std::string::npos ? std::string() : head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    Answer answer{404, "", {}, true};
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the reply goes out, so a client that has its answer will find its
        // request in requests().
        m_requests.push_back({path, head});
        if (auto it = m_answers.find(path); it != m_answers.end())
            answer = it->second;
    }
    std::string reply
        = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\nConnection: close\r\n";
    // Without the length the client learns the end of the body from the closed connection.
    if (answer.announceLength)
        reply += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    for (const auto& h : answer.headers)
        reply += h + "\r\n";
    reply += "\r\n" + answer.body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
        const int n = SSL_write(ssl, reply.data() + sent, static_cast<int>(reply.size() - sent));
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    // Tells the client that the data ends here on purpose and was not cut off.
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

}  // namespace zemblaro::testing
