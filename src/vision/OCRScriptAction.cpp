/*
 * Looks for a text in one screen rectangle again and again until a deadline, and passes the point
 * of the first hit to the run's script callback. Placeholders in the search text are resolved once
 * before the loop, so a variable that changes during the search has no effect on it. The scanning
 * itself is borrowed from a local OCRClickAction built on the same services. An empty text, a
 * missing scan area or a timeout ends the action with a log line only, while a hit without a
 * script callback throws.
 */
#include "vision/OCRScriptAction.h"

#include "core/OCRScriptPayload.h"
#include "engine/AutomationRunner.h"
#include "stores/Placeholders.h"
#include "vision/OCRActionSupport.h"

#include <memory>
#include <stdexcept>

namespace zemblaro {

using namespace ocractions;
using std::chrono::milliseconds;

OCRScriptAction::OCRScriptAction(OCRActionServices services)
    : m_services(std::move(services))
{}

void OCRScriptAction::runOCRScript(const ActionContext& context) const
{
    AutomationRunner& runner = context.runner;
    const AutoAction& action = *context.action;

    const OCRScriptPayload settings = OCRScriptPayload::decode(action.currentText());
    const std::string target = substitutePlaceholders(settings.searchText, m_services.variables);
    if (target != settings.searchText)
        context.runner.logger().debug(resolvedLinePrefix + settings.searchText + "' → '" + target + "'");
    if (target.empty()) {
        runner.log(emptySearchTextMessage);
        return;
    }
    const auto [w, h] = action.scanAreaSize();
    if (w <= 0 || h <= 0) {
        runner.log(noScanAreaMessage);
        return;
    }

    ScreenCapture& screen = m_services.capture;
    const double screenH = screen.mainScreenHeight();
    // Unlike the click, every capture of the call sees the same rectangle.
    const Rect rect = ScreenCapture::captureRect(action.currentPoint(), w, h, screenH);
    const std::int64_t timeoutMs = searchTimeoutMs(settings.timeout);
    // The deadline is tested only before a scan, so a scan or pause that began in time may run
    // past it.
    const auto deadline = nowOf(m_services) + milliseconds(timeoutMs);
    const double scale = screen.backingScaleFactor(rect);

    HideOnExit hide(context.runner.ocrDebugWindow());
    runner.log(startPrefix + target + "')");

    const OCRClickAction scanner(m_services);
    milliseconds pause = firstPause;
    bool firstHead = true;
    while (nowOf(m_services) < deadline) {
        // The first miss is followed by the 200 ms pause and each later one by 800 ms, so scans
        // start quickly and then thin out.
        if (!firstHead)
            pause = laterPause;
        firstHead = false;
        // A failed capture counts as a scan without a match.
        auto match = scanner.ocrClickScanOnce(
            runner.logger(), rect, scale, screenH, target, settings.fuzzy, 0, 0, settings.filters, false, false, false);
        if (!match) {
            context.pause(pause);
            continue;
        }
        runner.log(linePrefix + target + foundInfix + OCRClickAction::pointText(match->point));
        // Tested only after a hit, so a search that times out ends normally even without a script
        // engine.
        if (!m_services.runMatchScript)
            throw std::runtime_error(noScriptEngine);
        // What the script does, errors included, is the script engine's to report.
        m_services.runMatchScript(context, settings.script, action.id(), match->point);
        return;
    }
    runner.log("⏱ " + std::string(linePrefix) + target + notFoundInfix + std::to_string(searchTimeoutSeconds(timeoutMs))
               + notFoundSuffix);
}

void OCRScriptAction::registerWith(ActionDispatcher& dispatcher) const
{
    // The handler owns a shared copy of this object, so the registered action may outlive the one
    // it was made from. The capture and variable services inside are references and must still
    // outlive the handler.
    auto self = std::make_shared<OCRScriptAction>(*this);
    dispatcher.registerHandler(ActionType::ocr(OCRMode::script),
                               [self](const ActionContext& context) { self->runOCRScript(context); });
}

}  // namespace zemblaro
