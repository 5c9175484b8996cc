/*
 * Alternates between scanning an area for the stored template and turning the wheel, until the
 * template is found or the tries run out, then clicks it. The limit is a count of tries, not a
 * deadline. After a find, an optional delay and second scan can refresh the position before the
 * click.
 */
#include "core/ImageScrollSettings.h"
#include "core/NumberText.h"
#include "engine/AutomationRunner.h"
#include "stores/ImageStores.h"
#include "vision/ImageActionText.h"
#include "vision/ImageActions.h"
#include "vision/ScreenCapture.h"
#include "vision/TemplateMatcher.h"

namespace zemblaro {

using namespace imageactions;
using std::chrono::milliseconds;

void ImageActions::runImageScroll(const ActionContext& context) const
{
    AutomationRunner& runner = context.runner;
    const AutoAction& action = *context.action;
    const ImageScrollSettings settings = ImageScrollSettings::decode(action.currentText());

    auto stored = m_services.templates.image(action.id());
    if (!stored) {
        runner.log(kScrollNoTemplate);
        return;
    }
    cv::Mat templ = *stored;
    const Point centre = action.currentPoint();
    const auto [w, h] = action.scanAreaSize();
    if (w <= 0 || h <= 0) {
        runner.log(kScrollNoScanArea);
        return;
    }
    ScreenCapture& screen = m_services.capture;
    const double screenHeight = screen.mainScreenHeight();
    const Rect rect = ScreenCapture::captureRect(centre, w, h, screenHeight);
    const double scale = screen.backingScaleFactor(rect);

    if (settings.templateScale > 0) {
        const double factor = scale / settings.templateScale;
        if (auto scaled = scaledImage(templ, factor)) {
            templ = *scaled;
            runner.log(std::string(kScrollScaledPrefix) + fixed2(settings.templateScale) + kScaledArrow + fixed2(scale)
                       + kScaledFactor + fixed2(factor) + ")");
        }
    }

    // Zero or negative settings count as 1, so a failed first scan is followed by at least one
    // scroll tick or, after a failed capture, one more scan.
    const std::int64_t ticks = std::max<std::int64_t>(1, settings.ticksPerScroll);
    const std::int64_t tries = std::max<std::int64_t>(1, settings.maxRetries);
    runner.log(std::string(kScrollStartPrefix) + fixed2(settings.threshold) + ", dir "
               + std::string(rawValue(settings.direction)) + ", " + integerText(ticks) + " ticks/try, max "
               + integerText(tries) + " tries)");

    // A match below the threshold is turned into no match, so callers need to test only whether
    // there is a result.
    const auto search = [&](const ScreenshotResult& shot) -> std::optional<TemplateMatch> {
        auto result = TemplateMatcher::findBestMatch(templ, shot.image);
        if (result && result->score >= settings.threshold)
            return result;
        return std::nullopt;
    };

    // Failed captures use up tries as scroll rounds do, so at most `tries` + 1 scans happen.
    std::int64_t used = 0;
    std::optional<ScreenshotResult> shot;
    std::optional<TemplateMatch> found;
    for (;;) {
        shot = screen.captureScreen(rect, scale, false);
        if (!shot) {
            runner.log(kScrollCaptureFailed);
            context.pause(kScrollSettle);
            if (used == tries)
                break;
            ++used;
            continue;
        }
        found = search(*shot);
        // The limit is tested after the scan and before scrolling, so the last scroll round is
        // still followed by a look. With 3 tries and working captures there are up to 3 rounds and
        // 4 scans.
        if (found || used == tries)
            break;
        for (std::int64_t i = 0; i < ticks; ++i) {
            m_services.synth->scrollWheel(settings.direction);
            // The short gap falls only between ticks, because the settle pause follows the last
            // one: 3 ticks pause for 50 + 50 + 500 ms.
            if (i + 1 < ticks)
                context.pause(kScrollTickGap);
        }
        context.pause(kScrollSettle);
        ++used;
    }
    if (!found) {
        runner.log(std::string(kScrollNotFoundPrefix) + integerText(used) + kScrollNotFoundSuffix);
        return;
    }

    // This text keeps the first find's score, and the click line logs it even when the second scan
    // supplies the position.
    const std::string similarity = fixed2(found->score);
    // The match and its shot must be replaced together, because the match position is converted
    // through the shot it was found in. If the second capture or search fails, the first pair is
    // used.
    TemplateMatch target = *found;
    ScreenshotResult from = *shot;
    // A delay of zero or less skips the second scan along with the wait.
    if (settings.clickDelayMs > 0) {
        runner.log(std::string(kScrollFoundPrefix) + similarity + kScrollWaitInfix + integerText(settings.clickDelayMs)
                   + kScrollWaitSuffix);
        context.pause(milliseconds(settings.clickDelayMs));
        // The content may still have been moving at the first find; a confirming find wins.
        if (auto again = screen.captureScreen(rect, scale, false)) {
            if (auto second = search(*again)) {
                target = *second;
                from = std::move(*again);
            }
        }
    }

    Point at = ScreenCapture::storedPoint(from, target.x, target.y, screenHeight);
    at.x += static_cast<double>(settings.offsetX);
    at.y -= static_cast<double>(settings.offsetY);
    const std::int64_t n = clickCount(action);
    runner.log(std::string(kScrollClickPrefix) + similarity + kClickInfix + pointText(at) + kTimesInfix
               + integerText(n));
    m_services.synth->clickTimes(at, n, kClickGap, context.runner.sleeper(), ClickGaps::keptOnStop, context.stopToken);
}

}  // namespace zemblaro
