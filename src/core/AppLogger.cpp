/*
 * Stamps log lines, prints them and keeps a limited number per key, with the active key's text
 * mirrored in logText. append prints first, then stores the line under m_mutex and publishes the
 * joined text after releasing it. Publishing is posted to the main queue, and sequence numbers
 * taken under the lock let it drop a text that a newer one has overtaken. A removed key stays
 * closed until activate opens it again.
 */
#include "core/AppLogger.h"

#include "core/MainQueue.h"

#include <cstdio>
#include <ctime>

namespace zemblaro {

AppLogger& AppLogger::shared()
{
    // Created on first use, with thread-safe initialisation guaranteed by the language.
    static AppLogger logger;
    return logger;
}

namespace {

// Each thread keeps the text of the last second it formatted: a run logs many lines a second, and
// the local-time conversion costs more than the rest of a line.
struct SecondText
{
    // No current time equals -1, so a thread's first call always fills the cache.
    std::time_t second = -1;
    // Eight characters for HH:MM:SS; the ninth stays zero and ends the string.
    char text[9] = {};
};

const char* secondText(std::time_t now)
{
    // The returned pointer leads into this thread's cache and its text changes with a later
    // second, so callers copy it at once.
    thread_local SecondText cache;
    if (cache.second != now) {
        std::tm local{};
        localtime_r(&now, &local);
        const int parts[] = {local.tm_hour, local.tm_min, local.tm_sec};
        for (int i = 0; i < 3; ++i) {
            // Each part takes three places: hour 14 puts '1' and '4' at 0 and 1, and the colon
            // goes to 2.
            cache.text[i * 3] = static_cast<char>('0' + parts[i] / 10 % 10);
            cache.text[i * 3 + 1] = static_cast<char>('0' + parts[i] % 10);
            if (i < 2)
                cache.text[i * 3 + 2] = ':';
        }
        cache.second = now;
    }
    return cache.text;
}

}  // namespace

std::string AppLogger::timestamp()
{
    return secondText(std::time(nullptr));
}

std::string AppLogger::formatLine(std::string_view message)
{
    const char* stamp = secondText(std::time(nullptr));
    std::string line;
    // The 11 is one opening bracket, eight stamp characters, the closing bracket and a space.
    line.reserve(11 + message.size());
    line.push_back('[');
    line.append(stamp, 8);
    line.append("] ");
    line.append(message);
    return line;
}

void AppLogger::setSink(Sink sink)
{
    std::lock_guard lock(m_sinkMutex);
    m_sink = std::move(sink);
}

void AppLogger::print(const std::string& line)
{
    Sink sink;
    {
        std::lock_guard lock(m_sinkMutex);
        // The sink is copied under the lock and called outside it, so a sink that logs or replaces
        // itself does not deadlock. A replaced sink may still receive a line already under way.
        sink = m_sink;
    }
    if (sink) {
        sink(line);
        return;
    }
    std::string out = line;
    // The newline joins the text before the single write, so lines from different threads do not
    // get mixed.
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// Creates the buffer on first use, but gives null for a closed key so that a removed one is not
// brought back. The caller must hold m_mutex.
AppLogger::Buffer* AppLogger::bufferFor(const Key& key)
{
    if (m_closed.count(key))
        return nullptr;
    return &m_buffers[key];
}

void AppLogger::publish(std::uint64_t sequence, std::string text)
{
    MainQueue::post([this, sequence, text = std::move(text)] {
        // If text 8 is handled before text 7, text 7 is dropped and the newer one stays.
        if (sequence <= m_publishedSequence.load())
            return;
        m_publishedSequence.store(sequence);
        logText.push(text);
    });
}

std::string AppLogger::join(const Buffer& b)
{
    std::string out;
    bool first = true;
    for (const auto& line : b.lines) {
        if (!first)
            out.push_back('\n');
        out += line;
        first = false;
    }
    return out;
}

void AppLogger::log(std::string_view message, const std::optional<Key>& key)
{
    append(message, key, false);
}

void AppLogger::logLate(std::string_view message, const Key& key)
{
    append(message, key, true);
}

void AppLogger::append(std::string_view message, const std::optional<Key>& key, bool late)
{
    std::string line = formatLine(message);
    print(line);

    std::string published;
    std::uint64_t sequence;
    {
        std::lock_guard lock(m_mutex);
        // A line without a key goes to the active buffer; with no active key it is only printed.
        const Key* k = key ? &*key : (m_activeKey ? &*m_activeKey : nullptr);
        if (!k)
            return;
        Buffer* b = nullptr;
        // A late line ignores the capturing flag, but it looks for an existing buffer and never
        // creates one.
        if (!late)
            b = bufferFor(*k);
        else if (auto it = m_buffers.find(*k); it != m_buffers.end())
            b = &it->second;
        if (!b || !(b->capturing || late))
            return;
        b->lines.push_back(std::move(line));
        while (b->lines.size() > maxLines)
            b->lines.pop_front();
        // Lines for a buffer that is not active are stored without publishing; activate shows them
        // later.
        if (!m_activeKey || *m_activeKey != *k)
            return;
        published = join(*b);
        // The number is taken under the same lock as the text, so a higher number always means a
        // later state.
        sequence = ++m_publishSequence;
    }
    publish(sequence, std::move(published));
}

void AppLogger::debug(std::string_view message)
{
    print(formatLine(message));
}

void AppLogger::activate(const Key& key)
{
    std::string published;
    std::uint64_t sequence;
    {
        std::lock_guard lock(m_mutex);
        m_activeKey = key;
        // A tab put on screen again is open again.
        m_closed.erase(key);
        // Creates the buffer if there is none, and publishes even an empty text so that the
        // previous key's lines are replaced.
        published = join(m_buffers[key]);
        sequence = ++m_publishSequence;
    }
    publish(sequence, std::move(published));
}

void AppLogger::remove(const Key& key)
{
    std::lock_guard lock(m_mutex);
    m_buffers.erase(key);
    m_closed.insert(key);
    // Without an active key, lines logged without a key are only printed until the next activate.
    if (m_activeKey && *m_activeKey == key)
        m_activeKey.reset();
}

void AppLogger::setCapturing(const Key& key, bool capturing)
{
    std::lock_guard lock(m_mutex);
    // Has no effect on a closed key; an unknown one gets a buffer here, ready before its first
    // line.
    if (Buffer* b = bufferFor(key))
        b->capturing = capturing;
}

std::vector<std::string> AppLogger::lines(const Key& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_buffers.find(key);
    if (it == m_buffers.end())
        return {};
    // Returns a copy made under the lock, so the caller can use it while logging goes on.
    return {it->second.lines.begin(), it->second.lines.end()};
}

std::optional<AppLogger::Key> AppLogger::activeKey() const
{
    std::lock_guard lock(m_mutex);
    return m_activeKey;
}

bool AppLogger::hasBuffer(const Key& key) const
{
    std::lock_guard lock(m_mutex);
    return m_buffers.count(key) > 0;
}

}  // namespace zemblaro
