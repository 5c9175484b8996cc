/*
 * Looks for an action's stored template in a captured screen area, polling until a deadline, and
 * then either clicks the match or passes its position to a script. The template is scaled and
 * filtered once before the polling starts, while each new shot is filtered as it is needed.
 * Settings are decoded from the action at the start of a run, and the script text is decoded again
 * after a match. The rest binds one shared copy of the object to the dispatcher, which is how the
 * match, switch and scroll methods are reached.
 */
#include "vision/ImageActions.h"

#include "core/ImageMatchPayload.h"
#include "core/NumberText.h"
#include "engine/AutomationRunner.h"
#include "engine/CancellationError.h"
#include "stores/ImageStores.h"
#include "stores/VariableStore.h"
#include "vision/ImageActionText.h"
#include "vision/OCRImageFilter.h"
#include "vision/ScreenCapture.h"
#include "vision/TemplateMatcher.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <stdexcept>

namespace zemblaro {

using namespace imageactions;
using std::chrono::milliseconds;

namespace {

// The filters work on B G R A pictures; templates may come from the store without alpha.
cv::Mat asBGRA(const cv::Mat& image)
{
    // A picture that already has four channels comes back sharing its pixels, not as a copy. Types
    // other than the three tested here, and conversions that throw, give an empty picture, which
    // the caller must check for.
    if (image.type() == CV_8UC4)
        return image;
    cv::Mat out;
    try {
        if (image.type() == CV_8UC3)
            cv::cvtColor(image, out, cv::COLOR_BGR2BGRA);
        else if (image.type() == CV_8UC1)
            cv::cvtColor(image, out, cv::COLOR_GRAY2BGRA);
    } catch (const cv::Exception&) {
        return {};
    }
    return out;
}

}  // namespace

ImageActions::ImageActions(ImageActionServices services)
    : m_services(std::move(services))
{
    // The click code dereferences the synthesis without a check, so a null one is refused here.
    // The test reads the member because the parameter has already been moved from.
    if (!m_services.synth)
        throw std::invalid_argument("ImageActions needs an input synthesis");
}

std::chrono::steady_clock::time_point ImageActions::now() const
{
    return m_services.now ? m_services.now() : std::chrono::steady_clock::now();
}

cv::Mat ImageActions::filteredForMatching(const cv::Mat& image,
                                          std::optional<OCRFilterKind> kind,
                                          const OCRFilterSettings& filters)
{
    if (!kind)
        return image;
    const double c = filters.contrastOf(*kind);
    const cv::Mat bgra = asBGRA(image);
    // A picture that cannot be converted is matched unfiltered, so a filter problem never ends the
    // action by itself.
    if (bgra.empty())
        return image;
    std::optional<cv::Mat> filtered;
    switch (*kind) {
    case OCRFilterKind::binary:
        filtered = OCRImageFilter::colorControls(bgra, 0, c, 0);
        break;
    case OCRFilterKind::colorPickHSV:
        // Without a picked colour there is nothing to filter by, so the input is returned in its
        // own channel layout, not the converted one.
        if (!filters.pickedColor)
            return image;
        filtered = OCRImageFilter::colorPickHSV(bgra, *filters.pickedColor, true, filters.shapeFilter, c);
        break;
    }
    if (!filtered || filtered->empty())
        return image;
    return *filtered;
}

std::string ImageActions::pointText(Point point)
{
    const auto coordinate = [](double v) {
        std::string text = roundTripText(v);
        // The search covers a point, an exponent, and the n in "nan" and "inf", so ".0" is added
        // only to plain whole numbers: 400 becomes 400.0, while 812.5 and 1e+20 stay as they are.
        if (text.find_first_of(".eEn") == std::string::npos)
            text += ".0";
        return text;
    };
    return "(" + coordinate(point.x) + ", " + coordinate(point.y) + ")";
}

void ImageActions::runImageMatch(const ActionContext& context) const
{
    const AutoAction& action = *context.action;
    const ImageMatchPayload payload = ImageMatchPayload::decode(action.currentText());

    auto stored = m_services.templates.image(action.id());
    if (!stored) {
        context.runner.log(kMatchNoTemplate);
        return;
    }
    cv::Mat templ = *stored;

    const Point centre = action.currentPoint();
    const auto [w, h] = action.scanAreaSize();
    if (w <= 0 || h <= 0) {
        context.runner.log(kMatchNoScanArea);
        return;
    }
    ScreenCapture& screen = m_services.capture;
    const double screenHeight = screen.mainScreenHeight();

    // The timeout is rounded to milliseconds and raised to at least one second: 0.4 gives 1000 and
    // 2.5 gives 2500. The deadline is fixed before scaling and filtering, so that preparation uses
    // up search time too.
    const auto timeoutMs
        = std::max<std::int64_t>(kMinimumTimeout.count(), saturatedMilliseconds(std::round(payload.timeout * 1000.0)));
    const auto deadline = now() + milliseconds(timeoutMs);

    const Rect rect = ScreenCapture::captureRect(centre, w, h, screenHeight);
    const double scale = screen.backingScaleFactor(rect);

    // A template taken at scale 2 and searched for on a screen of scale 1 is resized by 0.5. A
    // scale of zero or less skips this and so avoids the division; when no scaled picture comes
    // back, the template keeps its size.
    if (payload.templateScale > 0) {
        const double factor = scale / payload.templateScale;
        if (auto scaled = scaledImage(templ, factor)) {
            templ = *scaled;
            context.runner.log(std::string(kMatchScaledPrefix) + fixed2(payload.templateScale) + kScaledArrow
                               + fixed2(scale) + kScaledFactor + fixed2(factor) + ")");
        }
    }

    const auto kind = payload.filters.selected;
    // The filter runs after scaling, so it works on the size that is searched for. The unfiltered
    // template is kept as well, since the pass on the original picture needs it.
    cv::Mat filteredTemplate = templ;
    if (kind) {
        filteredTemplate = filteredForMatching(templ, kind, payload.filters);
        std::string line = std::string(kMatchFilterPrefix) + std::string(rawValue(*kind)) + kMatchFilterSuffix;
        if (payload.filters.alsoOriginal)
            line += kOriginalFirstSuffix;
        context.runner.log(line);
    }

    context.runner.log(std::string(kMatchStartPrefix) + fixed2(payload.threshold) + ")");

    // Starting below zero makes the first score of 0 or more differ enough to be logged. Later
    // scores are compared with the last logged one, not the last seen: after 0.80, a score of
    // 0.805 is silent and 0.82 is logged.
    double lastLogged = -1;
    milliseconds pause = kFirstPause;
    // Failed captures and misses share this wait, so only the first of either kind gets the short
    // pause. A stop leaves the loop as an exception thrown from the pause.
    const auto wait = [&] {
        context.pause(pause);
        pause = kLaterPause;
    };

    // The deadline is tested only between passes, so a match found in a pass that began in time
    // still counts.
    while (now() < deadline) {
        auto shot = screen.captureScreen(rect, scale, false);
        if (!shot) {
            context.runner.log(kMatchCaptureFailed);
            wait();
            continue;
        }

        std::optional<TemplateMatch> result;
        if (!kind) {
            result = TemplateMatcher::findBestMatch(templ, shot->image);
        } else {
            if (payload.filters.alsoOriginal) {
                result = TemplateMatcher::findBestMatch(templ, shot->image);
                // A weak hit on the original must be dropped, or the filtered pass below would be
                // skipped. With a threshold of 0.8, an original score of 0.7 leads to a filtered
                // search, whose score then replaces it.
                if (result && result->score < payload.threshold)
                    result.reset();
            }
            if (!result)
                result = TemplateMatcher::findBestMatch(filteredTemplate,
                                                        filteredForMatching(shot->image, kind, payload.filters));
        }
        if (!result) {
            wait();
            continue;
        }
        if (std::fabs(result->score - lastLogged) >= 0.01) {
            context.runner.log(std::string(kMatchScanPrefix) + fixed2(result->score));
            lastLogged = result->score;
        }
        if (result->score < payload.threshold) {
            wait();
            continue;
        }

        Point at = ScreenCapture::storedPoint(*shot, result->x, result->y, screenHeight);
        at.x += static_cast<double>(payload.offsetX);
        // The vertical offset is subtracted: a stored y of 400 with an offset of 10 gives 390.
        at.y -= static_cast<double>(payload.offsetY);
        const std::string similarity = fixed2(result->score);

        if (action.type().imageMatchMode == ImageMatchMode::script) {
            context.runner.log(std::string(kMatchFoundPrefix) + similarity + kRunScriptInfix + pointText(at));
            if (!m_services.runMatchScript)
                throw std::runtime_error(kNoScriptRunner);
            // The search may have lasted a while, so the script is read as it stands now; the
            // threshold, filters and offsets remain those from the start.
            const ImageMatchPayload current = ImageMatchPayload::decode(action.currentText());
            m_services.runMatchScript(context, current.script, action.id(), at);
            return;
        }

        const std::int64_t n = clickCount(action);
        context.runner.log(std::string(kMatchFoundPrefix) + similarity + kClickInfix + pointText(at) + kTimesInfix
                           + integerText(n));
        m_services.synth->clickTimes(
            at, n, kClickGap, context.runner.sleeper(), ClickGaps::keptOnStop, context.stopToken);
        return;
    }
    context.runner.log(std::string(kMatchNotFoundPrefix) + integerText(timeoutMs / 1000) + kMatchNotFoundSuffix);
}

void ImageActions::registerWith(ActionDispatcher& dispatcher) const
{
    using Kind = ActionType::Kind;
    // The handlers share ownership of this copy, so they stay valid after the object they were
    // registered from is gone, as happens with the temporary in registerImageActions.
    auto self = std::make_shared<ImageActions>(*this);
    const auto bind = [self](void (ImageActions::*handler)(const ActionContext&) const) {
        return [self, handler](const ActionContext& context) {
            ((*self).*handler)(context);
        };
    };
    // Click and script modes share one method, which looks at the mode only once a match is found.
    dispatcher.registerHandler(ActionType::imageMatch(ImageMatchMode::click), bind(&ImageActions::runImageMatch));
    dispatcher.registerHandler(ActionType::imageMatch(ImageMatchMode::script), bind(&ImageActions::runImageMatch));
    dispatcher.registerHandler(ActionType::imageMatch(ImageMatchMode::scenarioMove),
                               bind(&ImageActions::runImageSwitch));
    dispatcher.registerHandler(ActionType::plain(Kind::imageScroll), bind(&ImageActions::runImageScroll));
    dispatcher.registerHandler(ActionType::plain(Kind::saveScreen), bind(&ImageActions::runSaveScreen));
}

void registerImageActions(ActionDispatcher& dispatcher, ImageActionServices services)
{
    ImageActions(std::move(services)).registerWith(dispatcher);
}

}  // namespace zemblaro
