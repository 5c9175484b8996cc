#include "core/ActionType.h"

#include <array>
#include <utility>

namespace zemblaro {

namespace {

using Kind = ActionType::Kind;

constexpr std::array<std::pair<Kind, std::string_view>, 17> kKindWords{{
    {Kind::wait, "wait"},
    {Kind::ocr, "ocr"},
    {Kind::openBrowser, "openBrowser"},
    {Kind::imageMatch, "imageMatch"},
    {Kind::click, "click"},
    {Kind::scroll, "scroll"},
    {Kind::key, "key"},
    {Kind::ocrScroll, "ocrScroll"},
    {Kind::drag, "drag"},
    {Kind::windowFrame, "windowFrame"},
    {Kind::nextScenario, "nextScenario"},
    {Kind::ai, "ai"},
    {Kind::imageScroll, "imageScroll"},
    {Kind::puzzle, "puzzle"},
    {Kind::script, "script"},
    {Kind::saveScreen, "saveScreen"},
    {Kind::tableCapture, "tableCapture"},
}};

constexpr std::array<std::pair<WaitType, std::string_view>, 3> kWaitWords{{
    {WaitType::click, "click"},
    {WaitType::enter, "enter"},
    {WaitType::time, "time"},
}};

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

template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view word)
{
    for (auto& [value, w] : table) {
        if (w == word)
            return value;
    }
    return std::nullopt;
}

template <typename E, std::size_t N>
std::string_view wordOf(const std::array<std::pair<E, std::string_view>, N>& table, E value)
{
    for (auto& [v, w] : table) {
        if (v == value)
            return w;
    }
    return {};
}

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
    return wordOf(kKindWords, kind);
}

Dictionary ActionType::dictionary() const
{
    Dictionary d = Dictionary::object();
    d["kind"] = std::string(kindWord(kind));
    switch (kind) {
    case Kind::wait:
        d["waitType"] = std::string(wordOf(kWaitWords, waitType));
        break;
    case Kind::ocr:
        d["mode"] = std::string(rawValue(ocrMode));
        break;
    case Kind::openBrowser:
        d["url"] = url;
        break;
    case Kind::imageMatch:
        d["mode"] = std::string(rawValue(imageMatchMode));
        break;
    default:
        break;
    }
    return d;
}

std::optional<ActionType> ActionType::fromDictionaryValue(const Dictionary* value)
{
    if (!value || !value->is_object())
        return std::nullopt;
    const std::string* kind = textAt(*value, "kind");
    if (!kind)
        return std::nullopt;
    const std::string& k = *kind;
    if (k == "wait") {
        const std::string* w = textAt(*value, "waitType");
        if (!w)
            return std::nullopt;
        auto t = lookup(kWaitWords, *w);
        if (!t)
            return std::nullopt;
        return ActionType::wait(*t);
    }
    if (k == "ocr") {
        const std::string* m = textAt(*value, "mode");
        auto mode = m ? ocrModeFromRaw(*m) : std::nullopt;
        return ActionType::ocr(mode.value_or(OCRMode::click));
    }
    if (k == "ocrSwitch")
        return ActionType::ocr(OCRMode::scenarioMove);
    if (k == "openBrowser") {
        const std::string* u = textAt(*value, "url");
        return ActionType::openBrowser(u ? *u : std::string());
    }
    if (k == "imageMatch") {
        const std::string* m = textAt(*value, "mode");
        auto mode = m ? imageMatchModeFromRaw(*m) : std::nullopt;
        return ActionType::imageMatch(mode.value_or(ImageMatchMode::click));
    }
    if (k == "ai" || k == "aiGen" || k == "aiAnalysis")
        return ActionType::plain(Kind::ai);
    static constexpr Kind plainKinds[] = {Kind::click,
                                          Kind::scroll,
                                          Kind::key,
                                          Kind::ocrScroll,
                                          Kind::drag,
                                          Kind::windowFrame,
                                          Kind::nextScenario,
                                          Kind::imageScroll,
                                          Kind::puzzle,
                                          Kind::script,
                                          Kind::saveScreen,
                                          Kind::tableCapture};
    for (Kind pk : plainKinds) {
        if (k == kindWord(pk))
            return ActionType::plain(pk);
    }
    return std::nullopt;
}

}  // namespace zemblaro
