#include "detail/ActionKindTable.h"

#include "core/Constants.h"
#include "core/ImageMatchPayload.h"
#include "core/ImageScrollSettings.h"
#include "core/OCRClickPayload.h"
#include "core/OCRScrollPayload.h"
#include "detail/ActionDetailBuilder.h"

#include <algorithm>
#include <array>

namespace zemblaro {

namespace {

using K = ActionType::Kind;
using B = ActionDetailBuilder;

// Scan areas are packed as width × 10000 + height.
constexpr std::int64_t kSquareScanArea = 2000200;
constexpr std::int64_t kPuzzleScanArea = 3600360;
constexpr std::int64_t kTableScanArea = 4800320;

std::string ocrClickText(const Preferences& prefs)
{
    OCRClickPayload payload;
    payload.filters.selected = Constants::defaultOCRFilter(prefs);
    return payload.encode();
}

std::string ocrScrollText(const Preferences& prefs)
{
    OCRScrollPayload payload;
    payload.filters.selected = Constants::defaultOCRFilter(prefs);
    return payload.encode();
}

std::string imageScrollText(const Preferences&)
{
    return ImageScrollSettings{}.encode();
}

std::string waitTimeText(const Preferences&)
{
    return kWaitTimeDefaultText;
}

std::string keyText(const Preferences&)
{
    return kKeyDefaultText;
}

std::string starterScript(const Preferences&)
{
    return kStarterScript;
}

template <typename Payload> std::pair<std::int64_t, std::int64_t> readClickOffset(const std::string& text)
{
    const Payload p = Payload::decode(text);
    return {p.offsetX, p.offsetY};
}

template <typename Payload> std::string writeClickOffset(const std::string& text, std::int64_t x, std::int64_t y)
{
    Payload p = Payload::decode(text);
    p.startOffsetX = 0;
    p.startOffsetY = 0;
    p.offsetX = x;
    p.offsetY = y;
    return p.encode();
}

template <typename Payload> constexpr PreviewClickOffset clickOffsetOf()
{
    return {&readClickOffset<Payload>, &writeClickOffset<Payload>};
}

constexpr const char* kOCRName = "Text Recognition";
constexpr const char* kImageMatchName = "Image Matching";
constexpr const char* kImageMatchHelp
    = "Captures the scan area and searches for the target image inside it. When the similarity reaches the "
      "threshold, it clicks the matched position. Use Click Offset to nudge the click off-center.";

// The modes of a kind share its name, symbols, defaults and cards unless their rows say otherwise.
std::vector<ActionKindRow> waitRows()
{
    auto wait = [](WaitType type, const char* name, std::vector<std::string> symbols, const char* help) {
        return ActionKindRow{.type = ActionType::wait(type),
                             .displayName = name,
                             .symbolNames = std::move(symbols),
                             .descriptionText = help,
                             .newAction = {.name = name, .minimumDelay = true},
                             .cardTitle = "Wait",
                             .cards = {&B::makeWaitCard}};
    };
    std::vector<ActionKindRow> rows;
    rows.push_back(wait(WaitType::time,
                        "Wait Time",
                        {"clock", "alarm"},
                        "Pauses until the specified clock time. The next action runs once the system time reaches "
                        "that moment."));
    rows.back().newAction.text = waitTimeText;
    rows.back().insertMenu = {.title = "Wait"};
    rows.push_back(wait(WaitType::click,
                        "Wait Click",
                        {"hand.tap", "hand.tap.fill", "hourglass"},
                        "Pauses the sequence until you click the mouse. Useful when you want to inspect the screen "
                        "before continuing."));
    rows.push_back(wait(WaitType::enter,
                        "Wait Enter",
                        {"hourglass.bottomhalf.filled", "hourglass"},
                        "Pauses the sequence until you press the Enter key."));
    return rows;
}

std::vector<ActionKindRow> ocrRows()
{
    auto ocr = [](OCRMode mode, CardBuilder card, const char* help) {
        return ActionKindRow{.type = ActionType::ocr(mode),
                             .displayName = kOCRName,
                             .symbolNames = {"text.viewfinder"},
                             .descriptionText = help,
                             .newAction = {.name = kOCRName, .count = kSquareScanArea, .text = ocrClickText},
                             .movesPoint = true,
                             .cardTitle = kOCRName,
                             .cards = {card, &B::makeFilterCardWithPreview}};
    };
    std::vector<ActionKindRow> rows;
    rows.push_back(ocr(OCRMode::click,
                       &B::makeOCRClickCard,
                       "Captures the scan area, recognizes text with Vision OCR, and clicks the position where the "
                       "search text appears. Use Click Offset to nudge the click off-center."));
    rows.back().insertMenu = {.title = kOCRName};
    rows.back().previewClickOffset = clickOffsetOf<OCRClickPayload>();
    rows.push_back(ocr(OCRMode::scenarioMove,
                       &B::makeOCRSwitchCard,
                       "Captures the scan area and jumps to a different scenario when a trigger text is recognized. "
                       "Add multiple triggers — the first match (top priority) wins; non-matches fall through after "
                       "the timeout."));
    rows.back().newAction.name = "OCR Switch";
    rows.push_back(ocr(OCRMode::saveVariable,
                       &B::makeOCRSaveCard,
                       "Captures the scan area, recognizes the text in it, and stores it into the selected variable. "
                       "If the variable is a Number, only digits, a decimal point and a minus sign are kept (commas "
                       "removed)."));
    rows.push_back(ocr(OCRMode::script,
                       &B::makeOCRScriptCard,
                       "Captures the scan area and, when the search text is recognized, runs a JavaScript program "
                       "instead of clicking. The recognized position is available to the script as matchX / "
                       "matchY."));
    return rows;
}

std::vector<ActionKindRow> imageMatchRows()
{
    std::vector<ActionKindRow> rows;
    for (ImageMatchMode mode : {ImageMatchMode::click, ImageMatchMode::scenarioMove, ImageMatchMode::script})
        rows.push_back(
            {.type = ActionType::imageMatch(mode),
             .displayName = kImageMatchName,
             .symbolNames
             = {"photo.badge.magnifyingglass", "rectangle.and.text.magnifyingglass", "photo", "rectangle.dashed"},
             .descriptionText = kImageMatchHelp,
             .newAction = {.name = kImageMatchName, .count = kSquareScanArea},
             .movesPoint = true,
             .cardTitle = kImageMatchName,
             .cards = {&B::makeImageMatchCard, &B::makeFilterCardWithoutPreview}});
    rows.front().insertMenu = {.title = kImageMatchName};
    rows.front().previewClickOffset = clickOffsetOf<ImageMatchPayload>();
    return rows;
}

// The text search that scrolls until it finds.
std::vector<ActionKindRow> ocrScrollRows()
{
    return {{.type = ActionType::plain(K::ocrScroll),
             .displayName = "OCR Scroll",
             .symbolNames = {"text.viewfinder", "arrow.up.arrow.down"},
             .descriptionText = "Searches for text in the scan area; if not found, scrolls in the chosen "
                                "direction and re-scans. Once the text is recognized, it clicks the position.",
             .newAction = {.name = "OCR Scroll", .count = kSquareScanArea, .text = ocrScrollText},
             .movesPoint = true,
             .insertMenu = {.title = "OCR Scroll"},
             .cardTitle = "OCR Scroll",
             .cards = {&B::makeOCRScrollCard, &B::makeFilterCardWithPreview},
             .previewClickOffset = clickOffsetOf<OCRScrollPayload>()}};
}

std::vector<ActionKindRow> clickRows()
{
    return {{.type = ActionType::plain(K::click),
             .displayName = "Click",
             .symbolNames = {"cursorarrow.click.2", "cursorarrow.click", "cursorarrow"},
             .descriptionText = "Clicks the specified screen position. Choose left/right button, hold modifier "
                                "keys (⌘ ⇧ ⌃ ⌥), and repeat multiple times. Turn on 'Move only' to just hover "
                                "the position without clicking.",
             .newAction = {.name = "Click", .minimumDelay = true},
             .movesPoint = true,
             .insertMenu = {.title = "Click"},
             .cardTitle = "Click Position",
             .cards = {&B::makeClickCard}}};
}

std::vector<ActionKindRow> scrollRows()
{
    return {{.type = ActionType::plain(K::scroll),
             .displayName = "Scroll",
             .symbolNames = {"arrow.down.circle", "arrow.down"},
             .descriptionText = "Sends mouse-wheel scroll events in the chosen direction. Use Slow interval "
                                "when the target app misinterprets fast scrolls as momentum swipes.",
             .newAction = {.name = "Scroll", .minimumDelay = true},
             .insertMenu = {.title = "Scroll"},
             .cardTitle = "Scroll",
             .cards = {&B::makeScrollCard}}};
}

std::vector<ActionKindRow> dragRows()
{
    return {{.type = ActionType::plain(K::drag),
             .displayName = "Drag",
             .symbolNames = {"hand.draw", "arrow.up.and.down.and.arrow.left.and.right", "arrow.right"},
             .descriptionText = "Records and replays a mouse drag path. Press the record button and drag with "
                                "the real mouse — the start point and waypoints are captured automatically.",
             .newAction = {.name = "Drag", .minimumDelay = true},
             .movesPoint = true,
             .insertMenu = {.title = "Drag"},
             .cardTitle = "Drag",
             .cards = {&B::makeDragCard}}};
}

std::vector<ActionKindRow> keyRows()
{
    return {{.type = ActionType::plain(K::key),
             .displayName = "Key",
             .symbolNames = {"keyboard", "command"},
             .descriptionText = "Sends a keyboard shortcut or types text. Key mode captures one shortcut (with "
                                "modifiers); Text mode types the entered string character by character.",
             .newAction = {.name = "Key", .text = keyText, .minimumDelay = true},
             .insertMenu = {.title = "Key"},
             .cardTitle = "Key",
             .cards = {&B::makeKeyCard}}};
}

// The image search that scrolls until it finds.
std::vector<ActionKindRow> imageScrollRows()
{
    return {{.type = ActionType::plain(K::imageScroll),
             .displayName = "Image Scroll",
             .symbolNames = {"photo.badge.magnifyingglass", "arrow.up.arrow.down"},
             .descriptionText = "Searches for the target image in the scan area; if not found, scrolls in the "
                                "chosen direction and re-scans. Once the similarity reaches the threshold, it "
                                "clicks the matched position.",
             .newAction = {.name = "Image Scroll", .count = kSquareScanArea, .text = imageScrollText},
             .movesPoint = true,
             .insertMenu = {.title = "Image Scroll"},
             .cardTitle = "Image Scroll",
             .cards = {&B::makeImageScrollCard},
             .previewClickOffset = clickOffsetOf<ImageScrollSettings>()}};
}

std::vector<ActionKindRow> puzzleRows()
{
    return {{.type = ActionType::plain(K::puzzle),
             .displayName = "Puzzle",
             .symbolNames = {"puzzlepiece.extension", "puzzlepiece", "checkerboard.shield"},
             .descriptionText = "Captures the scan area, detects which puzzle (captcha) it is from its marking "
                                "image, and hands solving to the matching local solver — clicking/dragging "
                                "until it's solved.",
             .newAction = {.name = "Puzzle", .count = kPuzzleScanArea},
             .movesPoint = true,
             .insertMenu = {.title = "Puzzle", .needsPuzzleSolver = true},
             .cardTitle = "Puzzle",
             .cards = {&B::makePuzzleCard}}};
}

// A browser row has no address.
std::vector<ActionKindRow> browserRows()
{
    return {{.type = ActionType::openBrowser(""),
             .displayName = "Browser",
             .symbolNames = {"safari", "globe", "macwindow"},
             .descriptionText = "Opens the URL in the default browser (Chrome / Safari / Edge etc.) and "
                                "resizes/positions the window to the saved frame.",
             .newAction = {.name = "Open Browser"},
             .insertMenu = {.title = "Browser"},
             .cardTitle = "Browser",
             .cards = {&B::makeBrowserCard}}};
}

std::vector<ActionKindRow> windowFrameRows()
{
    return {{.type = ActionType::plain(K::windowFrame),
             .displayName = "Window Frame",
             .symbolNames = {"macwindow", "rectangle"},
             .descriptionText = "Moves and resizes the frontmost window to a saved rectangle. Pick a window to "
                                "capture its current frame, then this action replays it.",
             .newAction = {.name = "Window Frame", .minimumDelay = true},
             .insertMenu = {.title = "Window Frame"},
             .cardTitle = "Window Frame",
             .cards = {&B::makeWindowFrameCard}}};
}

std::vector<ActionKindRow> saveScreenRows()
{
    return {{.type = ActionType::plain(K::saveScreen),
             .displayName = "Save Screen",
             .symbolNames = {"camera.viewfinder", "photo.badge.arrow.down", "square.and.arrow.down", "photo"},
             .descriptionText = "Captures the scan area and stores the picture into the selected image "
                                "variable. Pick an Image-type variable in the Variables window first; the "
                                "captured image replaces its previous contents each run.",
             .newAction = {.name = "Save Screen", .count = kSquareScanArea},
             .movesPoint = true,
             .insertMenu = {.title = "Save Screen"},
             .cardTitle = "Save Screen",
             .cards = {&B::makeSaveScreenCard}}};
}

std::vector<ActionKindRow> tableCaptureRows()
{
    return {{.type = ActionType::plain(K::tableCapture),
             .displayName = "Table Capture",
             .symbolNames = {"tablecells.badge.ellipsis", "tablecells", "rectangle.split.3x3", "square.grid.3x3"},
             .descriptionText
             = "Captures the scan area, reads each grid cell with OCR, and appends one row per table row "
               "to a per-action SQLite file (table_<action>.sqlite). Each row is prefixed with a datetime "
               "and any extra variable columns you add.",
             .newAction = {.name = "Table Capture", .count = kTableScanArea},
             .movesPoint = true,
             .insertMenu = {.title = "Table Capture"},
             .cardTitle = "Table Capture",
             .cards = {&B::makeTableCaptureCard}}};
}

std::vector<ActionKindRow> nextScenarioRows()
{
    return {{.type = ActionType::plain(K::nextScenario),
             .displayName = "Go to Scenario",
             .symbolNames = {"arrow.right.circle", "chevron.right.2", "arrow.right"},
             .descriptionText = "Jumps to another scenario. Pick a target per Flow Mode — non-default modes can "
                                "leave it blank to inherit the default mode's target.",
             .newAction = {.name = "Next Scenario"},
             .insertMenu = {.title = "Go to Scenario"},
             .cardTitle = "Go to Scenario",
             .cards = {&B::makeNextScenarioCard}}};
}

std::vector<ActionKindRow> scriptRows()
{
    return {{.type = ActionType::plain(K::script),
             .displayName = "Script",
             .symbolNames = {"curlybraces", "chevron.left.forwardslash.chevron.right", "doc.text"},
             .descriptionText = "Runs a JavaScript program. Zemblaro actions are functions (click, ocr, "
                                "imageMatch, setVariable …); OCR/image results return values so you can branch "
                                "with if/while. See docs/js for the language reference.",
             .newAction = {.name = "Script", .text = starterScript},
             .insertMenu = {.title = "Script"},
             .cardTitle = "Script",
             .cards = {&B::makeScriptCard}}};
}

// Made by the AI service's answers and by imports, never offered for a new action.
std::vector<ActionKindRow> aiRows()
{
    return {{.type = ActionType::plain(K::ai),
             .displayName = "AI",
             .symbolNames = {"sparkles", "wand.and.stars", "brain"},
             .descriptionText = "Sends your instruction to the AI server with an optional live screen capture "
                                "and/or saved image variables. The returned script runs once and can click, "
                                "switch scenario/flow mode and save variables.",
             .newAction = {.name = "AI", .count = kSquareScanArea},
             .movesPoint = true,
             .cardTitle = "AI",
             .cards = {&B::makeAICard}}};
}

// What a kind outside the enum shows: the basic card only, under a name of its own rather than
// another kind's. The codec reads no such kind, so only a cast makes one.
ActionKindRow unknownKindRow()
{
    return {.type = ActionType::plain(static_cast<K>(kActionKindCount)),
            .displayName = "Unknown Kind",
            .symbolNames = {"questionmark"},
            .descriptionText = "This version of Zemblaro does not know this kind of action.",
            .newAction = {.name = "Unknown Kind"},
            .cardTitle = "Unknown Kind"};
}

// The rows of one kind, one for each of its modes.
using KindRows = std::vector<ActionKindRow> (*)();

struct KindEntry
{
    K kind = {};
    KindRows rows = nullptr;
};

// Every kind once, in the order of the insert menu; the AI, which it does not offer, last. A
// kind added to the enum leaves an empty entry here, which the check below refuses.
constexpr std::array<KindEntry, kActionKindCount> kKindEntries{{
    {K::click, clickRows},
    {K::scroll, scrollRows},
    {K::drag, dragRows},
    {K::key, keyRows},
    {K::wait, waitRows},
    {K::ocr, ocrRows},
    {K::ocrScroll, ocrScrollRows},
    {K::imageMatch, imageMatchRows},
    {K::imageScroll, imageScrollRows},
    {K::puzzle, puzzleRows},
    {K::openBrowser, browserRows},
    {K::windowFrame, windowFrameRows},
    {K::saveScreen, saveScreenRows},
    {K::tableCapture, tableCaptureRows},
    {K::nextScenario, nextScenarioRows},
    {K::script, scriptRows},
    {K::ai, aiRows},
}};

constexpr bool everyKindHasOneEntry()
{
    std::array<int, kActionKindCount> entries{};
    for (const KindEntry& entry : kKindEntries) {
        const auto kind = static_cast<std::size_t>(entry.kind);
        if (!entry.rows || kind >= kActionKindCount)
            return false;
        ++entries[kind];
    }
    return std::all_of(entries.begin(), entries.end(), [](int count) { return count == 1; });
}

static_assert(everyKindHasOneEntry(), "every kind of ActionType::Kind needs exactly one entry in kKindEntries");

// Every kind has at most four modes; the slot of a kind and mode in the lookup.
constexpr std::size_t kModeSlots = 4;

std::size_t modeOf(const ActionType& type)
{
    switch (type.kind) {
    case K::wait:
        return static_cast<std::size_t>(type.waitType);
    case K::ocr:
        return static_cast<std::size_t>(type.ocrMode);
    case K::imageMatch:
        return static_cast<std::size_t>(type.imageMatchMode);
    default:
        return 0;
    }
}

struct Table
{
    std::vector<ActionKindRow> rows;
    ActionKindRow unknown = unknownKindRow();
    // The row of each kind and mode; a mode no row fills answers the kind's first mode.
    std::array<const ActionKindRow*, kActionKindCount * kModeSlots> bySlot{};

    Table()
    {
        for (const KindEntry& entry : kKindEntries)
            for (ActionKindRow& row : entry.rows())
                rows.push_back(std::move(row));
        for (const ActionKindRow& row : rows)
            if (const std::size_t mode = modeOf(row.type); mode < kModeSlots)
                bySlot[static_cast<std::size_t>(row.type.kind) * kModeSlots + mode] = &row;
        for (std::size_t slot = 0; slot < bySlot.size(); ++slot)
            if (!bySlot[slot])
                bySlot[slot] = bySlot[slot - slot % kModeSlots] ? bySlot[slot - slot % kModeSlots] : &unknown;
    }

    const ActionKindRow& row(const ActionType& type) const
    {
        const auto kind = static_cast<std::size_t>(type.kind);
        if (kind >= kActionKindCount)
            return unknown;
        const std::size_t mode = modeOf(type);
        return *bySlot[kind * kModeSlots + (mode < kModeSlots ? mode : 0)];
    }
};

const Table& table()
{
    static const Table instance;
    return instance;
}

}  // namespace

const std::vector<ActionKindRow>& actionKindRows()
{
    return table().rows;
}

const ActionKindRow& actionKindRow(const ActionType& type)
{
    return table().row(type);
}

std::vector<InsertEntry> insertEntries(bool puzzleAvailable)
{
    std::vector<InsertEntry> entries;
    for (const ActionKindRow& row : actionKindRows())
        if (row.insertMenu.title && (puzzleAvailable || !row.insertMenu.needsPuzzleSolver))
            entries.push_back({row.type, row.insertMenu.title});
    return entries;
}

NewActionDefaults newActionDefaults(const ActionType& type, const Preferences& prefs)
{
    const NewActionRow& row = actionKindRow(type).newAction;
    return {row.name, row.count, row.text ? row.text(prefs) : std::string(), row.minimumDelay};
}

std::string displayName(const ActionType& type)
{
    return actionKindRow(type).displayName;
}

std::vector<std::string> symbolNames(const ActionType& type)
{
    return actionKindRow(type).symbolNames;
}

std::string descriptionText(const ActionType& type)
{
    return actionKindRow(type).descriptionText;
}

}  // namespace zemblaro
