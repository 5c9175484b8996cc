#pragma once

#include "core/Observable.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// Where the stores say that a write failed and that writing works again, and what tries their
// unsaved writes again while any is failing. The stores are given it by whoever builds them; a
// store without one keeps its unsaved changes just the same and writes them at its next change.
//
// An episode of a file starts with its first failed write and ends with its first write that
// works: the start logs "⚠️ Not saved: " + the file's name + " — " + the reason, the end logs
// "💾 Saved again: " + the file's name, and nothing in between is logged again.
//
// Threads: every member is safe from any thread. failed() and saved() only record; the log lines
// and `unsavedFiles` are delivered later on the reporter's own thread, so a store may call them
// while it holds its own lock, and nothing is ever called back on the caller's thread. The
// retries run on the reporter's thread (retryNow() on the caller's), outside the reporter's lock.
class SaveReporter
{
public:
    static constexpr const char* kNotSavedPrefix = "⚠️ Not saved: ";
    static constexpr const char* kSavedAgainPrefix = "💾 Saved again: ";
    static constexpr const char* kReasonSeparator = " — ";
    // Said when a failure came without a description of its own.
    static constexpr const char* kUnknownReason = "the write failed";
    static constexpr std::chrono::milliseconds kRetryInterval{5000};

    using LogLine = std::function<void(const std::string& message)>;

    // `log` receives each line (the application log when empty). The retries of every enlisted
    // store run every `retryInterval` while any file is unsaved.
    explicit SaveReporter(LogLine log = {}, std::chrono::milliseconds retryInterval = kRetryInterval);
    // Stops the thread after delivering what was recorded.
    ~SaveReporter();

    SaveReporter(const SaveReporter&) = delete;
    SaveReporter& operator=(const SaveReporter&) = delete;

    // --- For the stores. `file` identifies the file (its path); its name is what is shown.
    void failed(const std::filesystem::path& file, std::string_view reason);
    void saved(const std::filesystem::path& file);
    // A line of the stores' own about their files (a file set aside), delivered like the others.
    void note(std::string message);
    // `retry` writes what the store could not write yet; it is called on the reporter's thread
    // every retry interval while any file is unsaved, and at retrySoon() and retryNow(). Disposing
    // of the answer waits for a call running on another thread; no call follows it.
    [[nodiscard]] Disposable enlist(std::function<void()> retry);

    // --- For the user interface.
    // The names of the unsaved files, in the order they failed; pushed on the reporter's thread
    // after each change.
    Observable<std::vector<std::string>> unsavedFiles;
    // The same, as recorded at this moment.
    std::vector<std::string> unsaved() const;
    bool hasUnsaved() const;
    // Runs every retry on the reporter's thread as soon as it can, then calls `done` there.
    void retrySoon(std::function<void()> done = {});
    // Runs every retry on the calling thread and returns when they have run (the last attempt
    // before the program ends).
    void retryNow();
    // Ends the thread once what was recorded is delivered; retries no longer run on their own
    // afterwards, while failed(), saved() and retryNow() still record.
    void stop();

private:
    struct State;
    static void work(const std::shared_ptr<State>& state, Observable<std::vector<std::string>>& unsaved);
    static void
    deliverLocked(State& state, Observable<std::vector<std::string>>& unsaved, std::unique_lock<std::mutex>& lock);

    std::shared_ptr<State> m_state;
};

// Where a store reports the writes of one file: nothing happens without a reporter.
struct SaveReport
{
    SaveReporter* reporter = nullptr;
    std::filesystem::path file;

    // `failure` empty: the write worked.
    void outcome(const std::optional<std::string>& failure) const
    {
        if (!reporter)
            return;
        if (failure)
            reporter->failed(file, *failure);
        else
            reporter->saved(file);
    }
};

}  // namespace zemblaro
