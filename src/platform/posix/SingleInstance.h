#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zemblaro {

class RuntimeFolder;

// One running copy of the program per data folder. The first launch takes a lock on the data
// folder and on the preferences folder (preferences.json is shared by every data folder) and then
// answers on a local socket; a later launch finds a lock held, asks the holder to show its main
// window and ends without opening a window or a store of its own.
//
// The locks are flock()s on each folder's own descriptor, so that deleting or replacing anything
// inside (a dotfile clean-up, a restore, a sync tool) cannot undo them, and on a lock file in it,
// which older copies lock and which notes where the holder answers. They are held through
// descriptors that children never inherit, so the kernel drops them when the process ends however
// it ends: a crashed copy never blocks the next launch. A socket that still answers is never
// replaced, so even a copy whose locks were lost keeps the next launch out. The socket lies in a
// folder of this user's alone that the program's runtime folder finds it (RuntimeFolder: most
// often the runtime folder itself, else the first usual folder where the socket's path fits, else
// a short fresh folder held locked like the locks, which a later launch removes once the copy has
// ended however it ended); it is noted in the lock files, named after the canonical data folder,
// and both ends check that the other runs as the same user (SO_PEERCRED).
//
// The answering thread serves its clients side by side and holds a bounded number of them: a
// client that says nothing is dropped after a moment, requests that arrive while a show waits
// share it, and a flood of them never costs the process more than a few dozen descriptors.
class SingleInstance
{
public:
    // What a second launch prints on standard output before it exits with status 0.
    static constexpr std::string_view kShownText = "Zemblaro is already running — showing its window";
    // What it prints on standard error, followed by the data folder, before it exits with status 1
    // because the copy holding the lock did not answer in time.
    static constexpr std::string_view kNoAnswerText
        = "Zemblaro is already running but does not answer — not starting a second copy on ";
    // The lock file in the data and preferences folders.
    static constexpr std::string_view kLockFileName = ".zemblaro.lock";

    enum class Outcome
    {
        First,     // this launch holds the locks and answers later launches
        Shown,     // another copy holds them and said it shows its window
        NoAnswer,  // another copy holds them and did not answer within the wait
    };

    // What a later launch hands over with its request to show the window.
    struct ShowRequest
    {
        // The launching desktop's startup notification id (DESKTOP_STARTUP_ID) of that launch;
        // empty when it had none, or when it had to ask the way older copies understand.
        std::string startupId;
    };

    struct Claim
    {
        Outcome outcome = Outcome::First;
        // Set for the first launch only; keep it until the process ends.
        std::unique_ptr<SingleInstance> owner;
    };

    // Takes the locks, or asks their holder to show its window, trying again until `wait` has
    // passed (a holder may still be starting or just quitting); the whole exchange with the holder
    // (connecting, asking, the answer) keeps that deadline. The first launch starts answering
    // at once; until a show handler is set it answers that it is starting, since a launch shows
    // its window anyway. A folder where no lock can be taken at all (a lock file that cannot be
    // opened, a file system without locks) is used without one, and a line says so. The first
    // launch keeps `runtime` for as long as it answers; the fresh folders of copies that ended are
    // its to sweep from then on (RuntimeFolder::sweepEndedFolders). Blocking.
    //
    // `startupId` (the launch's DESKTOP_STARTUP_ID, when it has one) goes with the request, so that
    // the holder can ask the window manager with the time of the user's launch. A holder of an
    // older version, which understands the plain request only, is asked that way instead. An id
    // that is not one line of at most kMaxStartupIdBytes printable ASCII characters without
    // spaces is not handed over.
    static Claim claim(const std::shared_ptr<RuntimeFolder>& runtime,
                       const std::filesystem::path& dataFolder,
                       const std::filesystem::path& preferencesFolder,
                       std::chrono::milliseconds wait = std::chrono::seconds(2),
                       const std::string& startupId = {});

    static constexpr std::size_t kMaxStartupIdBytes = 400;

    // Prints the outcome's text for a launch that did not become the first; answers its exit
    // status (0 when the other copy shows its window, 1 when it did not answer).
    static int tellUser(Outcome outcome, const std::filesystem::path& dataFolder);

    // The usual socket of the copy answering for `dataFolder` (its folder is made when missing);
    // nothing when no usual folder has room for its path, and the copy then answers in a fresh
    // folder of its own, which its lock files name.
    static std::optional<std::filesystem::path> socketPathFor(const RuntimeFolder& runtime,
                                                              const std::filesystem::path& dataFolder);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // The request of a later launch runs `show` on the main queue, and the answer goes out once it
    // has run, so a copy whose main thread hangs does not claim to show anything. Requests that
    // come while a show waits are answered by it, with the request of the latest of them;
    // shows follow each other at most every 100 ms. Any thread.
    void setShowRequestHandler(std::function<void(const ShowRequest&)> show);
    // The same for a handler that needs nothing of the request.
    void setShowHandler(std::function<void()> show);

    // Stops answering (quitting): later launches get no answer and keep trying for the lock,
    // which the kernel hands them once this process has ended. The locks stay held.
    void stopAnswering();

    // Whether later launches can reach this copy.
    bool answering() const;

    const std::filesystem::path& socketPath() const { return m_socketPath; }

private:
    // What the answering thread shares with the shows it posts, which may outlive this object.
    struct Channel;

    SingleInstance() = default;
    void startAnswering();
    void serve();
    std::shared_ptr<std::function<void(const ShowRequest&)>> showHandler() const;

    // The folders' and lock files' descriptors, and the fresh socket folder's; closing them drops
    // the locks.
    std::vector<int> m_locks;
    int m_listener = -1;
    unsigned long m_socketInode = 0;
    std::filesystem::path m_socketPath;
    std::filesystem::path m_madeFolder;  // the fresh socket folder this copy made, if any
    std::shared_ptr<RuntimeFolder> m_runtime;
    std::shared_ptr<Channel> m_channel;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::shared_ptr<std::function<void(const ShowRequest&)>> m_show;  // guarded by m_mutex
};

}  // namespace zemblaro
