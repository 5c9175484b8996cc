/*
 * Performs the input steps of a run: clicks, drags, scrolling, key presses, the waits for a click
 * or a clock time, and the request for another scenario. The repeating handlers read their
 * settings once, then work through the shared input synthesis, pausing between repetitions but not
 * after the last. Pauses go through the context, where a stop surfaces as an exception that ends
 * the handler partway. Moving to another scenario is just recorded on the runner, not carried out
 * here.
 */
#include "engine/InputActions.h"

#include "core/ClickButton.h"
#include "core/CustomKey.h"
#include "core/DragWaypoint.h"
#include "core/ScrollText.h"
#include "core/Unicode.h"
#include "engine/AutomationRunner.h"
#include "engine/CancellationError.h"
#include "engine/InputListeners.h"
#include "stores/FlowModeStore.h"
#include "stores/NextScenarioMoves.h"

#include <atomic>
#include <ctime>
#include <stdexcept>

namespace zemblaro {

namespace {

constexpr const char* noMouseListenerMessage = "runWaitForClick is not available: the runner has no mouse listener";

// Negative values count as 0, so a pause is not asked to last less than no time.
std::chrono::milliseconds milliseconds(std::int64_t value)
{
    return std::chrono::milliseconds(value < 0 ? 0 : value);
}

// One numeric field of a clock text: `minDigits` to `maxDigits` ASCII digits.
bool readField(std::string_view text, std::size_t& at, int minDigits, int maxDigits, int& value)
{
    int digits = 0;
    value = 0;
    // Digits beyond the limit stay unread for the next step to refuse: with a limit of 2, "123:"
    // yields 12, and the literal ':' then fails on the 3. The callers' limit of 4 digits also
    // keeps the value well within an int.
    while (at < text.size() && digits < maxDigits && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + (text[at] - '0');
        ++at;
        ++digits;
    }
    return digits >= minDigits;
}

// Moves past the literal only when it matches; at the end of the text it fails.
bool readLiteral(std::string_view text, std::size_t& at, char literal)
{
    if (at >= text.size() || text[at] != literal)
        return false;
    ++at;
    return true;
}

// Without a date the date fields stay 0 and clockTarget takes today's instead; a form without
// seconds leaves them at 0, the start of the minute.
struct ClockFields
{
    bool hasDate = false;
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The four forms, in the order they are tried: "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm",
// "HH:mm:ss", "HH:mm". The whole text must match.
std::optional<ClockFields> readClockText(std::string_view text)
{
    // Forms 0 and 1 have a date, 0 and 2 have seconds. "07:30" fails the first two because its
    // year has two digits, fails form 2 at the missing second colon, and matches form 3 as
    // 7:30:00. Position and fields start afresh for each form, since a failed attempt may have
    // moved both.
    for (int form = 0; form < 4; ++form) {
        ClockFields f;
        f.hasDate = form < 2;
        const bool hasSeconds = form == 0 || form == 2;
        std::size_t at = 0;
        bool ok = true;
        if (f.hasDate) {
            ok = readField(text, at, 4, 4, f.year) && readLiteral(text, at, '-') && readField(text, at, 1, 2, f.month)
                && readLiteral(text, at, '-') && readField(text, at, 1, 2, f.day) && readLiteral(text, at, ' ');
        }
        ok = ok && readField(text, at, 1, 2, f.hour) && readLiteral(text, at, ':')
            && readField(text, at, 1, 2, f.minute);
        if (hasSeconds)
            ok = ok && readLiteral(text, at, ':') && readField(text, at, 1, 2, f.second);
        if (!ok || at != text.size())
            continue;
        // The day has just a lower bound here, because its upper one depends on the month and
        // year. The 31st of April passes this check and is refused in clockTarget.
        if (f.hour > 23 || f.minute > 59 || f.second > 59 || (f.hasDate && (f.month < 1 || f.month > 12 || f.day < 1)))
            continue;
        return f;
    }
    return std::nullopt;
}

}  // namespace

InputActions::InputActions(InputActionServices services)
    : m_services(std::move(services))
{
    // Filling in the default here lets runWaitUntil call the clock without testing for an empty
    // function.
    if (!m_services.now)
        m_services.now = [] {
            return std::chrono::system_clock::now();
        };
}

void InputActions::runClick(const ActionContext& context) const
{
    const AutoAction& action = *context.action;
    const Point point = action.currentPoint();
    const std::int64_t count = action.currentCount();
    const ClickText settings = decodeClickText(action.currentText());
    const std::int64_t intervalMs = std::max<std::int64_t>(action.currentClickIntervalMs(), 0);
    const bool fast = action.currentFastMode();
    InputSynth& synth = *m_services.synth;

    // A move-only action moves the pointer once; count, button, modifiers and interval play no
    // part.
    if (settings.moveOnly) {
        if (fast) {
            InputEvent move;
            move.type = InputEventType::mouseMoved;
            move.location = point;
            move.mouseButton = leftMouseButton;
            move.source = EventSourceKind::tagged;
            move.userData = ownEventTag;
            m_services.poster->post(move);
            // The direct post bypasses the synthesis, so its record of the last synthetic position
            // has to be updated by hand.
            synth.setLastSyntheticMousePoint(point);
        } else {
            synth.moveMouse(InputEventType::mouseMoved, point, context.stopToken);
        }
        return;
    }

    // Once, also for a count of 0: the click should land on the window the user sees there.
    if (!fast && m_services.windows)
        m_services.windows->raiseWindow(point);

    const bool right = settings.button == ClickButton::right;
    for (std::int64_t i = 0; i < count; ++i) {
        synth.click(point,
                    right ? rightMouseButton : leftMouseButton,
                    right ? InputEventType::rightMouseDown : InputEventType::leftMouseDown,
                    right ? InputEventType::rightMouseUp : InputEventType::leftMouseUp,
                    settings.modifiers,
                    fast,
                    context.stopToken);
        // Three clicks get two pauses, and an interval of 0 gets none.
        if (i + 1 < count && intervalMs > 0)
            context.pause(milliseconds(intervalMs));
    }
}

void InputActions::runDrag(const ActionContext& context) const
{
    const AutoAction& action = *context.action;
    const std::int64_t count = action.currentCount();
    const Point start = action.currentPoint();
    const std::vector<DragWaypoint> waypoints = dragWaypoints(action);
    const std::int64_t holdMs = std::max<std::int64_t>(action.currentDragHoldMs(), 0);
    const bool fast = action.currentFastMode();
    for (std::int64_t i = 0; i < count; ++i) {
        // The hold time applies to the slower form alone; a fast drag ignores it and also waits 10
        // ms instead of 100 before the next one.
        if (fast)
            m_services.synth->drag(waypoints, start, context.stopToken);
        else
            m_services.synth->humanPressDrag(waypoints, holdMs, start, context.stopToken);
        if (i + 1 < count)
            context.pause(fast ? fastDragInterval : dragInterval);
    }
}

void InputActions::runScroll(const ActionContext& context) const
{
    const std::int64_t count = context.action->currentCount();
    const ScrollSpec spec = ScrollSpec::decode(context.action->currentText());
    for (std::int64_t i = 0; i < count; ++i) {
        // The wheel call takes no stop token, so within this loop a stop takes effect in the pause
        // between turns.
        m_services.synth->scrollWheel(spec.direction);
        // The delay from the action's text counts only for a slow scroll; otherwise the fixed 100
        // ms applies.
        if (i + 1 < count)
            context.pause(spec.slow ? milliseconds(spec.delayMs) : scrollInterval);
    }
}

void InputActions::runKey(const ActionContext& context) const
{
    const std::int64_t count = context.action->currentCount();
    const CustomKey key = CustomKey::fromSerialized(context.action->currentText());
    for (std::int64_t i = 0; i < count; ++i) {
        m_services.synth->pressKey(key.modifiers, key.key, key.isText, context.stopToken);
        if (i + 1 < count)
            context.pause(keyInterval);
    }
}

// Sets a flag from the listener's callback and polls it every 10 ms on the run's thread. There is
// no time limit: the wait ends with a click or with a stop.
void InputActions::runWaitForClick(const ActionContext& context) const
{
    const auto listener = std::dynamic_pointer_cast<MouseListener>(context.runner.mouseListener());
    if (!listener)
        throw std::runtime_error(noMouseListenerMessage);

    // The listener reports only presses without the own-event tag: the program's own clicks never
    // end the wait. The callback stays installed afterwards; the next user replaces it.
    auto clicked = std::make_shared<std::atomic<bool>>(false);
    // The listener owns the callback, so a strong pointer inside it would make the listener keep
    // itself alive. The flag is shared for a related reason: the callback can outlive this call.
    std::weak_ptr<MouseListener> weakListener = listener;
    listener->setOnMouseDown([weakListener, clicked](Point, InputEventType) {
        if (auto strong = weakListener.lock())
            strong->stop();
        clicked->store(true);
    });
    // Started after the callback is in place, so a press that arrives at once already finds it.
    listener->start();
    for (;;) {
        if (clicked->load()) {
            // Has no effect if the callback has already stopped the listener, because stop returns
            // early when nothing is registered.
            listener->stop();
            return;
        }
        try {
            context.pause(clickPollInterval);
        } catch (const CancellationError&) {
            // Without this the listener would go on observing after the run was cancelled. The
            // exception is passed on so that the run loop sees a cancellation.
            listener->stop();
            throw;
        }
    }
}

std::optional<std::chrono::system_clock::time_point>
InputActions::clockTarget(std::string_view text, std::chrono::system_clock::time_point now)
{
    const auto fields = readClockText(text);
    if (!fields)
        return std::nullopt;
    std::tm local{};
    if (fields->hasDate) {
        // std::tm counts years from 1900 and months from 0: 2024-05-01 becomes 124, 4 and 1.
        local.tm_year = fields->year - 1900;
        local.tm_mon = fields->month - 1;
        local.tm_mday = fields->day;
    } else {
        const std::time_t nowSeconds = std::chrono::system_clock::to_time_t(now);
        std::tm today{};
        if (!localtime_r(&nowSeconds, &today))
            return std::nullopt;
        // Just the date comes from today. A time of day that has gone by is not moved to tomorrow:
        // "23:00" read at 23:30 gives a target half an hour ago, which runWaitUntil skips.
        local.tm_year = today.tm_year;
        local.tm_mon = today.tm_mon;
        local.tm_mday = today.tm_mday;
    }
    local.tm_hour = fields->hour;
    local.tm_min = fields->minute;
    local.tm_sec = fields->second;
    // A negative value leaves it to mktime to work out whether daylight saving time applies on
    // that date.
    local.tm_isdst = -1;
    // mktime normalises its argument in place, so the requested day and month are kept for the
    // comparison below.
    const std::tm asked = local;
    const std::time_t target = std::mktime(&local);
    // mktime moves a day that does not exist (the 31st of April) into the next month.
    if (target == static_cast<std::time_t>(-1) || local.tm_mday != asked.tm_mday || local.tm_mon != asked.tm_mon)
        return std::nullopt;
    // The clock counts nanoseconds, so years far out (before 1678, after 2261) do not fit: they
    // are as good as the earliest or the latest time it can hold.
    using Clock = std::chrono::system_clock;
    // Compared in whole seconds, before a conversion could overflow. For runWaitUntil the earliest
    // time counts as past, and the latest gives a very long wait.
    if (target <= Clock::to_time_t(Clock::time_point::min()))
        return Clock::time_point::min();
    if (target >= Clock::to_time_t(Clock::time_point::max()))
        return Clock::time_point::max();
    return Clock::from_time_t(target);
}

void InputActions::runWaitUntil(const ActionContext& context) const
{
    const auto now = m_services.now();
    const std::string& text = context.argument;
    const auto target = clockTarget(text, now);
    // Unreadable text and a time already reached end the same way, with the same line and no wait.
    // A target equal to now counts as reached.
    if (!target || *target <= now) {
        context.runner.log(waitUntilPrefix + text + alreadyPastSuffix);
        return;
    }
    context.runner.log(waitUntilPrefix + text);
    // Rounded up so that the pause is not shorter than the time left: 1.2 ms becomes 2 ms. The
    // length is fixed here, and the clock is not read again.
    context.pause(std::chrono::ceil<std::chrono::milliseconds>(*target - now));
}

void InputActions::requestNextScenario(const ActionContext& context) const
{
    // Trimming makes a target of blanks count as no target.
    const std::string target
        = unicode::trimmed(nextScenarioTarget(*context.action, context.runner.currentFlowModeId, m_services.flowModes));
    if (target.empty()) {
        context.runner.log(noScenarioMoveMessage);
        return;
    }
    // The action's delay travels with the request as its delaySeconds; this handler does not wait
    // for it.
    context.runner.setNextScenarioRequest(
        AutomationRunner::NextScenarioRequest{target, context.action->currentDelay()});
    context.runner.log(scenarioSwitchPrefix + target);
}

void InputActions::registerWith(ActionDispatcher& dispatcher) const
{
    using Kind = ActionType::Kind;
    auto self = std::make_shared<InputActions>(*this);
    // Turns a member function into a handler. Each one holds the same shared copy, which lives as
    // long as any of them does.
    const auto bind = [self](void (InputActions::*handler)(const ActionContext&) const) {
        return [self, handler](const ActionContext& context) {
            ((*self).*handler)(context);
        };
    };
    dispatcher.registerHandler(ActionType::plain(Kind::click), bind(&InputActions::runClick));
    dispatcher.registerHandler(ActionType::plain(Kind::drag), bind(&InputActions::runDrag));
    dispatcher.registerHandler(ActionType::plain(Kind::scroll), bind(&InputActions::runScroll));
    dispatcher.registerHandler(ActionType::plain(Kind::key), bind(&InputActions::runKey));
    dispatcher.registerHandler(ActionType::wait(WaitType::click), bind(&InputActions::runWaitForClick));
    dispatcher.registerHandler(ActionType::wait(WaitType::time), bind(&InputActions::runWaitUntil));
    dispatcher.registerHandler(ActionType::plain(Kind::nextScenario), bind(&InputActions::requestNextScenario));
}

}  // namespace zemblaro
