#include "editor/ActionKinds.h"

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
        {of(K::ocr), "Text Recognition"},
        {of(K::ocrScroll), "OCR Scroll"},
        {of(K::imageMatch), "Image Matching"},
        {of(K::imageScroll), "Image Scroll"},
    };
    if (puzzleAvailable)
        entries.push_back({of(K::puzzle), "Puzzle"});
    entries.push_back({of(K::openBrowser), "Browser"});
    entries.push_back({of(K::windowFrame), "Window Frame"});
    entries.push_back({of(K::saveScreen), "Save Screen"});
    entries.push_back({of(K::tableCapture), "Table Capture"});
    entries.push_back({of(K::nextScenario), "Go to Scenario"});
    entries.push_back({of(K::script), "Script"});
    return entries;
}

NewActionDefaults newActionDefaults(const ActionType& type)
{
    using K = ActionType::Kind;
    switch (type.kind) {
    case K::ocr:
        return {type.ocrMode == OCRMode::scenarioMove ? "OCR Switch" : "Text Recognition", kSquareScanArea};
    case K::openBrowser:
        return {"Open Browser", 1};
    case K::nextScenario:
        return {"Next Scenario", 1};
    case K::imageMatch:
    case K::ocrScroll:
    case K::ai:
    case K::imageScroll:
    case K::saveScreen:
        return {displayName(type), kSquareScanArea};
    case K::puzzle:
        return {"Puzzle", kPuzzleScanArea};
    case K::tableCapture:
        return {"Table Capture", kTableScanArea};
    default:
        return {displayName(type), 1};
    }
}

}  // namespace zemblaro
