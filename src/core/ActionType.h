#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zemblaro {

using Dictionary = nlohmann::ordered_json;

enum class WaitType
{
    click,
    enter,
    time
};

enum class OCRMode
{
    click,
    scenarioMove,
    saveVariable,
    script
};
std::optional<OCRMode> ocrModeFromRaw(std::string_view raw);
std::string_view rawValue(OCRMode mode);

enum class ImageMatchMode
{
    click,
    scenarioMove,
    script
};
std::optional<ImageMatchMode> imageMatchModeFromRaw(std::string_view raw);
std::string_view rawValue(ImageMatchMode mode);

// The kind of an action. The first four kinds carry a payload; the payload fields of the other
// kinds keep their defaults, so two kinds compare equal exactly when kind and payload match.
struct ActionType
{
    enum class Kind
    {
        wait,
        ocr,
        openBrowser,
        imageMatch,
        click,
        scroll,
        key,
        ocrScroll,
        drag,
        windowFrame,
        nextScenario,
        ai,
        imageScroll,
        puzzle,
        script,
        saveScreen,
        tableCapture,
    };
    // The last kind: the tables indexed by kind are sized from it. The codec's word table fails
    // to build while a kind has no word or follows this one.
    static constexpr Kind lastKind = Kind::tableCapture;

    Kind kind = Kind::click;
    WaitType waitType = WaitType::click;                    // wait only
    OCRMode ocrMode = OCRMode::click;                       // ocr only
    ImageMatchMode imageMatchMode = ImageMatchMode::click;  // imageMatch only
    std::string url;                                        // openBrowser only

    static ActionType wait(WaitType t) { return ActionType{Kind::wait, t, {}, {}, {}}; }

    static ActionType ocr(OCRMode m) { return ActionType{Kind::ocr, {}, m, {}, {}}; }

    static ActionType openBrowser(std::string u) { return ActionType{Kind::openBrowser, {}, {}, {}, std::move(u)}; }

    static ActionType imageMatch(ImageMatchMode m) { return ActionType{Kind::imageMatch, {}, {}, m, {}}; }

    static ActionType plain(Kind k) { return ActionType{k, {}, {}, {}, {}}; }

    bool isOCR(OCRMode m) const { return kind == Kind::ocr && ocrMode == m; }

    bool isImageMatch(ImageMatchMode m) const { return kind == Kind::imageMatch && imageMatchMode == m; }

    // The kind dictionary under "actionType": "kind" plus the payload key of the four payload kinds.
    Dictionary dictionary() const;
    // The payload member of that dictionary, key and text ("waitType", "mode" or "url"); an empty
    // key for the kinds without a payload. The text of "url" lives in this value.
    std::pair<std::string_view, std::string_view> payloadMember() const;
    // Reads whatever value stands under "actionType"; nothing when it holds no readable kind.
    static std::optional<ActionType> fromDictionaryValue(const Dictionary* value);

    // The texts of a kind dictionary, each null when its key is missing or holds no text.
    struct Words
    {
        const std::string* kind = nullptr;
        const std::string* waitType = nullptr;
        const std::string* mode = nullptr;
        const std::string* url = nullptr;
    };

    // fromDictionaryValue once the texts have been taken out of the dictionary.
    static std::optional<ActionType> fromWords(const Words& words);

    bool operator==(const ActionType&) const = default;
};

inline constexpr std::size_t kActionKindCount = static_cast<std::size_t>(ActionType::lastKind) + 1;

// Every kind, in the order of the enum; the one list that tables and tests walk.
inline constexpr std::array<ActionType::Kind, kActionKindCount> kActionKinds = [] {
    std::array<ActionType::Kind, kActionKindCount> kinds{};
    for (std::size_t i = 0; i < kinds.size(); ++i)
        kinds[i] = static_cast<ActionType::Kind>(i);
    return kinds;
}();

// The "kind" word of a kind ("wait", "ocrScroll", ...).
std::string_view kindWord(ActionType::Kind kind);

}  // namespace zemblaro
