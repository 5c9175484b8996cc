#include "app/Application.h"
#include "assisted/AssistedActions.h"
#include "engine/DesktopActions.h"
#include "engine/InputActions.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"
#include "script/ScriptServices.h"
#include "stores/OCRMissDump.h"
#include "vision/ImageActions.h"
#include "vision/OCRActions.h"
#include "vision/ScriptVisionFunctions.h"

namespace zemblaro {

// The one place where the folders above the engine hand their handlers to the dispatcher. A
// folder with handlers adds one line here; the engine never includes it.
void Application::registerHandlers()
{
    InputActions(InputActionServices{m_inputSynth, m_platform.inputPoster, m_windows, m_flowModes})
        .registerWith(m_dispatcher);
    DesktopActions(m_windows, m_browserOpener).registerWith(m_dispatcher);
    // Scripts read and write the stores the windows edit, never a second instance of one.
    addScriptFunctions(m_scriptFunctions,
                       ScriptDataStores{m_variables, m_tables, m_tableCaptures, m_flowModes, m_scenarios});
    registerScriptServices(m_dispatcher, m_scriptEngine, m_variables);
    const MatchScriptRunner runMatchScript
        = [this](const ActionContext& context, const std::string& script, const std::string& actionId, Point match) {
              m_scriptEngine.runMatchScriptForAction(context, script, actionId, match);
          };
    const OCRActionServices ocrServices{.synth = m_inputSynth,
                                        .capture = m_capture,
                                        .recognizer = m_recognizer,
                                        .variables = m_variables,
                                        .runMatchScript = runMatchScript,
                                        .missDumpRoot = m_dataFolder / OCRMissDump::kFolderName};
    registerOCRActions(m_dispatcher, ocrServices);
    // The screen-reading script functions search with the same recognition and capture.
    addVisionScriptFunctions(m_scriptFunctions, ocrServices);
    registerImageActions(m_dispatcher,
                         ImageActionServices{.synth = m_inputSynth,
                                             .capture = m_capture,
                                             .templates = m_templates,
                                             .variableImages = m_variableImages,
                                             .variables = m_variables,
                                             .runMatchScript = runMatchScript});
    AssistedActionServices assisted{.tables = m_tables,
                                    .captures = m_tableCaptures,
                                    .capture = m_capture,
                                    .recognizer = m_recognizer,
                                    .variables = m_variables};
    assisted.synth = m_inputSynth;
    assisted.tokens = &m_auth;
    // An answer's script sees the captured area as its own screen: its origin is the area's
    // corner and captures are taken at one pixel per point.
    assisted.runAIScript = [this](const ActionContext& context, const std::string& script, const Rect& area) {
        m_scriptEngine.runAIScript(context.runner, context.stopToken, script, area.x, area.y, 1.0, 1.0);
    };
    registerAssistedActions(m_dispatcher, assisted);
}

}  // namespace zemblaro
