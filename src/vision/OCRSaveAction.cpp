/*
 * Polls a screen area until recognition yields text, then writes that text to a variable. Each
 * round captures the area, recognises it through the filter variants and joins the lines into one
 * string; a failed capture or blank text leads to a pause and another round. Target variable and
 * area are checked before anything is captured. The action's own state is just its services, so
 * the values of a run live in local variables.
 */
#include "vision/OCRSaveAction.h"

#include "core/OCRSavePayload.h"
#include "engine/AutomationRunner.h"
#include "vision/OCRActionSupport.h"
#include "vision/OCRImageFilter.h"
#include "vision/OCRRecognition.h"
#include "vision/OCRScoring.h"

#include <memory>

namespace zemblaro {

using namespace ocractions;
using std::chrono::milliseconds;

OCRSaveAction::OCRSaveAction(OCRActionServices services)
    : m_services(std::move(services))
{}

// Blanks inside a reading stay as they are; only the ends of the joined string are trimmed.
// Readings made of blanks alone therefore give an empty string, which runOCRSave takes as nothing
// read.
std::string OCRSaveAction::joinRecognizedText(const std::vector<OCRObservation>& observations)
{
    std::string joined;
    for (const OCRObservation& o : OCRScoring::inReadingOrder(observations)) {
        if (o.candidates.empty())
            continue;
        if (!joined.empty())
            joined += ' ';
        joined += o.candidates.front();
    }
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = joined.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return joined.substr(first, joined.find_last_not_of(blanks) - first + 1);
}

// A line without readings counts here too, so recognition can stop at a result whose joined text
// is empty; runOCRSave then tries again.
bool OCRSaveAction::observationsNotEmpty(const std::vector<OCRObservation>& observations)
{
    return !observations.empty();
}

// For example, "1,234.50 kg" becomes "1234.50", and "3-4" stays "3-4".
std::string OCRSaveAction::numericCharactersOnly(std::string_view text)
{
    // The kept characters are ASCII, so no byte of a longer UTF-8 sequence can pass.
    std::string kept;
    for (const char c : text)
        if (std::string_view(numericCharacters).find(c) != std::string_view::npos)
            kept += c;
    return kept;
}

void OCRSaveAction::runOCRSave(const ActionContext& context) const
{
    AutomationRunner& runner = context.runner;
    const AutoAction& action = *context.action;
    VariableStore& store = m_services.variables;

    const OCRSavePayload settings = OCRSavePayload::decode(action.currentText());
    // The lookup turns a variable id into the key the store holds for it now, or nothing when the
    // id is unknown.
    const std::string key = ocrSaveVariableKey(action, [&store](const std::string& id) -> std::optional<std::string> {
        if (auto v = store.variable(id))
            return v->key;
        return std::nullopt;
    });
    if (key.empty()) {
        runner.log(noVariableMessage);
        return;
    }
    const auto [w, h] = action.scanAreaSize();
    if (w <= 0 || h <= 0) {
        runner.log(noScanAreaMessage);
        return;
    }

    ScreenCapture& screen = m_services.capture;
    const Rect rect = ScreenCapture::captureRect(action.currentPoint(), w, h, screen.mainScreenHeight());
    const std::int64_t timeoutMs = searchTimeoutMs(settings.timeout);
    // The deadline is tested only at the head of the loop. A round under way when it passes is
    // finished, and its text is still saved.
    const auto deadline = nowOf(m_services) + milliseconds(timeoutMs);
    const double scale = screen.backingScaleFactor(rect);

    // As a local object it is destroyed on each way out from here: after saving, on timeout, or
    // when a pause throws on cancellation.
    HideOnExit hide(context.runner.ocrDebugWindow());
    runner.log(startPrefix + key + "')");

    milliseconds pause = firstPause;
    bool firstHead = true;
    while (nowOf(m_services) < deadline) {
        // Only the first round waits the short pause when it fails; later ones wait the longer
        // one.
        if (!firstHead)
            pause = laterPause;
        firstHead = false;

        auto shot = screen.captureScreen(rect, scale, false);
        if (!shot) {
            runner.log(captureFailedMessage);
            context.pause(pause);
            continue;
        }
        // One reading per line is enough, as joinRecognizedText uses only the first. There is no
        // search text, so no custom words are passed.
        const auto observations = recognizeText(
            m_services.recognizer, imageVariants(settings.filters, shot->image), {}, 1, false, observationsNotEmpty);
        const std::string text = joinRecognizedText(observations);
        context.runner.logger().debug(scanLinePrefix + text + "]");
        if (text.empty()) {
            context.pause(pause);
            continue;
        }

        // The last variable listed with the key decides the type, as setValue writes that one.
        VariableType type = VariableType::text;
        // The store is read after recognition, so a type changed during the wait counts. A key
        // that is no longer listed is saved as text.
        const auto all = store.allVariables();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->key == key) {
                type = it->type;
                break;
            }
        }
        const std::string value = type == VariableType::number ? numericCharactersOnly(text) : text;
        store.setValue(key, value, type);
        runner.log(savedPrefix + key + " = '" + value + "'");
        return;
    }
    runner.log(timeoutPrefix + std::to_string(searchTimeoutSeconds(timeoutMs)) + timeoutSuffix);
}

void OCRSaveAction::registerWith(ActionDispatcher& dispatcher) const
{
    // The handler shares ownership of a copy, so it keeps working after the object it was
    // registered from is gone.
    auto self = std::make_shared<OCRSaveAction>(*this);
    dispatcher.registerHandler(ActionType::ocr(OCRMode::saveVariable),
                               [self](const ActionContext& context) { self->runOCRSave(context); });
}

}  // namespace zemblaro
