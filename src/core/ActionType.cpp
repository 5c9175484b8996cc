/*
 * Translates action kinds and their modes into words and back. A switch spells each kind, and a
 * table built from it at compile time serves the reverse direction; smaller tables do the same for
 * wait types and modes. Writing goes through dictionary and payloadMember. Reading goes through
 * fromDictionaryValue and fromWords, which handles the payload kinds and alias words before it
 * searches the table of kinds.
 */
#include "core/ActionType.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zemblaro {

namespace {

using Kind = ActionType::Kind;

// The word of each kind. -Wswitch is an error for this switch: a kind added to the enum does not
// build until it has a word here, and then the asserts below hold it to lastKind.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"

constexpr std::string_view spelledKind(Kind kind)
{
    switch (kind) {
    case Kind::wait:
        return "wait";
    case Kind::ocr:
        return "ocr";
    case Kind::openBrowser:
        return "openBrowser";
    case Kind::imageMatch:
        return "imageMatch";
    case Kind::click:
        return "click";
    case Kind::scroll:
        return "scroll";
    case Kind::key:
        return "key";
    case Kind::ocrScroll:
        return "ocrScroll";
    case Kind::drag:
        return "drag";
    case Kind::windowFrame:
        return "windowFrame";
    case Kind::nextScenario:
        return "nextScenario";
    case Kind::ai:
        return "ai";
    case Kind::imageScroll:
        return "imageScroll";
    case Kind::puzzle:
        return "puzzle";
    case Kind::script:
        return "script";
    case Kind::saveScreen:
        return "saveScreen";
    case Kind::tableCapture:
        return "tableCapture";
    }
    // Reached only by a value that is no enumerator. The empty word is what the asserts below look
    // for.
    return {};
}

#pragma GCC diagnostic pop

// Filled by walking kActionKinds, so its size and order follow the enum and need no separate
// upkeep.
constexpr std::array<std::pair<Kind, std::string_view>, kActionKindCount> kKindWords = [] {
    std::array<std::pair<Kind, std::string_view>, kActionKindCount> words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = {kActionKinds[i], spelledKind(kActionKinds[i])};
    return words;
}();

constexpr bool everyKindHasAWord()
{
    return std::none_of(kKindWords.begin(), kKindWords.end(), [](const auto& entry) { return entry.second.empty(); });
}

static_assert(everyKindHasAWord(), "every kind up to ActionType::lastKind needs a word");
// The kinds are numbered 0 to 16, and this asks for the word of 17. A kind added after
// tableCapture would take that number and have a word, so the build stops until lastKind is moved.
static_assert(spelledKind(static_cast<Kind>(kActionKindCount)).empty(),
              "a kind follows ActionType::lastKind: make lastKind the last kind");

// These words are both written and searched for, so changing one makes dictionaries written with
// the old word unreadable here.
constexpr std::array<std::pair<WaitType, std::string_view>, 3> kWaitWords{{
    {WaitType::click, "click"},
    {WaitType::enter, "enter"},
    {WaitType::time, "time"},
}};

// An unknown word in this table or the next is not an error when a kind is read: fromWords falls
// back to click.
constexpr std::array<std::pair<OCRMode, std::string_view>, 4> kOCRModes{{
    {OCRMode::click, "click"},
    {OCRMode::scenarioMove, "scenarioMove"},
    {OCRMode::saveVariable, "saveVariable"},
    {OCRMode::script, "script"},
}};

constexpr std::array<std::pair<ImageMatchMode, std::string_view>, 3> kImageModes{{
    {ImageMatchMode::click, "click"},
    {ImageMatchMode::scenarioMove, "scenarioMove"},
    {ImageMatchMode::script, "script"},
}};

// The match is exact and case-sensitive, so "Click" finds nothing.
template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view word)
{
    for (auto& [value, w] : table) {
        if (w == word)
            return value;
    }
    return std::nullopt;
}

// The returned view points at a string literal and stays valid for the whole run. A value missing
// from the table gives an empty view.
template <typename E, std::size_t N>
std::string_view wordOf(const std::array<std::pair<E, std::string_view>, N>& table, E value)
{
    for (auto& [v, w] : table) {
        if (v == value)
            return w;
    }
    return {};
}

// Returns a pointer into the dictionary without copying, so the result must not outlive the
// dictionary or a change to it.
const std::string* textAt(const Dictionary& dict, const char* key)
{
    auto it = dict.find(key);
    if (it == dict.end() || !it->is_string())
        return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

std::optional<OCRMode> ocrModeFromRaw(std::string_view raw)
{
    return lookup(kOCRModes, raw);
}

std::string_view rawValue(OCRMode mode)
{
    return wordOf(kOCRModes, mode);
}

std::optional<ImageMatchMode> imageMatchModeFromRaw(std::string_view raw)
{
    return lookup(kImageModes, raw);
}

std::string_view rawValue(ImageMatchMode mode)
{
    return wordOf(kImageModes, mode);
}

std::string_view kindWord(ActionType::Kind kind)
{
    return spelledKind(kind);
}

Dictionary ActionType::dictionary() const
{
    Dictionary d = Dictionary::object();
    d["kind"] = std::string(kindWord(kind));
    // The test is on the key, not the text, so openBrowser with an empty address still writes its
    // "url" member.
    if (auto [key, text] = payloadMember(); !key.empty())
        d[std::string(key)] = std::string(text);
    return d;
}

// Both ocr and imageMatch use the key "mode", so the text can be understood only together with the
// kind.
std::pair<std::string_view, std::string_view> ActionType::payloadMember() const
{
    switch (kind) {
    case Kind::wait:
        return {"waitType", wordOf(kWaitWords, waitType)};
    case Kind::ocr:
        return {"mode", rawValue(ocrMode)};
    case Kind::openBrowser:
        return {"url", url};
    case Kind::imageMatch:
        return {"mode", rawValue(imageMatchMode)};
    default:
        return {};
    }
}

std::optional<ActionType> ActionType::fromDictionaryValue(const Dictionary* value)
{
    if (!value || !value->is_object())
        return std::nullopt;
    // The four pointers lead into the dictionary and are used only during this call; the resulting
    // ActionType owns its own copy of the url.
    return fromWords(
        Words{textAt(*value, "kind"), textAt(*value, "waitType"), textAt(*value, "mode"), textAt(*value, "url")});
}

// Kinds differ in strictness. A wait needs a known waitType, or nothing is returned, while the
// other payload kinds replace a missing or unknown payload with a default.
std::optional<ActionType> ActionType::fromWords(const Words& words)
{
    const std::string* kind = words.kind;
    if (!kind)
        return std::nullopt;
    const std::string& k = *kind;
    if (k == "wait") {
        const std::string* w = words.waitType;
        if (!w)
            return std::nullopt;
        // For example, kind "wait" with waitType "key" gives no action type at all.
        auto t = lookup(kWaitWords, *w);
        if (!t)
            return std::nullopt;
        return ActionType::wait(*t);
    }
    if (k == "ocr") {
        const std::string* m = words.mode;
        // A missing mode and an unknown one end the same way, as click.
        auto mode = m ? ocrModeFromRaw(*m) : std::nullopt;
        return ActionType::ocr(mode.value_or(OCRMode::click));
    }
    // An alias that carries its mode in the kind word. Written back, it becomes "ocr" with mode
    // "scenarioMove".
    if (k == "ocrSwitch")
        return ActionType::ocr(OCRMode::scenarioMove);
    if (k == "openBrowser") {
        const std::string* u = words.url;
        return ActionType::openBrowser(u ? *u : std::string());
    }
    if (k == "imageMatch") {
        const std::string* m = words.mode;
        auto mode = m ? imageMatchModeFromRaw(*m) : std::nullopt;
        return ActionType::imageMatch(mode.value_or(ImageMatchMode::click));
    }
    // Three words lead to one kind, and writing it back gives "ai" for all of them.
    if (k == "ai" || k == "aiGen" || k == "aiAnalysis")
        return ActionType::plain(Kind::ai);
    // The kinds without a payload; the payload kinds have answered above.
    for (const auto& [plainKind, word] : kKindWords) {
        // The table also holds the payload kinds, so this search must come last: run earlier, it
        // would return "ocr" with default fields and lose its mode.
        if (k == word)
            return ActionType::plain(plainKind);
    }
    return std::nullopt;
}

}  // namespace zemblaro
