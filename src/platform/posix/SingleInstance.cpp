#include "platform/posix/SingleInstance.h"

#include "core/AppLogger.h"
#include "core/MainQueue.h"
#include "platform/posix/RuntimeFolder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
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
#include <vector>

namespace zemblaro {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A request is "show", optionally followed by fields "name=value", each after one space: a field
// this copy does not know is passed over, so that a later version may say more. Versions before
// the fields take the plain "show" only (and drop the connection at anything else), so a launch
// that hands over a field asks once more without when the connection goes unanswered.
constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShowVerb = "show";
constexpr std::string_view kStartupIdField = "startup-id=";
constexpr std::string_view kShownReply = "shown\n";
constexpr std::string_view kStartingReply = "starting\n";
// The socket path kept in a lock file is one short line; anything longer is not ours.
constexpr std::size_t kMaxLockContent = 4096;
// An answer is one short line; a request, one line with room for its fields.
constexpr std::size_t kMaxLine = 64;
constexpr std::size_t kMaxRequestLine = 512;
static_assert(kShowVerb.size() + 1 + kStartupIdField.size() + SingleInstance::kMaxStartupIdBytes + 1
              <= kMaxRequestLine);
// A launch sends its request as soon as it has connected; a client that says nothing for this
// long is dropped, and the longest silent one makes room for a newcomer when every place is taken.
constexpr auto kRequestTimeout = std::chrono::milliseconds(1000);
// The clients held at once, reading or waiting for a show. When every one waits for a show, new
// connections wait in the listen queue until it has run.
constexpr std::size_t kMaxClients = 32;
constexpr int kListenQueue = 64;
// A launch gives up after 2 s by default: a client still waiting for its show after this has
// long gone, or the main thread hangs.
constexpr auto kShowTimeout = std::chrono::seconds(10);
// Requests that arrive while a show waits share it, and a flood of them shows the window at most
// this often.
constexpr auto kShowInterval = std::chrono::milliseconds(100);
// After accept() fails for want of descriptors or memory, the listener rests this long instead of
// failing again at once.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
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

    ~Descriptor() { reset(); }

    Descriptor(Descriptor&& other) noexcept
        : fd(other.release())
    {}

    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd = other.release();
        }
        return *this;
    }

    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int release()
    {
        int d = fd;
        fd = -1;
        return d;
    }

    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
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
    Moved,     // the folder or lock file was replaced while it was being locked
    Unusable,  // nothing could be opened or locked; the reason is in `error`
};

struct Lock
{
    LockState state = LockState::Unusable;
    Descriptor folder;      // the folder's own descriptor, locked
    Descriptor file;        // the lock file, locked too when it can be
    bool writable = false;  // the lock file, open for writing
    int error = 0;
};

LockState lockDescriptor(int fd, int& error)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return LockState::Taken;
    error = errno;
    return error == EWOULDBLOCK ? LockState::Held : LockState::Unusable;
}

// Whether `path` still names the file open as `fd`.
bool stillNamed(int fd, const fs::path& path)
{
    struct stat opened
    {};

    struct stat named
    {};

    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

bool isRegularFile(int fd)
{
    struct stat st
    {};

    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Locks the folder's own descriptor, which no deletion or replacement of a file inside can undo,
// and the lock file in it, which older copies lock and which notes the socket: read-write, or on
// a read-only folder the lock file that is there, read-only (a lock needs no write access). Held
// when either is held; taken when either could be taken.
Lock takeLock(const fs::path& folder)
{
    Lock lock;
    int folderError = 0;
    LockState onFolder = LockState::Unusable;
    lock.folder = Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.folder.fd < 0)
        folderError = errno;
    else
        onFolder = lockDescriptor(lock.folder.fd, folderError);
    if (onFolder == LockState::Held) {
        lock.state = LockState::Held;
        return lock;
    }

    const fs::path file = folder / SingleInstance::kLockFileName;
    lock.file = Descriptor(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    lock.writable = lock.file.fd >= 0;
    if (lock.file.fd < 0)
        lock.file = Descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    int fileError = lock.file.fd < 0 ? errno : 0;
    if (lock.file.fd >= 0 && !isRegularFile(lock.file.fd)) {
        // A folder or a pipe in its place: the folder's own lock does.
        lock.file.reset();
        lock.writable = false;
        fileError = EISDIR;
    }
    LockState onFile = LockState::Unusable;
    if (lock.file.fd >= 0)
        onFile = lockDescriptor(lock.file.fd, fileError);
    if (onFile == LockState::Held) {
        lock.state = LockState::Held;
        return lock;
    }
    // Replaced between the open and the lock: a later launch would lock what the name holds now.
    if ((onFolder == LockState::Taken && !stillNamed(lock.folder.fd, folder))
        || (onFile == LockState::Taken && !stillNamed(lock.file.fd, file))) {
        lock.state = LockState::Moved;
        return lock;
    }
    if (onFolder == LockState::Taken || onFile == LockState::Taken) {
        lock.state = LockState::Taken;
    } else {
        lock.error = fileError != 0 ? fileError : folderError;
    }
    return lock;
}

// Records where the holder answers, so that a launch on another data folder that shares the
// preferences folder can reach it.
void writeSocketPath(const Lock& lock, const fs::path& socket)
{
    if (!lock.writable || socket.empty())
        return;
    const std::string line = socket.string() + "\n";
    if (::ftruncate(lock.file.fd, 0) != 0
        || ::pwrite(lock.file.fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()))
        AppLogger::shared().log("⚠️ Cannot note this copy's address in its lock file: " + errnoText(errno));
}

std::optional<fs::path> socketPathInLock(const fs::path& folder)
{
    const fs::path file = folder / SingleInstance::kLockFileName;
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.fd < 0 || !isRegularFile(fd.fd))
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

// Bounds a blocking connect() and send() on `fd` by the deadline; false when it has passed (a
// timeout of zero would mean none).
bool sendTimeoutUntil(int fd, Clock::time_point deadline)
{
    const int left = millisecondsUntil(deadline);
    if (left <= 0)
        return false;
    timeval timeout{left / 1000, (left % 1000) * 1000};
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0;
}

bool sendAll(int fd, std::string_view bytes, int flags = 0)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A startup id that fits the request's field: printable ASCII without spaces, bounded.
bool usableStartupId(std::string_view id)
{
    return !id.empty() && id.size() <= SingleInstance::kMaxStartupIdBytes
        && std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// The request a launch sends: with its startup id when it has a usable one.
std::string showRequestLine(const std::string& startupId)
{
    if (!usableStartupId(startupId))
        return std::string(kShowRequest);
    return std::string(kShowVerb) + " " + std::string(kStartupIdField) + startupId + "\n";
}

// A whole request line (ending in its only line feed) as the request it stands for; nothing for
// anything else.
std::optional<SingleInstance::ShowRequest> parseShowRequest(std::string_view line)
{
    if (line.empty() || line.back() != '\n')
        return std::nullopt;
    line.remove_suffix(1);
    if (line.find('\n') != std::string_view::npos || !line.starts_with(kShowVerb))
        return std::nullopt;
    line.remove_prefix(kShowVerb.size());
    if (!line.empty() && line.front() != ' ')
        return std::nullopt;
    SingleInstance::ShowRequest request;
    while (!line.empty()) {
        line.remove_prefix(1);
        const std::string_view field = line.substr(0, line.find(' '));
        line.remove_prefix(field.size());
        if (field.starts_with(kStartupIdField) && usableStartupId(field.substr(kStartupIdField.size())))
            request.startupId = std::string(field.substr(kStartupIdField.size()));
    }
    return request;
}

// Reads one line (at most a few bytes) until the deadline; nothing when none came. `hungUp` tells
// whether the other end closed the connection before a whole line came.
std::optional<std::string> readLine(int fd, Clock::time_point deadline, bool* hungUp = nullptr)
{
    std::string line;
    while (line.size() < kMaxLine) {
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
        // A copy that closes with part of the request unread resets the connection.
        if ((n == 0 || (n < 0 && errno == ECONNRESET)) && hungUp)
            *hungUp = true;
        if (n <= 0)
            return std::nullopt;
        line += c;
        if (c == '\n')
            return line;
    }
    return std::nullopt;
}

enum class Asked
{
    shown,
    hungUp,  // the copy closed the connection without an answer
    failed,
};

// Sends one request to the copy at `socket` and reads its answer.
Asked sendRequest(const fs::path& socket, Clock::time_point deadline, std::string_view request)
{
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0 || !sendTimeoutUntil(fd.fd, deadline))
        return Asked::failed;
    const sockaddr_un address = addressOf(socket);
    if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Asked::failed;
    if (!peerIsThisUser(fd.fd) || !sendTimeoutUntil(fd.fd, deadline) || !sendAll(fd.fd, request))
        return Asked::failed;
    bool hungUp = false;
    const auto reply = readLine(fd.fd, deadline, &hungUp);
    if (reply && (*reply == kShownReply || *reply == kStartingReply))
        return Asked::shown;
    return hungUp ? Asked::hungUp : Asked::failed;
}

// Asks the copy at `socket` to show its window; true once it answered. Only a socket of this
// user's, in a folder of this user's alone, served by a process of this user's, is asked. Every
// step ends by the deadline: a copy that accepts nobody, or whose queue is full, does not hold the
// launch.
bool askToShow(const fs::path& socket, Clock::time_point deadline, const std::string& startupId)
{
    if (!socket.is_absolute() || !RuntimeFolder::fitsSocketAddress(socket)
        || !RuntimeFolder::isPrivateFolder(socket.parent_path(), false))
        return false;

    struct stat st
    {};

    if (::lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    const std::string request = showRequestLine(startupId);
    const Asked asked = sendRequest(socket, deadline, request);
    // An older copy drops a request with fields unanswered: it is asked the plain way.
    if (asked == Asked::hungUp && request != kShowRequest)
        return sendRequest(socket, deadline, kShowRequest) == Asked::shown;
    return asked == Asked::shown;
}

// Whether a process listens on `socket`: one whose queue is full listens too. Never waits.
bool somethingListensOn(const fs::path& socket)
{
    struct stat st
    {};

    if (::lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.fd < 0)
        return false;
    const sockaddr_un address = addressOf(socket);
    return ::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN;
}

// Sockets named for the data folder in fresh folders of this user's (a fresh runtime folder, or one
// made for the socket alone), for when no lock file notes one. Looks at a bounded number of
// entries of the temporary folders.
std::vector<fs::path> socketsInFreshFolders(const std::string& name)
{
    constexpr int kMaxEntries = 10000;
    constexpr std::size_t kMaxSockets = 8;
    std::vector<fs::path> sockets;
    for (const fs::path& base : RuntimeFolder::temporaryBases()) {
        std::error_code ec;
        fs::directory_iterator entries(base, ec);
        int seen = 0;
        for (auto it = entries; !ec && it != fs::directory_iterator() && seen < kMaxEntries; it.increment(ec), ++seen) {
            if (!RuntimeFolder::isFreshName(it->path().filename().string()))
                continue;

            struct stat st
            {};

            const fs::path socket = it->path() / name;
            if (::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()
                && std::find(sockets.begin(), sockets.end(), socket) == sockets.end())
                sockets.push_back(socket);
            if (sockets.size() >= kMaxSockets)
                return sockets;
        }
    }
    return sockets;
}

// The sockets to ask when the lock of `folder` is held: the one its lock file notes, then, for the
// data folder, the usual one (a holder that could not write the file answers there) and, when
// neither is there, one in a fresh folder.
std::vector<fs::path> socketsToAsk(const RuntimeFolder& runtime, const fs::path& folder, const fs::path& canonicalData)
{
    std::vector<fs::path> sockets;
    auto add = [&sockets](const fs::path& socket) {
        if (std::find(sockets.begin(), sockets.end(), socket) == sockets.end())
            sockets.push_back(socket);
    };
    if (auto noted = socketPathInLock(folder))
        add(*noted);
    if (folder != canonicalData)
        return sockets;
    const auto usual = runtime.usualSocket(socketName(canonicalData), false);
    if (usual)
        add(*usual);

    struct stat st
    {};

    if (!usual || ::lstat(usual->c_str(), &st) != 0) {
        for (const fs::path& socket : socketsInFreshFolders(socketName(canonicalData)))
            add(socket);
    }
    return sockets;
}

}  // namespace

struct SingleInstance::Channel
{
    // Written by stopAnswering() and by each show once it has run; read by the answering thread.
    int wakeRead = -1;
    int wakeWrite = -1;
    std::atomic<bool> stop = false;
    std::atomic<std::uint64_t> started = 0;  // the last show that began on the main thread
    std::atomic<std::uint64_t> shown = 0;    // the last show that ended there

    ~Channel()
    {
        closeIfOpen(wakeRead);
        closeIfOpen(wakeWrite);
    }

    void wake() const
    {
        // A full pipe already wakes the thread.
        const char byte = 1;
        while (::write(wakeWrite, &byte, 1) < 0 && errno == EINTR) {}
    }

    void drain() const
    {
        std::array<char, 64> bytes{};
        while (::read(wakeRead, bytes.data(), bytes.size()) > 0) {}
    }
};

std::optional<fs::path> SingleInstance::socketPathFor(const RuntimeFolder& runtime, const fs::path& dataFolder)
{
    return runtime.usualSocket(socketName(canonicalFolder(dataFolder)), true);
}

SingleInstance::Claim SingleInstance::claim(const std::shared_ptr<RuntimeFolder>& runtime,
                                            const fs::path& dataFolder,
                                            const fs::path& preferencesFolder,
                                            std::chrono::milliseconds wait,
                                            const std::string& startupId)
{
    const auto deadline = Clock::now() + wait;
    const fs::path data = canonicalFolder(dataFolder);
    const fs::path preferences = canonicalFolder(preferencesFolder);
    const bool oneFolder = data == preferences;
    for (;;) {
        std::vector<fs::path> sockets;
        Lock dataLock = takeLock(data);
        if (dataLock.state == LockState::Held || dataLock.state == LockState::Moved) {
            sockets = socketsToAsk(*runtime, data, data);
        } else {
            Lock preferencesLock;
            if (oneFolder)
                preferencesLock.state = LockState::Taken;
            else
                preferencesLock = takeLock(preferences);
            if (preferencesLock.state == LockState::Held || preferencesLock.state == LockState::Moved) {
                // A copy on another data folder uses the same preferences; this one may not start. Its
                // own data folder is let go when this round ends.
                sockets = socketsToAsk(*runtime, preferences, data);
            } else if (auto usual = runtime->usualSocket(socketName(data), true); usual && somethingListensOn(*usual)) {
                // A copy answers for this data folder although the locks were free (its locks were
                // lost, or it runs where locks do not work): it is asked, never replaced.
                sockets.push_back(*usual);
            } else {
                Claim claimed;
                claimed.owner.reset(new SingleInstance);
                SingleInstance& owner = *claimed.owner;
                owner.m_runtime = runtime;
                for (const auto& [lock, folder] :
                     {std::pair{&dataLock, &data}, std::pair{&preferencesLock, &preferences}}) {
                    if (lock->state == LockState::Unusable && !(oneFolder && folder == &preferences))
                        AppLogger::shared().log("⚠️ No lock on " + folder->string() + ": " + errnoText(lock->error)
                                                + " — another copy started on it would not be noticed");
                }
                if (usual) {
                    owner.m_socketPath = *usual;
                } else if (auto made = RuntimeFolder::makeSocketFolder(socketName(data))) {
                    // No usual folder has room for the socket's path: a short one of its own.
                    owner.m_madeFolder = made->path;
                    owner.m_socketPath = made->path / socketName(data);
                    owner.m_locks.push_back(made->lock);
                }
                writeSocketPath(dataLock, owner.m_socketPath);
                writeSocketPath(preferencesLock, owner.m_socketPath);
                for (Lock* lock : {&dataLock, &preferencesLock}) {
                    for (Descriptor* fd : {&lock->folder, &lock->file})
                        if (fd->fd >= 0)
                            owner.m_locks.push_back(fd->release());
                }
                owner.startAnswering();
                return claimed;
            }
        }
        for (const fs::path& socket : sockets) {
            if (askToShow(socket, deadline, startupId))
                return {Outcome::Shown, nullptr};
        }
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
    for (int& fd : m_locks)
        closeIfOpen(fd);
}

void SingleInstance::startAnswering()
{
    auto fail = [this](const std::string& why) {
        AppLogger::shared().log("⚠️ Later launches cannot reach this copy of Zemblaro: " + why);
        closeIfOpen(m_listener);
        if (!m_madeFolder.empty())
            ::rmdir(m_madeFolder.c_str());
        m_madeFolder.clear();
    };
    if (m_socketPath.empty())
        return fail("no private folder for its socket");
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listener < 0)
        return fail(errnoText(errno));
    // Holding the locks, with nothing listening on it: whatever socket is still there was left by a
    // copy that ended.
    ::unlink(m_socketPath.c_str());
    const sockaddr_un address = addressOf(m_socketPath);
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, kListenQueue) != 0)
        return fail(m_socketPath.string() + ": " + errnoText(errno));

    struct stat st
    {};

    if (::lstat(m_socketPath.c_str(), &st) == 0)
        m_socketInode = st.st_ino;
    auto channel = std::make_shared<Channel>();
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        ::unlink(m_socketPath.c_str());
        return fail(errnoText(error));
    }
    channel->wakeRead = wake[0];
    channel->wakeWrite = wake[1];
    m_channel = std::move(channel);
    m_thread = std::thread([this] { serve(); });
}

bool SingleInstance::answering() const
{
    return m_thread.joinable();
}

void SingleInstance::setShowRequestHandler(std::function<void(const ShowRequest&)> show)
{
    std::lock_guard lock(m_mutex);
    m_show = show ? std::make_shared<std::function<void(const ShowRequest&)>>(std::move(show)) : nullptr;
}

void SingleInstance::setShowHandler(std::function<void()> show)
{
    if (!show)
        return setShowRequestHandler(nullptr);
    setShowRequestHandler([show = std::move(show)](const ShowRequest&) { show(); });
}

std::shared_ptr<std::function<void(const SingleInstance::ShowRequest&)>> SingleInstance::showHandler() const
{
    std::lock_guard lock(m_mutex);
    return m_show;
}

void SingleInstance::stopAnswering()
{
    if (m_thread.joinable()) {
        m_channel->stop = true;
        m_channel->wake();
        m_thread.join();
    }
    if (m_listener >= 0) {
        // Only the socket this copy made: another may already have taken the name over.
        struct stat st
        {};

        if (::lstat(m_socketPath.c_str(), &st) == 0 && st.st_ino == m_socketInode)
            ::unlink(m_socketPath.c_str());
        if (!m_madeFolder.empty())
            ::rmdir(m_madeFolder.c_str());
    }
    closeIfOpen(m_listener);
}

namespace {

// A connection on the answering thread.
struct Client
{
    Descriptor fd;
    Clock::time_point since;  // when it was accepted, or when its request came
    std::string line;
    std::uint64_t show = 0;  // the show it waits for; 0 while its request is still coming
    bool done = false;
};

// A request and the show it joined.
struct JoinedRequest
{
    std::uint64_t show = 0;
    SingleInstance::ShowRequest request;
};

}  // namespace

void SingleInstance::serve()
{
    Channel& channel = *m_channel;
    std::vector<Client> clients;
    std::vector<pollfd> watched;
    std::uint64_t posted = 0;        // the last show posted to the main thread
    std::uint64_t wanted = 0;        // the last show a client waits for
    std::uint64_t seenShown = 0;     // the last show seen to have run
    JoinedRequest latest;            // the latest request that joined a show not posted yet
    Clock::time_point lastShow{};    // when that was seen
    Clock::time_point acceptFrom{};  // the listener rests until then
    for (;;) {
        auto now = Clock::now();
        const bool silentOne = std::any_of(clients.begin(), clients.end(), [](const Client& c) { return c.show == 0; });
        const bool accepting = now >= acceptFrom && (clients.size() < kMaxClients || silentOne);

        // Sleep until something happens or the next client, show or rest is due.
        std::optional<Clock::time_point> due;
        auto dueAt = [&due](Clock::time_point at) {
            due = due ? std::min(*due, at) : at;
        };
        for (const Client& c : clients)
            dueAt(c.since + (c.show == 0 ? kRequestTimeout : kShowTimeout));
        if (now < acceptFrom)
            dueAt(acceptFrom);
        if (wanted > posted && seenShown == posted)
            dueAt(lastShow + kShowInterval);
        watched.clear();
        watched.push_back({channel.wakeRead, POLLIN, 0});
        watched.push_back({accepting ? m_listener : -1, POLLIN, 0});
        // A client waiting for its show is watched only for hanging up.
        for (const Client& c : clients)
            watched.push_back({c.fd.fd, static_cast<short>(c.show == 0 ? POLLIN : 0), 0});
        const int timeout = due ? std::max(1, millisecondsUntil(*due + std::chrono::milliseconds(1))) : -1;
        const int ready = ::poll(watched.data(), watched.size(), timeout);
        if (ready < 0 && errno != EINTR)
            std::this_thread::sleep_for(kAcceptPause);
        // Drained before the stop is read: a wake-up that comes between the two is never lost.
        if (ready > 0 && watched[0].revents)
            channel.drain();
        if (channel.stop)
            return;
        if (ready < 0)
            continue;
        now = Clock::now();

        // The show the waiting clients asked for has run: their answer.
        const std::uint64_t shown = channel.shown;
        if (shown != seenShown) {
            seenShown = shown;
            lastShow = now;
        }
        for (Client& c : clients) {
            if (c.show != 0 && c.show <= shown) {
                sendAll(c.fd.fd, kShownReply, MSG_DONTWAIT);
                c.done = true;
            }
        }

        // Requests, and clients that went.
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            const short events = watched[i + 2].revents;
            if (c.done || events == 0)
                continue;
            if (c.show != 0 || (events & POLLNVAL)) {
                c.done = true;  // hung up while waiting for its show
                continue;
            }
            std::array<char, kMaxRequestLine> bytes{};
            const ssize_t n = ::recv(c.fd.fd, bytes.data(), kMaxRequestLine - c.line.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (n <= 0) {
                c.done = true;
                continue;
            }
            c.line.append(bytes.data(), static_cast<std::size_t>(n));
            if (c.line.find('\n') == std::string::npos) {
                c.done = c.line.size() >= kMaxRequestLine;
                continue;
            }
            auto request = parseShowRequest(c.line);
            if (!request) {
                c.done = true;
                continue;
            }
            if (!showHandler()) {
                sendAll(c.fd.fd, kStartingReply, MSG_DONTWAIT);
                c.done = true;
                continue;
            }
            // A show posted but not begun answers this request too; otherwise the next one does.
            c.show = posted > seenShown && channel.started < posted ? posted : posted + 1;
            c.since = now;
            wanted = std::max(wanted, c.show);
            if (c.show > posted)
                latest = {c.show, std::move(*request)};
        }

        // Clients past their time.
        for (Client& c : clients) {
            if (now >= c.since + (c.show == 0 ? kRequestTimeout : kShowTimeout))
                c.done = true;
        }
        std::erase_if(clients, [](const Client& c) { return c.done; });

        // One show at a time, for every request that waits, at most every kShowInterval.
        if (wanted > posted && seenShown == posted && now >= lastShow + kShowInterval) {
            if (auto show = showHandler()) {
                const std::uint64_t generation = ++posted;
                ShowRequest request = latest.show == generation ? std::move(latest.request) : ShowRequest{};
                latest = {};
                MainQueue::post([show, channel = m_channel, generation, request = std::move(request)] {
                    channel->started = generation;
                    (*show)(request);
                    channel->shown = generation;
                    channel->wake();
                });
            } else {
                // The handler went (the window is being rebuilt): the launch's own window shows.
                for (Client& c : clients) {
                    if (c.show != 0)
                        sendAll(c.fd.fd, kStartingReply, MSG_DONTWAIT);
                }
                std::erase_if(clients, [](const Client& c) { return c.show != 0; });
                wanted = posted;
                latest = {};
            }
        }

        // Newcomers, a few per round so that requests keep their turn.
        if (accepting && (watched[1].revents & POLLIN)) {
            for (int round = 0; round < 16; ++round) {
                // Every place taken: the longest silent client makes room; when all wait for their
                // show, newcomers wait in the queue.
                auto room = clients.end();
                if (clients.size() >= kMaxClients) {
                    room = std::find_if(clients.begin(), clients.end(), [](const Client& c) { return c.show == 0; });
                    if (room == clients.end())
                        break;
                }
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) {
                    if (errno == ECONNABORTED || errno == EINTR)
                        continue;
                    if (errno != EAGAIN && errno != EWOULDBLOCK)
                        acceptFrom = Clock::now() + kAcceptPause;  // out of descriptors or memory: rest, never spin
                    break;
                }
                Client client{Descriptor(fd), now, {}, 0, false};
                if (!peerIsThisUser(fd))
                    continue;
                if (room != clients.end())
                    clients.erase(room);
                clients.push_back(std::move(client));
            }
        }
    }
}

}  // namespace zemblaro
