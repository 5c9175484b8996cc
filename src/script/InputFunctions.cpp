/*
 * Builds the pointer, keyboard, scroll, sleep and wait functions that scripts call, and registers
 * them by name. Clicks, drags, scrolls, keys and waits turn their JavaScript arguments into a
 * transient action and run its handler through the session. The raw mouse functions post to the
 * pointer themselves and share one remembered held button in the runner, so a down, its moves and
 * its up work as a sequence. Input that cannot be used, such as a point that does not map, mostly
 * ends the call quietly with undefined. A requested stop is checked before anything is posted or
 * run.
 */
#include "core/ClickButton.h"
#include "core/NumberText.h"
#include "core/ScrollDirection.h"
#include "core/ScrollText.h"
#include "core/Unicode.h"
#include "engine/AutomationRunner.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"
#include "script/ScriptValues.h"

#include <cmath>
#include <limits>

namespace zemblaro {

namespace {

constexpr std::int64_t defaultClickIntervalMs = 100;
constexpr std::int64_t defaultScrollDelayMs = 300;

// The shared answer for both finished and skipped calls, so a script cannot tell from the result
// whether input was posted.
js::Completion nothing(const js::Context& context)
{
    return js::Completion::returning(context.undefined());
}

// An empty handle comes from a getter that threw, so it counts as an omitted option here, as
// undefined and null do. A present false or 0 still counts as given.
bool isPresent(const js::Value& value)
{
    return !value.isEmpty() && !value.isUndefined() && !value.isNull();
}

SyntheticPointer::Button pointerButton(ClickButton button)
{
    return button == ClickButton::right ? SyntheticPointer::Button::right : SyntheticPointer::Button::left;
}

// A transient action of `type`: the creation defaults, then what the function sets.
AutoActionPtr transientAction(ActionType type)
{
    return AutoAction::create(std::move(type), std::string());
}

// Runs the handler of a transient action through the bridge; its failures are dropped.
void runTransient(ScriptSession& session, const AutoActionPtr& action)
{
    // The lambda borrows `action` and `session` by reference, so it must have finished before this
    // function returns.
    session.runOnRunThread([&](std::stop_token stop) { session.runner().runHandler(action, stop); });
}

// The number of an option when it is a JavaScript number, as ToInt32 reads it.
std::optional<std::int32_t> int32Option(const js::Value& options, std::string_view key)
{
    js::Value value = options.property(key);
    // Strings are not converted: a count of "3" leaves the default in force, while 3.9 gives 3 and
    // NaN gives 0.
    if (!value.isNumber())
        return std::nullopt;
    return scriptToInt32(value.toNumber());
}

// The defaults are captured by value, and the options object may override both. So rightClick with
// the button option "left" clicks left, and doubleClick with a count of 3 clicks three times.
ScriptHostFunction clickFunction(ClickButton defaultButton, std::int32_t defaultCount)
{
    return [defaultButton,
            defaultCount](ScriptSession& session, js::Context& context, const std::vector<js::Value>& args) {
        if (auto stopped = session.stopCheck(context))
            return *stopped;
        const auto point = session.mapPoint(numberArgument(args, 0), numberArgument(args, 1));
        if (!point)
            return nothing(context);
        ClickButton button = defaultButton;
        ModifierFlags modifiers;
        std::int64_t count = defaultCount;
        std::int64_t intervalMs = defaultClickIntervalMs;
        // A third argument that is no object is ignored. A present button that is not "right" in
        // some letter case, or that cannot be made a string, selects left, even for rightClick.
        if (const js::Value options = argumentAt(args, 2); options.isObject()) {
            if (js::Value b = options.property("button"); isPresent(b))
                button = unicode::lowercased(b.toString().value_or("")) == "right" ? ClickButton::right
                                                                                   : ClickButton::left;
            modifiers = parseModifierFlags(options.property("modifiers"));
            if (auto c = int32Option(options, "count"))
                count = *c;
            // A negative interval becomes 0. The comparison is made in 64 bits to match the type
            // of `intervalMs`.
            if (auto interval = int32Option(options, "intervalMs"))
                intervalMs = std::max<std::int64_t>(0, *interval);
        }
        auto action = transientAction(ActionType::plain(ActionType::Kind::click));
        action->point.push(*point);
        // At least one click is asked for: counts of 0 and -5 both become 1, as does a NaN that
        // was read as 0.
        action->count.push(std::max<std::int64_t>(1, count));
        action->clickIntervalMs.push(intervalMs);
        action->text.push(encodeClickText(button, modifiers, false));
        runTransient(session, action);
        return nothing(context);
    };
}

// The first usable point becomes the start of the drag, and the later ones are encoded as text
// joined by semicolons. Entries that are malformed or do not map are skipped, so the start may not
// be the first entry of the script's array.
js::Completion dragFunction(ScriptSession& session, js::Context& context, const std::vector<js::Value>& args)
{
    if (auto stopped = session.stopCheck(context))
        return *stopped;
    auto elements = argumentAt(args, 0).arrayElements();
    if (!elements)
        return nothing(context);

    struct TimedPoint
    {
        Point point;
        // Empty when the script gave no numeric time or one that has no whole-number form; either
        // way the point counts as untimed.
        std::optional<std::int64_t> t;
    };

    std::vector<TimedPoint> points;
    for (const auto& element : *elements) {
        auto entry = element.arrayElements();
        if (!entry || entry->size() < 2 || !(*entry)[0].isNumber() || !(*entry)[1].isNumber())
            continue;
        auto point = session.mapPoint((*entry)[0].toNumber(), (*entry)[1].toNumber());
        if (!point)
            continue;
        std::optional<std::int64_t> t;
        if (entry->size() >= 3 && (*entry)[2].isNumber())
            t = truncatedInteger((*entry)[2].toNumber());
        points.push_back({*point, t});
    }
    if (points.empty())
        return nothing(context);
    // Whole numbers only: a point beyond the 64-bit range cannot be written and is no place to drag.
    auto whole = [](double v) {
        return truncatedInteger(v);
    };
    // Times are written for the whole path or not at all, so one untimed point drops the times of
    // the others. The start is left out of this test because its time is never written.
    bool allTimed = true;
    for (std::size_t i = 1; i < points.size(); ++i)
        allTimed = allTimed && points[i].t.has_value();
    std::string text;
    for (std::size_t i = 1; i < points.size(); ++i) {
        auto x = whole(points[i].point.x);
        auto y = whole(points[i].point.y);
        // Unlike a point that does not map, this one gives up the whole drag. Nothing has been
        // posted yet at this stage.
        if (!x || !y)
            return nothing(context);
        if (!text.empty())
            text += ";";
        // If mapping leaves coordinates unchanged, [[10,20],[30,40,50],[60,70,90]] starts at 10,20
        // and gives "30,40,50;60,70,90". Without the 90 it gives "30,40;60,70". A single point
        // gives an empty text, and the action still runs.
        text += integerText(*x) + "," + integerText(*y);
        if (allTimed)
            text += "," + integerText(std::max<std::int64_t>(0, *points[i].t));
    }
    auto action = transientAction(ActionType::plain(ActionType::Kind::drag));
    action->point.push(points.front().point);
    action->text.push(text);
    runTransient(session, action);
    return nothing(context);
}

js::Completion scrollFunction(ScriptSession& session, js::Context& context, const std::vector<js::Value>& args)
{
    if (auto stopped = session.stopCheck(context))
        return *stopped;
    const auto word = textArgument(context, args, 0);
    // A missing, unconvertible or unknown direction falls back to down. No error slot is passed to
    // textArgument, so a failed conversion is not thrown into the script.
    const ScrollDirection direction
        = scrollDirectionFromRaw(unicode::lowercased(word.value_or(""))).value_or(ScrollDirection::down);
    std::int64_t ticks = 1;
    if (const js::Value t = argumentAt(args, 1); t.isNumber())
        ticks = scriptToInt32(t.toNumber());
    bool slow = false;
    std::int64_t delayMs = defaultScrollDelayMs;
    if (const js::Value options = argumentAt(args, 2); options.isObject()) {
        if (js::Value s = options.property("slow"); isPresent(s))
            slow = s.toBoolean();
        if (auto d = int32Option(options, "delayMs"))
            delayMs = *d;
    }
    auto action = transientAction(ActionType::plain(ActionType::Kind::scroll));
    // Zero and negative tick counts become 1, so a scroll call cannot reverse its direction
    // through a negative count.
    action->count.push(std::max<std::int64_t>(1, ticks));
    action->text.push(ScrollSpec::encode(direction, slow, delayMs));
    runTransient(session, action);
    return nothing(context);
}

js::Completion mouseDownFunction(ScriptSession& session, js::Context& context, const std::vector<js::Value>& args)
{
    if (auto stopped = session.stopCheck(context))
        return *stopped;
    const auto point = session.mapPoint(numberArgument(args, 0), numberArgument(args, 1));
    const auto& pointer = session.runner().pointer();
    // This test comes before the release below, so a call with an unusable point leaves a button
    // held earlier as it was.
    if (!point || !pointer)
        return nothing(context);
    const auto button = pointerButton(parseMouseButton(argumentAt(args, 2)));
    // A button still held goes up first, where it went down: only one is ever remembered, so
    // replacing it unreleased would leave it pressed after the script.
    session.runner().releaseScriptHeldButton();
    pointer->postOwnButtonDown(button, *point);
    // Recorded after the press so that later moves are posted as drags and mouseUp knows which
    // button to let go.
    session.runner().setScriptHeldMouseButton(button, *point);
    return nothing(context);
}

js::Completion mouseMoveFunction(ScriptSession& session, js::Context& context, const std::vector<js::Value>& args)
{
    if (auto stopped = session.stopCheck(context))
        return *stopped;
    const auto point = session.mapPoint(numberArgument(args, 0), numberArgument(args, 1));
    const auto& pointer = session.runner().pointer();
    if (!point || !pointer)
        return nothing(context);
    // Empty when no button is held, in which case it is a plain move. The same value is written
    // back below, so only the recorded point changes and it follows the pointer.
    const auto held = session.runner().scriptHeldMouseButton();
    pointer->postOwnMove(held, *point);
    session.runner().setScriptHeldMouseButton(held, *point);
    return nothing(context);
}

js::Completion mouseUpFunction(ScriptSession& session, js::Context& context, const std::vector<js::Value>& args)
{
    if (auto stopped = session.stopCheck(context))
        return *stopped;
    const auto point = session.mapPoint(numberArgument(args, 0), numberArgument(args, 1));
    const auto& pointer = session.runner().pointer();
    if (!point || !pointer)
        return nothing(context);
    const auto held = session.runner().scriptHeldMouseButton();
    // The held button wins over the argument: after a left press, mouseUp releases left even if
    // the script names right. The argument counts only when nothing is held.
    const auto button = held ? *held : pointerButton(parseMouseButton(argumentAt(args, 2)));
    pointer->postOwnButtonUp(button, *point);
    // Forgets the button, so that a later mouseDown does not find it still held and release it a
    // second time.
    session.runner().setScriptHeldMouseButton(std::nullopt, *point);
    return nothing(context);
}

js::Completion keyFunction(ScriptSession& session, js::Context& context, const std::vector<js::Value>& args)
{
    if (auto stopped = session.stopCheck(context))
        return *stopped;
    js::Value error;
    auto spec = textArgument(context, args, 0, &error);
    // A failed text conversion is thrown into the script here, before an action exists, since
    // there is no sensible default key.
    if (!spec)
        return js::Completion::throwing(error);
    auto action = transientAction(ActionType::plain(ActionType::Kind::key));
    action->text.push(parseKeyCombo(*spec));
    runTransient(session, action);
    return nothing(context);
}

// NaN fails the comparison below just as 0 and negative numbers do, which is why it is written as
// a negated "greater than".
js::Completion sleepFunction(ScriptSession& session, js::Context& context, const std::vector<js::Value>& args)
{
    const double ms = numberArgument(args, 0);
    // Nothing to wait: no stop check either.
    if (!(ms > 0))
        return nothing(context);
    if (auto stopped = session.stopCheck(context))
        return *stopped;
    // A fraction of a millisecond is waited in full; an endless wait lasts until the stop.
    const std::int64_t whole = truncatedInteger(std::ceil(ms)).value_or(std::numeric_limits<std::int64_t>::max());
    // A pause that ends early throws the stop marker, so the statements after sleep do not run as
    // if the time had passed.
    if (!session.pause(std::chrono::milliseconds(whole)))
        return js::Completion::throwing(context.string(scriptStopMarker));
    return nothing(context);
}

// One factory serves the three waits: `type` picks what is waited for, and `passesText` says
// whether the first argument is required as text. A failed conversion of that text throws before
// the wait begins.
ScriptHostFunction waitFunction(ActionType type, bool passesText)
{
    return [type, passesText](ScriptSession& session, js::Context& context, const std::vector<js::Value>& args) {
        if (auto stopped = session.stopCheck(context))
            return *stopped;
        auto action = transientAction(type);
        if (passesText) {
            js::Value error;
            auto text = textArgument(context, args, 0, &error);
            if (!text)
                return js::Completion::throwing(error);
            action->text.push(*text);
        }
        runTransient(session, action);
        return nothing(context);
    };
}

}  // namespace

std::int32_t scriptToInt32(double value)
{
    // NaN and the infinities have no remainder to wrap, so they become 0.
    if (!std::isfinite(value))
        return 0;
    const double truncated = std::trunc(value);
    // The remainder keeps the sign of the dividend, so it lies strictly between -4294967296 and
    // 4294967296.
    const double wrapped = std::fmod(truncated, 4294967296.0);
    // Negative remainders are moved up first because converting a negative double to an unsigned
    // integer is undefined. For example, -1 becomes 4294967295, whose bits read as signed give -1
    // again; 2147483648 comes out as -2147483648.
    const double positive = wrapped < 0 ? wrapped + 4294967296.0 : wrapped;
    const auto bits = static_cast<std::uint32_t>(positive);
    return static_cast<std::int32_t>(bits);
}

// The left and right defaults and the count of 2 are all that separate the three click names; they
// share one implementation.
void addInputFunctions(ScriptHostRegistry& registry)
{
    registry.add("click", clickFunction(ClickButton::left, 1));
    registry.add("rightClick", clickFunction(ClickButton::right, 1));
    registry.add("doubleClick", clickFunction(ClickButton::left, 2));
    registry.add("drag", dragFunction);
    registry.add("scroll", scrollFunction);
    registry.add("mouseDown", mouseDownFunction);
    registry.add("mouseMove", mouseMoveFunction);
    registry.add("mouseUp", mouseUpFunction);
    registry.add("key", keyFunction);
    registry.add("sleep", sleepFunction);
    registry.add("waitUntil", waitFunction(ActionType::wait(WaitType::time), true));
    registry.add("waitForClick", waitFunction(ActionType::wait(WaitType::click), false));
    registry.add("waitForEnter", waitFunction(ActionType::wait(WaitType::enter), false));
}

}  // namespace zemblaro
