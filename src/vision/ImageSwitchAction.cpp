/*
 * Watches a screen area for several templates at once and asks the runner to move to the scenario
 * of the best match, or to a timeout scenario when none is good enough in time. Triggers are
 * narrowed to the current flow mode, then loaded, scaled and filtered before the polling starts.
 * The run slot may be given up during the scan, so ends without a move pass through one lambda
 * that takes it back.
 */
#include "core/ImageSwitchPayload.h"
#include "core/NumberText.h"
#include "engine/AutomationRunner.h"
#include "stores/ImageStores.h"
#include "vision/ImageActionText.h"
#include "vision/ImageActions.h"
#include "vision/ScreenCapture.h"
#include "vision/TemplateMatcher.h"

#include <cmath>
#include <vector>

namespace zemblaro {

using namespace imageactions;
using std::chrono::milliseconds;

namespace {

// Holds a trigger with its template ready for searching, already scaled where possible. Without a
// filter, both pictures refer to the same pixels.
struct LoadedTrigger
{
    ImageSwitchTrigger trigger;
    cv::Mat templ;
    cv::Mat filtered;
};

// A trigger without a mode applies in every mode. A run without a mode is passed in as an empty
// text, so only such triggers apply to it.
bool appliesIn(const ImageSwitchTrigger& trigger, const std::string& flowModeId)
{
    return trigger.flowModeId.empty() || trigger.flowModeId == flowModeId;
}

}  // namespace

void ImageActions::runImageSwitch(const ActionContext& context) const
{
    AutomationRunner& runner = context.runner;
    const AutoAction& action = *context.action;
    const ImageSwitchPayload payload = ImageSwitchPayload::decode(action.currentText());

    // Whether this switch gives the run slot up while it scans. A run that started without the
    // slot because of this action must hold it again afterwards, so every end without a move takes
    // it back then, the early warnings included.
    const bool yields
        = payload.yieldToTrigger && runner.releaseSlot && runner.reacquireSlot && !runner.scriptSlotYielded.load();
    bool released = false;
    // Gives true at once when this switch does not yield. A false result means the slot was not
    // regained and that this has already been logged, so callers leave out their own closing line.
    const auto takeSlotBack = [&]() {
        if ((released || yields) && !runner.reacquireSlot(context.stopToken)) {
            runner.log(kSwitchStopped);
            return false;
        }
        return true;
    };
    const auto endEarly = [&](const char* warning) {
        runner.log(warning);
        takeSlotBack();
    };

    if (payload.triggers.empty()) {
        endEarly(kSwitchNoTriggers);
        return;
    }
    const Point centre = action.currentPoint();
    const auto [w, h] = action.scanAreaSize();
    if (w <= 0 || h <= 0) {
        endEarly(kSwitchNoScanArea);
        return;
    }
    ScreenCapture& screen = m_services.capture;
    const double screenHeight = screen.mainScreenHeight();

    // The mode is read once, so a change during the scan affects neither the active triggers nor
    // the choice of a timeout trigger.
    const std::string flowModeId = runner.currentFlowModeId.value_or(std::string());
    std::vector<ImageSwitchTrigger> active;
    for (const auto& trigger : payload.triggers) {
        if (appliesIn(trigger, flowModeId))
            active.push_back(trigger);
    }
    if (active.empty()) {
        endEarly(kSwitchNoModeTriggers);
        return;
    }

    const Rect rect = ScreenCapture::captureRect(centre, w, h, screenHeight);
    const double scale = screen.backingScaleFactor(rect);
    const auto kind = payload.filters.selected;

    std::vector<LoadedTrigger> loaded;
    for (const auto& trigger : active) {
        // The store refuses keys that are not identifiers, so no trigger reads outside its folder.
        auto image = m_services.templates.image(TemplateImageStore::templateKey(action.id(), trigger.id));
        // A missing picture drops only its own trigger; the action ends early only when none could
        // be loaded.
        if (!image) {
            runner.log(kSwitchTriggerNoImage);
            continue;
        }
        cv::Mat templ = *image;
        if (trigger.templateScale > 0) {
            if (auto scaled = scaledImage(templ, scale / trigger.templateScale))
                templ = *scaled;
        }
        cv::Mat filtered = kind ? filteredForMatching(templ, kind, payload.filters) : templ;
        loaded.push_back({trigger, templ, filtered});
    }
    if (loaded.empty()) {
        endEarly(kSwitchNoImages);
        return;
    }
    if (kind) {
        std::string line = std::string(kSwitchFilterPrefix) + std::string(rawValue(*kind)) + kSwitchFilterSuffix;
        if (payload.filters.alsoOriginal)
            line += kOriginalFirstSuffix;
        runner.log(line);
    }

    // There is no minimum here: a timeout of zero, a negative one or one under a millisecond gives
    // 0, so the scan loop is skipped and the timeout triggers decide at once.
    const std::int64_t timeoutMs
        = std::max<std::int64_t>(0, saturatedMilliseconds(std::trunc(payload.timeout * 1000.0)));
    const auto deadline = now() + milliseconds(timeoutMs);
    runner.log(std::string(kSwitchStartPrefix) + fixed2(payload.threshold) + ", timeout " + general(payload.timeout)
               + "s, " + std::to_string(loaded.size()) + " triggers)");

    // The slot is released only after loading has succeeded, so the early ends above run before
    // any release.
    if (yields) {
        runner.log(kSwitchReleasing);
        runner.releaseSlot();
        released = true;
    }

    // The best trigger of one pass: a later trigger needs a strictly greater score.
    const auto bestOf = [&](const cv::Mat& image, bool filtered) {
        // Starting at 0.0 with a strict comparison means a score of 0 never wins, and on equal
        // scores the earlier trigger stays. The pointer refers into the loaded list, which must
        // therefore not change while scanning.
        std::pair<const LoadedTrigger*, double> best{nullptr, 0.0};
        for (const auto& candidate : loaded) {
            auto result = TemplateMatcher::findBestMatch(filtered ? candidate.filtered : candidate.templ, image);
            if (result && result->score > best.second)
                best = {&candidate, result->score};
        }
        return best;
    };

    double lastLogged = -1;
    while (now() < deadline) {
        auto shot = screen.captureScreen(rect, scale, false);
        if (!shot) {
            runner.log(kSwitchCaptureFailed);
            context.pause(kSwitchInterval);
            continue;
        }
        std::pair<const LoadedTrigger*, double> best{nullptr, 0.0};
        if (!kind) {
            best = bestOf(shot->image, false);
        } else {
            if (payload.filters.alsoOriginal)
                best = bestOf(shot->image, false);
            // The filtered pass replaces the original result even if it scores lower: with a
            // threshold of 0.8, 0.75 on the original and 0.6 filtered leaves 0.6.
            if (!payload.filters.alsoOriginal || !best.first || best.second < payload.threshold)
                best = bestOf(filteredForMatching(shot->image, kind, payload.filters), true);
        }
        if (std::fabs(best.second - lastLogged) >= 0.01) {
            runner.log(std::string(kSwitchScanPrefix) + fixed2(best.second));
            lastLogged = best.second;
        }
        // The null test is needed besides the score test: with a threshold of 0, an empty result
        // would otherwise pass and be dereferenced below.
        if (!best.first || best.second < payload.threshold) {
            context.pause(kSwitchInterval);
            continue;
        }

        const std::string similarity = fixed2(best.second);
        const std::string& target = best.first->trigger.targetScenarioId;
        if (!target.empty()) {
            // The run ends after this action; the editor moves the slot with the jump.
            runner.setNextScenarioRequest(AutomationRunner::NextScenarioRequest{target, 0});
            runner.log(std::string(kSwitchMatchPrefix) + similarity + kSwitchScenarioInfix + target);
            return;
        }
        // A match without a target scenario still ends the switch, but the run goes on, so it
        // needs the slot back first.
        if (takeSlotBack())
            runner.log(std::string(kSwitchMatchPrefix) + similarity + kSwitchNoMoveSuffix);
        return;
    }

    // The first timeout trigger that applies in this mode decides alone. If its target is empty,
    // the loop stops without a move, even when a later trigger names a scenario.
    for (const auto& trigger : payload.timeoutTriggers) {
        if (!appliesIn(trigger, flowModeId))
            continue;
        if (!trigger.targetScenarioId.empty()) {
            runner.setNextScenarioRequest(AutomationRunner::NextScenarioRequest{trigger.targetScenarioId, 0});
            runner.log(std::string(kSwitchTimeoutPrefix) + trigger.targetScenarioId);
            return;
        }
        break;
    }
    // The line names the setting cut to whole seconds, so 2.9 is shown as 2, and 0 stands in when
    // no whole number can be formed.
    if (takeSlotBack())
        runner.log(std::string(kSwitchNoMatchPrefix) + integerText(truncatedInteger(payload.timeout).value_or(0))
                   + kSwitchNoMatchSuffix);
}

}  // namespace zemblaro
