/*
 * Writes the scenario tree as JSON text straight from its objects and reads such text back without
 * building a JSON tree in between. Nodes, scenarios and actions are written through an Emitter,
 * which buffers text for a sink; a second set of writers makes the compact undo-state text through
 * the same class. The Reader takes only a strict form of the file and answers nothing for the
 * rest, so its caller needs another way to read that. Both directions share the key tables, so a
 * new member concerns the file writers, the snapshot writers and the Reader.
 */
#include "stores/ScenarioFile.h"

#include "core/UUIDText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zemblaro::ScenarioFile {

namespace {

// The members of the file, in the order the writer puts them.
constexpr std::array<std::string_view, 15> kActionKeys{"name",
                                                       "point",
                                                       "delay",
                                                       "count",
                                                       "text",
                                                       "clicks",
                                                       "clickIntervalMs",
                                                       "dragHoldMs",
                                                       "fastMode",
                                                       "disabled",
                                                       "disableExpr",
                                                       "delayUnitIsMinutes",
                                                       "id",
                                                       "group",
                                                       "actionType"};
// The reader accepts "keyType" but uses it only to fill the text of a key action that has none.
constexpr std::array<std::string_view, 5> kActionTypeKeys{"kind", "waitType", "mode", "url", "keyType"};
// Groups and scenarios share this table, and the reader's member handlers decide what fits:
// "isExpanded" in a scenario is refused.
constexpr std::array<std::string_view, 6> kNodeKeys{"kind", "id", "name", "actions", "isExpanded", "scenarios"};

// Each enumerator is the position of its name in kActionKeys, so a new name goes to the same place
// in both, or values end up under the wrong names. The reader also uses the position as a bit in a
// 32-bit mask, which limits a table to 32 names.
enum ActionKey
{
    kName,
    kPoint,
    kDelay,
    kCount,
    kText,
    kClicks,
    kClickIntervalMs,
    kDragHoldMs,
    kFastMode,
    kDisabled,
    kDisableExpr,
    kDelayUnitIsMinutes,
    kId,
    kGroup,
    kActionType,
};

// Positions in kActionTypeKeys. The reader's switch takes its default case for the last one, so a
// name added without a case of its own would be read as the key type.
enum ActionTypeKey
{
    kTypeKind,
    kTypeWaitType,
    kTypeMode,
    kTypeUrl,
    kTypeKeyType,
};

// Positions in kNodeKeys, whose order is also the reader's guess at the next member. A group goes
// from "name" to "isExpanded", so there the guess "actions" misses and the name is looked up.
enum NodeKey
{
    kNodeKind,
    kNodeId,
    kNodeName,
    kNodeActions,
    kNodeIsExpanded,
    kNodeScenarios,
};

template <std::size_t N> int indexOf(const std::array<std::string_view, N>& keys, std::string_view key)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (keys[i] == key)
            return static_cast<int>(i);
    }
    return -1;
}

// The length of the well-formed UTF-8 sequence at `p` (the forms the JSON library's own decoder
// accepts: no overlong forms, no surrogates, nothing past U+10FFFF), or 0.
std::size_t sequenceLength(const unsigned char* p, std::size_t left)
{
    // The bound is tested first, so a sequence cut off by the end of the text counts as malformed
    // and no byte past the end is read.
    auto follows = [&](std::size_t k, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return k < left && p[k] >= low && p[k] <= high;
    };
    // Read without a test, so there must be at least one byte left.
    const unsigned char c = p[0];
    // C0 and C1 are not in the range, because they could only start overlong forms of ASCII
    // characters.
    if (c >= 0xC2 && c <= 0xDF)
        return follows(1) ? 2 : 0;
    // E0 80 80 would be an overlong U+0000, so the second byte starts at A0 here. E2 82 AC falls
    // in the ordinary case below and gives 3.
    if (c == 0xE0)
        return follows(1, 0xA0) && follows(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        return follows(1) && follows(2) ? 3 : 0;
    // ED A0 80 would be the surrogate U+D800, so the second byte stops at 9F.
    if (c == 0xED)
        return follows(1, 0x80, 0x9F) && follows(2) ? 3 : 0;
    // A second byte below 90 would give a value under U+10000, which fits in three bytes.
    if (c == 0xF0)
        return follows(1, 0x90) && follows(2) && follows(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3)
        return follows(1) && follows(2) && follows(3) ? 4 : 0;
    // F4 8F BF BF is U+10FFFF, the last code point.
    if (c == 0xF4)
        return follows(1, 0x80, 0x8F) && follows(2) && follows(3) ? 4 : 0;
    // Stray continuation bytes, C0, C1 and F5 upward end here. So does ASCII, which is why callers
    // pass only bytes from 0x80 up.
    return 0;
}

// The length of the run at the start of `p` of bytes that a JSON string holds as they are: no
// control character, quote or backslash, and no byte of a multi-byte UTF-8 sequence (those are
// checked one sequence at a time).
std::size_t plainRun(const char* p, std::size_t size)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Takes full blocks only, so the load stays inside the text; the loop below handles the up to
    // 15 bytes left.
    for (; i + 16 <= size; i += 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Signed, so the bytes from 0x80 up count as below the space too.
        __m128i special = _mm_or_si128(_mm_cmplt_epi8(chunk, space),
                                       _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
        // Bit n of the mask belongs to byte n, so the lowest set bit is the first special byte: a
        // block that starts with ab and a quote gives 2. The count is undefined for 0, hence the
        // test.
        if (int mask = _mm_movemask_epi8(special))
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    // Does all the work where SSE2 is missing, so its test has to agree with the one above.
    for (; i < size; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
            break;
    }
    return i;
}

// --- Writing

// Writes into a buffer that goes to the sink whenever it is full, so that a large text is never
// held whole.
class Emitter
{
public:
    static constexpr std::size_t kPieceSize = 1 << 20;

    // Text that is not valid UTF-8 is given replacement characters as the file's writer does, or,
    // with `strictText`, fails the whole text as the JSON library's plain dump does.
    explicit Emitter(const Sink& sink, std::size_t chunkSize = kPieceSize, bool strictText = false)
        : m_sink(sink)
        , m_strictText(strictText)
    {
        // The string's size is the room in the buffer and m_size the part in use, so m_out itself
        // is not the text.
        m_out.resize(chunkSize);
    }

    // Hands the rest to the sink; false when the sink refused any chunk or a text failed.
    bool finish()
    {
        // The last piece reaches the sink only here, as no destructor sends it.
        flush();
        return m_ok && !m_failed;
    }

    // The separator before an element or member of compact text.
    void compactItem(bool& first)
    {
        // `first` belongs to the caller, one flag for each open object or array, because a nested
        // value must not clear or inherit the flag of the value around it.
        if (!first)
            put(',');
        first = false;
    }

    void compactMember(bool& first, std::string_view key)
    {
        compactItem(first);
        // The 3 extra bytes are two quotes and a colon. The key is copied as it is, so it must not
        // need escaping.
        char* p = room(key.size() + 3);
        *p++ = '"';
        std::memcpy(p, key.data(), key.size());
        p += key.size();
        std::memcpy(p, "\":", 2);
        m_size += key.size() + 3;
    }

    void raw(std::string_view text) { put(text.data(), text.size()); }

    // The line break and indent before an element or member of a value nested `depth` deep.
    void item(bool& first, int depth)
    {
        // Two spaces a level: at depth 2, a later member gets a comma, a line break and four
        // spaces.
        const std::size_t indent = static_cast<std::size_t>(depth) * 2;
        char* p = room(2 + indent);
        if (!first)
            *p++ = ',';
        *p++ = '\n';
        std::memset(p, ' ', indent);
        // Taken from the pointer, because the comma is optional and the room asked for is only the
        // upper bound.
        m_size = static_cast<std::size_t>(p + indent - m_out.data());
        first = false;
    }

    void member(bool& first, int depth, std::string_view key)
    {
        item(first, depth);
        // Asked for again after item, since any call of room may empty or move the buffer and
        // leave older pointers stale.
        char* p = room(key.size() + 4);
        *p++ = '"';
        std::memcpy(p, key.data(), key.size());
        p += key.size();
        std::memcpy(p, "\": ", 3);
        m_size += key.size() + 4;
    }

    void close(char bracket, int depth)
    {
        // `depth` is that of the value being closed, one less than its members have: members at
        // depth 2 are closed at depth 1.
        const std::size_t indent = static_cast<std::size_t>(depth) * 2;
        char* p = room(indent + 2);
        *p++ = '\n';
        std::memset(p, ' ', indent);
        p[indent] = bracket;
        m_size += indent + 2;
    }

    void string(std::string_view text)
    {
        // Room for the longest form, so that nothing goes to the sink before the text is done and
        // the library can still be asked to write it instead.
        room(text.size() * 6 + 2);
        // The place to go back to when the library has to write the text instead. It is taken
        // after room, which may empty the buffer and set m_size to 0.
        const std::size_t start = m_size;
        put('"');
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t size = text.size();
        // The bytes from `copied` to `i` are checked but not yet written. Valid multi-byte
        // sequences stay in that stretch, which goes out in one copy before each escape and at the
        // end.
        std::size_t copied = 0;
        std::size_t i = 0;
        while (i < size) {
            i += plainRun(text.data() + i, size - i);
            if (i == size)
                break;
            const unsigned char c = bytes[i];
            if (c >= 0x80) {
                std::size_t length = sequenceLength(bytes + i, size - i);
                if (length == 0) {
                    if (m_strictText) {
                        // The text stays half written in the buffer; finish then answers false and
                        // compactText drops everything collected.
                        m_failed = true;
                        return;
                    }
                    // Replacing bad bytes is the library's own rule; it writes this text alone.
                    m_size = start;
                    raw(Dictionary(std::string(text)).dump(-1, ' ', false, Dictionary::error_handler_t::replace));
                    return;
                }
                i += length;
                continue;
            }
            put(text.data() + copied, i - copied);
            escape(c);
            copied = ++i;
        }
        put(text.data() + copied, size - copied);
        put('"');
    }

    void integer(std::int64_t value)
    {
        // The longest value, -9223372036854775808, takes 20 characters, so the result of to_chars
        // needs no test.
        char* p = room(24);
        m_size = static_cast<std::size_t>(std::to_chars(p, p + 24, value).ptr - m_out.data());
    }

    // The library's form: shortest round trip, ".0" on whole numbers, "1e+20", "null" when not finite.
    void number(double value)
    {
        // Tested first because the library's routine below takes only finite values.
        if (!std::isfinite(value)) {
            raw("null");
            return;
        }
        char* p = room(64);
        m_size = static_cast<std::size_t>(nlohmann::detail::to_chars(p, p + 64, value) - m_out.data());
    }

    void boolean(bool value) { raw(value ? std::string_view("true") : std::string_view("false")); }

private:
    // Where the next `n` bytes go.
    char* room(std::size_t n)
    {
        // The pointer answered is good until the next call, and the caller has to advance m_size
        // itself. A request larger than the buffer makes it grow: a text of 20,000 bytes asks for
        // 120,002, more than a chunk of 65,536.
        if (m_out.size() - m_size < n) {
            flush();
            if (m_out.size() < n)
                m_out.resize(n);
        }
        return m_out.data() + m_size;
    }

    void flush()
    {
        // Once the sink has refused a piece, later ones are dropped. The writers can therefore run
        // on without testing each step, and finish reports the refusal.
        if (m_size > 0 && m_ok)
            m_ok = m_sink(std::string_view(m_out.data(), m_size));
        m_size = 0;
    }

    void put(const char* bytes, std::size_t n)
    {
        std::memcpy(room(n), bytes, n);
        m_size += n;
    }

    void put(char c)
    {
        *room(1) = c;
        ++m_size;
    }

    void escape(unsigned char c)
    {
        switch (c) {
        case '\b':
            raw("\\b");
            return;
        case '\t':
            raw("\\t");
            return;
        case '\n':
            raw("\\n");
            return;
        case '\f':
            raw("\\f");
            return;
        case '\r':
            raw("\\r");
            return;
        case '"':
            raw("\\\"");
            return;
        case '\\':
            raw("\\\\");
            return;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            put(escaped, sizeof escaped);
        }
        }
    }

    // Held by reference, so the sink must outlive the emitter.
    const Sink& m_sink;
    const bool m_strictText;
    std::string m_out;
    std::size_t m_size = 0;
    bool m_ok = true;
    bool m_failed = false;
};

void writeAction(Emitter& out, const AutoAction& action, int depth)
{
    // `depth` is that of the action's own braces. An action of a top-level scenario has depth 3,
    // so its members are indented by eight spaces and those of its type by ten. The members follow
    // kActionKeys, the order in which the reader guesses them.
    const int inner = depth + 1;
    bool first = true;
    out.raw("{");
    out.member(first, inner, kActionKeys[kName]);
    out.string(action.name());
    out.member(first, inner, kActionKeys[kPoint]);
    out.string(AutoAction::pointText(action.currentPoint()));
    out.member(first, inner, kActionKeys[kDelay]);
    out.number(action.currentDelay());
    out.member(first, inner, kActionKeys[kCount]);
    out.integer(action.currentCount());
    out.member(first, inner, kActionKeys[kText]);
    out.string(action.currentText());
    out.member(first, inner, kActionKeys[kClicks]);
    out.integer(action.currentClicks());
    out.member(first, inner, kActionKeys[kClickIntervalMs]);
    out.integer(action.currentClickIntervalMs());
    out.member(first, inner, kActionKeys[kDragHoldMs]);
    out.integer(action.currentDragHoldMs());
    out.member(first, inner, kActionKeys[kFastMode]);
    out.boolean(action.currentFastMode());
    out.member(first, inner, kActionKeys[kDisabled]);
    out.boolean(action.currentDisabled());
    out.member(first, inner, kActionKeys[kDisableExpr]);
    out.string(action.currentDisableExpr());
    out.member(first, inner, kActionKeys[kDelayUnitIsMinutes]);
    out.boolean(action.currentDelayUnitIsMinutes());
    out.member(first, inner, kActionKeys[kId]);
    out.string(action.id());
    out.member(first, inner, kActionKeys[kGroup]);
    out.string(action.group());
    out.member(first, inner, kActionKeys[kActionType]);

    // One copy serves for both the kind and the payload, so the two belong together.
    const ActionType type = action.type();
    bool firstOfType = true;
    out.raw("{");
    out.member(firstOfType, inner + 1, kActionTypeKeys[kTypeKind]);
    out.string(kindWord(type.kind));
    // A type without a payload answers an empty key and is written with "kind" alone.
    if (auto [key, text] = type.payloadMember(); !key.empty()) {
        out.member(firstOfType, inner + 1, key);
        out.string(text);
    }
    out.close('}', inner);
    out.close('}', depth);
}

// A scenario's members after "kind" (when it has one), each `depth + 1` deep.
void writeScenarioMembers(Emitter& out, const Scenario& scenario, int depth, bool& first)
{
    const int inner = depth + 1;
    // Continues an object that the caller opened and will close. `first` arrives false after a
    // "kind" and true for a scenario inside a group.
    out.member(first, inner, kNodeKeys[kNodeId]);
    out.string(scenario.id);
    out.member(first, inner, kNodeKeys[kNodeName]);
    out.string(scenario.name);
    out.member(first, inner, kNodeKeys[kNodeActions]);
    bool firstAction = true;
    for (const auto& action : scenario.actions) {
        if (!action)
            continue;
        // The bracket waits for the first action that is not null, so a list that is empty or
        // holds only nulls comes out as "[]" on one line.
        if (firstAction)
            out.raw("[");
        out.item(firstAction, inner + 1);
        writeAction(out, *action, inner + 1);
    }
    if (firstAction)
        out.raw("[]");
    else
        out.close(']', inner);
}

void writeNode(Emitter& out, const ScenarioNode& node, int depth)
{
    const int inner = depth + 1;
    bool first = true;
    out.raw("{");
    // Has to be the first member, because the reader refuses a top-level entry with another member
    // before its "kind".
    out.member(first, inner, kNodeKeys[kNodeKind]);
    if (const Scenario* scenario = node.scenario()) {
        out.string(kScenarioKindScenario);
        writeScenarioMembers(out, *scenario, depth, first);
        out.close('}', depth);
        return;
    }
    // A node holds one of two alternatives, so the pointer is set once the scenario is ruled out.
    const ScenarioGroup& group = *node.group();
    out.string(kScenarioKindGroup);
    out.member(first, inner, kNodeKeys[kNodeId]);
    out.string(group.id);
    out.member(first, inner, kNodeKeys[kNodeName]);
    out.string(group.name);
    out.member(first, inner, kNodeKeys[kNodeIsExpanded]);
    out.boolean(group.isExpanded);
    out.member(first, inner, kNodeKeys[kNodeScenarios]);
    if (group.scenarios.empty()) {
        out.raw("[]");
    } else {
        out.raw("[");
        bool firstMember = true;
        for (const auto& scenario : group.scenarios) {
            // For a group at depth 1 its scenarios start at depth 3, six spaces in, so they cannot
            // match kEntryCut, which looks for two.
            out.item(firstMember, inner + 1);
            bool firstOfMember = true;
            out.raw("{");
            writeScenarioMembers(out, scenario, inner + 1, firstOfMember);
            out.close('}', inner + 1);
        }
        out.close(']', inner);
    }
    out.close('}', depth);
}

// --- Undo-state text: compact, each object's keys in the order the JSON library's sorted
// objects keep them (byte order), as a dump of the sorted dictionaries writes it.

void snapshotAction(Emitter& out, const AutoAction& action)
{
    // The members below are sorted by hand, and a new one has to go to its place in byte order or
    // the text no longer equals a sorted dump. Upper case comes before lower case, so
    // "clickIntervalMs" precedes "clicks" and "disableExpr" precedes "disabled"; a name comes
    // before longer ones that start with it, as "delay" does.
    const ActionType type = action.type();
    out.raw("{\"actionType\":{\"kind\":");
    out.string(kindWord(type.kind));
    // "mode", "url" and "waitType" all sort after "kind".
    if (auto [key, text] = type.payloadMember(); !key.empty()) {
        bool notFirst = false;
        out.compactMember(notFirst, key);
        out.string(text);
    }
    out.raw("}");
    // Starts false because "actionType" is already written, so the next member needs its comma.
    bool first = false;
    out.compactMember(first, kActionKeys[kClickIntervalMs]);
    out.integer(action.currentClickIntervalMs());
    out.compactMember(first, kActionKeys[kClicks]);
    out.integer(action.currentClicks());
    out.compactMember(first, kActionKeys[kCount]);
    out.integer(action.currentCount());
    out.compactMember(first, kActionKeys[kDelay]);
    out.number(action.currentDelay());
    out.compactMember(first, kActionKeys[kDelayUnitIsMinutes]);
    out.boolean(action.currentDelayUnitIsMinutes());
    out.compactMember(first, kActionKeys[kDisableExpr]);
    out.string(action.currentDisableExpr());
    out.compactMember(first, kActionKeys[kDisabled]);
    out.boolean(action.currentDisabled());
    out.compactMember(first, kActionKeys[kDragHoldMs]);
    out.integer(action.currentDragHoldMs());
    out.compactMember(first, kActionKeys[kFastMode]);
    out.boolean(action.currentFastMode());
    out.compactMember(first, kActionKeys[kGroup]);
    out.string(action.group());
    out.compactMember(first, kActionKeys[kId]);
    out.string(action.id());
    out.compactMember(first, kActionKeys[kName]);
    out.string(action.name());
    out.compactMember(first, kActionKeys[kPoint]);
    out.string(AutoAction::pointText(action.currentPoint()));
    out.compactMember(first, kActionKeys[kText]);
    out.string(action.currentText());
    out.raw("}");
}

void snapshotActions(Emitter& out, const Scenario& scenario)
{
    out.raw("[");
    bool first = true;
    for (const auto& action : scenario.actions) {
        // Skipped before the separator is written, so a null leaves no stray comma.
        if (!action)
            continue;
        out.compactItem(first);
        snapshotAction(out, *action);
    }
    out.raw("]");
}

void snapshotNode(Emitter& out, const ScenarioNode& node)
{
    bool first = true;
    out.raw("{");
    if (const Scenario* scenario = node.scenario()) {
        // Sorted order puts "actions" before "kind". The Reader below wants "kind" first and so
        // does not accept this text.
        out.compactMember(first, kNodeKeys[kNodeActions]);
        snapshotActions(out, *scenario);
        out.compactMember(first, kNodeKeys[kNodeId]);
        out.string(scenario->id);
        out.compactMember(first, kNodeKeys[kNodeKind]);
        out.string(kScenarioKindScenario);
        out.compactMember(first, kNodeKeys[kNodeName]);
        out.string(scenario->name);
        out.raw("}");
        return;
    }
    const ScenarioGroup& group = *node.group();
    out.compactMember(first, kNodeKeys[kNodeId]);
    out.string(group.id);
    // "id" precedes "isExpanded" because d sorts before s.
    out.compactMember(first, kNodeKeys[kNodeIsExpanded]);
    out.boolean(group.isExpanded);
    out.compactMember(first, kNodeKeys[kNodeKind]);
    out.string(kScenarioKindGroup);
    out.compactMember(first, kNodeKeys[kNodeName]);
    out.string(group.name);
    out.compactMember(first, kNodeKeys[kNodeScenarios]);
    out.raw("[");
    bool firstMember = true;
    for (const auto& scenario : group.scenarios) {
        out.compactItem(firstMember);
        bool firstOfMember = true;
        out.raw("{");
        // A scenario inside a group carries no "kind" here either.
        out.compactMember(firstOfMember, kNodeKeys[kNodeActions]);
        snapshotActions(out, scenario);
        out.compactMember(firstOfMember, kNodeKeys[kNodeId]);
        out.string(scenario.id);
        out.compactMember(firstOfMember, kNodeKeys[kNodeName]);
        out.string(scenario.name);
        out.raw("}");
    }
    out.raw("]}");
}

// What a compact text of `actions` actions takes, near enough: an action is some 300 bytes.
std::size_t compactSizeOf(std::size_t actions)
{
    // 1,000 actions give 321,024 bytes. A guess that is too low costs only a reallocation.
    return 1024 + actions * 320;
}

std::size_t actionCount(const ScenarioNode& node)
{
    // Null actions count too, which does no harm as the sum only feeds the size estimate.
    if (const Scenario* scenario = node.scenario())
        return scenario->actions.size();
    std::size_t count = 0;
    for (const auto& member : node.group()->scenarios)
        count += member.actions.size();
    return count;
}

// Runs `write` on an emitter that collects compact, strict text of about `expectedSize` bytes;
// empty when a text failed.
template <typename Write> std::string compactText(std::size_t expectedSize, Write&& write)
{
    std::string bytes;
    // Growing a text of tens of megabytes a chunk at a time would copy it over and over.
    bytes.reserve(expectedSize);
    // A named object and not a temporary, because the emitter keeps only a reference to it.
    const Sink sink = [&](std::string_view chunk) {
        bytes.append(chunk);
        return true;
    };
    Emitter out(sink, 64 << 10, true);
    write(out);
    // A text that succeeds holds at least its brackets, so an empty answer can only mean failure.
    if (!out.finish())
        return {};
    return bytes;
}

// --- Reading

class Reader
{
public:
    explicit Reader(std::string_view text)
        : m_p(text.data())
        , m_end(text.data() + text.size())
    {}

    std::optional<std::vector<ScenarioNode>> tree()
    {
        std::vector<ScenarioNode> tree;
        // One unreadable entry refuses the whole text, and the entries read before it are dropped
        // with the local list.
        bool read = elements([&] { return node(tree); });
        skipSpace();
        // Only white space may follow the closing bracket, such as the writer's final line break.
        if (!read || m_p != m_end)
            return std::nullopt;
        return tree;
    }

    // The entries of one piece of the top-level list: the first piece starts with its '[', every
    // piece but the last ends just after the ',' that follows its last entry, the last ends with
    // the ']'. Pieces that each read so join to a text that reads as a whole to the same entries.
    bool piece(bool first, bool last, std::vector<ScenarioNode>& into)
    {
        if (first && !take('['))
            return false;
        while (true) {
            if (!node(into))
                return false;
            if (take(',')) {
                // Compared right after the comma, without skipping spaces, because the cut is made
                // exactly there. In the last piece a comma has to be followed by another entry.
                if (!last && m_p == m_end)
                    return true;
                continue;
            }
            // A piece other than the last that has no comma after an entry was cut in the wrong
            // place.
            if (!last || !take(']'))
                return false;
            skipSpace();
            return m_p == m_end;
        }
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

    void skipSpace()
    {
        // Most runs are a line break and an indent: one step of 16 bytes skips them.
#if defined(__SSE2__)
        while (m_end - m_p >= 16) {
            __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_p));
            __m128i space = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'))),
                _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\t'))));
            // The bits that are set mark bytes other than white space. A line break, two spaces
            // and a brace give 3 as the lowest, so the pointer moves by 3. Without the 16-bit
            // mask, the inverted upper bits would make a block of pure space look as if it held
            // something.
            const auto other = static_cast<unsigned>(~_mm_movemask_epi8(space)) & 0xFFFFu;
            if (other) {
                m_p += __builtin_ctz(other);
                return;
            }
            m_p += 16;
        }
#endif
        while (m_p < m_end && isSpace(*m_p))
            ++m_p;
    }

    // Takes the name `key` in quotes when it comes next.
    bool takeName(std::string_view key)
    {
        skipSpace();
        // The length is tested first, so the indexes stay inside the text. On a mismatch only
        // spaces have been passed, and plainName can still read the same name.
        if (static_cast<std::size_t>(m_end - m_p) < key.size() + 2 || m_p[0] != '"' || m_p[key.size() + 1] != '"'
            || std::memcmp(m_p + 1, key.data(), key.size()) != 0)
            return false;
        m_p += key.size() + 2;
        return true;
    }

    bool take(char c)
    {
        skipSpace();
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }

    // An array; `element` reads each element.
    template <typename Element> bool elements(Element&& element)
    {
        if (!take('['))
            return false;
        if (take(']'))
            return true;
        // A comma leads back to `element`, so a list with a comma before its closing bracket is
        // refused.
        do {
            if (!element())
                return false;
        } while (take(','));
        return take(']');
    }

    // An object; `member` reads the value of each member by its index in `keys`. Members that are
    // not in `keys`, repeated members and names written with escapes are refused.
    template <std::size_t N, typename Member> bool members(const std::array<std::string_view, N>& keys, Member&& member)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        std::uint32_t seen = 0;
        std::size_t next = 0;  // members usually come in the writer's order
        do {
            int index;
            // Comparing with the expected name first spares the search through the table. A wrong
            // guess costs little, and the order of members stays free as far as this function
            // goes.
            if (next < N && takeName(keys[next])) {
                index = static_cast<int>(next);
            } else {
                std::string_view name;
                if (!plainName(name))
                    return false;
                index = indexOf(keys, name);
            }
            next = static_cast<std::size_t>(index + 1);
            // An unknown name has index -1 and has to be refused before the shift, which a
            // negative count would make undefined.
            if (index < 0 || (seen & (1u << index)) || !take(':'))
                return false;
            seen |= 1u << index;
            if (!member(index))
                return false;
        } while (take(','));
        return take('}');
    }

    bool plainName(std::string_view& name)
    {
        if (!take('"'))
            return false;
        // The name is a view into the text being read, not a copy.
        const char* start = m_p;
        while (m_p < m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                name = std::string_view(start, static_cast<std::size_t>(m_p - start));
                ++m_p;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80)
                return false;
            ++m_p;
        }
        return false;
    }

    bool hex4(std::uint32_t& value)
    {
        if (m_end - m_p < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            std::uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return false;
            // The digits 00e9 give 14 * 16 + 9 = 233.
            value = value * 16 + digit;
        }
        return true;
    }

    static void appendCodePoint(std::string& out, std::uint32_t cp)
    {
        // U+20AC takes the three-byte branch and becomes E2 82 AC. Values above U+10FFFF cannot
        // arrive, as four hex digits or a surrogate pair do not reach them.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool escape(std::string& out)
    {
        // The backslash has already been passed when this is called.
        if (m_p >= m_end)
            return false;
        const char c = *m_p++;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u': {
            std::uint32_t cp;
            if (!hex4(cp))
                return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                std::uint32_t low;
                if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                    return false;
                m_p += 2;
                if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                // A low surrogate without a high one before it.
                return false;
            }
            appendCodePoint(out, cp);
            return true;
        }
        default:
            return false;
        }
    }

    bool string(std::string& out)
    {
        if (!take('"'))
            return false;
        // The target may be m_scratch with an earlier text still in it.
        out.clear();
        // Start of the bytes not yet copied. For a, an escaped line break and b, the a is
        // appended, then the line break, and the run starts again at b. Valid multi-byte sequences
        // simply stay in the run.
        const char* run = m_p;
        while (m_p < m_end) {
            m_p += plainRun(m_p, static_cast<std::size_t>(m_end - m_p));
            if (m_p == m_end)
                break;
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                out.append(run, m_p);
                ++m_p;
                return true;
            }
            if (c == '\\') {
                out.append(run, m_p);
                ++m_p;
                if (!escape(out))
                    return false;
                run = m_p;
            } else if (c < 0x20) {
                return false;
            } else if (c >= 0x80) {
                std::size_t length = sequenceLength(reinterpret_cast<const unsigned char*>(m_p),
                                                    static_cast<std::size_t>(m_end - m_p));
                if (length == 0)
                    return false;
                m_p += length;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    // A number in JSON's grammar; `whole` when it has neither fraction nor exponent.
    bool numberToken(std::string_view& token, bool& whole)
    {
        skipSpace();
        auto digit = [this](const char* p) {
            return p < m_end && *p >= '0' && *p <= '9';
        };
        const char* p = m_p;
        if (p < m_end && *p == '-')
            ++p;
        if (!digit(p))
            return false;
        // A leading zero ends the whole part. For 01 the token is 0, and the 1 left over makes the
        // caller's next step fail.
        if (*p == '0') {
            ++p;
        } else {
            while (digit(p))
                ++p;
        }
        whole = true;
        if (p < m_end && *p == '.') {
            ++p;
            if (!digit(p))
                return false;
            while (digit(p))
                ++p;
            whole = false;
        }
        if (p < m_end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < m_end && (*p == '+' || *p == '-'))
                ++p;
            if (!digit(p))
                return false;
            while (digit(p))
                ++p;
            whole = false;
        }
        token = std::string_view(m_p, static_cast<std::size_t>(p - m_p));
        // The position moves only when a whole token was read.
        m_p = p;
        return true;
    }

    static bool wholeValue(std::string_view token, std::int64_t& value)
    {
        // A value beyond 64 bits, such as 9223372036854775808, comes back as an error and not as a
        // wrapped number.
        auto result = std::from_chars(token.data(), token.data() + token.size(), value);
        return result.ec == std::errc() && result.ptr == token.data() + token.size();
    }

    // A whole number that fits; the tree reader's rules for others (too large, or written with a
    // fraction or exponent) are left to it.
    bool integer(std::int64_t& value)
    {
        std::string_view token;
        bool whole = false;
        // 3 is accepted; 3.0 and 3e0 are not, although they are the same number.
        return numberToken(token, whole) && whole && wholeValue(token, value);
    }

    // Any number that fits: a whole one converted as the library converts its integers, others
    // rounded to the nearest double as its parser does.
    bool number(double& value)
    {
        std::string_view token;
        bool whole = false;
        if (!numberToken(token, whole))
            return false;
        if (whole) {
            std::int64_t n = 0;
            if (!wholeValue(token, n))
                return false;
            value = static_cast<double>(n);
            return true;
        }
        auto result = std::from_chars(token.data(), token.data() + token.size(), value);
        // A value such as 1e999 does not fit and refuses the text instead of reading as infinity.
        return result.ec == std::errc() && result.ptr == token.data() + token.size() && std::isfinite(value);
    }

    bool literal(std::string_view word)
    {
        // Neither skips spaces nor looks at what follows the word: after "trueish" the rest is
        // left for the caller's next step to refuse.
        if (static_cast<std::size_t>(m_end - m_p) < word.size() || std::memcmp(m_p, word.data(), word.size()) != 0)
            return false;
        m_p += word.size();
        return true;
    }

    bool boolean(bool& value)
    {
        skipSpace();
        if (literal("true")) {
            value = true;
            return true;
        }
        if (literal("false")) {
            value = false;
            return true;
        }
        return false;
    }

    bool action(std::vector<AutoActionPtr>& into)
    {
        std::string id;
        std::string name;
        ActionFields fields;
        bool typed = false;
        std::string kind, waitType, mode, url, keyType;
        // These flags tell a member that is missing from one that is present but empty.
        bool hasWaitType = false, hasMode = false, hasUrl = false, hasKeyType = false;

        auto typeMember = [&](int index) {
            switch (index) {
            case kTypeKind:
                // The result of the assignment is also the handler's answer, so a text that fails
                // to read ends the object.
                return typed = string(kind);
            case kTypeWaitType:
                return hasWaitType = string(waitType);
            case kTypeMode:
                return hasMode = string(mode);
            case kTypeUrl:
                return hasUrl = string(url);
            default:
                return hasKeyType = string(keyType);
            }
        };
        auto member = [&](int index) {
            switch (index) {
            case kName:
                return string(name);
            case kPoint:
                if (!string(m_scratch))
                    return false;
                fields.point = AutoAction::pointFromText(m_scratch);
                return true;
            case kDelay:
                // The writer's form of a delay that is not finite; reading keeps the default.
                skipSpace();
                return literal("null") || number(fields.delay);
            case kCount:
                return integer(fields.count);
            case kText:
                return string(fields.text);
            case kClicks:
                return integer(fields.clicks);
            case kClickIntervalMs:
                return integer(fields.clickIntervalMs);
            case kDragHoldMs:
                return integer(fields.dragHoldMs);
            case kFastMode:
                return boolean(fields.fastMode);
            case kDisabled:
                return boolean(fields.disabled);
            case kDisableExpr:
                return string(fields.disableExpr);
            case kDelayUnitIsMinutes:
                return boolean(fields.delayUnitIsMinutes);
            case kId:
                return string(id);
            case kGroup:
                return string(fields.group);
            default:
                return members(kActionTypeKeys, typeMember);
            }
        };
        // The type with its "kind" is the one thing an action must have. Other missing members
        // keep the defaults of ActionFields, and a missing "id" is passed on as an empty text.
        if (!members(kActionKeys, member) || !typed)
            return false;
        // A payload word that the file does not have is passed as a null pointer.
        auto type = ActionType::fromWords(ActionType::Words{
            &kind, hasWaitType ? &waitType : nullptr, hasMode ? &mode : nullptr, hasUrl ? &url : nullptr});
        if (!type)
            return false;
        // The older member counts only where "text" is missing or empty, so a newer text wins.
        if (type->kind == ActionType::Kind::key && fields.text.empty() && hasKeyType)
            fields.text = AutoAction::olderKeyText(keyType);
        into.push_back(
            std::make_shared<AutoAction>(std::move(id), std::move(*type), std::move(name), std::move(fields)));
        return true;
    }

    bool identifier(std::string& into)
    {
        if (!string(m_scratch))
            return false;
        // The canonical form is what gets stored. A text that has none refuses the whole tree
        // instead of getting a fresh identifier here.
        auto canonical = canonicalUUID(m_scratch);
        if (!canonical)
            return false;
        into = std::move(*canonical);
        return true;
    }

    // One member of a scenario's map, by its index; `required` counts the identifier and the name.
    bool scenarioMember(Scenario& scenario, int index, int& required)
    {
        switch (index) {
        case kNodeId:
            // `members` refuses repeats, so a count of 2 can only mean that both the identifier
            // and the name were there.
            ++required;
            return identifier(scenario.id);
        case kNodeName:
            ++required;
            return string(scenario.name);
        case kNodeActions:
            return elements([&] { return action(scenario.actions); });
        default:
            return false;
        }
    }

    bool scenario(std::vector<Scenario>& into)
    {
        Scenario scenario;
        int required = 0;
        bool read = members(kNodeKeys,
                            [&](int index) { return index != kNodeKind && scenarioMember(scenario, index, required); });
        // "actions" is not required: a scenario without it is read with an empty list.
        if (!read || required != 2)
            return false;
        into.push_back(std::move(scenario));
        return true;
    }

    // A top-level entry, which the writer starts with its "kind"; other entries are left to the
    // tree reader.
    bool node(std::vector<ScenarioNode>& tree)
    {
        enum class Form
        {
            unknown,
            scenario,
            group
        };
        Form form = Form::unknown;
        Scenario scenario;
        ScenarioGroup group;
        int required = 0;
        bool read = members(kNodeKeys, [&](int index) {
            if (index == kNodeKind) {
                if (form != Form::unknown || !string(m_scratch))
                    return false;
                if (m_scratch == kScenarioKindScenario)
                    form = Form::scenario;
                else if (m_scratch == kScenarioKindGroup)
                    form = Form::group;
                return form != Form::unknown;
            }
            if (form == Form::scenario)
                return scenarioMember(scenario, index, required);
            // A member that comes before "kind" ends here, because it is not yet known whether it
            // belongs to a group or a scenario.
            if (form != Form::group)
                return false;
            switch (index) {
            case kNodeId:
                ++required;
                return identifier(group.id);
            case kNodeName:
                ++required;
                return string(group.name);
            case kNodeIsExpanded:
                return boolean(group.isExpanded);
            case kNodeScenarios:
                return elements([&] { return this->scenario(group.scenarios); });
            default:
                return false;
            }
        });
        // An unknown or missing "kind" cannot get this far, since the two required members are
        // accepted only after it.
        if (!read || required != 2)
            return false;
        if (form == Form::scenario)
            tree.emplace_back(std::move(scenario));
        else
            tree.emplace_back(std::move(group));
        return true;
    }

    const char* m_p;
    const char* m_end;
    // Shared by the kind, point and identifier reads. Each is done with it before the next text is
    // read, so nothing may rely on it across such a call.
    std::string m_scratch;
};

// A large file is read in pieces on several threads (see readTree), cut where the writer starts a top-level
// entry. A raw line break stands only between tokens (one inside a text is written "\\n"), so
// the cuts fall between entries in the writer's own files; a cut anywhere else makes a piece
// unreadable, and the file is then read in one piece.
constexpr unsigned kMostPieces = 4;
// Has to equal what `write` puts between top-level entries, indents and the leading "kind"
// included. If the two drift apart, no cut is found and large files are read in one piece. The
// first entry has no comma before it and so does not match.
constexpr std::string_view kEntryCut = ",\n  {\n    \"kind\": ";

std::optional<std::vector<ScenarioNode>> readInPieces(std::string_view text)
{
    // The number of threads may be reported as 0; the loop then does not run and the text is left
    // to the caller.
    const unsigned pieces = std::min(kMostPieces, std::thread::hardware_concurrency());
    std::vector<std::size_t> cuts{0};
    for (unsigned i = 1; i < pieces; ++i) {
        // With four pieces, 8,000,000 bytes are searched from 2,000,000, 4,000,000 and 6,000,000.
        // Starting no earlier than the last cut keeps one very long entry from giving the same cut
        // twice.
        std::size_t at = text.find(kEntryCut, std::max(cuts.back(), text.size() / pieces * i));
        if (at == std::string_view::npos)
            break;
        // The comma stays with the piece before the cut, where Reader::piece expects it.
        cuts.push_back(at + 1);
    }
    if (cuts.size() < 2)
        return std::nullopt;
    cuts.push_back(text.size());

    const std::size_t count = cuts.size() - 1;
    // Each thread fills only its own slot, so no lock is needed.
    std::vector<std::vector<ScenarioNode>> parts(count);
    // Plain flags, because std::vector<bool> packs several into one byte, and threads writing
    // neighbours would race.
    std::unique_ptr<bool[]> read(new bool[count]());
    auto readPart = [&](std::size_t i) {
        // An exception that left a thread's function would end the program, so it only marks the
        // piece as unread.
        try {
            Reader reader(text.substr(cuts[i], cuts[i + 1] - cuts[i]));
            read[i] = reader.piece(i == 0, i + 1 == count, parts[i]);
        } catch (const std::exception&) {
            read[i] = false;
        }
    };
    std::vector<std::thread> threads;
    try {
        for (std::size_t i = 1; i < count; ++i)
            threads.emplace_back(readPart, i);
    } catch (const std::system_error&) {
        // No thread to be had: the pieces not started are read here.
    }
    // The threads started hold the pieces from 1 to threads.size(), so the first piece without one
    // is the next number.
    for (std::size_t i = threads.size() + 1; i < count; ++i)
        readPart(i);
    readPart(0);
    // All threads are joined before the results are looked at and before the locals they refer to
    // go away.
    for (auto& thread : threads)
        thread.join();

    std::vector<ScenarioNode> tree;
    for (std::size_t i = 0; i < count; ++i) {
        // One unread piece voids the rest, as a gap in the tree would otherwise pass unnoticed.
        if (!read[i])
            return std::nullopt;
        tree.insert(tree.end(), std::make_move_iterator(parts[i].begin()), std::make_move_iterator(parts[i].end()));
    }
    return tree;
}

}  // namespace

bool write(const std::vector<ScenarioNode>& tree, const Sink& sink)
{
    Emitter out(sink);
    if (tree.empty()) {
        out.raw("[]\n");
        return out.finish();
    }
    out.raw("[");
    bool first = true;
    for (const auto& node : tree) {
        // Depth 1 gives the two-space indent that kEntryCut looks for.
        out.item(first, 1);
        writeNode(out, node, 1);
    }
    out.close(']', 0);
    out.raw("\n");
    return out.finish();
}

std::string text(const std::vector<ScenarioNode>& tree)
{
    std::string bytes;
    // The result needs no test: this sink takes every piece, and without strict text the emitter
    // replaces bad bytes instead of failing.
    write(tree, [&](std::string_view piece) {
        bytes.append(piece);
        return true;
    });
    return bytes;
}

std::string snapshotText(const std::vector<ScenarioNode>& tree)
{
    std::size_t actions = 0;
    for (const auto& node : tree)
        actions += actionCount(node);
    // An empty tree gives "[]", so an empty answer means that some text was not valid UTF-8.
    return compactText(compactSizeOf(actions), [&](Emitter& out) {
        out.raw("[");
        bool first = true;
        for (const auto& node : tree) {
            out.compactItem(first);
            snapshotNode(out, node);
        }
        out.raw("]");
    });
}

std::string snapshotText(const ScenarioNode& node)
{
    // One entry alone, without the brackets of a list.
    return compactText(compactSizeOf(actionCount(node)), [&](Emitter& out) { snapshotNode(out, node); });
}

std::optional<std::vector<ScenarioNode>> readTree(std::string_view text, std::size_t piecesFrom)
{
    if (text.size() >= piecesFrom) {
        // A failed attempt in pieces is not an answer yet: the text is then read whole, and only
        // that decides whether it is refused.
        if (auto tree = readInPieces(text))
            return tree;
    }
    return Reader(text).tree();
}

}  // namespace zemblaro::ScenarioFile
