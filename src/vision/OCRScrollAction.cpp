/*
 * Searches a screen rectangle for a text, scrolling between scans, and clicks the text once it is
 * seen. Each scan captures the area, takes a grey thumbnail, recognises and scores the text, and
 * turns the best candidate into a click point. The run loop compares thumbnails from before and
 * after a scroll to notice that the view has stopped moving, and can then turn round. The scroll
 * direction is shared state: it steers the wheel and also decides which edge readings the next
 * scan drops, so both must change together. A hit may be located a second time before the click,
 * and a search that gives up writes its collected scans to a dump.
 */
#include "vision/OCRScrollAction.h"

#include "core/OCRScrollPayload.h"
#include "engine/AutomationRunner.h"
#include "engine/CancellationError.h"
#include "engine/InputSynth.h"
#include "stores/OCRMissDump.h"
#include "stores/Placeholders.h"
#include "vision/OCRActionSupport.h"
#include "vision/OCRRecognition.h"
#include "vision/OCRScoring.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace zemblaro {

using namespace ocractions;
using std::chrono::milliseconds;

namespace {

ScrollDirection opposite(ScrollDirection d)
{
    switch (d) {
    case ScrollDirection::down:
        return ScrollDirection::up;
    case ScrollDirection::up:
        return ScrollDirection::down;
    case ScrollDirection::left:
        return ScrollDirection::right;
    case ScrollDirection::right:
        return ScrollDirection::left;
    }
    // Reached only for a value outside the four enumerators, which is handed back unchanged.
    return d;
}

std::string name(ScrollDirection d)
{
    return std::string(rawValue(d));
}

}  // namespace

OCRScrollAction::OCRScrollAction(OCRActionServices services)
    : m_services(std::move(services))
{}

// Sums the byte differences and divides by the length. For {10, 20} and {12, 16} that is (2 + 4) /
// 2 = 3, which is above unchangedViewDifference and so counts as a view that moved.
std::optional<double> OCRScrollAction::thumbnailDifference(const std::vector<std::uint8_t>& a,
                                                           const std::vector<std::uint8_t>& b)
{
    // The empty test also keeps the division below from dividing by zero. The caller treats a
    // missing result as no evidence of an edge and keeps its direction.
    if (a.empty() || a.size() != b.size())
        return std::nullopt;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

std::optional<OCRScrollScanResult> OCRScrollAction::ocrScrollScanOnce(AppLogger& logger,
                                                                      const Rect& captureRectNS,
                                                                      double captureScale,
                                                                      double primaryH,
                                                                      std::string_view target,
                                                                      bool fuzzy,
                                                                      std::int64_t offsetX,
                                                                      std::int64_t offsetY,
                                                                      ScrollDirection direction,
                                                                      std::int64_t attempt,
                                                                      std::int64_t maxScrolls,
                                                                      const OCRFilterSettings& filters,
                                                                      OCRMissDump* missDump) const
{
    // Attempts count from 0, so "attempt 0/5" is the scan made before any scrolling.
    const std::string tried = "attempt " + std::to_string(attempt) + "/" + std::to_string(maxScrolls) + " — ";
    // A failed capture returns nothing, while a capture without a match returns a result whose
    // match is empty. The run loop relies on this difference: only the latter leads to a scroll.
    auto shot = m_services.capture.captureScreen(captureRectNS, captureScale, false);
    if (!shot) {
        if (missDump)
            missDump->add(tried + "capture failed");
        return std::nullopt;
    }
    OCRScrollScanResult result;
    // Taken from the whole capture, before edge readings are dropped, so the comparison between
    // scans does not depend on what was recognised.
    result.thumbnail = OCRScoring::grayscaleThumbnail(shot->image);

    const auto recognised = recognizeTextForScroll(m_services.recognizer, shot->image, filters, target, fuzzy);
    const auto kept = dropEdgeObservations(recognised, direction, shot->image.cols, shot->image.rows);
    std::string edgeNote;
    // The dropped readings are worked out by box only for the log and the dump. Scoring below sees
    // the kept ones alone, so a text in the dropped set cannot be clicked in this scan.
    if (kept.size() < recognised.size()) {
        std::vector<OCRObservation> dropped;
        for (const OCRObservation& o : recognised) {
            const bool remains
                = std::any_of(kept.begin(), kept.end(), [&](const OCRObservation& k) { return k.box == o.box; });
            if (!remains)
                dropped.push_back(o);
        }
        edgeNote = "; edge-dropped: [" + firstReadings(dropped) + "]";
    }
    const std::string raw = firstReadings(kept);
    logger.debug(scanLinePrefix + std::to_string(attempt) + "/" + std::to_string(maxScrolls) + "]: [" + raw + "]"
                 + edgeNote);

    auto scored = OCRScoring::scoredOCRCandidates(kept, target, fuzzy, false);
    // Must run before the sort below, because the last tie-break prefers the earlier candidate and
    // so depends on the scoring order. The result is a copy, so reordering the list leaves it
    // intact.
    const auto best = OCRScoring::bestOCRCandidate(scored);
    const bool found = best && best->score >= OCRScoring::acceptanceThreshold;
    if (missDump) {
        // Stable, so equal scores stay in scoring order. The dump lists at most the five highest,
        // below the threshold or not, which shows how near a miss came.
        std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
        std::string top;
        for (std::size_t i = 0; i < scored.size() && i < 5; ++i) {
            if (i > 0)
                top += ", ";
            top += "'" + scored[i].text + "' " + OCRClickAction::similarityText(scored[i].score);
        }
        missDump->add(shot->image,
                      tried + (found ? "MATCH" : "no match") + "; top: [" + top + "]; raw: [" + raw + "]" + edgeNote);
    }
    if (found) {
        // Converts capture pixels to screen points using the rectangle and scale the shot reports,
        // not the ones requested. With minX 100, a box centre at pixel 300, scale 2 and offset 5,
        // x is 100 + 150 + 5 = 255. The capture rectangle counts y upwards, so primaryH - maxY is
        // its top edge measured from the top of the screen: 900 - 700 = 200, and a box centre at
        // pixel 80 adds 40, giving 240 before the offset.
        const Rect& e = shot->effectiveRect;
        const double s = shot->bufferScale;
        result.match = OCRScrollMatch{Point{e.minX() + midX(best->box) / s + static_cast<double>(offsetX),
                                            (primaryH - e.maxY()) + midY(best->box) / s + static_cast<double>(offsetY)},
                                      best->text,
                                      best->keyword,
                                      best->score};
    }
    return result;
}

void OCRScrollAction::runOCRScroll(const ActionContext& context) const
{
    AutomationRunner& runner = context.runner;
    const AutoAction& action = *context.action;
    VariableStore& store = m_services.variables;

    const OCRScrollPayload settings = OCRScrollPayload::decode(action.currentText());
    const std::string target = substitutePlaceholders(settings.searchText, store);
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
    const Rect rect = ScreenCapture::captureRect(action.currentPoint(), w, h, screenH);
    // Zero or negative settings become 1, so every scroll step sends at least one wheel tick and
    // the loop below can always reach its final attempt.
    const std::int64_t ticks = std::max<std::int64_t>(1, settings.ticksPerScroll);
    const std::int64_t maxScrolls = std::max<std::int64_t>(1, settings.maxRetries);
    const double scale = screen.backingScaleFactor(rect);

    HideOnExit hide(context.runner.ocrDebugWindow());
    OCRMissDump dump = m_services.missDumpRoot.empty()
        ? OCRMissDump()
        : OCRMissDump(m_services.missDumpRoot, std::chrono::system_clock::now());
    runner.log(startPrefix + target + "', dir " + name(settings.direction) + ", " + std::to_string(ticks)
               + " ticks/try, max " + std::to_string(maxScrolls) + " tries)");

    std::int64_t attempt = 0;
    ScrollDirection direction = settings.direction;
    std::optional<std::vector<std::uint8_t>> previous;
    std::optional<OCRScrollMatch> match;
    // Captures by reference, so each call sees the current direction and attempt, including the
    // second look before the click. The vertical offset is negated because the resulting y grows
    // downwards: a setting of 10 moves the click 10 points up.
    const auto scan = [&](OCRMissDump* into) {
        return ocrScrollScanOnce(runner.logger(),
                                 rect,
                                 scale,
                                 screenH,
                                 target,
                                 settings.fuzzy,
                                 settings.offsetX,
                                 -settings.offsetY,
                                 direction,
                                 attempt,
                                 maxScrolls,
                                 settings.filters,
                                 into);
    };

    // The budget counts scrolls, not scans. With maxScrolls 3 the attempts are 0, 1, 2 and 3: up
    // to four scans with at most three scrolls between them, so the view after the last scroll is
    // still read.
    for (;;) {
        if (context.stopToken.stop_requested())
            throw CancellationError();
        auto result = scan(&dump);
        if (!result) {
            // A failed capture uses up one scroll of the budget without scrolling.
            runner.log(captureFailedMessage);
            // The previous thumbnail is left as it was. Nothing is scrolled here, so the next
            // successful scan is still compared across a single scroll.
            context.pause(failedCapturePause);
            if (attempt == maxScrolls)
                break;
            ++attempt;
            continue;
        }
        if (result->match) {
            match = result->match;
            break;
        }
        ScrollDirection next = direction;
        // On the first successful scan there is no earlier thumbnail, so no edge can be reported.
        // Each unchanged view flips the direction again, so content that cannot move makes the
        // search alternate between both directions until the budget is used up.
        if (settings.reverseAtEdge && previous && result->thumbnail) {
            const auto difference = thumbnailDifference(*previous, *result->thumbnail);
            if (difference && *difference <= unchangedViewDifference) {
                next = opposite(direction);
                runner.log(reversingPrefix + name(next));
            }
        }
        // No scroll follows the last scan, but a reversal decided just now is kept so that the
        // dump header can show it as the final direction.
        if (attempt == maxScrolls) {
            direction = next;
            break;
        }
        // Pauses separate the ticks but do not follow the last one: 3 ticks take two gaps, 100 ms,
        // and then the scan delay starts.
        for (std::int64_t i = 0; i < ticks; ++i) {
            m_services.synth->scrollWheel(next);
            if (i + 1 < ticks)
                context.pause(tickGap);
        }
        context.pause(milliseconds(settings.scanDelayMs));
        // The thumbnail from before this scroll becomes the reference for the next scan. The
        // direction is updated only after the wheel has moved, so the next scan drops edge
        // readings for the way the view really went.
        previous = result->thumbnail;
        direction = next;
        ++attempt;
    }

    if (!match) {
        runner.log("⏱ " + std::string(linePrefix) + target + "' not found after " + std::to_string(maxScrolls)
                   + notFoundSuffix);
        const std::vector<std::string> header{
            missHeaderPrefix + utcDescription(std::chrono::system_clock::now()),
            "target: '" + target + "' (fuzzy " + (settings.fuzzy ? "true" : "false") + ")",
            "captureRect(NS): (" + decimalText(rect.x) + ", " + decimalText(rect.y) + ", " + decimalText(rect.width)
                + ", " + decimalText(rect.height) + "), scale " + decimalText(scale),
            "direction: " + name(settings.direction) + " → " + name(direction) + ", ticks/try: " + std::to_string(ticks)
                + ", maxScrolls: " + std::to_string(maxScrolls),
            "threshold: 0.75",
        };
        if (auto folder = dump.flush(target, header))
            runner.log(dumpSavedPrefix + folder->string());
        // Overwrites the variable on a miss, so a keyword left by an earlier search is not taken
        // for a result of this one.
        if (!settings.resultVariable.empty())
            store.setValue(settings.resultVariable, std::string(), VariableType::text);
        return;
    }

    // Stored before the delay and the second scan, so the variable holds the keyword of the first
    // sighting even if the second one matches another keyword, or the run is stopped while
    // waiting.
    if (!settings.resultVariable.empty()) {
        store.setValue(settings.resultVariable, match->keyword, VariableType::text);
        runner.log(savedKeywordPrefix + match->keyword + "' → " + settings.resultVariable);
    }
    Point point = match->point;
    if (settings.clickDelayMs >= 1) {
        runner.log(linePrefix + target + "' found (similarity " + OCRClickAction::similarityText(match->score) + ", '"
                   + match->text + "') → wait " + std::to_string(settings.clickDelayMs) + waitInfix);
        context.pause(milliseconds(settings.clickDelayMs));
        // The view may still have been moving at the first sighting; a second sighting wins.
        if (auto again = scan(nullptr); again && again->match)
            point = again->match->point;
    }
    // A click count of zero or less still gives one click.
    const std::int64_t n = std::max<std::int64_t>(1, action.currentClicks());
    runner.log(linePrefix + target + "' → click: " + OCRClickAction::pointText(point) + " × " + std::to_string(n));
    m_services.synth->clickTimes(point, n, clickInterval, runner.sleeper(), ClickGaps::keptOnStop, context.stopToken);
}

void OCRScrollAction::registerWith(ActionDispatcher& dispatcher) const
{
    // The handler shares ownership of a copy, so it does not depend on the lifetime of this
    // object.
    auto self = std::make_shared<OCRScrollAction>(*this);
    dispatcher.registerHandler(ActionType::plain(ActionType::Kind::ocrScroll),
                               [self](const ActionContext& context) { self->runOCRScroll(context); });
}

}  // namespace zemblaro
