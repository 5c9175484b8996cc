#pragma once

#include "assisted/PuzzleSolver.h"
#include "engine/ActionDispatcher.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zemblaro {

class AccessTokenSource;
class HttpClient;
class ServiceClient;
class InputSynth;
class ScreenCapture;
class TableCaptureStore;
class TableStore;
class TextRecognizer;
class VariableStore;

// Runs an AI answer's script for the action on the script engine, with the script's coordinates
// mapped onto `area` (stored coordinates of the captured scan area, or the main screen without a
// capture). Blocks until the script ends.
using AIScriptRunner = std::function<void(const ActionContext& context, const std::string& script, const Rect& area)>;

// What the AI, puzzle and table-capture handlers work with: the application's stores, capture
// and recognition, which must outlive the handlers, and the clients and hooks below.
struct AssistedActionServices
{
    TableStore& tables;
    TableCaptureStore& captures;
    ScreenCapture& capture;
    TextRecognizer& recognizer;
    VariableStore& variables;
    std::function<std::chrono::system_clock::time_point()> now = {};  // empty: the system clock
    std::shared_ptr<InputSynth> synth = {};                           // the puzzle's clicks and drags
    HttpClient* http = nullptr;                                       // nullptr: a client of the handlers' own
    PuzzleSolverPorts puzzlePorts = {};
    ServiceClient* service = nullptr;                  // nullptr: a client of the handlers' own
    AccessTokenSource* tokens = nullptr;               // the signed-in session; none: not logged in
    std::function<std::string()> serviceAddress = {};  // empty: the configured service address
    AIScriptRunner runAIScript = {};                   // empty: answers' scripts are not run
    // Whether scripts may come from a plain-http loopback service (tests, local development);
    // otherwise only an https answer, whose certificate the client always verifies, is run.
    bool trustLoopbackService = false;
};

// Registers the AI, puzzle and table-capture handlers of this folder with the dispatcher. Call
// once from the composition root; the handlers share the services.
void registerAssistedActions(ActionDispatcher& dispatcher, const AssistedActionServices& services);

}  // namespace zemblaro
