#include "editor/ActionKinds.h"

#include "core/Constants.h"
#include "core/ImageScrollSettings.h"
#include "core/OCRClickPayload.h"
#include "core/OCRScrollPayload.h"

#include <algorithm>

namespace zemblaro {

namespace {
constexpr std::int64_t kSquareScanArea = 2000200;
constexpr std::int64_t kPuzzleScanArea = 3600360;
constexpr std::int64_t kTableScanArea = 4800320;
}  // namespace

std::string displayName(const ActionType& type)
{
    using K = ActionType::Kind;
    switch (type.kind) {
    case K::wait:
        switch (type.waitType) {
        case WaitType::click:
            return "Wait Click";
        case WaitType::enter:
            return "Wait Enter";
        case WaitType::time:
            return "Wait Time";
        }
        break;
    case K::ocr:
        return "Text Recognition";
    case K::openBrowser:
        return "Browser";
    case K::imageMatch:
        return "Image Matching";
    case K::click:
        return "Click";
    case K::scroll:
        return "Scroll";
    case K::key:
        return "Key";
    case K::ocrScroll:
        return "OCR Scroll";
    case K::drag:
        return "Drag";
    case K::windowFrame:
        return "Window Frame";
    case K::nextScenario:
        return "Go to Scenario";
    case K::ai:
        return "AI";
    case K::imageScroll:
        return "Image Scroll";
    case K::puzzle:
        return "Puzzle";
    case K::script:
        return "Script";
    case K::saveScreen:
        return "Save Screen";
    case K::tableCapture:
        return "Table Capture";
    }
    return {};
}

std::vector<InsertEntry> insertEntries(bool puzzleAvailable)
{
    using K = ActionType::Kind;
    auto of = [](K kind) {
        ActionType t;
        t.kind = kind;
        return t;
    };
    std::vector<InsertEntry> entries = {
        {of(K::click), "Click"},
        {of(K::scroll), "Scroll"},
        {of(K::drag), "Drag"},
        {of(K::key), "Key"},
        {ActionType::wait(WaitType::time), "Wait"},
        {ActionType::ocr(OCRMode::click), "Text Recognition"},
        {of(K::ocrScroll), "OCR Scroll"},
        {ActionType::imageMatch(ImageMatchMode::click), "Image Matching"},
        {of(K::imageScroll), "Image Scroll"},
    };
    if (puzzleAvailable)
        entries.push_back({of(K::puzzle), "Puzzle"});
    entries.push_back({ActionType::openBrowser(""), "Browser"});
    entries.push_back({of(K::windowFrame), "Window Frame"});
    entries.push_back({of(K::saveScreen), "Save Screen"});
    entries.push_back({of(K::tableCapture), "Table Capture"});
    entries.push_back({of(K::nextScenario), "Go to Scenario"});
    entries.push_back({of(K::script), "Script"});
    return entries;
}

NewActionDefaults newActionDefaults(const ActionType& type, const Preferences& prefs)
{
    using K = ActionType::Kind;
    auto filter = Constants::defaultOCRFilter(prefs);
    auto ocrClickText = [&] {
        OCRClickPayload payload;
        payload.filters.selected = filter;
        return payload.encode();
    };
    switch (type.kind) {
    case K::wait:
        return {displayName(type), 1, type.waitType == WaitType::time ? kWaitTimeDefaultText : "", true};
    case K::ocr:
        return {type.ocrMode == OCRMode::scenarioMove ? "OCR Switch" : "Text Recognition",
                kSquareScanArea,
                ocrClickText(),
                false};
    case K::openBrowser:
        return {"Open Browser", 1, {}, false};
    case K::imageMatch:
        return {"Image Matching", kSquareScanArea, {}, false};
    case K::click:
    case K::scroll:
    case K::drag:
    case K::windowFrame:
        return {displayName(type), 1, {}, true};
    case K::key:
        return {"Key", 1, kKeyDefaultText, true};
    case K::ocrScroll: {
        OCRScrollPayload payload;
        payload.filters.selected = filter;
        return {"OCR Scroll", kSquareScanArea, payload.encode(), false};
    }
    case K::nextScenario:
        return {"Next Scenario", 1, {}, false};
    case K::ai:
        return {"AI", kSquareScanArea, {}, false};
    case K::imageScroll:
        return {"Image Scroll", kSquareScanArea, ImageScrollSettings{}.encode(), false};
    case K::puzzle:
        return {"Puzzle", kPuzzleScanArea, {}, false};
    case K::script:
        return {"Script", 1, kStarterScript, false};
    case K::saveScreen:
        return {"Save Screen", kSquareScanArea, {}, false};
    case K::tableCapture:
        return {"Table Capture", kTableScanArea, {}, false};
    }
    return {displayName(type), 1, {}, false};
}

AutoActionPtr makeDefaultAction(const ActionType& type, const Preferences& prefs)
{
    double setting = prefs.doubleValue(std::string(Constants::kDefaultActionDelayKey)).value_or(0);
    if (!(setting > 0))
        setting = 0;  // negative and not-a-number settings count as none
    auto defaults = newActionDefaults(type, prefs);
    ActionFields fields;
    fields.delay = defaults.minimumDelay ? std::max(setting, kMinimumActionDelay) : setting;
    fields.count = defaults.count;
    fields.text = defaults.text;
    return AutoAction::create(type, defaults.name, fields);
}

std::vector<std::string> symbolNames(const ActionType& type)
{
    using K = ActionType::Kind;
    switch (type.kind) {
    case K::wait:
        switch (type.waitType) {
        case WaitType::click:
            return {"hand.tap", "hand.tap.fill", "hourglass"};
        case WaitType::enter:
            return {"hourglass.bottomhalf.filled", "hourglass"};
        case WaitType::time:
            return {"clock", "alarm"};
        }
        break;
    case K::ocr:
        return {"text.viewfinder"};
    case K::openBrowser:
        return {"safari", "globe", "macwindow"};
    case K::imageMatch:
        return {"photo.badge.magnifyingglass", "rectangle.and.text.magnifyingglass", "photo", "rectangle.dashed"};
    case K::click:
        return {"cursorarrow.click.2", "cursorarrow.click", "cursorarrow"};
    case K::scroll:
        return {"arrow.down.circle", "arrow.down"};
    case K::key:
        return {"keyboard", "command"};
    case K::ocrScroll:
        return {"text.viewfinder", "arrow.up.arrow.down"};
    case K::drag:
        return {"hand.draw", "arrow.up.and.down.and.arrow.left.and.right", "arrow.right"};
    case K::windowFrame:
        return {"macwindow", "rectangle"};
    case K::nextScenario:
        return {"arrow.right.circle", "chevron.right.2", "arrow.right"};
    case K::ai:
        return {"sparkles", "wand.and.stars", "brain"};
    case K::imageScroll:
        return {"photo.badge.magnifyingglass", "arrow.up.arrow.down"};
    case K::puzzle:
        return {"puzzlepiece.extension", "puzzlepiece", "checkerboard.shield"};
    case K::script:
        return {"curlybraces", "chevron.left.forwardslash.chevron.right", "doc.text"};
    case K::saveScreen:
        return {"camera.viewfinder", "photo.badge.arrow.down", "square.and.arrow.down", "photo"};
    case K::tableCapture:
        return {"tablecells.badge.ellipsis", "tablecells", "rectangle.split.3x3", "square.grid.3x3"};
    }
    return {};
}

std::string descriptionText(const ActionType& type)
{
    using K = ActionType::Kind;
    switch (type.kind) {
    case K::wait:
        switch (type.waitType) {
        case WaitType::click:
            return "Pauses the sequence until you click the mouse. Useful when you want to inspect the screen "
                   "before continuing.";
        case WaitType::enter:
            return "Pauses the sequence until you press the Enter key.";
        case WaitType::time:
            return "Pauses until the specified clock time. The next action runs once the system time reaches that "
                   "moment.";
        }
        break;
    case K::ocr:
        switch (type.ocrMode) {
        case OCRMode::click:
            return "Captures the scan area, recognizes text with Vision OCR, and clicks the position where the "
                   "search text appears. Use Click Offset to nudge the click off-center.";
        case OCRMode::scenarioMove:
            return "Captures the scan area and jumps to a different scenario when a trigger text is recognized. "
                   "Add multiple triggers — the first match (top priority) wins; non-matches fall through after "
                   "the timeout.";
        case OCRMode::saveVariable:
            return "Captures the scan area, recognizes the text in it, and stores it into the selected variable. "
                   "If the variable is a Number, only digits, a decimal point and a minus sign are kept (commas "
                   "removed).";
        case OCRMode::script:
            return "Captures the scan area and, when the search text is recognized, runs a JavaScript program "
                   "instead of clicking. The recognized position is available to the script as matchX / matchY.";
        }
        break;
    case K::openBrowser:
        return "Opens the URL in the default browser (Chrome / Safari / Edge etc.) and resizes/positions the window "
               "to the saved frame.";
    case K::imageMatch:
        return "Captures the scan area and searches for the target image inside it. When the similarity reaches "
               "the threshold, it clicks the matched position. Use Click Offset to nudge the click off-center.";
    case K::click:
        return "Clicks the specified screen position. Choose left/right button, hold modifier keys (⌘ ⇧ ⌃ ⌥), and "
               "repeat multiple times. Turn on 'Move only' to just hover the position without clicking.";
    case K::scroll:
        return "Sends mouse-wheel scroll events in the chosen direction. Use Slow interval when the target app "
               "misinterprets fast scrolls as momentum swipes.";
    case K::key:
        return "Sends a keyboard shortcut or types text. Key mode captures one shortcut (with modifiers); Text mode "
               "types the entered string character by character.";
    case K::ocrScroll:
        return "Searches for text in the scan area; if not found, scrolls in the chosen direction and re-scans. "
               "Once the text is recognized, it clicks the position.";
    case K::drag:
        return "Records and replays a mouse drag path. Press the record button and drag with the real mouse — the "
               "start point and waypoints are captured automatically.";
    case K::windowFrame:
        return "Moves and resizes the frontmost window to a saved rectangle. Pick a window to capture its current "
               "frame, then this action replays it.";
    case K::nextScenario:
        return "Jumps to another scenario. Pick a target per Flow Mode — non-default modes can leave it blank to "
               "inherit the default mode's target.";
    case K::ai:
        return "Sends your instruction to the AI server with an optional live screen capture and/or saved image "
               "variables. The returned script runs once and can click, switch scenario/flow mode and save "
               "variables.";
    case K::imageScroll:
        return "Searches for the target image in the scan area; if not found, scrolls in the chosen direction and "
               "re-scans. Once the similarity reaches the threshold, it clicks the matched position.";
    case K::puzzle:
        return "Captures the scan area, detects which puzzle (captcha) it is from its marking image, and hands "
               "solving to the matching local solver — clicking/dragging until it's solved.";
    case K::script:
        return "Runs a JavaScript program. Zemblaro actions are functions (click, ocr, imageMatch, setVariable …); "
               "OCR/image results return values so you can branch with if/while. See docs/js for the language "
               "reference.";
    case K::saveScreen:
        return "Captures the scan area and stores the picture into the selected image variable. Pick an Image-type "
               "variable in the Variables window first; the captured image replaces its previous contents each "
               "run.";
    case K::tableCapture:
        return "Captures the scan area, reads each grid cell with OCR, and appends one row per table row to a "
               "per-action SQLite file (table_<action>.sqlite). Each row is prefixed with a datetime and any "
               "extra variable columns you add.";
    }
    return {};
}

}  // namespace zemblaro
