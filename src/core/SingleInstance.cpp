#include "core/SingleInstance.h"

#include "core/AppLogger.h"
#include "core/MainQueue.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace zemblaro {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShownReply = "shown\n";
constexpr std::string_view kStartingReply = "starting\n";
// The socket path kept in a lock file is one short line; anything longer is not ours.
constexpr std::size_t kMaxLockContent = 4096;
// A request must arrive promptly; a client that connects and says nothing is dropped.
constexpr int kRequestTimeoutMs = 1000;
constexpr auto kRetryPause = std::chrono::milliseconds(50);

std::string errnoText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

// Closes the descriptor it holds when it goes.
struct Descriptor
{
    int fd = -1;
    Descriptor() = default;

    explicit Descriptor(int d)
        : fd(d)
    {}

    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }

    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int release()
    {
        int d = fd;
        fd = -1;
        return d;
    }
};

void closeIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

enum class LockState
{
    Taken,
    Held,      // another open file holds it
    Unusable,  // nothing could be opened or locked; the reason is in `error`
};

struct Lock
{
    LockState state = LockState::Unusable;
    int fd = -1;
    bool writable = false;  // the lock file itself, open for writing
    int error = 0;
};

// The lock file, read-write; on a read-only folder the lock file that is there, read-only (a lock
// needs no write access); without either, the folder itself.
Lock takeLock(const fs::path& folder)
{
    const fs::path file = folder / SingleInstance::kLockFileName;
    Lock lock;
    lock.fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    lock.writable = lock.fd >= 0;
    if (lock.fd < 0)
        lock.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lock.fd < 0)
        lock.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.fd < 0) {
        lock.error = errno;
        return lock;
    }
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
        lock.state = LockState::Taken;
        return lock;
    }
    lock.error = errno;
    lock.state = lock.error == EWOULDBLOCK ? LockState::Held : LockState::Unusable;
    closeIfOpen(lock.fd);
    return lock;
}

// Records where the holder answers, so that a launch on another data folder that shares the
// preferences folder can reach it.
void writeSocketPath(const Lock& lock, const fs::path& socket)
{
    if (!lock.writable || socket.empty())
        return;
    const std::string line = socket.string() + "\n";
    if (::ftruncate(lock.fd, 0) != 0
        || ::pwrite(lock.fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()))
        AppLogger::shared().log("⚠️ Cannot note this copy's address in its lock file: " + errnoText(errno));
}

std::optional<fs::path> socketPathInLock(const fs::path& folder)
{
    const fs::path file = folder / SingleInstance::kLockFileName;
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.fd < 0)
        return std::nullopt;
    std::array<char, kMaxLockContent> buffer{};
    const ssize_t n = ::pread(fd.fd, buffer.data(), buffer.size(), 0);
    if (n <= 0)
        return std::nullopt;
    const std::string_view text(buffer.data(), static_cast<std::size_t>(n));
    const auto end = text.find('\n');
    if (end == std::string_view::npos || end == 0)
        return std::nullopt;
    return fs::path(std::string(text.substr(0, end)));
}

// A folder of this user's alone: a real folder (not a link), owned by the effective user, with no
// access for group or others. `fix` takes such access away from a folder of ours.
bool isPrivateFolder(const fs::path& folder, bool fix)
{
    struct stat st
    {};

    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) == 0)
        return true;
    return fix && ::chmod(folder.c_str(), 0700) == 0 && ::lstat(folder.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

std::string socketName(const fs::path& dataFolder)
{
    // FNV-1a: stable across builds, so an updated copy finds the socket of the old one.
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : dataFolder.string()) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = "instance-";
    for (int shift = 60; shift >= 0; shift -= 4)
        name += digits[(hash >> shift) & 0xF];
    return name + ".sock";
}

bool fitsSocketAddress(const fs::path& path)
{
    return path.string().size() < sizeof(sockaddr_un::sun_path);
}

// The private folder for sockets: under $XDG_RUNTIME_DIR when it is set, else in /tmp.
std::optional<fs::path> privateSocketPath(const fs::path& canonicalData, bool create)
{
    std::vector<fs::path> folders;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        folders.push_back(fs::path(runtime) / "zemblaro");
    folders.push_back(fs::path("/tmp") / ("zemblaro-" + std::to_string(::geteuid())));
    const std::string name = socketName(canonicalData);
    for (const fs::path& folder : folders) {
        if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            continue;
        if (isPrivateFolder(folder, create) && fitsSocketAddress(folder / name))
            return folder / name;
    }
    return std::nullopt;
}

fs::path canonicalFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(folder, ec);
    return ec ? folder.lexically_normal() : canonical;
}

sockaddr_un addressOf(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.string().size());
    return address;
}

bool peerIsThisUser(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::geteuid();
}

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads one line (at most a few bytes) until the deadline; nothing when none came.
std::optional<std::string> readLine(int fd, Clock::time_point deadline)
{
    std::string line;
    while (line.size() < 64) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        line += c;
        if (c == '\n')
            return line;
    }
    return std::nullopt;
}

// Asks the copy at `socket` to show its window; true once it answered. Only a socket of this
// user's, in a folder of this user's alone, served by a process of this user's, is asked.
bool askToShow(const fs::path& socket, Clock::time_point deadline)
{
    if (!socket.is_absolute() || !fitsSocketAddress(socket) || !isPrivateFolder(socket.parent_path(), false))
        return false;

    struct stat st
    {};

    if (::lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0)
        return false;
    const sockaddr_un address = addressOf(socket);
    if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    if (!peerIsThisUser(fd.fd) || !sendAll(fd.fd, kShowRequest))
        return false;
    const auto reply = readLine(fd.fd, deadline);
    return reply && (*reply == kShownReply || *reply == kStartingReply);
}

}  // namespace

std::optional<fs::path> SingleInstance::socketPathFor(const fs::path& dataFolder)
{
    return privateSocketPath(canonicalFolder(dataFolder), true);
}

SingleInstance::Claim
SingleInstance::claim(const fs::path& dataFolder, const fs::path& preferencesFolder, std::chrono::milliseconds wait)
{
    const auto deadline = Clock::now() + wait;
    const fs::path data = canonicalFolder(dataFolder);
    const fs::path preferences = canonicalFolder(preferencesFolder);
    const bool oneFolder = data == preferences;
    for (;;) {
        fs::path heldFolder;
        Lock dataLock = takeLock(data);
        if (dataLock.state == LockState::Held) {
            heldFolder = data;
        } else {
            Lock preferencesLock;
            if (oneFolder)
                preferencesLock.state = LockState::Taken;
            else
                preferencesLock = takeLock(preferences);
            if (preferencesLock.state == LockState::Held) {
                // A copy on another data folder uses the same preferences; this one may not start.
                closeIfOpen(dataLock.fd);
                heldFolder = preferences;
            } else {
                Claim claimed;
                claimed.owner.reset(new SingleInstance);
                SingleInstance& owner = *claimed.owner;
                for (const auto& [lock, folder] :
                     {std::pair{&dataLock, &data}, std::pair{&preferencesLock, &preferences}}) {
                    if (lock->state == LockState::Unusable && !(oneFolder && folder == &preferences))
                        AppLogger::shared().log("⚠️ No lock on " + folder->string() + ": " + errnoText(lock->error)
                                                + " — another copy started on it would not be noticed");
                }
                owner.m_dataLock = dataLock.fd;
                owner.m_preferencesLock = preferencesLock.fd;
                owner.m_socketPath = privateSocketPath(data, true).value_or(fs::path());
                writeSocketPath(dataLock, owner.m_socketPath);
                writeSocketPath(preferencesLock, owner.m_socketPath);
                owner.startAnswering();
                return claimed;
            }
        }
        // The holder notes where it answers; a holder that could not write it answers for its data
        // folder under the usual name.
        std::optional<fs::path> socket = socketPathInLock(heldFolder);
        if (!socket && heldFolder == data)
            socket = privateSocketPath(data, false);
        if (socket && askToShow(*socket, deadline))
            return {Outcome::Shown, nullptr};
        if (Clock::now() >= deadline)
            return {Outcome::NoAnswer, nullptr};
        std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause, deadline - Clock::now()));
    }
}

int SingleInstance::tellUser(Outcome outcome, const fs::path& dataFolder)
{
    switch (outcome) {
    case Outcome::First:
        return 0;
    case Outcome::Shown:
        std::cout << kShownText << std::endl;
        return 0;
    case Outcome::NoAnswer:
        std::cerr << kNoAnswerText << dataFolder.string() << std::endl;
        return 1;
    }
    return 1;
}

SingleInstance::~SingleInstance()
{
    stopAnswering();
    // Closing the descriptors drops the locks.
    closeIfOpen(m_preferencesLock);
    closeIfOpen(m_dataLock);
}

void SingleInstance::startAnswering()
{
    auto fail = [this](const std::string& why) {
        AppLogger::shared().log("⚠️ Later launches cannot reach this copy of Zemblaro: " + why);
        closeIfOpen(m_listener);
    };
    if (m_socketPath.empty())
        return fail("no private folder for its socket");
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listener < 0)
        return fail(errnoText(errno));
    // Holding the data folder's lock, this copy alone answers under this name: whatever socket is
    // still there was left by a copy that ended.
    ::unlink(m_socketPath.c_str());
    const sockaddr_un address = addressOf(m_socketPath);
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 8) != 0)
        return fail(m_socketPath.string() + ": " + errnoText(errno));

    struct stat st
    {};

    if (::lstat(m_socketPath.c_str(), &st) == 0)
        m_socketInode = st.st_ino;
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        ::unlink(m_socketPath.c_str());
        return fail(errnoText(errno));
    }
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    m_thread = std::thread([this] { serve(); });
}

bool SingleInstance::answering() const
{
    return m_thread.joinable();
}

void SingleInstance::setShowHandler(std::function<void()> show)
{
    std::lock_guard lock(m_mutex);
    m_show = show ? std::make_shared<std::function<void()>>(std::move(show)) : nullptr;
}

void SingleInstance::stopAnswering()
{
    if (m_thread.joinable()) {
        const char stop = 1;
        while (::write(m_wakeWrite, &stop, 1) < 0 && errno == EINTR) {}
        m_thread.join();
    }
    if (m_listener >= 0) {
        // Only the socket this copy made: another may already have taken the name over.
        struct stat st
        {};

        if (::lstat(m_socketPath.c_str(), &st) == 0 && st.st_ino == m_socketInode)
            ::unlink(m_socketPath.c_str());
    }
    closeIfOpen(m_listener);
    closeIfOpen(m_wakeRead);
    closeIfOpen(m_wakeWrite);
}

void SingleInstance::serve()
{
    for (;;) {
        pollfd watched[2] = {{m_listener, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (watched[1].revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        if (!(watched[0].revents & POLLIN))
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            answer(client);
    }
}

void SingleInstance::answer(int fd)
{
    auto client = std::make_shared<Descriptor>(fd);
    if (!peerIsThisUser(client->fd))
        return;
    const auto request = readLine(client->fd, Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs));
    if (!request || *request != kShowRequest)
        return;
    std::shared_ptr<std::function<void()>> show;
    {
        std::lock_guard lock(m_mutex);
        show = m_show;
    }
    if (!show) {
        sendAll(client->fd, kStartingReply);
        return;
    }
    // The answer goes out from the main thread once the window is up; the descriptor closes with
    // the block, run or not.
    MainQueue::post([show, client] {
        (*show)();
        sendAll(client->fd, kShownReply);
    });
}

}  // namespace zemblaro
