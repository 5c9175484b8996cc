/*
 * Searches a screen area for a text by repeated capture and recognition, and clicks where the best
 * match lies. runOCR scans until a match is accepted or the deadline passes, then writes the
 * result variable, may scan on for a while, and clicks. ocrClickScanOnce is the single pass behind
 * the closest-match scan at timeout and the scans after a match; the main loop does its own,
 * because it holds back embedded matches. Rectangles have y growing upwards and click points have
 * it growing downwards, so each mapping flips y.
 */
#include "vision/OCRClickAction.h"

#include "core/OCRClickPayload.h"
#include "engine/AutomationRunner.h"
#include "engine/CancellationError.h"
#include "engine/InputSynth.h"
#include "engine/OCRDebugWindow.h"
#include "stores/Placeholders.h"
#include "stores/VariableStore.h"
#include "vision/OCRActionSupport.h"
#include "vision/OCRRecognition.h"
#include "vision/OCRScoring.h"
#include "vision/ScreenCapture.h"
#include "vision/TextRecognizer.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <random>

namespace zemblaro {

using namespace ocractions;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string inQuotes(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

// "OCR '<T>'", the start of most lines of one call.
std::string head(std::string_view target)
{
    return "OCR " + inQuotes(target);
}

}  // namespace

OCRClickAction::OCRClickAction(OCRActionServices services)
    : m_services(std::move(services))
{
    if (!m_services.random) {
        // std::function needs a copyable callable and a mutex is not one, so the generator and its
        // lock sit behind a shared pointer. Copies of this action then draw from one sequence, and
        // the lock lets them do so from several threads.
        auto state = std::make_shared<std::pair<std::mutex, std::mt19937_64>>();
        state->second.seed(std::random_device{}());
        m_services.random = [state] {
            std::lock_guard lock(state->first);
            return std::uniform_real_distribution<double>(0.0, 1.0)(state->second);
        };
    }
    if (!m_services.now)
        m_services.now = [] {
            return Clock::now();
        };
}

std::string OCRClickAction::resolvedMessage(std::string_view stored, std::string_view target)
{
    return "OCR search text resolved: " + inQuotes(stored) + " → " + inQuotes(target);
}

std::string OCRClickAction::scanMessage(const std::vector<OCRObservation>& observations)
{
    return "OCR scan: [" + firstReadings(observations) + "]";
}

std::string OCRClickAction::embeddedMessage(std::string_view target, std::string_view text)
{
    return head(target) + " — embedded match " + inQuotes(text) + ", waiting briefly for a standalone one";
}

std::string OCRClickAction::foundMessage(std::string_view target, double score, std::string_view text)
{
    return head(target) + " found (similarity " + similarityText(score) + ", " + inQuotes(text) + ")";
}

std::string OCRClickAction::savedKeywordMessage(std::string_view keyword, std::string_view variable)
{
    return "📝 OCR: saved matched keyword " + inQuotes(keyword) + " → " + std::string(variable);
}

std::string OCRClickAction::postScanMessage(std::string_view target, std::int64_t seconds)
{
    return head(target) + " — scanning " + std::to_string(seconds) + "s more before click";
}

std::string OCRClickAction::clickMessage(std::string_view target, Point point, std::int64_t clicks)
{
    return head(target) + " → click: " + pointText(point) + " × " + std::to_string(clicks);
}

std::string OCRClickAction::notFoundMessage(std::string_view target, std::int64_t seconds)
{
    return "⏱ " + head(target) + " not found within " + std::to_string(seconds) + "s — skipping action";
}

std::string OCRClickAction::fallbackScanMessage(std::string_view target)
{
    return "⏱ " + head(target) + " timeout — final closest-match scan";
}

std::string OCRClickAction::fallbackMessage(std::string_view target, double score, std::string_view text)
{
    return head(target) + " fallback match (similarity " + similarityText(score) + ", " + inQuotes(text) + ")";
}

std::string OCRClickAction::pointText(Point point)
{
    const auto number = [](double value) {
        char buffer[64];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
        std::string text(buffer, ec == std::errc() ? end : buffer);
        // The shortest form of 512 is 512, which gets .0 appended; 0.5 has its point already. The
        // letters e and n leave 1e+30, inf and nan as they are.
        if (text.find_first_of(".en") == std::string::npos)
            text += ".0";
        return text;
    };
    return "(" + number(point.x) + ", " + number(point.y) + ")";
}

std::string OCRClickAction::similarityText(double score)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, score, std::chars_format::fixed, 2);
    return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
}

std::optional<OCRClickMatch> OCRClickAction::ocrClickScanOnce(AppLogger& logger,
                                                              const Rect& captureRectNS,
                                                              double captureScale,
                                                              double primaryH,
                                                              std::string_view target,
                                                              bool fuzzy,
                                                              std::int64_t offsetX,
                                                              std::int64_t offsetY,
                                                              const OCRFilterSettings& filters,
                                                              bool assumePresent,
                                                              bool requireStandalone,
                                                              bool exactLength) const
{
    auto shot = m_services.capture.captureScreen(captureRectNS, captureScale, false);
    if (!shot)
        return std::nullopt;
    const auto observations = recognizeTextUntilMatch(
        m_services.recognizer, shot->image, filters, target, fuzzy, requireStandalone, exactLength, assumePresent);
    logger.debug(scanMessage(observations));
    const auto best
        = OCRScoring::bestOCRCandidate(OCRScoring::scoredOCRCandidates(observations, target, fuzzy, exactLength));
    // assumePresent waives the score threshold, so the closest text will do however weak it is. It
    // does not waive exactLength: a score of 0 or less is still refused there.
    if (!best || (exactLength && best->score <= 0) || (!assumePresent && best->score < OCRScoring::acceptanceThreshold)
        || (requireStandalone && !best->standalone))
        return std::nullopt;
    const Rect& e = shot->effectiveRect;
    OCRClickMatch match;
    // Pixels become points through the scale, and the rectangle's top edge is its maxY, counted
    // from the bottom. With primaryH 1000, maxY 700, a box centre 40 pixels down at scale 2 and
    // offsetY 5, y is 300 + 20 + 5 = 325.
    match.point = Point{e.minX() + midX(best->matchBox) / captureScale + static_cast<double>(offsetX),
                        (primaryH - e.maxY()) + midY(best->matchBox) / captureScale + static_cast<double>(offsetY)};
    match.text = best->text;
    match.keyword = best->keyword;
    match.score = best->score;
    match.standalone = best->standalone;
    return match;
}

void OCRClickAction::runOCR(const ActionContext& context) const
{
    HideOnExit hide(context.runner.ocrDebugWindow());
    AutomationRunner& runner = context.runner;
    const AutoAction& action = *context.action;

    // Everything is read once: a variable that changes during the search does not change it.
    const std::string stored = action.currentText();
    const OCRClickPayload settings = OCRClickPayload::decode(stored);
    const std::string target = substitutePlaceholders(settings.searchText, m_services.variables);
    if (target != settings.searchText)
        runner.logger().debug(resolvedMessage(settings.searchText, target));
    // Searching for nothing would click the first text that is read.
    if (target.empty()) {
        runner.log(emptySearchTextMessage);
        return;
    }

    ScreenCapture& screen = m_services.capture;
    const Point center = action.currentPoint();
    const auto [w, h] = action.scanAreaSize();
    const double screenH = screen.mainScreenHeight();
    const Rect base = ScreenCapture::captureRect(center, w, h, screenH);
    const std::int64_t timeoutMs = searchTimeoutMs(settings.timeout);
    const std::int64_t postScanMs = std::max<std::int64_t>(0, saturatedMs(std::round(settings.postScan * 1000.0)));
    const Clock::time_point deadline = m_services.now() + milliseconds(timeoutMs);
    // Taken once for the base area and used both for capturing and for mapping back; the two must
    // agree or the click lands beside the text.
    const double scale = screen.backingScaleFactor(base);

    Rect current = base;
    milliseconds pause = firstPause;
    // grace is the moment until which a standalone match is waited for, set by the first embedded
    // match; pending is the latest embedded match, held in case none comes.
    std::optional<Clock::time_point> grace;
    std::optional<OCRClickMatch> pending;
    std::optional<OCRClickMatch> accepted;
    bool firstHead = true;

    // Same mapping as in ocrClickScanOnce, except that the vertical offset is subtracted: a stored
    // offset of 10 puts the click 10 higher. Calls to ocrClickScanOnce pass the offset negated for
    // the same result.
    const auto clickPoint = [&](const ScreenshotResult& shot, const Rect& matchBox) {
        const Rect& e = shot.effectiveRect;
        return Point{e.minX() + midX(matchBox) / scale + static_cast<double>(settings.offsetX),
                     (screenH - e.maxY()) + midY(matchBox) / scale - static_cast<double>(settings.offsetY)};
    };

    for (;;) {
        const Clock::time_point now = m_services.now();
        if (now >= deadline)
            break;
        // The first pass is followed by the short pause, later ones by the long one. The value
        // outlives the loop and also paces the scans after a match.
        if (!firstHead)
            pause = laterPause;
        firstHead = false;
        // A held match is taken when the grace time is over, or when one more long pause would
        // reach the deadline, where the loop leaves without looking at pending. With instant
        // scans, an embedded match at 0 ms sets grace to 600 ms; the pass at 200 ms scans again,
        // and the pass at 1000 ms accepts.
        if (pending && grace && (now >= *grace || now + laterPause >= deadline)) {
            accepted = pending;
            // Lets the scans after the match accept embedded text as well, since they insist on a
            // standalone match when the accepted one was standalone.
            accepted->standalone = false;
            break;
        }

        auto shot = screen.captureScreen(current, scale, false);
        if (!shot) {
            runner.log(captureFailedMessage);
            // Waiting here keeps a failing capture from spinning and lets a stop get through. The
            // continue skips the jitter, so the next try uses the same rectangle.
            context.pause(pause);
            continue;
        }
        const auto observations = recognizeTextUntilMatch(m_services.recognizer,
                                                          shot->image,
                                                          settings.filters,
                                                          target,
                                                          settings.fuzzy,
                                                          settings.standaloneFirst,
                                                          settings.exactLength,
                                                          settings.assumePresent);
        runner.logger().debug(scanMessage(observations));
        const auto best = OCRScoring::bestOCRCandidate(
            OCRScoring::scoredOCRCandidates(observations, target, settings.fuzzy, settings.exactLength));
        const bool acceptable = best && !(settings.exactLength && best->score <= 0)
            && (settings.assumePresent || best->score >= OCRScoring::acceptanceThreshold);
        if (acceptable) {
            OCRClickMatch match{
                clickPoint(*shot, best->matchBox), best->text, best->keyword, best->score, best->standalone};
            if (settings.standaloneFirst && !best->standalone) {
                pending = match;
                // Later embedded matches replace pending but do not move grace, or a text that is
                // never standalone would be put off again and again. The clock is read afresh
                // because capture and recognition have taken time since the head of the pass.
                if (!grace) {
                    grace = m_services.now() + standaloneGrace;
                    runner.log(embeddedMessage(target, best->text));
                }
            } else {
                accepted = std::move(match);
                break;
            }
        }
        context.pause(pause);
        // Varied from base rather than from the last rectangle, so the shifts of successive passes
        // do not add up.
        current = OCRScoring::jitteredClickRect(base, m_services.random);
    }

    const auto writeResult = [&](const std::string& value) {
        if (!settings.resultVariable.empty())
            m_services.variables.setValue(settings.resultVariable, value, VariableType::text);
    };
    const auto saveKeyword = [&](const OCRClickMatch& match) {
        if (settings.resultVariable.empty())
            return;
        writeResult(match.keyword);
        runner.log(savedKeywordMessage(match.keyword, settings.resultVariable));
    };
    const auto click = [&](Point point) {
        const std::int64_t clicks = action.currentClicks();
        const std::int64_t n = clicks > 1 ? clicks : 1;
        runner.log(clickMessage(target, point, n));
        m_services.synth->clickTimes(
            point, n, clickInterval, runner.sleeper(), ClickGaps::keptOnStop, context.stopToken);
    };
    // Overwrites the result variable too, so a keyword saved by an earlier run cannot be mistaken
    // for one found now.
    const auto notFound = [&] {
        runner.log(notFoundMessage(target, searchTimeoutSeconds(timeoutMs)));
        writeResult(std::string());
    };

    if (!accepted) {
        if (!settings.timeoutFallback) {
            notFound();
            return;
        }
        runner.log(fallbackScanMessage(target));
        // The last attempt uses the unshifted area with assumePresent true and requireStandalone
        // false, so the best candidate wins even at a score the loop refused. It can still come
        // back empty, for instance when the capture fails.
        auto fallback = ocrClickScanOnce(runner.logger(),
                                         base,
                                         scale,
                                         screenH,
                                         target,
                                         settings.fuzzy,
                                         settings.offsetX,
                                         -settings.offsetY,
                                         settings.filters,
                                         true,
                                         false,
                                         settings.exactLength);
        if (!fallback) {
            notFound();
            return;
        }
        runner.log(fallbackMessage(target, fallback->score, fallback->text));
        saveKeyword(*fallback);
        click(fallback->point);
        return;
    }

    runner.log(foundMessage(target, accepted->score, accepted->text));
    // Saved before the further scans, which can move the click point but leave the saved keyword
    // as it is.
    saveKeyword(*accepted);

    Point point = accepted->point;
    if (postScanMs >= 1) {
        runner.log(postScanMessage(target, postScanMs / 1000));
        // When a standalone match was accepted, the point may not jump to text embedded in a
        // longer one.
        const bool requireStandalone = settings.standaloneFirst && accepted->standalone;
        const Clock::time_point postDeadline = m_services.now() + milliseconds(postScanMs);
        while (m_services.now() < postDeadline) {
            // The time is checked before the pause, so the last scan can start after postDeadline:
            // with 500 ms to scan and a pause of 800 ms there is one scan, at 800 ms. A scan
            // without a match leaves the last point in place.
            context.pause(pause);
            if (auto later = ocrClickScanOnce(runner.logger(),
                                              base,
                                              scale,
                                              screenH,
                                              target,
                                              settings.fuzzy,
                                              settings.offsetX,
                                              -settings.offsetY,
                                              settings.filters,
                                              settings.assumePresent,
                                              requireStandalone,
                                              settings.exactLength))
                point = later->point;
        }
    }
    click(point);
}

void OCRClickAction::registerWith(ActionDispatcher& dispatcher) const
{
    // The handler owns a copy through the shared pointer, so it works on after this object, a
    // temporary in registerOCRActions, is gone. The copy still holds capture, recogniser and
    // variables by reference.
    auto self = std::make_shared<OCRClickAction>(*this);
    dispatcher.registerHandler(ActionType::ocr(OCRMode::click),
                               [self](const ActionContext& context) { self->runOCR(context); });
}

}  // namespace zemblaro
