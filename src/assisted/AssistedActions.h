#pragma once

#include "assisted/PuzzleSolver.h"
#include "engine/ActionDispatcher.h"

#include <chrono>
#include <functional>
#include <memory>

namespace zemblaro {

class HttpClient;
class InputSynth;
class ScreenCapture;
class TableCaptureStore;
class TableStore;
class TextRecognizer;
class VariableStore;

// What the AI, puzzle and table-capture handlers work with. Null members fall back to the
// process's shared instances, so tests can hand in their own.
struct AssistedActionServices
{
    TableStore* tables = nullptr;                                // nullptr: TableStore::shared()
    TableCaptureStore* captures = nullptr;                       // nullptr: TableCaptureStore::shared()
    ScreenCapture* capture = nullptr;                            // nullptr: ScreenCapture::shared()
    TextRecognizer* recognizer = nullptr;                        // nullptr: TextRecognizer::shared()
    VariableStore* variables = nullptr;                          // nullptr: VariableStore::shared()
    std::function<std::chrono::system_clock::time_point()> now;  // empty: the system clock
    std::shared_ptr<InputSynth> synth;                           // the puzzle's clicks and drags
    HttpClient* http = nullptr;                                  // nullptr: a client of the handlers' own
    PuzzleSolverPorts puzzlePorts;
};

// Registers the AI, puzzle and table-capture handlers of this folder with the dispatcher. Call
// once from the composition root; the handlers share the services.
void registerAssistedActions(ActionDispatcher& dispatcher, const AssistedActionServices& services);

}  // namespace zemblaro
