#pragma once

#include "engine/ActionDispatcher.h"
#include "vision/OCRClickAction.h"

#include <chrono>

namespace zemblaro {

// The OCR script: the OCR click's search without the click. When the text shows up, the action's
// script runs with `matchX` and `matchY` at the centre of the matched text. Runs on the run's
// thread; throws CancellationError from its pauses when the run is stopped, and an error when no
// script engine was given.
class OCRScriptAction
{
public:
    static constexpr const char* resolvedLinePrefix = "OCR script search text resolved: '";
    static constexpr const char* emptySearchTextMessage = "⚠️ OCR script — search text is empty";
    static constexpr const char* noScanAreaMessage = "⚠️ OCR script — scan area not set";
    static constexpr const char* startPrefix = "📜🔍 OCR script start (target '";
    static constexpr const char* linePrefix = "OCR script '";
    static constexpr const char* foundInfix = "' found → run script @ ";
    static constexpr const char* notFoundInfix = "' not found within ";
    static constexpr const char* notFoundSuffix = "s — skipping action";
    static constexpr const char* noScriptEngine = "the script engine is not available";

    static constexpr std::chrono::milliseconds firstPause{200};
    static constexpr std::chrono::milliseconds laterPause{800};

    explicit OCRScriptAction(OCRActionServices services);

    void runOCRScript(const ActionContext& context) const;

    // Installs runOCRScript for OCR actions in the script mode.
    void registerWith(ActionDispatcher& dispatcher) const;

private:
    OCRActionServices m_services;
};

}  // namespace zemblaro
