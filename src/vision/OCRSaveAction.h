#pragma once

#include "engine/ActionDispatcher.h"
#include "vision/OCRClickAction.h"
#include "vision/OCRObservation.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// The OCR save: reads the text of a scan area until anything is read or the timeout passes, and
// stores it in a variable, only its numeric characters for a number variable. Runs on the run's
// thread; throws only CancellationError, from its pauses, when the run is stopped.
class OCRSaveAction
{
public:
    static constexpr const char* noVariableMessage = "⚠️ OCR save — no target variable set";
    static constexpr const char* noScanAreaMessage = "⚠️ OCR save — scan area not set";
    static constexpr const char* startPrefix = "💾 OCR save start (variable '";
    static constexpr const char* captureFailedMessage = "⚠️ OCR save capture failed — retrying";
    static constexpr const char* scanLinePrefix = "OCR save scan: [";
    static constexpr const char* savedPrefix = "📝 OCR save: ";
    static constexpr const char* timeoutPrefix = "⏱ OCR save — no text recognized within ";
    static constexpr const char* timeoutSuffix = "s — skipping action";
    static constexpr const char* numericCharacters = "0123456789.-";

    static constexpr std::chrono::milliseconds firstPause{200};
    static constexpr std::chrono::milliseconds laterPause{800};

    explicit OCRSaveAction(OCRActionServices services);

    void runOCRSave(const ActionContext& context) const;

    // The first reading of each observation, in reading order, joined with one blank and trimmed.
    static std::string joinRecognizedText(const std::vector<OCRObservation>& observations);
    // Recognition's stop test: anything was read.
    static bool observationsNotEmpty(const std::vector<OCRObservation>& observations);
    // Only the digits, full stops and hyphen-minus signs of `text`, in order; not checked as a number.
    static std::string numericCharactersOnly(std::string_view text);

    // Installs runOCRSave for OCR actions in the save-variable mode.
    void registerWith(ActionDispatcher& dispatcher) const;

private:
    OCRActionServices m_services;
};

}  // namespace zemblaro
