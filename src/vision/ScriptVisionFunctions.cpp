/*
 * Gives scripts five functions that read text in a screen area, or look for a text or an image
 * there and click it, scrolling between looks if asked. readCallHead turns the arguments into
 * either a finished answer or the area, search and options. The function then reads its options
 * and passes a task to runOnRunThread, along with the neutral result for a task that yields none.
 * The tasks repeat capture, search and pause until they succeed, run out of time or scrolls, or
 * are stopped. The functions share one const Vision, kept alive by the pointer in their closures.
 */
#include "vision/ScriptVisionFunctions.h"

#include "core/ScrollDirection.h"
#include "core/Unicode.h"
#include "engine/AutomationRunner.h"
#include "engine/InputSynth.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"
#include "script/ScriptValues.h"
#include "stores/OCRMissDump.h"
#include "vision/OCRActionSupport.h"
#include "vision/OCRRecognition.h"
#include "vision/OCRSaveAction.h"
#include "vision/OCRScrollAction.h"
#include "vision/TemplateMatcher.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace zemblaro {

using namespace ocractions;
using std::chrono::milliseconds;

namespace {

// This and the next two values apply when the script leaves the option out or gives something that
// isn't a number.
constexpr double defaultTimeoutSeconds = 15;
constexpr double defaultImageThreshold = 0.85;
constexpr std::int32_t defaultMaxScrolls = 10;
constexpr milliseconds minimumSearch{200};
constexpr milliseconds recognitionPause{200};
// After its first miss a search with a deadline waits this long, and after later misses it waits
// laterPause. Looks therefore start at about 0, 0.2, 1.0 and 1.8 s, plus the time the looks
// themselves take.
constexpr milliseconds firstPause{200};
constexpr milliseconds laterPause{800};
constexpr milliseconds clickGap{100};
constexpr milliseconds tickGap{50};
// Lies between the last wheel tick and the next capture, so the picture isn't taken right on the
// scroll event.
constexpr milliseconds afterScrollPause{200};
constexpr milliseconds failedCapturePause{200};

constexpr const char* emptyTextPrefix = "⚠️ Script: ";
constexpr const char* emptyTextSuffix = " — search text is empty";
constexpr const char* missHeaderPrefix = "OCR scroll miss (script ocrScroll) — ";

// The parts every function shares, with the services' defaults filled in.
struct Vision
{
    explicit Vision(OCRActionServices s)
        : services(std::move(s))
        , click(services)
        , scroll(services)
    {}

    // Hands out a non-const capture from a const Vision, which works because `services` holds it
    // by reference.
    ScreenCapture& capture() const { return services.capture; }

    // Deadlines and the loops' time tests both read the time here, so they compare values of the
    // same clock.
    std::chrono::steady_clock::time_point now() const { return nowOf(services); }

    // Must stay declared before `click` and `scroll`: members are built in declaration order, and
    // those two are built from this one.
    OCRActionServices services;
    OCRClickAction click;
    OCRScrollAction scroll;
};

struct ImageFound
{
    // The defaults are also the answer for a miss, so (0, 0) is a real position only when `found`
    // is true.
    bool found = false;
    double x = 0;
    double y = 0;
};

// Two signals end a search: the runner's flag for script stops and the token given to the task.
// The loops test both before they capture, so a look already under way is finished first.
bool stopped(const AutomationRunner& runner, const std::stop_token& stop)
{
    return runner.scriptStopRequested.load() || stop.stop_requested();
}

// A pause of a search; a stop cuts it short and the search's own stop test decides.
void pause(AutomationRunner& runner, milliseconds duration, const std::stop_token& stop)
{
    runner.sleeper().sleepFor(duration, stop);
}

// A script area as the rectangle to capture, in window-system coordinates.
std::optional<Rect> captureArea(const ScriptSession& session, ScreenCapture& capture, const js::Value& value)
{
    const auto area = session.scriptRect(value);
    if (!area)
        return std::nullopt;
    const double h = capture.mainScreenHeight();
    // Script areas count y downward from the top: with a main screen 1080 high, an area at y 100
    // with height 50 gets y = 1080 - 100 - 50 = 930.
    return Rect{area->x, h - area->y - area->height, area->width, area->height};
}

std::optional<double> numberOption(const js::Value& options, std::string_view key)
{
    if (!options.isObject())
        return std::nullopt;
    js::Value value = options.property(key);
    // Nothing is converted: a timeout given as the string "5" counts as missing, and the caller's
    // default applies.
    if (!value.isNumber())
        return std::nullopt;
    return value.toNumber();
}

// Returns 64 bits although the value fits in 32, so callers can negate any offset: -2147483648 has
// no positive counterpart in 32 bits.
std::int64_t int32Option(const js::Value& options, std::string_view key, std::int32_t fallback)
{
    const auto value = numberOption(options, key);
    return value ? scriptToInt32(*value) : fallback;
}

// The end of a search `seconds` long from now, at least 200 ms away.
std::chrono::steady_clock::time_point deadline(const Vision& vision, double seconds)
{
    // Fractions of a millisecond are cut, so 1.2345 s gives 1234 ms. A timeout of 0.05 s gives 50
    // ms, which the next line raises to 200.
    const std::int64_t ms = saturatedMs(std::trunc(seconds * 1000.0));
    return vision.now() + std::max(minimumSearch, milliseconds(ms));
}

ScrollDirection directionOption(const js::Value& options)
{
    const auto word = scriptStringOption(options, "direction");
    if (!word)
        return ScrollDirection::down;
    // Upper and lower case don't matter, and a word that names no direction counts as down, like a
    // missing option.
    return scrollDirectionFromRaw(unicode::lowercased(*word)).value_or(ScrollDirection::down);
}

// Clicks `at` `times` times, 0.1 s apart; once begun, every click is posted, and a stop only
// ends the gaps.
void clickTimes(const Vision& vision, AutomationRunner& runner, Point at, std::int64_t times, std::stop_token stop)
{
    vision.services.synth->clickTimes(at, times, clickGap, runner.sleeper(), ClickGaps::endOnStop, stop);
}

void scrollTicks(const Vision& vision,
                 AutomationRunner& runner,
                 ScrollDirection direction,
                 std::int64_t ticks,
                 std::stop_token stop)
{
    // The short gap falls only between ticks: three ticks take two gaps of 50 ms and then the
    // closing 200 ms. A stop shortens the pauses, but the remaining ticks are still sent, because
    // the loop doesn't test for it.
    for (std::int64_t i = 0; i < ticks; ++i) {
        vision.services.synth->scrollWheel(direction);
        if (i + 1 < ticks)
            pause(runner, tickGap, stop);
    }
    pause(runner, afterScrollPause, stop);
}

// The found point of a template match centred at (px, py) in a capture's pixels.
Point foundPoint(const ScreenshotResult& shot,
                 const TemplateMatch& match,
                 double screenH,
                 std::int64_t offsetX,
                 std::int64_t offsetY)
{
    // The mapping of ScreenCapture::storedPoint with the offsets added. Stored y grows downward
    // and offsetY is subtracted, so a positive offsetY moves the point up: an area whose top is at
    // 100, a match at pixel 60 and scale 1 with offsetY 10 give 100 + 60 - 10 = 150.
    const Rect& e = shot.effectiveRect;
    const double s = shot.bufferScale;
    return Point{e.minX() + match.x / s + static_cast<double>(offsetX),
                 (screenH - e.maxY()) + match.y / s - static_cast<double>(offsetY)};
}

// A match of `templ` in one capture of `rect` at `scale` that reaches `threshold`; nothing when
// the capture failed (`captured` false) or nothing reached it.
std::optional<Point> matchOnce(const Vision& vision,
                               const Rect& rect,
                               double scale,
                               double screenH,
                               const cv::Mat& templ,
                               double threshold,
                               std::int64_t offsetX,
                               std::int64_t offsetY,
                               bool& captured)
{
    const auto shot = vision.capture().captureScreen(rect, scale, false);
    // Set before the first return, so the caller can rely on it whatever comes back.
    // imageScrollTask needs it to tell a failed capture, after which it must not scroll, from a
    // picture without a match.
    captured = shot.has_value();
    if (!shot)
        return std::nullopt;
    const auto match = TemplateMatcher::findBestMatch(templ, shot->image);
    // Written as a negated comparison so that a NaN score or threshold counts as no match.
    if (!match || !(match->score >= threshold))
        return std::nullopt;
    return foundPoint(*shot, *match, screenH, offsetX, offsetY);
}

bool isEmptySearchText(const std::string& text)
{
    // Text made only of white space counts as empty too.
    return unicode::trimmed(text).empty();
}

// What a search argument of a call is: none (`ocr`), the text to find, or the image to match.
enum class SearchArgument
{
    none,
    text,
    image,
};

// The head of a call as every function reads it: the area of argument 0 as a capture rectangle,
// the search of argument 1 for the functions that take one, and the options after them.
struct CallHead
{
    // Set when the call ends here: the stop, the throw of a text without a text form, or the
    // function's neutral answer for an area that is none, an empty search text (with a line)
    // or an image that does not load.
    std::optional<js::Completion> answer;
    // This and the fields below hold usable values only when `answer` is empty. Of `text` and
    // `image`, at most the one the function asked for is filled.
    Rect area;
    std::string text;
    cv::Mat image;
    js::Value options;
};

// Checks in a fixed order: stop, area, search argument, options. The first failure sets `answer`
// and returns, so a call without a valid area gets the neutral answer before its text argument is
// even converted, and that conversion can't throw. Callers have to test `answer` before they use
// anything else.
CallHead readCallHead(const Vision& vision,
                      ScriptSession& session,
                      js::Context& context,
                      const std::vector<js::Value>& args,
                      std::string_view functionName,
                      SearchArgument search,
                      const js::Completion& neutral)
{
    CallHead head;
    if (auto stop = session.stopCheck(context)) {
        head.answer = *stop;
        return head;
    }
    const auto area = captureArea(session, vision.capture(), argumentAt(args, 0));
    if (!area) {
        head.answer = neutral;
        return head;
    }
    head.area = *area;
    if (search == SearchArgument::text) {
        js::Value error;
        // A failed conversion leaves the script's own exception in `error`, which is passed on as
        // the result of the call.
        const auto text = textArgument(context, args, 1, &error);
        if (!text) {
            head.answer = js::Completion::throwing(error);
            return head;
        }
        // With fuzzy matching every text scores fully against an empty one: clicking whatever
        // is read first is never what a script meant.
        if (isEmptySearchText(*text)) {
            session.runner().log(std::string(emptyTextPrefix) + std::string(functionName) + emptyTextSuffix);
            head.answer = neutral;
            return head;
        }
        // Kept as the script gave it; the trimming served only the test for emptiness.
        head.text = *text;
    } else if (search == SearchArgument::image) {
        // Takes no error, unlike the text branch: an argument without a text form ends in the same
        // neutral answer as an image that doesn't load.
        const auto text = textArgument(context, args, 1);
        auto image = text ? loadScriptImage(*text) : std::nullopt;
        if (!image) {
            head.answer = neutral;
            return head;
        }
        head.image = std::move(*image);
    }
    // The options come right after the last argument the function takes: index 1 in ocr(area,
    // options), index 2 in ocrClick(area, text, options).
    head.options = argumentAt(args, search == SearchArgument::none ? 1 : 2);
    return head;
}

// ---- ocr

std::string recognizeTask(const Vision& vision,
                          AutomationRunner& runner,
                          const Rect& rect,
                          double timeoutSeconds,
                          std::stop_token stop)
{
    // captureScreen can't deliver anything for an area without width or height, so the loop would
    // only wait out the timeout.
    if (!(rect.width > 0) || !(rect.height > 0))
        return {};
    const auto end = deadline(vision, timeoutSeconds);
    const double scale = vision.capture().backingScaleFactor(rect);
    // Time and stop are tested only between looks. A recognition that starts just before the end
    // may finish after it, and its text still counts.
    while (vision.now() < end && !stopped(runner, stop)) {
        const auto shot = vision.capture().captureScreen(rect, scale, false);
        if (shot) {
            const auto observations = recognizeText(vision.services.recognizer,
                                                    imageVariants(OCRFilterSettings::none(), shot->image),
                                                    {},
                                                    1,
                                                    false,
                                                    OCRSaveAction::observationsNotEmpty);
            std::string text = OCRSaveAction::joinRecognizedText(observations);
            // An empty reading is treated as text that hasn't appeared yet. A blank area therefore
            // keeps the script waiting for the full timeout, 15 s by default, before it gets the
            // empty string.
            if (!text.empty())
                return text;
        }
        pause(runner, recognitionPause, stop);
    }
    return {};
}

ScriptHostFunction ocrFunction(std::shared_ptr<const Vision> vision)
{
    return [vision](ScriptSession& session, js::Context& context, const std::vector<js::Value>& args) {
        const CallHead head = readCallHead(*vision,
                                           session,
                                           context,
                                           args,
                                           "ocr",
                                           SearchArgument::none,
                                           js::Completion::returning(context.string("")));
        if (head.answer)
            return *head.answer;
        const double timeout = numberOption(head.options, "timeout").value_or(defaultTimeoutSeconds);
        const auto saveTo = scriptStringOption(head.options, "saveTo");
        AutomationRunner& runner = session.runner();
        // The task refers to locals of this call, so runOnRunThread must not return while the task
        // can still run. The same holds for the other functions below.
        const std::string text = session.runOnRunThread<std::string>(
            [&](std::stop_token stop) { return recognizeTask(*vision, runner, head.area, timeout, stop); }, {});
        // An empty text is stored as well, so after a timeout the variable is set to the empty
        // result. Without a name in `saveTo` nothing is stored.
        if (saveTo && !saveTo->empty())
            vision->services.variables.setValue(*saveTo, text, VariableType::text);
        return js::Completion::returning(context.string(text));
    };
}

// ---- ocrClick

bool ocrClickTask(const Vision& vision,
                  AutomationRunner& runner,
                  const Rect& rect,
                  const std::string& word,
                  std::int64_t offsetX,
                  std::int64_t offsetY,
                  double timeoutSeconds,
                  std::int64_t clicks,
                  std::stop_token stop)
{
    const double scale = vision.capture().backingScaleFactor(rect);
    const double screenH = vision.capture().mainScreenHeight();
    const auto end = deadline(vision, timeoutSeconds);
    milliseconds wait = firstPause;
    // `first` is true for one round only. A miss in that round waits firstPause; from the second
    // round on `wait` is laterPause.
    for (bool first = true;; first = false) {
        if (!(vision.now() < end))
            return false;
        if (!first)
            wait = laterPause;
        if (stopped(runner, stop))
            return false;
        // offsetY goes in negated, the counterpart of the subtraction in foundPoint, so the option
        // has the same sign for text and image searches.
        const auto match = vision.click.ocrClickScanOnce(runner.logger(),
                                                         rect,
                                                         scale,
                                                         screenH,
                                                         word,
                                                         true,
                                                         offsetX,
                                                         -offsetY,
                                                         OCRFilterSettings::none(),
                                                         false,
                                                         false,
                                                         false);
        // A failed capture and a text that wasn't found look the same here: both wait and try
        // again until the deadline.
        if (!match) {
            pause(runner, wait, stop);
            continue;
        }
        // The stop isn't tested again between the match and the clicks, so once the text is found
        // the task clicks and reports true.
        clickTimes(vision, runner, match->point, clicks, stop);
        return true;
    }
}

ScriptHostFunction ocrClickFunction(std::shared_ptr<const Vision> vision)
{
    return [vision](ScriptSession& session, js::Context& context, const std::vector<js::Value>& args) {
        const CallHead head = readCallHead(*vision,
                                           session,
                                           context,
                                           args,
                                           "ocrClick",
                                           SearchArgument::text,
                                           js::Completion::returning(context.boolean(false)));
        if (head.answer)
            return *head.answer;
        const js::Value& options = head.options;
        AutomationRunner& runner = session.runner();
        const double timeout = numberOption(options, "timeout").value_or(defaultTimeoutSeconds);
        // Zero and negative counts become 1, so a match is clicked at least once.
        const std::int64_t clicks = std::max<std::int64_t>(1, int32Option(options, "clicks", 1));
        const std::int64_t offsetX = int32Option(options, "offsetX", 0);
        const std::int64_t offsetY = int32Option(options, "offsetY", 0);
        const bool clicked = session.runOnRunThread<bool>(
            [&](std::stop_token stop) {
                return ocrClickTask(*vision, runner, head.area, head.text, offsetX, offsetY, timeout, clicks, stop);
            },
            false);
        return js::Completion::returning(context.boolean(clicked));
    };
}

// ---- ocrScroll

struct ScrollSearch
{
    // The options that ocrScroll and imageScroll have in common. scrollSearch keeps ticks,
    // maxScrolls and clicks at 1 or more, whatever the script passes.
    ScrollDirection direction = ScrollDirection::down;
    std::int64_t ticks = 1;
    std::int64_t maxScrolls = defaultMaxScrolls;
    std::int64_t offsetX = 0;
    std::int64_t offsetY = 0;
    std::int64_t clicks = 1;
};

ScrollSearch scrollSearch(const js::Value& options)
{
    ScrollSearch s;
    s.direction = directionOption(options);
    s.ticks = std::max<std::int64_t>(1, int32Option(options, "ticks", 1));
    // A maxScrolls of 0 becomes 1, so a search always has room for a look, a scroll and a second
    // look.
    s.maxScrolls = std::max<std::int64_t>(1, int32Option(options, "maxScrolls", defaultMaxScrolls));
    s.offsetX = int32Option(options, "offsetX", 0);
    s.offsetY = int32Option(options, "offsetY", 0);
    s.clicks = std::max<std::int64_t>(1, int32Option(options, "clicks", 1));
    return s;
}

bool ocrScrollTask(const Vision& vision,
                   AutomationRunner& runner,
                   const Rect& rect,
                   const std::string& text,
                   const ScrollSearch& search,
                   std::stop_token stop)
{
    const double scale = vision.capture().backingScaleFactor(rect);
    const double screenH = vision.capture().mainScreenHeight();
    // Without a root folder the scan still gets a dump object, a default-made one, so the call
    // below needs no separate case.
    OCRMissDump dump = vision.services.missDumpRoot.empty()
        ? OCRMissDump()
        : OCRMissDump(vision.services.missDumpRoot, std::chrono::system_clock::now());
    // The bound is inclusive because a look comes before the first scroll and after the last:
    // maxScrolls 10 allows 11 looks and 10 scrolls.
    for (std::int64_t attempt = 0; attempt <= search.maxScrolls; ++attempt) {
        if (stopped(runner, stop))
            return false;
        const auto result = vision.scroll.ocrScrollScanOnce(runner.logger(),
                                                            rect,
                                                            scale,
                                                            screenH,
                                                            text,
                                                            true,
                                                            search.offsetX,
                                                            -search.offsetY,
                                                            search.direction,
                                                            attempt,
                                                            search.maxScrolls,
                                                            OCRFilterSettings::none(),
                                                            &dump);
        if (result && result->match) {
            clickTimes(vision, runner, result->match->point, search.clicks, stop);
            return true;
        }
        // A failed capture uses up an attempt but doesn't scroll, since scrolling now would move
        // content past without it having been read. If this happens on the last attempt, the loop
        // ends by its condition and the miss is still dumped.
        if (!result) {
            pause(runner, failedCapturePause, stop);
            continue;
        }
        // Leaves before scrolling, as no further look would follow to read what the scroll brings
        // up.
        if (attempt == search.maxScrolls)
            break;
        scrollTicks(vision, runner, search.direction, search.ticks, stop);
    }

    // Reached only when the attempts are used up. A match or a stop returns earlier and so doesn't
    // flush the dump.
    const std::string direction(rawValue(search.direction));
    // The fuzzy flag and the threshold are written here as fixed text, not read from the scan.
    // Whoever changes the arguments of the scan above has to change these lines too, or the dump
    // will describe another search.
    const std::vector<std::string> header{
        missHeaderPrefix + utcDescription(std::chrono::system_clock::now()),
        "target: '" + text + "' (fuzzy true)",
        "captureRect(NS): (" + decimalText(rect.x) + ", " + decimalText(rect.y) + ", " + decimalText(rect.width) + ", "
            + decimalText(rect.height) + "), scale " + decimalText(scale),
        "direction: " + direction + ", ticks/try: " + std::to_string(search.ticks)
            + ", maxScrolls: " + std::to_string(search.maxScrolls),
        "threshold: 0.75",
    };
    // The line with the folder is logged only when flush returns one.
    if (auto folder = dump.flush(text, header))
        runner.log(OCRScrollAction::dumpSavedPrefix + folder->string());
    return false;
}

ScriptHostFunction ocrScrollFunction(std::shared_ptr<const Vision> vision)
{
    return [vision](ScriptSession& session, js::Context& context, const std::vector<js::Value>& args) {
        const CallHead head = readCallHead(*vision,
                                           session,
                                           context,
                                           args,
                                           "ocrScroll",
                                           SearchArgument::text,
                                           js::Completion::returning(context.boolean(false)));
        if (head.answer)
            return *head.answer;
        const ScrollSearch search = scrollSearch(head.options);
        AutomationRunner& runner = session.runner();
        const bool found = session.runOnRunThread<bool>(
            [&](std::stop_token stop) { return ocrScrollTask(*vision, runner, head.area, head.text, search, stop); },
            false);
        return js::Completion::returning(context.boolean(found));
    };
}

// ---- imageMatch and imageScroll

ImageFound imageMatchTask(const Vision& vision,
                          AutomationRunner& runner,
                          const Rect& rect,
                          const cv::Mat& templ,
                          double threshold,
                          double timeoutSeconds,
                          std::int64_t offsetX,
                          std::int64_t offsetY,
                          bool click,
                          std::stop_token stop)
{
    const double scale = vision.capture().backingScaleFactor(rect);
    const double screenH = vision.capture().mainScreenHeight();
    const auto end = deadline(vision, timeoutSeconds);
    for (bool first = true; vision.now() < end; first = false) {
        // Chosen before the look but used only after a miss, in the same rhythm as ocrClickTask.
        const milliseconds wait = first ? firstPause : laterPause;
        if (stopped(runner, stop))
            break;
        bool captured = false;
        // `captured` is ignored here: a failed capture waits just as long as a miss, because
        // nothing is scrolled in between.
        if (auto point = matchOnce(vision, rect, scale, screenH, templ, threshold, offsetX, offsetY, captured)) {
            if (click)
                clickTimes(vision, runner, *point, 1, stop);
            // The point already includes the offsets, so the script gets the very spot that was or
            // would be clicked.
            return ImageFound{true, point->x, point->y};
        }
        pause(runner, wait, stop);
    }
    // A timeout and a stop give the same result, so the script can't tell them apart from this
    // object.
    return {};
}

// Follows the same steps as ocrScrollTask, with matchOnce as the look and without a dump for
// misses. A change to the order of looking, clicking and scrolling in one of them probably belongs
// in the other too.
bool imageScrollTask(const Vision& vision,
                     AutomationRunner& runner,
                     const Rect& rect,
                     const cv::Mat& templ,
                     double threshold,
                     const ScrollSearch& search,
                     std::stop_token stop)
{
    const double scale = vision.capture().backingScaleFactor(rect);
    const double screenH = vision.capture().mainScreenHeight();
    for (std::int64_t attempt = 0; attempt <= search.maxScrolls; ++attempt) {
        if (stopped(runner, stop))
            return false;
        bool captured = false;
        const auto point
            = matchOnce(vision, rect, scale, screenH, templ, threshold, search.offsetX, search.offsetY, captured);
        if (point) {
            clickTimes(vision, runner, *point, search.clicks, stop);
            return true;
        }
        // As in the text search, content that couldn't be captured isn't scrolled away, though the
        // attempt counts.
        if (!captured) {
            pause(runner, failedCapturePause, stop);
            continue;
        }
        if (attempt == search.maxScrolls)
            return false;
        scrollTicks(vision, runner, search.direction, search.ticks, stop);
    }
    // Reached when the capture of the last attempt failed; a miss on that attempt returns inside
    // the loop.
    return false;
}

js::Value imageFoundObject(js::Context& context, const ImageFound& found)
{
    // Sets the three properties for a miss as well, so the neutral answer and a real result have
    // the same shape.
    js::Value object = context.object();
    object.setProperty("found", context.boolean(found.found));
    object.setProperty("x", context.number(found.x));
    object.setProperty("y", context.number(found.y));
    return object;
}

ScriptHostFunction imageMatchFunction(std::shared_ptr<const Vision> vision)
{
    return [vision](ScriptSession& session, js::Context& context, const std::vector<js::Value>& args) {
        const CallHead head = readCallHead(*vision,
                                           session,
                                           context,
                                           args,
                                           "imageMatch",
                                           SearchArgument::image,
                                           js::Completion::returning(imageFoundObject(context, {})));
        if (head.answer)
            return *head.answer;
        const js::Value& options = head.options;
        // Used without a range check: matchOnce compares the score with exactly this number.
        const double threshold = numberOption(options, "threshold").value_or(defaultImageThreshold);
        const double timeout = numberOption(options, "timeout").value_or(defaultTimeoutSeconds);
        const std::int64_t offsetX = int32Option(options, "offsetX", 0);
        const std::int64_t offsetY = int32Option(options, "offsetY", 0);
        bool click = false;
        if (options.isObject()) {
            const js::Value c = options.property("click");
            // Other types are accepted by the script's own truth rules, so 1 counts as true and 0
            // as false. Empty, undefined and null values are sorted out before toBoolean is
            // called.
            click = !c.isEmpty() && !c.isUndefined() && !c.isNull() && c.toBoolean();
        }
        AutomationRunner& runner = session.runner();
        const ImageFound found = session.runOnRunThread<ImageFound>(
            [&](std::stop_token stop) {
                return imageMatchTask(
                    *vision, runner, head.area, head.image, threshold, timeout, offsetX, offsetY, click, stop);
            },
            {});
        return js::Completion::returning(imageFoundObject(context, found));
    };
}

ScriptHostFunction imageScrollFunction(std::shared_ptr<const Vision> vision)
{
    return [vision](ScriptSession& session, js::Context& context, const std::vector<js::Value>& args) {
        const CallHead head = readCallHead(*vision,
                                           session,
                                           context,
                                           args,
                                           "imageScroll",
                                           SearchArgument::image,
                                           js::Completion::returning(context.boolean(false)));
        if (head.answer)
            return *head.answer;
        // Read apart from scrollSearch because ocrScroll, which shares that function, has no
        // threshold option.
        const double threshold = numberOption(head.options, "threshold").value_or(defaultImageThreshold);
        const ScrollSearch search = scrollSearch(head.options);
        AutomationRunner& runner = session.runner();
        const bool found = session.runOnRunThread<bool>(
            [&](std::stop_token stop) {
                return imageScrollTask(*vision, runner, head.area, head.image, threshold, search, stop);
            },
            false);
        return js::Completion::returning(context.boolean(found));
    };
}

}  // namespace

void addVisionScriptFunctions(ScriptHostRegistry& registry, OCRActionServices services)
{
    // One Vision is built from the services and shared by the five closures. Whatever `services`
    // holds by reference, such as the capture, has to outlive the registered functions.
    auto vision = std::make_shared<const Vision>(std::move(services));
    registry.add("ocr", ocrFunction(vision));
    registry.add("ocrClick", ocrClickFunction(vision));
    registry.add("ocrScroll", ocrScrollFunction(vision));
    registry.add("imageMatch", imageMatchFunction(vision));
    registry.add("imageScroll", imageScrollFunction(vision));
}

}  // namespace zemblaro
