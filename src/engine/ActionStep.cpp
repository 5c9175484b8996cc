/*
 * Takes one action from the run loop to its handler. It logs the name, gives up the run slot if
 * the action lets other scenarios trigger, waits the action's delay plus a random extra, then
 * looks up the handler and calls it. The wait for Enter needs no handler: it polls a flag that a
 * key press sets. Stops and failures leave as exceptions, so the run loop decides whether to go
 * on, and a slot released here is not taken back here.
 */
#include "core/Constants.h"
#include "core/ImageSwitchPayload.h"
#include "core/NumberText.h"
#include "core/OCRSwitchPayload.h"
#include "core/Unicode.h"
#include "engine/AutomationRunner.h"
#include "engine/CancellationError.h"

#include <limits>

namespace zemblaro {

namespace {

constexpr const char* stepPrefix = "→ ";
constexpr const char* yieldPrefix = "⏸ ";
constexpr const char* yieldScriptWord = "Script";
constexpr const char* yieldOCRSwitchWord = "OCR switch";
constexpr const char* yieldSuffix = " — releasing run slot before lead-in delay";

// A double holds every integer up to 2^53 exactly, so converting a draw loses nothing.
constexpr std::uint64_t jitterSteps = std::uint64_t{1} << 53;
constexpr std::chrono::milliseconds enterPollInterval{10};

// A script action lets other scenarios trigger while it runs when its count is 2.
constexpr std::int64_t scriptYieldsCount = 2;

// Two numbers can overflow only when their signs agree, so the sign of b alone picks the limit.
// The maximum plus 1 stays the maximum instead of wrapping to a negative delay.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// Empty for kinds without modes, which makes invoke() leave the mode out of its message.
std::string modeWord(const ActionType& type)
{
    switch (type.kind) {
    case ActionType::Kind::wait:
        switch (type.waitType) {
        case WaitType::click:
            return "click";
        case WaitType::enter:
            return "enter";
        case WaitType::time:
            return "time";
        }
        break;
    case ActionType::Kind::ocr:
        return std::string(rawValue(type.ocrMode));
    case ActionType::Kind::imageMatch:
        return std::string(rawValue(type.imageMatchMode));
    default:
        break;
    }
    return {};
}

}  // namespace

bool AutomationRunner::actionAllowsExternalTriggers(const AutoAction& action) const
{
    const ActionType type = action.type();
    if (type.isOCR(OCRMode::scenarioMove))
        return OCRSwitchPayload::decode(action.currentText()).yieldToTrigger;
    if (type.isImageMatch(ImageMatchMode::scenarioMove))
        return ImageSwitchPayload::decode(action.currentText()).yieldToTrigger;
    // Both conditions must hold: a script with blank text does not let others in even when its
    // count is 2.
    if (type.kind == ActionType::Kind::script)
        return !unicode::trimmed(action.currentText()).empty() && action.currentCount() == scriptYieldsCount;
    return false;
}

// Looks at the disabled flag only and does not evaluate skip conditions. If the action found here
// is skipped later, run() checks the slot again before the first action that executes. An empty or
// fully disabled list gives false.
bool AutomationRunner::firstEnabledActionAllowsTriggers(const std::vector<AutoActionPtr>& actions) const
{
    for (const auto& action : actions) {
        if (!action->currentDisabled())
            return actionAllowsExternalTriggers(*action);
    }
    return false;
}

// Needs both callbacks, so a slot is not given up without a way to take it back. An image switch
// gets false even when it allows triggers: only OCR switches and scripts release the slot ahead of
// their delay.
bool AutomationRunner::shouldYieldSlot(const AutoAction& action) const
{
    if (!releaseSlot || !reacquireSlot)
        return false;
    const ActionType type = action.type();
    if (type.isOCR(OCRMode::scenarioMove))
        return !scriptSlotYielded.load() && actionAllowsExternalTriggers(action);
    if (type.kind == ActionType::Kind::script)
        return !currentScriptActionId() && actionAllowsExternalTriggers(action);
    return false;
}

std::int64_t AutomationRunner::jitterMilliseconds()
{
    const double maxRandomDelay = Constants::maxRandomDelay(m_preferences);
    // Written as a negated comparison so that NaN also ends up here, along with zero and negative
    // settings.
    if (!(maxRandomDelay > 0))
        return 0;
    std::uint64_t r = m_jitterDraw();
    // The draw can be supplied from outside, so it is capped to keep the jitter within the
    // configured maximum.
    if (r > jitterSteps)
        r = jitterSteps;
    // With a maximum of 0.5 s and a draw of 2^52, half of the range, this gives 0.25 s, returned
    // as 250 ms.
    const double seconds = maxRandomDelay * static_cast<double>(r) / static_cast<double>(jitterSteps);
    // A value beyond the 64-bit range cannot come from the settings; it adds nothing.
    return truncatedInteger(seconds * 1000).value_or(0);
}

void AutomationRunner::executeAction(const AutoActionPtr& action, std::stop_token stop)
{
    const ActionType type = action->type();
    log(stepPrefix + action->name());

    if (shouldYieldSlot(*action)) {
        const char* word = type.kind == ActionType::Kind::script ? yieldScriptWord : yieldOCRSwitchWord;
        log(std::string(yieldPrefix) + word + yieldSuffix);
        releaseSlot();
    }

    // A next-scenario action's delay travels in its request: the editor waits it after the jump.
    const std::int64_t delayMs
        = type.kind == ActionType::Kind::nextScenario ? 0 : truncatedInteger(action->currentDelay() * 1000).value_or(0);
    // A delay of 1.5 s with 250 ms of jitter gives 1750 ms. A next-scenario action still gets the
    // jitter, only its own delay is left out.
    const std::int64_t totalMs = saturatingAdd(delayMs, jitterMilliseconds());
    if (totalMs >= 1)
        pauseOrThrow(m_sleeper, std::chrono::milliseconds(totalMs), stop);

    dispatch(action, stop);
}

// Goes straight to the handler, without the log line, slot release and delay of executeAction().
void AutomationRunner::runHandler(const AutoActionPtr& action, std::stop_token stop)
{
    dispatch(action, stop);
}

// Selects the AI handler whatever the action's own type is; the handler still receives the action
// unchanged. The next two methods do the same for their kinds.
void AutomationRunner::runAI(const AutoActionPtr& action, std::stop_token stop)
{
    invoke(ActionType::plain(ActionType::Kind::ai), action, stop, {});
}

void AutomationRunner::runPuzzle(const AutoActionPtr& action, std::stop_token stop)
{
    invoke(ActionType::plain(ActionType::Kind::puzzle), action, stop, {});
}

void AutomationRunner::runTableCapture(const AutoActionPtr& action, std::stop_token stop)
{
    invoke(ActionType::plain(ActionType::Kind::tableCapture), action, stop, {});
}

void AutomationRunner::dispatch(const AutoActionPtr& action, std::stop_token stop)
{
    const ActionType type = action->type();
    std::string argument;
    switch (type.kind) {
    case ActionType::Kind::wait:
        if (type.waitType == WaitType::enter) {
            waitForEnter(stop);
            return;
        }
        if (type.waitType == WaitType::time)
            argument = action->currentText();
        break;
    case ActionType::Kind::openBrowser:
        argument = type.url;
        break;
    default:
        break;
    }
    invoke(type, action, stop, std::move(argument));
}

void AutomationRunner::invoke(const ActionType& type,
                              const AutoActionPtr& action,
                              std::stop_token stop,
                              std::string argument)
{
    const ActionHandler handler = m_dispatcher.handler(type);
    if (!handler) {
        std::string message = ActionDispatcher::handlerName(type) + " is not available: no handler is registered for "
            + std::string(kindWord(type.kind)) + " actions";
        if (const std::string mode = modeWord(type); !mode.empty())
            message += " in " + mode + " mode";
        throw HandlerUnavailableError(message);
    }
    // The context refers to the runner and to the caller's action pointer, so it is valid only
    // during the call. A handler that needs the action for longer must copy the pointer.
    const ActionContext context{*this, action, stop, std::move(argument)};
    handler(context);
}

void AutomationRunner::waitForEnter(std::stop_token stop)
{
    // A press before the wait starts is forgotten.
    waitDone.store(false);
    for (;;) {
        pauseOrThrow(m_sleeper, enterPollInterval, stop);
        // Reading and clearing in one step lets a press end one wait only. A stop leaves the loop
        // through the exception thrown by the pause.
        if (waitDone.exchange(false))
            return;
    }
}

}  // namespace zemblaro
