#pragma once

#include "core/Observable.h"

#include <cstddef>
#include <deque>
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
// stays closed: a late line of a finished run never brings its buffer back.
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
    // Prints to standard output only.
    void debug(std::string_view message);

    // Starts or ends capturing for a runner's buffer (a run's start and end).
    void setCapturing(const Key& key, bool capturing);

    // Copies of a buffer's lines and the active key, for tests and the log view.
    std::vector<std::string> lines(const Key& key) const;
    std::optional<Key> activeKey() const;
    bool hasBuffer(const Key& key) const;

    // The "[HH:mm:ss] " stamp of now, in local time.
    static std::string timestamp();
    static std::string formatLine(std::string_view message);

    // Where lines are printed (standard output by default); for tests.
    using Sink = void (*)(const std::string& line);
    void setSink(Sink sink);

private:
    // Callers hold m_mutex. Nothing for a closed key.
    Buffer* bufferFor(const Key& key);
    static std::string join(const Buffer& b);
    void print(const std::string& line);

    mutable std::mutex m_mutex;
    std::map<Key, Buffer> m_buffers;
    std::set<Key> m_closed;
    std::optional<Key> m_activeKey;
    Sink m_sink = nullptr;
};

}  // namespace zemblaro
