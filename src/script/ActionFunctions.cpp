#include "core/AIPayload.h"
#include "core/NumberText.h"
#include "core/PuzzleSettings.h"
#include "engine/AutomationRunner.h"
#include "engine/RectText.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"
#include "script/ScriptValues.h"

namespace zemblaro {

namespace {

// An area or frame of a script whose every value has a whole-number form; others are no area.
std::optional<Rect> wholeRect(const ScriptSession& session, const js::Value& value)
{
    auto rect = session.scriptRect(value);
    if (!rect)
        return std::nullopt;
    for (double v : {rect->x, rect->y, rect->width, rect->height}) {
        if (!truncatedInteger(v))
            return std::nullopt;
    }
    return rect;
}

// A transient action on an area: its centre as the point, its size (cut to whole numbers) as
// the scan area.
AutoActionPtr areaAction(ActionType type, const Rect& area)
{
    auto action = AutoAction::create(std::move(type), std::string());
    action->point.push(Point{area.x + area.width / 2, area.y + area.height / 2});
    action->setScanAreaSize(*truncatedInteger(area.width), *truncatedInteger(area.height));
    return action;
}

std::optional<double> numberOption(const js::Value& options, std::string_view key)
{
    if (!options.isObject())
        return std::nullopt;
    js::Value value = options.property(key);
    if (!value.isNumber())
        return std::nullopt;
    return value.toNumber();
}

js::Completion ranToItsEnd(const ScriptSession& session, const js::Context& context)
{
    return js::Completion::returning(context.boolean(!session.stopRequested()));
}

js::Completion puzzleFunction(ScriptSession& session, js::Context& context, const std::vector<js::Value>& args)
{
    if (auto stopped = session.stopCheck(context))
        return *stopped;
    const auto area = wholeRect(session, argumentAt(args, 0));
    if (!area)
        return js::Completion::returning(context.boolean(false));
    auto action = areaAction(ActionType::plain(ActionType::Kind::puzzle), *area);
    PuzzleSettings settings;
    const js::Value options = argumentAt(args, 1);
    settings.threshold = numberOption(options, "threshold").value_or(settings.threshold);
    settings.timeout = numberOption(options, "timeout").value_or(settings.timeout);
    action->text.push(settings.encode());
    session.runOnRunThread([&](std::stop_token stop) { session.runner().runPuzzle(action, stop); });
    return ranToItsEnd(session, context);
}

js::Completion openBrowserFunction(ScriptSession& session, js::Context& context, const std::vector<js::Value>& args)
{
    if (auto stopped = session.stopCheck(context))
        return *stopped;
    js::Value error;
    auto url = textArgument(context, args, 0, &error);
    if (!url)
        return js::Completion::throwing(error);
    auto action = AutoAction::create(ActionType::openBrowser(*url), std::string());
    std::string text = *url;
    if (auto frame = wholeRect(session, argumentAt(args, 1)))
        text += "|" + scanAreaText(*frame);
    action->text.push(text);
    session.runOnRunThread([&](std::stop_token stop) { session.runner().runHandler(action, stop); });
    return js::Completion::returning(context.undefined());
}

js::Completion windowFrameFunction(ScriptSession& session, js::Context& context, const std::vector<js::Value>& args)
{
    if (auto stopped = session.stopCheck(context))
        return *stopped;
    const auto frame = wholeRect(session, argumentAt(args, 0));
    if (!frame)
        return js::Completion::returning(context.undefined());
    auto action = AutoAction::create(ActionType::plain(ActionType::Kind::windowFrame), std::string());
    action->text.push(scanAreaText(*frame));
    session.runOnRunThread([&](std::stop_token stop) { session.runner().runHandler(action, stop); });
    return js::Completion::returning(context.undefined());
}

js::Completion aiGenFunction(ScriptSession& session, js::Context& context, const std::vector<js::Value>& args)
{
    if (auto stopped = session.stopCheck(context))
        return *stopped;
    const auto area = wholeRect(session, argumentAt(args, 0));
    if (!area)
        return js::Completion::returning(context.boolean(false));
    js::Value error;
    auto instruction = textArgument(context, args, 1, &error);
    if (!instruction)
        return js::Completion::throwing(error);
    auto action = areaAction(ActionType::plain(ActionType::Kind::ai), *area);
    setAIUseCapture(*action, true);
    setAIInstruction(*action, *instruction);
    session.runOnRunThread([&](std::stop_token stop) { session.runner().runAI(action, stop); });
    return ranToItsEnd(session, context);
}

}  // namespace

void addActionFunctions(ScriptHostRegistry& registry)
{
    registry.add("puzzle", puzzleFunction);
    registry.add("openBrowser", openBrowserFunction);
    registry.add("windowFrame", windowFrameFunction);
    registry.add("aiGen", aiGenFunction);
}

}  // namespace zemblaro
