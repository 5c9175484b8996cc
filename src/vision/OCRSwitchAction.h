#pragma once

#include "engine/ActionDispatcher.h"
#include "vision/OCRClickAction.h"

#include <chrono>

namespace zemblaro {

// The OCR switch: watches a scan area until one of the triggers of the current flow mode is read,
// then asks for a move to its scenario; at the timeout the first timeout trigger of the mode
// decides. While it watches it can let other runs have the run slot. Runs on the run's thread;
// throws only CancellationError, from its pauses, when the run is stopped.
class OCRSwitchAction
{
public:
    static constexpr const char* noTriggersMessage = "⚠️ OCR switch — triggers are empty";
    static constexpr const char* noScanAreaMessage = "⚠️ OCR switch — scan area not set";
    static constexpr const char* noModeTriggersMessage
        = "⚠️ OCR switch — no triggers match current mode — skipping";
    static constexpr const char* resolvedLinePrefix = "OCR switch trigger text resolved: '";
    static constexpr const char* startPrefix = "🔁 OCR switch start (timeout ";
    static constexpr const char* releasingMessage
        = "⏸ OCR switch — releasing run slot; scan continues, triggers may run";
    static constexpr const char* captureFailedMessage = "⚠️ OCR switch — capture failed, retrying";
    static constexpr const char* scanLinePrefix = "OCR switch scan: [";
    static constexpr const char* matchPrefix = "➡️ OCR switch match '";
    static constexpr const char* scenarioInfix = "') → scenario ";
    static constexpr const char* noMoveSuffix = "') — no move";
    static constexpr const char* stoppedMessage = "⏹ OCR switch — stopped while waiting for the run slot";
    static constexpr const char* timeoutMovePrefix = "⏱➡️ OCR switch timeout → scenario ";
    static constexpr const char* noMatchPrefix = "⏱ OCR switch — no match within ";
    static constexpr const char* noMatchSuffix = "s, skipping";

    static constexpr std::chrono::milliseconds scanInterval{1000};

    explicit OCRSwitchAction(OCRActionServices services);

    void runOCRSwitch(const ActionContext& context) const;

    // Installs runOCRSwitch for OCR actions in the scenario-move mode.
    void registerWith(ActionDispatcher& dispatcher) const;

private:
    OCRActionServices m_services;
};

}  // namespace zemblaro
