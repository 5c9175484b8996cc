#pragma once

#include "core/Observable.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// The application log. Every line is "[HH:mm:ss] message", printed to standard output; while a
// Runner tab's run goes on, its lines are also kept in that tab's buffer (the newest 500), and the
// buffer of the tab on screen is published as one text on the main queue.
//
// Buffers are keyed by the runner identifier of the tab, a stable text. A key that was removed
// stays closed: a late line of a finished run never brings its buffer back, nor does capturing;
// only activating the key (the tab is on screen again) opens it again.
class AppLogger
{
public:
    using Key = std::string;
    static constexpr std::size_t maxLines = 500;

    struct Buffer
    {
        std::deque<std::string> lines;
        bool capturing = false;
    };

    static AppLogger& shared();

    // The active buffer's lines joined by "\n"; receives new texts on the main queue only.
    Observable<std::string> logText;

    void activate(const Key& key);
    void remove(const Key& key);
    // Safe from any thread. An absent key logs to the active tab.
    void log(std::string_view message, const std::optional<Key>& key = std::nullopt);
    // A line of a block that a run left on the main queue: it belongs to that run even when the
    // run has ended meanwhile, so it goes into the key's buffer whether or not it still captures.
    // A closed key, or one that never had a buffer, keeps nothing.
    void logLate(std::string_view message, const Key& key);
    // Prints to standard output only.
    void debug(std::string_view message);

    // Starts or ends capturing for a runner's buffer (a run's start and end); creates the buffer
    // unless the key is closed.
    void setCapturing(const Key& key, bool capturing);

    // Copies of a buffer's lines and the active key, for tests and the log view.
    std::vector<std::string> lines(const Key& key) const;
    std::optional<Key> activeKey() const;
    bool hasBuffer(const Key& key) const;

    // "HH:mm:ss" of now, in local time.
    static std::string timestamp();
    static std::string formatLine(std::string_view message);

    // Where lines are printed (standard output by default, nullptr returns to it); for tests.
    using Sink = std::function<void(const std::string& line)>;
    void setSink(Sink sink);

private:
    // Callers hold m_mutex. Nothing for a closed key.
    Buffer* bufferFor(const Key& key);
    // Prints `message` and keeps it in the buffer of `key` (the active one when absent): while it
    // captures, or also after its run when `late`.
    void append(std::string_view message, const std::optional<Key>& key, bool late);
    static std::string join(const Buffer& b);
    void print(const std::string& line);
    // Queues `text` for logText on the main queue, outside m_mutex. `sequence` was drawn under
    // m_mutex with the text, so it follows the order of the buffer changes: a text whose block
    // runs after a newer one's is dropped, and the view never goes back to an older text.
    void publish(std::uint64_t sequence, std::string text);

    mutable std::mutex m_mutex;
    std::map<Key, Buffer> m_buffers;
    std::set<Key> m_closed;
    std::optional<Key> m_activeKey;
    std::uint64_t m_publishSequence = 0;                 // guarded by m_mutex
    std::atomic<std::uint64_t> m_publishedSequence = 0;  // touched on the main queue
    // Printing never waits for the buffer lock.
    std::mutex m_sinkMutex;
    Sink m_sink;
};

}  // namespace zemblaro
