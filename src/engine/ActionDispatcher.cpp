/*
 * Maps each action kind and mode to the function that performs it, and holds one optional
 * evaluator for skip conditions. Registration writes the table under an exclusive lock, and
 * lookups copy the stored function out under a shared one. The caller therefore runs its copy with
 * no lock held, and replacing an entry does not disturb a call already in progress. Both sides
 * build their key with the same function, which is how a registered type and a looked-up type
 * meet.
 */
#include "engine/ActionDispatcher.h"

#include "engine/AutomationRunner.h"
#include "engine/InterruptibleSleep.h"

#include <mutex>

namespace zemblaro {

void ActionContext::pause(std::chrono::milliseconds duration) const
{
    pauseOrThrow(runner.sleeper(), duration, stopToken);
}

// Mode numbers may repeat between kinds without clashing, because the kind is the first half of
// the pair. Kinds without modes use 0.
ActionDispatcher::Key ActionDispatcher::keyOf(const ActionType& type)
{
    int mode = 0;
    switch (type.kind) {
    case ActionType::Kind::wait:
        mode = static_cast<int>(type.waitType);
        break;
    case ActionType::Kind::ocr:
        mode = static_cast<int>(type.ocrMode);
        break;
    case ActionType::Kind::imageMatch:
        mode = static_cast<int>(type.imageMatchMode);
        break;
    default:
        break;
    }
    return {static_cast<int>(type.kind), mode};
}

bool ActionDispatcher::registerHandler(const ActionType& type, ActionHandler handler)
{
    // dispatch() performs this wait before it looks anything up, so a handler stored for it would
    // not be reached from there.
    if (type.kind == ActionType::Kind::wait && type.waitType == WaitType::enter)
        return false;
    std::unique_lock lock(m_mutex);
    m_handlers[keyOf(type)] = std::move(handler);
    return true;
}

void ActionDispatcher::registerAIHandler(ActionHandler handler)
{
    // The result can be dropped: only the wait for Enter is refused, and this is another kind.
    registerHandler(ActionType::plain(ActionType::Kind::ai), std::move(handler));
}

void ActionDispatcher::registerPuzzleHandler(ActionHandler handler)
{
    registerHandler(ActionType::plain(ActionType::Kind::puzzle), std::move(handler));
}

void ActionDispatcher::registerTableCaptureHandler(ActionHandler handler)
{
    registerHandler(ActionType::plain(ActionType::Kind::tableCapture), std::move(handler));
}

void ActionDispatcher::setSkipConditionEvaluator(SkipConditionEvaluator evaluator)
{
    std::unique_lock lock(m_mutex);
    m_skipEvaluator = std::move(evaluator);
}

ActionHandler ActionDispatcher::handler(const ActionType& type) const
{
    std::shared_lock lock(m_mutex);
    auto it = m_handlers.find(keyOf(type));
    // The copy is built before the lock's destructor runs, so a concurrent registration cannot
    // change the entry halfway. invoke() turns an empty result into an exception.
    return it == m_handlers.end() ? ActionHandler() : it->second;
}

SkipConditionEvaluator ActionDispatcher::skipConditionEvaluator() const
{
    std::shared_lock lock(m_mutex);
    return m_skipEvaluator;
}

// These names serve messages only. Lookup uses the numeric key, so editing a name here does not
// change which handler runs.
std::string ActionDispatcher::handlerName(const ActionType& type)
{
    using Kind = ActionType::Kind;
    switch (type.kind) {
    case Kind::wait:
        switch (type.waitType) {
        case WaitType::click:
            return "runWaitForClick";
        case WaitType::enter:
            return "waitForEnter";
        case WaitType::time:
            return "runWaitUntil";
        }
        break;
    case Kind::ocr:
        switch (type.ocrMode) {
        case OCRMode::click:
            return "runOCR";
        case OCRMode::scenarioMove:
            return "runOCRSwitch";
        case OCRMode::saveVariable:
            return "runOCRSave";
        case OCRMode::script:
            return "runOCRScript";
        }
        break;
    case Kind::openBrowser:
        return "runOpenBrowser";
    case Kind::imageMatch:
        // Image-match modes other than scenarioMove share one name, although each mode has its own
        // entry in the table.
        return type.imageMatchMode == ImageMatchMode::scenarioMove ? "runImageSwitch" : "runImageMatch";
    case Kind::click:
        return "runClick";
    case Kind::scroll:
        return "runScroll";
    case Kind::key:
        return "runKey";
    case Kind::ocrScroll:
        return "runOCRScroll";
    case Kind::drag:
        return "runDrag";
    case Kind::windowFrame:
        return "runWindowFrame";
    case Kind::nextScenario:
        return "requestNextScenario";
    case Kind::ai:
        return "runAI";
    case Kind::imageScroll:
        return "runImageScroll";
    case Kind::puzzle:
        return "runPuzzle";
    case Kind::script:
        return "runScript";
    case Kind::saveScreen:
        return "runSaveScreen";
    case Kind::tableCapture:
        return "runTableCapture";
    }
    return std::string(kindWord(type.kind));
}

}  // namespace zemblaro
