/*
 * Watches a screen rectangle for several texts at once and, when one is recognised well enough,
 * asks the runner to go on with the scenario that text points to. Triggers are first filtered by
 * flow mode and have their placeholders resolved, then every scan scores all of them and picks one
 * winner. If the deadline passes, a separate list of timeout triggers may name a scenario instead.
 * The action may run without the runner's slot: a return that requests a scenario leaves it
 * released, while the other returns first try to take it back.
 */
#include "vision/OCRSwitchAction.h"

#include "core/OCRSwitchPayload.h"
#include "engine/AutomationRunner.h"
#include "stores/Placeholders.h"
#include "vision/OCRActionSupport.h"
#include "vision/OCRRecognition.h"
#include "vision/OCRScoring.h"

#include <charconv>
#include <memory>

namespace zemblaro {

using namespace ocractions;
using std::chrono::milliseconds;

namespace {

// A trigger without a mode applies everywhere. When the runner has no current mode the caller
// passes an empty string, so only triggers without a mode apply then.
bool appliesIn(const OCRSwitchTrigger& trigger, const std::string& flowModeId)
{
    return trigger.flowModeId.empty() || trigger.flowModeId == flowModeId;
}

// "%g" in every locale.
std::string general(double value)
{
    char buffer[64];
    // Six significant digits without trailing zeros, whatever the locale: 2.5 gives "2.5", 10
    // gives "10" and 1000000 gives "1e+06".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
}

}  // namespace

OCRSwitchAction::OCRSwitchAction(OCRActionServices services)
    : m_services(std::move(services))
{}

void OCRSwitchAction::runOCRSwitch(const ActionContext& context) const
{
    AutomationRunner& runner = context.runner;
    const AutoAction& action = *context.action;
    const OCRSwitchPayload settings = OCRSwitchPayload::decode(action.currentText());

    // Under this condition the dispatcher gave the slot up before the action's delay, so every
    // end without a move takes it back, the early warnings included: the run goes on after them.
    const bool yields
        = settings.yieldToTrigger && runner.releaseSlot && runner.reacquireSlot && !runner.scriptSlotYielded.load();
    // Gives true at once when the slot was not yielded. False means the slot could not be had
    // again; the stop line is then already logged, and callers leave out their own closing line.
    const auto takeSlotBack = [&] {
        if (yields && !runner.reacquireSlot(context.stopToken)) {
            runner.log(stoppedMessage);
            return false;
        }
        return true;
    };
    const auto endEarly = [&](const char* warning) {
        runner.log(warning);
        takeSlotBack();
    };

    std::vector<OCRSwitchTrigger> triggers;
    // Triggers empty as written are removed here; those that become empty through placeholders are
    // removed further down, after the mode filter.
    for (const OCRSwitchTrigger& t : settings.triggers)
        if (!t.text.empty())
            triggers.push_back(t);
    if (triggers.empty()) {
        endEarly(noTriggersMessage);
        return;
    }
    const auto [w, h] = action.scanAreaSize();
    if (w <= 0 || h <= 0) {
        endEarly(noScanAreaMessage);
        return;
    }
    ScreenCapture& screen = m_services.capture;
    const double screenH = screen.mainScreenHeight();
    const Rect rect = ScreenCapture::captureRect(action.currentPoint(), w, h, screenH);

    const std::string mode = runner.currentFlowModeId.value_or(std::string());
    std::vector<OCRSwitchTrigger> applicable;
    // Tells the two empty outcomes apart: no trigger belongs to the current mode, or some do but
    // their texts all resolved to nothing.
    bool anyForMode = false;
    for (const OCRSwitchTrigger& t : triggers) {
        if (!appliesIn(t, mode))
            continue;
        anyForMode = true;
        OCRSwitchTrigger resolved = t;
        resolved.text = substitutePlaceholders(t.text, m_services.variables);
        if (resolved.text != t.text)
            context.runner.logger().debug(resolvedLinePrefix + t.text + "' → '" + resolved.text + "'");
        // A text that resolves to nothing would match whatever is read, so it is left out.
        if (!resolved.text.empty())
            applicable.push_back(std::move(resolved));
    }
    if (applicable.empty()) {
        endEarly(anyForMode ? noTriggersMessage : noModeTriggersMessage);
        return;
    }

    std::vector<std::string> keywords;
    std::vector<std::string> texts;
    for (const OCRSwitchTrigger& t : applicable) {
        texts.push_back(t.text);
        // The recogniser gets the separate pieces while scoring keeps the whole text: "OK, Cancel"
        // adds the keywords "OK" and "Cancel" but a single entry in texts. Moving the pieces out
        // is fine because the returned vector lives until the loop ends.
        for (std::string& k : OCRScoring::ocrKeywords(t.text))
            keywords.push_back(std::move(k));
    }
    const auto deadline = nowOf(m_services) + milliseconds(switchTimeoutMs(settings.timeout));
    const double scale = screen.backingScaleFactor(rect);
    runner.log(startPrefix + general(settings.timeout) + "s, " + std::to_string(applicable.size()) + " triggers)");

    HideOnExit hide(context.runner.ocrDebugWindow());
    if (yields) {
        // Already given up by the dispatcher; giving up a slot that is not held does nothing.
        runner.log(releasingMessage);
        runner.releaseSlot();
    }

    while (nowOf(m_services) < deadline) {
        auto shot = screen.captureScreen(rect, scale, false);
        if (!shot) {
            runner.log(captureFailedMessage);
            context.pause(scanInterval);
            continue;
        }
        const auto observations = recognizeTextForTriggers(
            m_services.recognizer, shot->image, keywords, settings.filters, texts, settings.fuzzy);
        context.runner.logger().debug(scanLinePrefix + firstReadings(observations) + "]");

        // A later trigger wins only with a strictly higher score; 0 never wins.
        const OCRSwitchTrigger* winner = nullptr;
        // The winner points into the applicable list, which must therefore not change during the
        // search.
        std::optional<OCRScoring::ScoredOCRCandidate> winning;
        double winnerScore = 0;
        for (const OCRSwitchTrigger& t : applicable) {
            auto best = OCRScoring::bestOCRCandidate(
                OCRScoring::scoredOCRCandidates(observations, t.text, settings.fuzzy, false));
            // A plain comparison without the tie tolerance used inside bestOCRCandidate: at 0.80
            // and 0.80 the earlier trigger stays, while 0.80005 from a later one replaces it. The
            // threshold is applied only afterwards, to the overall winner.
            if (best && best->score > winnerScore) {
                winner = &t;
                winnerScore = best->score;
                winning = std::move(best);
            }
        }
        if (!winner || winnerScore < OCRScoring::acceptanceThreshold) {
            context.pause(scanInterval);
            continue;
        }

        const std::string seen
            = winner->text + "' (similarity " + OCRClickAction::similarityText(winnerScore) + ", '" + winning->text;
        // The slot is deliberately not taken back on this path. A winner without a target ends the
        // search as well, but changes no scenario, so it needs the slot for the actions that
        // follow.
        if (!winner->targetScenarioId.empty()) {
            // The run ends on the request; the next scenario asks for the slot anew.
            runner.setNextScenarioRequest(AutomationRunner::NextScenarioRequest{winner->targetScenarioId, 0});
            runner.log(matchPrefix + seen + scenarioInfix + winner->targetScenarioId);
            return;
        }
        if (takeSlotBack())
            runner.log(matchPrefix + seen + noMoveSuffix);
        return;
    }

    // Only the first timeout trigger of the mode counts, even when its target is empty.
    for (const OCRSwitchTrigger& t : settings.timeoutTriggers) {
        if (!appliesIn(t, mode))
            continue;
        if (!t.targetScenarioId.empty()) {
            runner.setNextScenarioRequest(AutomationRunner::NextScenarioRequest{t.targetScenarioId, 0});
            runner.log(timeoutMovePrefix + t.targetScenarioId);
            return;
        }
        break;
    }
    // Reached when the time ran out and no scenario was requested. The run continues with its next
    // action, so the slot has to be held again before the closing line is logged.
    if (takeSlotBack())
        runner.log(noMatchPrefix + std::to_string(switchTimeoutSeconds(settings.timeout)) + noMatchSuffix);
}

void OCRSwitchAction::registerWith(ActionDispatcher& dispatcher) const
{
    // The handler keeps its own shared copy, so this object may go away after registering.
    auto self = std::make_shared<OCRSwitchAction>(*this);
    dispatcher.registerHandler(ActionType::ocr(OCRMode::scenarioMove),
                               [self](const ActionContext& context) { self->runOCRSwitch(context); });
}

}  // namespace zemblaro
