#include "platform/posix/SingleInstance.h"

#include "support/SocketNeighbours.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "core/MainQueue.h"
#include "platform/posix/RuntimeFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <iostream>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zemblaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = SingleInstance::Outcome;
using zemblaro::testing::ChildProcess;
using zemblaro::testing::FloodClients;
using zemblaro::testing::readFile;
using zemblaro::testing::runProcess;
using zemblaro::testing::selfExecutable;
using zemblaro::testing::SilentClients;
using zemblaro::testing::TempDir;
using zemblaro::testing::waitUntil;
using zemblaro::testing::writeFile;

constexpr const char* kChildData = "ZEMBLARO_TEST_INSTANCE_DATA";
constexpr const char* kChildPreferences = "ZEMBLARO_TEST_INSTANCE_PREFERENCES";
constexpr const char* kChildSocket = "ZEMBLARO_TEST_INSTANCE_SOCKET";

// The descriptors this process has open.
int openDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Lowers the soft limit on open descriptors for the fixture's life, as a desktop session's 1024
// would be.
class ScopedDescriptorLimit
{
public:
    explicit ScopedDescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = std::min(soft, m_old.rlim_cur);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }

    ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_old); }

    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

private:
    rlimit m_old{};
};

// A lock held the way an older copy holds it (on the lock file alone), noting `socket`.
struct ForeignHolder
{
    ForeignHolder(const fs::path& folder, const fs::path& socket)
        : fd(::open((folder / SingleInstance::kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        ::flock(fd, LOCK_EX);
        writeFile(folder / SingleInstance::kLockFileName, socket.string() + "\n");
    }

    ~ForeignHolder() { ::close(fd); }

    ForeignHolder(const ForeignHolder&) = delete;
    ForeignHolder& operator=(const ForeignHolder&) = delete;

    int fd;
};

// A listening socket at `path` that is never accepted on.
int listenAt(const fs::path& path, int queue)
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, queue) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

// Runs `work` on a thread while the main queue is drained here, as the program's main thread
// would; answers what the work answered.
template <typename Work> auto whileServingMainQueue(Work work)
{
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(5ms) != std::future_status::ready)
        MainQueue::drain();
    MainQueue::drain();
    return result.get();
}

// A data folder, a preferences folder and a runtime folder of the test's own; XDG_RUNTIME_DIR
// points at the last while the fixture lives.
class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            oldRuntime = old;
        if (const char* old = std::getenv("TMPDIR"))
            oldTemporary = old;
        fs::create_directories(data);
        fs::create_directories(otherData);
        fs::create_directories(preferences);
        fs::create_directories(runtime);
        fs::create_directories(temporary);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // The socket folder's fallback lies in the temporary folder: the fixture's own, never the
        // shared /tmp.
        ::setenv("TMPDIR", temporary.c_str(), 1);
    }

    void TearDown() override
    {
        if (oldRuntime)
            ::setenv("XDG_RUNTIME_DIR", oldRuntime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        if (oldTemporary)
            ::setenv("TMPDIR", oldTemporary->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    SingleInstance::Claim claim(const fs::path& dataFolder, std::chrono::milliseconds wait = 300ms) const
    {
        return SingleInstance::claim(RuntimeFolder::choose(), dataFolder, preferences, wait);
    }

    // Another launch in a process of its own, through the program's path: claim, tell, exit.
    // Killed when it has not ended by `deadline`; without `withRuntime`, XDG_RUNTIME_DIR is unset.
    testing::ProcessResult launchChild(const std::string& test,
                                       const fs::path& dataFolder,
                                       std::chrono::milliseconds deadline = 30s,
                                       bool withRuntime = true) const
    {
        return runProcess(
            {selfExecutable(), "--gtest_filter=SingleInstanceChild." + test, "--gtest_also_run_disabled_tests"},
            {{kChildData, dataFolder.string()},
             {kChildPreferences, preferences.string()},
             {"XDG_RUNTIME_DIR", withRuntime ? std::optional(runtime.string()) : std::nullopt}},
            "",
            deadline);
    }

    // The socket path the lock file in `folder` notes.
    static fs::path notedSocket(const fs::path& folder)
    {
        const std::string text = readFile(folder / SingleInstance::kLockFileName);
        return text.substr(0, text.find('\n'));
    }

    TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path otherData = dir.path() / "other-data";
    fs::path preferences = dir.path() / "config";
    fs::path runtime = dir.path() / "runtime";
    fs::path temporary = dir.path() / "tmp";
    std::optional<std::string> oldRuntime;
    std::optional<std::string> oldTemporary;
};

// Run by the tests below as the later launch, the way main() runs it.
TEST(SingleInstanceChild, DISABLED_Launch)
{
    const char* data = std::getenv(kChildData);
    if (!data)
        GTEST_SKIP() << "only run as a child";
    const auto claim = SingleInstance::claim(RuntimeFolder::choose(), data, std::getenv(kChildPreferences));
    if (claim.owner)
        std::cout << "FIRST" << std::endl;
    std::exit(SingleInstance::tellUser(claim.outcome, data));
}

// Takes the locks, leaves a long-lived child behind and dies without any cleaning up.
TEST(SingleInstanceChild, DISABLED_ClaimSpawnAndDie)
{
    const char* data = std::getenv(kChildData);
    if (!data)
        GTEST_SKIP() << "only run as a child";
    const auto claim = SingleInstance::claim(RuntimeFolder::choose(), data, std::getenv(kChildPreferences));
    ASSERT_TRUE(claim.owner);
    pid_t sleeper = 0;
    char sleepName[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleepName, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ), 0);
    std::cout << "SLEEPER " << sleeper << std::endl;
    std::raise(SIGKILL);
}

// Takes the locks, says where it answers and dies as a crash or a kill ends a copy: without any
// cleaning up.
TEST(SingleInstanceChild, DISABLED_ClaimAndDie)
{
    const char* data = std::getenv(kChildData);
    if (!data)
        GTEST_SKIP() << "only run as a child";
    const auto claim = SingleInstance::claim(RuntimeFolder::choose(), data, std::getenv(kChildPreferences));
    ASSERT_TRUE(claim.owner && claim.owner->answering());
    std::cout << "SOCKET " << claim.owner->socketPath().string() << std::endl;
    std::raise(SIGKILL);
}

// Floods the socket with show requests from four threads, never reading an answer, and says how
// many connects it tried, until it is killed.
TEST(SingleInstanceChild, DISABLED_Flood)
{
    const char* socket = std::getenv(kChildSocket);
    if (!socket)
        GTEST_SKIP() << "only run as a child";
    FloodClients flood(socket, "show\n", 4, 16);
    for (long next = 100;; std::this_thread::sleep_for(1ms)) {
        for (; flood.attempts() >= next; next += 100)
            std::cout << "ATTEMPTS " << next << std::endl;
    }
}

TEST_F(SingleInstanceTest, ALaterLaunchHasTheFirstShowItsWindowAndEnds)
{
    auto first = claim(data);
    ASSERT_EQ(first.outcome, Outcome::First);
    ASSERT_TRUE(first.owner && first.owner->answering());
    std::atomic<int> shown = 0;
    first.owner->setShowHandler([&] { ++shown; });

    const auto later = whileServingMainQueue([&] { return launchChild("DISABLED_Launch", data); });
    ASSERT_TRUE(later.finished) << later.output;
    EXPECT_EQ(later.exitCode, 0) << later.output;
    EXPECT_NE(later.output.find(std::string(SingleInstance::kShownText) + "\n"), std::string::npos) << later.output;
    EXPECT_EQ(later.output.find("FIRST"), std::string::npos) << later.output;
    EXPECT_EQ(shown, 1);

    // While the first copy is still starting (no handler yet) its own launch shows the window:
    // the later one is told so at once and nothing runs twice.
    first.owner->setShowHandler(nullptr);
    const auto whileStarting = claim(data);
    EXPECT_EQ(whileStarting.outcome, Outcome::Shown);
    EXPECT_EQ(shown, 1);
}

// Sends one request line on a fresh connection to `socket`; answers what came back before the
// other end closed ("" for nothing).
std::string exchange(const fs::path& socket, const std::string& request)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char c = 0;
        while (::recv(fd, &c, 1, 0) == 1) {
            reply += c;
            if (c == '\n')
                break;
        }
    }
    ::close(fd);
    return reply;
}

// The launch's startup id goes with its request; fields the copy does not know are passed over,
// and an id that could not be one of a desktop's is not handed over at all.
TEST_F(SingleInstanceTest, ALaterLaunchHandsOverItsStartupId)
{
    auto first = claim(data);
    ASSERT_TRUE(first.owner);
    std::vector<std::string> ids;
    first.owner->setShowRequestHandler([&](const SingleInstance::ShowRequest& r) { ids.push_back(r.startupId); });

    const std::string id = "xfce4-panel/|usr|bin|zemblaro/1234-0-host_TIME4567";
    const auto later = whileServingMainQueue(
        [&] { return SingleInstance::claim(RuntimeFolder::choose(), data, preferences, 2s, id); });
    EXPECT_EQ(later.outcome, Outcome::Shown);
    ASSERT_EQ(ids, std::vector<std::string>{id});

    const std::string tooLong(SingleInstance::kMaxStartupIdBytes + 1, 'a');
    for (const std::string& unusable : {std::string("with space_TIME1"), std::string("tab\t_TIME1"), tooLong}) {
        ids.clear();
        const auto plain = whileServingMainQueue(
            [&] { return SingleInstance::claim(RuntimeFolder::choose(), data, preferences, 2s, unusable); });
        EXPECT_EQ(plain.outcome, Outcome::Shown) << unusable;
        EXPECT_EQ(ids, std::vector<std::string>{""}) << unusable;
    }
    const std::string longest(SingleInstance::kMaxStartupIdBytes, 'b');
    ids.clear();
    EXPECT_EQ(whileServingMainQueue([&] {
                  return SingleInstance::claim(RuntimeFolder::choose(), data, preferences, 2s, longest);
              }).outcome,
              Outcome::Shown);
    EXPECT_EQ(ids, std::vector<std::string>{longest});

    struct Row
    {
        const char* request;
        const char* reply;
        const char* id;
    };

    for (const Row& row : {Row{"show\n", "shown\n", ""},
                           Row{"show startup-id=abc_TIME9\n", "shown\n", "abc_TIME9"},
                           Row{"show colour=blue startup-id=abc  later\n", "shown\n", "abc"},
                           Row{"show startup-id=\n", "shown\n", ""},
                           Row{"show \n", "shown\n", ""},
                           Row{"shows\n", "", nullptr},
                           Row{"show startup-id=abc\nshow\n", "", nullptr},
                           Row{"Show\n", "", nullptr}}) {
        ids.clear();
        const std::string reply
            = whileServingMainQueue([&] { return exchange(first.owner->socketPath(), row.request); });
        EXPECT_EQ(reply, row.reply) << row.request;
        if (row.id)
            EXPECT_EQ(ids, std::vector<std::string>{row.id}) << row.request;
        else
            EXPECT_TRUE(ids.empty()) << row.request;
    }
}

// A copy of a version before the fields takes "show" alone and drops anything else unanswered: a
// launch with a startup id is still shown the window, asking a second time the plain way. A long
// id leaves part of the request unread, so that the older copy's close resets the connection.
TEST_F(SingleInstanceTest, AnOlderCopyIsAskedThePlainWay)
{
    for (const std::string& id :
         {std::string("launcher-1_TIME42"), "gnome-shell/Zemblaro/" + std::string(80, 'x') + "_TIME42"}) {
        const fs::path folder = dir.path() / "older";
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        const fs::path socket = folder / "s";
        const int listener = listenAt(socket, 4);
        ASSERT_GE(listener, 0);
        std::vector<std::string> requests;
        std::thread older([&] {
            for (int i = 0; i < 2; ++i) {
                const int client = ::accept(listener, nullptr, nullptr);
                if (client < 0)
                    return;
                // As the older copies read: a line of at most 64 bytes, exactly "show\n".
                char buffer[64];
                std::string line;
                while (line.size() < sizeof buffer && line.find('\n') == std::string::npos) {
                    const ssize_t n = ::recv(client, buffer, sizeof buffer - line.size(), 0);
                    if (n <= 0)
                        break;
                    line.append(buffer, static_cast<std::size_t>(n));
                }
                requests.push_back(line);
                if (line == "show\n")
                    ::send(client, "shown\n", 6, MSG_NOSIGNAL);
                ::close(client);
            }
        });
        {
            ForeignHolder holder(data, socket);
            EXPECT_EQ(SingleInstance::claim(RuntimeFolder::choose(), data, preferences, 2s, id).outcome, Outcome::Shown)
                << id;
        }
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        older.join();
        const std::string sent = "show startup-id=" + id + "\n";
        ASSERT_EQ(requests.size(), 2u) << id;
        EXPECT_EQ(requests[0], sent.substr(0, 64)) << id;
        EXPECT_EQ(requests[1], "show\n") << id;
    }
}

TEST_F(SingleInstanceTest, ACopyThatDoesNotAnswerKeepsTheLaterLaunchOutAndItSaysSo)
{
    auto first = claim(data);
    ASSERT_TRUE(first.owner);
    first.owner->stopAnswering();
    EXPECT_FALSE(first.owner->answering());
    EXPECT_FALSE(fs::exists(first.owner->socketPath()));

    const auto later = launchChild("DISABLED_Launch", data);
    ASSERT_TRUE(later.finished) << later.output;
    EXPECT_EQ(later.exitCode, 1) << later.output;
    EXPECT_NE(later.output.find(std::string(SingleInstance::kNoAnswerText) + data.string()), std::string::npos)
        << later.output;
    EXPECT_EQ(later.output.find("FIRST"), std::string::npos) << later.output;

    // A main thread that never serves its queue does not answer either.
    first.owner.reset();
    auto hung = claim(data);
    ASSERT_TRUE(hung.owner);
    hung.owner->setShowHandler([] {});
    EXPECT_EQ(claim(data).outcome, Outcome::NoAnswer);
    MainQueue::drain();
}

TEST_F(SingleInstanceTest, TheLockGoesWithTheProcessEvenWhenItsChildrenLiveOn)
{
    const auto died = launchChild("DISABLED_ClaimSpawnAndDie", data);
    ASSERT_TRUE(died.finished) << died.output;
    EXPECT_EQ(died.exitCode, -1) << died.output;
    const auto at = died.output.find("SLEEPER ");
    ASSERT_NE(at, std::string::npos) << died.output;
    const pid_t sleeper = std::atoi(died.output.c_str() + at + 8);
    ASSERT_GT(sleeper, 0);

    // The killed copy's socket is still there; its children hold no lock descriptor.
    auto next = claim(data);
    ::kill(sleeper, SIGKILL);
    EXPECT_EQ(next.outcome, Outcome::First);
    ASSERT_TRUE(next.owner);
    EXPECT_TRUE(next.owner->answering());
}

TEST_F(SingleInstanceTest, TheSharedPreferencesFolderAdmitsOneCopyWhateverItsDataFolder)
{
    auto first = claim(data);
    ASSERT_TRUE(first.owner);
    std::atomic<int> shown = 0;
    first.owner->setShowHandler([&] { ++shown; });

    const auto other = whileServingMainQueue([&] { return claim(otherData); });
    EXPECT_EQ(other.outcome, Outcome::Shown);
    EXPECT_FALSE(other.owner);
    EXPECT_EQ(shown, 1);
    // It let its own data folder go again.
    first.owner.reset();
    EXPECT_EQ(claim(otherData).outcome, Outcome::First);

    // One folder for both: one lock, and still one copy.
    auto same = SingleInstance::claim(RuntimeFolder::choose(), data, data, 300ms);
    ASSERT_TRUE(same.owner);
    EXPECT_EQ(SingleInstance::claim(RuntimeFolder::choose(), data, data, 300ms).outcome, Outcome::Shown);
}

TEST_F(SingleInstanceTest, ALaunchDuringTheFirstOnesQuitTakesOverOnceItHasGone)
{
    auto first = claim(data);
    ASSERT_TRUE(first.owner);
    first.owner->stopAnswering();
    auto later = std::async(std::launch::async, [&] { return claim(data, 5s); });
    first.owner.reset();
    const auto claimed = later.get();
    EXPECT_EQ(claimed.outcome, Outcome::First);
    EXPECT_TRUE(claimed.owner);
}

TEST_F(SingleInstanceTest, OddLockPlacesStillAdmitOneCopy)
{
    // A folder where the lock file's name is taken by a folder: the lock is on the folder itself.
    fs::create_directories(data / SingleInstance::kLockFileName);
    auto first = claim(data);
    ASSERT_TRUE(first.owner);
    EXPECT_EQ(claim(data).outcome, Outcome::Shown);
    first.owner.reset();

    // A lock file left by an earlier copy, read-only: a lock needs no write access.
    fs::remove(data / SingleInstance::kLockFileName);
    writeFile(data / SingleInstance::kLockFileName, "");
    fs::permissions(data / SingleInstance::kLockFileName, fs::perms::owner_read, fs::perm_options::replace);
    auto again = claim(data);
    ASSERT_TRUE(again.owner);
    EXPECT_EQ(claim(data).outcome, Outcome::Shown);
}

TEST_F(SingleInstanceTest, TheSocketLivesInAPrivateFolderNamedAfterTheDataFolder)
{
    // An existing folder with access for others is closed first.
    fs::create_directories(runtime / "zemblaro");
    fs::permissions(runtime / "zemblaro", static_cast<fs::perms>(0755), fs::perm_options::replace);
    const auto socket = SingleInstance::socketPathFor(*RuntimeFolder::choose(), data);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->parent_path(), runtime / "zemblaro");
    EXPECT_EQ(fs::status(runtime / "zemblaro").permissions() & fs::perms::all, fs::perms::owner_all);
    // The same folder under another spelling gets the same name; another folder another one.
    EXPECT_EQ(SingleInstance::socketPathFor(*RuntimeFolder::choose(), data / "." / ".." / "data"), socket);
    EXPECT_NE(SingleInstance::socketPathFor(*RuntimeFolder::choose(), otherData), socket);

    // Without a runtime folder, or with a link in place of ours: a folder of this user's in the
    // temporary folder.
    fs::remove_all(runtime / "zemblaro");
    fs::create_symlink(dir.path(), runtime / "zemblaro");
    const fs::path fallback = temporary / ("zemblaro-" + std::to_string(::geteuid()));
    EXPECT_EQ(SingleInstance::socketPathFor(*RuntimeFolder::choose(), data)->parent_path(), fallback);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstance::socketPathFor(*RuntimeFolder::choose(), data)->parent_path(), fallback);

    struct stat st
    {};

    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700U);
    EXPECT_EQ(st.st_uid, ::geteuid());
    auto first = claim(data);
    ASSERT_TRUE(first.owner);
    EXPECT_EQ(first.owner->socketPath().parent_path(), fallback);
    EXPECT_EQ(claim(data).outcome, Outcome::Shown);
}

// A lock held by someone who notes a socket of their own: the later launch asks it only when the
// socket's folder is this user's alone.
TEST_F(SingleInstanceTest, OnlyASocketInAPrivateFolderIsAsked)
{
    struct Row
    {
        const char* what;
        fs::perms folderMode;
        Outcome outcome;
    };

    for (const Row& row : {Row{"private folder", fs::perms::owner_all, Outcome::Shown},
                           Row{"folder open to others", static_cast<fs::perms>(0755), Outcome::NoAnswer},
                           Row{"folder writable by others", static_cast<fs::perms>(0733), Outcome::NoAnswer}}) {
        const fs::path folder = dir.path() / "sockets";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path socket = folder / "s";
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        fs::permissions(folder, row.folderMode, fs::perm_options::replace);
        std::thread server([listener] {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[16];
            if (::recv(client, buffer, sizeof buffer, 0) > 0)
                ::send(client, "shown\n", 6, MSG_NOSIGNAL);
            ::close(client);
        });
        const int lock = ::open((data / SingleInstance::kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        writeFile(data / SingleInstance::kLockFileName, socket.string() + "\n");

        EXPECT_EQ(claim(data).outcome, row.outcome) << row.what;
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        server.join();
        ::close(lock);
    }
}

// Neighbours that connect and say nothing, a few that stay or many that come back whenever they are
// dropped, hold up neither the answer nor the later launch: it shows the first window and ends.
TEST_F(SingleInstanceTest, ALaunchBehindSilentConnectionsIsStillShownTheWindow)
{
    struct Row
    {
        const char* what;
        int count;
        bool reconnect;
    };

    for (const Row& row : {Row{"40 that stay", 40, false}, Row{"100 that come back when dropped", 100, true}}) {
        auto first = claim(data);
        ASSERT_TRUE(first.owner && first.owner->answering()) << row.what;
        std::atomic<int> shown = 0;
        first.owner->setShowHandler([&] { ++shown; });
        {
            SilentClients neighbours(first.owner->socketPath(), row.count, row.reconnect);
            ASSERT_TRUE(waitUntil([&] { return neighbours.connects() >= row.count; }, 10s)) << row.what;

            const auto later = whileServingMainQueue([&] { return launchChild("DISABLED_Launch", data); });
            ASSERT_TRUE(later.finished) << row.what << later.output;
            EXPECT_EQ(later.exitCode, 0) << row.what << later.output;
            EXPECT_NE(later.output.find(std::string(SingleInstance::kShownText) + "\n"), std::string::npos)
                << row.what << later.output;
            EXPECT_EQ(shown, 1) << row.what;
        }
        first.owner.reset();
    }
}

// A holder that accepts nobody, its listen queue full: the launch's connect gives up with its
// deadline and says the copy does not answer, where it used to wait for as long as the queue stayed full.
TEST_F(SingleInstanceTest, ALaunchGivesUpInTimeOnACopyWhoseQueueIsFull)
{
    const fs::path folder = dir.path() / "sockets";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path socket = folder / "s";
    const int listener = listenAt(socket, 0);
    ASSERT_GE(listener, 0);
    SilentClients queue(socket, 4, false);
    ASSERT_TRUE(waitUntil([&] { return queue.connects() >= 1; }, 5s));
    ForeignHolder holder(data, socket);

    const auto later = launchChild("DISABLED_Launch", data, 10s);
    ::close(listener);
    ASSERT_TRUE(later.finished) << "the launch was still waiting after 10 s";
    EXPECT_EQ(later.exitCode, 1) << later.output;
    EXPECT_NE(later.output.find(std::string(SingleInstance::kNoAnswerText) + data.string()), std::string::npos)
        << later.output;
}

// Four threads send "show" over and over and never read, while the main thread does not get round
// to showing: the first copy holds a bounded number of them, shows once for all that waited, keeps
// descriptors for its own files and answers a real launch; its descriptors come back afterwards.
TEST_F(SingleInstanceTest, AFloodOfRequestsCostsABoundedNumberOfDescriptors)
{
    auto first = claim(data);
    ASSERT_TRUE(first.owner && first.owner->answering());
    std::atomic<int> shown = 0;
    first.owner->setShowHandler([&] { ++shown; });
    const int before = openDescriptors();
    // Room for the test's own files and processes, and for the clients the copy holds, no more.
    ScopedDescriptorLimit limit(static_cast<rlim_t>(before + 120));

    const fs::path printed = dir.path() / "flood.txt";
    ChildProcess flood(
        {selfExecutable(), "--gtest_filter=SingleInstanceChild.DISABLED_Flood", "--gtest_also_run_disabled_tests"},
        {{kChildSocket, first.owner->socketPath().string()}},
        printed.string());
    ASSERT_TRUE(flood.started());
    ASSERT_TRUE(waitUntil([&] { return readFile(printed).find("ATTEMPTS 2000\n") != std::string::npos; }, 30s))
        << readFile(printed);
    EXPECT_LE(openDescriptors(), before + 40);

    // A save during the flood gets its descriptor.
    const fs::path saved = dir.path() / "saved.txt";
    const int file = ::open(saved.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0) << std::strerror(errno);
    if (file >= 0) {
        EXPECT_EQ(::write(file, "x", 1), 1);
        ::close(file);
    }

    // Every request that waited shares one show.
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(MainQueue::drain(), 1);
    EXPECT_EQ(shown, 1);

    const auto later = whileServingMainQueue([&] { return launchChild("DISABLED_Launch", data); });
    ASSERT_TRUE(later.finished) << later.output;
    EXPECT_EQ(later.exitCode, 0) << later.output;
    EXPECT_NE(later.output.find(std::string(SingleInstance::kShownText) + "\n"), std::string::npos) << later.output;
    EXPECT_LE(openDescriptors(), before + 40);

    flood.stop();
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= before; }, 10s))
        << openDescriptors() << " descriptors open, " << before << " before the flood";
    MainQueue::drain();
}

// The lock files deleted or replaced behind the first copy's back (a dotfile clean-up, a restore,
// a sync tool), even the folders swapped for new ones: no later launch becomes a second copy.
TEST_F(SingleInstanceTest, DeletedOrReplacedLockFilesNeverLetASecondCopyStart)
{
    const fs::path dataLock = data / SingleInstance::kLockFileName;
    const fs::path preferencesLock = preferences / SingleInstance::kLockFileName;
    auto replaceWith = [&](const fs::path& file, const std::string& text) {
        writeFile(dir.path() / "restored", text);
        fs::rename(dir.path() / "restored", file);
    };
    auto swapFolder = [&](const fs::path& folder) {
        fs::rename(folder, folder.string() + "-old");
        fs::create_directories(folder);
    };

    struct Row
    {
        const char* what;
        std::function<void()> change;
        fs::path launchedOn;
        Outcome outcome;
    };

    const std::vector<Row> rows = {
        {"the data folder's lock file deleted", [&] { fs::remove(dataLock); }, data, Outcome::Shown},
        {"both deleted", [&] { fs::remove(dataLock), fs::remove(preferencesLock); }, data, Outcome::Shown},
        {"both replaced by a restored copy",
         [&] { replaceWith(dataLock, "/nowhere/s\n"), replaceWith(preferencesLock, "/nowhere/s\n"); },
         data,
         Outcome::Shown},
        {"both replaced, a launch on another data folder",
         [&] { replaceWith(dataLock, ""), replaceWith(preferencesLock, notedSocket(preferences).string() + "\n"); },
         otherData,
         Outcome::Shown},
        {"both folders swapped for new ones", [&] { swapFolder(data), swapFolder(preferences); }, data, Outcome::Shown},
        // Nothing notes where the copy answers for another data folder: it cannot be asked, but it
        // is not started twice either.
        {"the preferences lock file deleted, a launch on another data folder",
         [&] { fs::remove(preferencesLock); },
         otherData,
         Outcome::NoAnswer},
    };
    for (const Row& row : rows) {
        auto first = claim(data);
        ASSERT_TRUE(first.owner && first.owner->answering()) << row.what;
        row.change();
        auto later = claim(row.launchedOn);
        EXPECT_EQ(later.outcome, row.outcome) << row.what;
        EXPECT_FALSE(later.owner) << row.what;
        later.owner.reset();
        first.owner.reset();
        for (const fs::path& folder : {data, preferences}) {
            if (fs::exists(folder.string() + "-old"))
                fs::remove_all(folder.string() + "-old");
        }
    }

    // Once the first copy has gone, a launch is the first again.
    auto first = claim(data);
    EXPECT_EQ(first.outcome, Outcome::First);
}

// Without XDG_RUNTIME_DIR, another account (or a careless script) has taken the usual folder name
// in the temporary folder first: the copy answers from a fresh private folder, noted in its lock
// files, and later launches are shown its window, even once the lock files are gone.
TEST_F(SingleInstanceTest, ATakenSocketFolderNameStillGivesWorkingHandOffs)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    const fs::path usual = temporary / ("zemblaro-" + std::to_string(::geteuid()));
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);

    struct Row
    {
        const char* what;
        std::function<bool()> take;  // false when this user cannot make it
    };

    const std::vector<Row> rows = {
        {"a link to a folder of this user's",
         [&] {
             return fs::create_symlink(elsewhere, usual), true;
         }},
        {"a file",
         [&] {
             return writeFile(usual, "not a folder\n"), true;
         }},
        {"a folder of another user's",
         [&] {
             fs::create_directories(usual);
             fs::permissions(usual, fs::perms::owner_all, fs::perm_options::replace);
             return ::geteuid() == 0 && ::chown(usual.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const Row& row : rows) {
        fs::remove_all(usual);
        if (!row.take()) {
            std::cout << "skipped, only root can make it: " << row.what << std::endl;
            continue;
        }

        struct stat taken
        {};

        ASSERT_EQ(::lstat(usual.c_str(), &taken), 0);

        auto first = claim(data);
        ASSERT_TRUE(first.owner && first.owner->answering()) << row.what;
        std::atomic<int> shown = 0;
        first.owner->setShowHandler([&] { ++shown; });
        const fs::path socket = first.owner->socketPath();
        const fs::path folder = socket.parent_path();
        EXPECT_EQ(folder.parent_path(), temporary) << row.what;
        EXPECT_EQ(folder.filename().string().rfind(usual.filename().string() + "-", 0), 0u) << folder;

        struct stat st
        {};

        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700U);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(notedSocket(data), socket) << row.what;
        EXPECT_EQ(notedSocket(preferences), socket) << row.what;

        const auto later = whileServingMainQueue([&] { return launchChild("DISABLED_Launch", data, 30s, false); });
        ASSERT_TRUE(later.finished) << row.what << later.output;
        EXPECT_EQ(later.exitCode, 0) << row.what << later.output;
        EXPECT_NE(later.output.find(std::string(SingleInstance::kShownText) + "\n"), std::string::npos)
            << row.what << later.output;
        // Shows follow each other at most every 100 ms: these launches, right after another, wait
        // as long as a launch does, so that a loaded machine cannot make them give up.
        EXPECT_EQ(whileServingMainQueue([&] { return claim(otherData, 2s).outcome; }), Outcome::Shown) << row.what;
        // The lock files gone as well: the fresh folder is still found.
        fs::remove(data / SingleInstance::kLockFileName);
        EXPECT_EQ(whileServingMainQueue([&] { return claim(data, 2s).outcome; }), Outcome::Shown) << row.what;
        EXPECT_EQ(shown, 3) << row.what;

        // The copy takes its folder with it and leaves the other entry as it was.
        first.owner.reset();
        EXPECT_FALSE(fs::exists(folder)) << row.what;

        struct stat still
        {};

        ASSERT_EQ(::lstat(usual.c_str(), &still), 0) << row.what;
        EXPECT_EQ(still.st_ino, taken.st_ino) << row.what;
        EXPECT_EQ(still.st_mode, taken.st_mode) << row.what;
        if (::geteuid() == 0)
            ::chown(usual.c_str(), 0, 0);
    }
}

// Launches through different links to one data folder find each other: the lock is on the
// folder itself, and the socket is named after its real path, so even without the lock file's
// note the later launch reaches the first.
TEST_F(SingleInstanceTest, LaunchesThroughDifferentLinksToOneDataFolderFindEachOther)
{
    fs::create_directory_symlink(dir.path(), dir.path() / "via");
    fs::create_directory_symlink(data, dir.path() / "linked-data");
    const fs::path throughAMiddleLink = dir.path() / "via" / "data";
    const fs::path itselfALink = dir.path() / "linked-data";
    EXPECT_EQ(SingleInstance::socketPathFor(*RuntimeFolder::choose(), throughAMiddleLink),
              SingleInstance::socketPathFor(*RuntimeFolder::choose(), data));
    EXPECT_EQ(SingleInstance::socketPathFor(*RuntimeFolder::choose(), itselfALink),
              SingleInstance::socketPathFor(*RuntimeFolder::choose(), data));

    auto first = claim(throughAMiddleLink);
    ASSERT_TRUE(first.owner && first.owner->answering());
    std::atomic<int> shown = 0;
    first.owner->setShowHandler([&] { ++shown; });
    fs::remove(data / SingleInstance::kLockFileName);
    for (const fs::path& way : {data, itselfALink, throughAMiddleLink}) {
        const auto later = whileServingMainQueue([&] { return launchChild("DISABLED_Launch", way); });
        ASSERT_TRUE(later.finished) << way << later.output;
        EXPECT_EQ(later.exitCode, 0) << way << later.output;
        EXPECT_NE(later.output.find(std::string(SingleInstance::kShownText) + "\n"), std::string::npos)
            << way << later.output;
    }
    EXPECT_EQ(shown, 3);
}

}  // namespace
}  // namespace zemblaro

namespace zemblaro {
namespace {

// A socket at `path` that nobody listens on any more, as a copy that was killed leaves it.
bool leaveEndedSocket(const fs::path& path)
{
    const int listener = listenAt(path, 1);
    return listener >= 0 && ::close(listener) == 0;
}

// Without XDG_RUNTIME_DIR and with the usual name in the temporary folder taken, copies answer from
// fresh folders. Those of copies that were killed go at the next launch; what a running copy holds,
// a socket that answers (a copy too old to lock its folder), a link, anything else in a folder and
// other names stay.
TEST_F(SingleInstanceTest, AFreshSocketFolderOfAKilledCopyGoesAtTheNextLaunch)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string user = "zemblaro-" + std::to_string(::geteuid());
    writeFile(temporary / user, "taken\n");
    const auto killed = launchChild("DISABLED_ClaimAndDie", data, 30s, false);
    const auto at = killed.output.find("SOCKET ");
    ASSERT_NE(at, std::string::npos) << killed.output;
    const fs::path killedSocket = killed.output.substr(at + 7, killed.output.find('\n', at) - at - 7);
    const fs::path killedFolder = killedSocket.parent_path();
    ASSERT_EQ(killedFolder.parent_path(), temporary);
    ASSERT_TRUE(fs::is_socket(killedSocket));

    // A copy on other folders that still runs, and one too old to lock its folder.
    const fs::path otherPreferences = dir.path() / "other-config";
    fs::create_directories(otherPreferences);
    auto running = SingleInstance::claim(RuntimeFolder::choose(), otherData, otherPreferences, 300ms);
    ASSERT_TRUE(running.owner && running.owner->answering());
    const fs::path runningFolder = running.owner->socketPath().parent_path();
    ASSERT_NE(runningFolder, killedFolder);
    const fs::path oldCopy = temporary / (user + "-old123");
    fs::create_directories(oldCopy);
    fs::permissions(oldCopy, fs::perms::owner_all, fs::perm_options::replace);
    const int oldListener = listenAt(oldCopy / "instance-0123456789abcdef.sock", 4);
    ASSERT_GE(oldListener, 0);

    // What only looks like an ended copy's folder.
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_TRUE(leaveEndedSocket(elsewhere / "instance.sock"));
    fs::create_symlink(elsewhere, temporary / (user + "-link12"));
    const fs::path withFile = temporary / (user + "-file12");
    fs::create_directories(withFile);
    ASSERT_TRUE(leaveEndedSocket(withFile / "instance.sock"));
    writeFile(withFile / "notes.txt", "mine");
    const fs::path otherName = temporary / (user + "-toolong1");
    fs::create_directories(otherName);
    ASSERT_TRUE(leaveEndedSocket(otherName / "instance.sock"));
    // An ended copy's folder made by hand, and an empty one.
    const fs::path ended = temporary / (user + "-ended1");
    fs::create_directories(ended);
    ASSERT_TRUE(leaveEndedSocket(ended / "instance-0123456789abcdef.sock"));
    const fs::path empty = temporary / (user + "-empty1");
    fs::create_directories(empty);

    auto next = claim(data);
    ASSERT_TRUE(next.owner && next.owner->answering());
    RuntimeFolder::sweepEndedFolders({});
    EXPECT_FALSE(fs::exists(fs::symlink_status(killedFolder)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(ended)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(empty)));
    EXPECT_TRUE(fs::is_socket(next.owner->socketPath()));
    EXPECT_TRUE(fs::is_socket(running.owner->socketPath()));
    EXPECT_TRUE(fs::is_socket(oldCopy / "instance-0123456789abcdef.sock"));
    EXPECT_TRUE(fs::is_symlink(temporary / (user + "-link12")));
    EXPECT_TRUE(fs::is_socket(elsewhere / "instance.sock"));
    EXPECT_TRUE(fs::is_socket(withFile / "instance.sock"));
    EXPECT_EQ(readFile(withFile / "notes.txt"), "mine");
    EXPECT_TRUE(fs::is_socket(otherName / "instance.sock"));
    // The copies that run still answer.
    EXPECT_EQ(whileServingMainQueue([&] { return claim(data).outcome; }), Outcome::Shown);
    EXPECT_EQ(whileServingMainQueue([&] {
                  return SingleInstance::claim(RuntimeFolder::choose(), otherData, otherPreferences, 300ms).outcome;
              }),
              Outcome::Shown);
    ::close(oldListener);
}

// A launch removes a bounded number of ended copies' folders; the next launches take the rest.
TEST_F(SingleInstanceTest, TheSweepOfEndedCopiesFoldersIsBounded)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::size_t count = RuntimeFolder::kSweptFoldersLimit + 8;
    for (std::size_t i = 0; i < count; ++i) {
        std::string pattern = (temporary / ("zemblaro-" + std::to_string(::geteuid()) + "-XXXXXX")).string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        ASSERT_TRUE(leaveEndedSocket(fs::path(pattern) / "instance-0123456789abcdef.sock"));
    }
    auto left = [&] {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(temporary))
            n += entry.path().filename().string().starts_with("zemblaro-");
        return n;
    };
    EXPECT_EQ(RuntimeFolder::sweepEndedFolders({}), RuntimeFolder::kSweptFoldersLimit);
    EXPECT_EQ(left(), count - RuntimeFolder::kSweptFoldersLimit);
    // The shared /tmp is swept too, and may hold ended copies' folders of its own.
    EXPECT_GE(RuntimeFolder::sweepEndedFolders({}), 8U);
    EXPECT_EQ(left(), 0U);
}

}  // namespace
}  // namespace zemblaro
