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
    InputActions(InputActionServices{m_inputSynth, m_platform.inputPoster, m_windows, &m_flowModes, {}})
        .registerWith(m_dispatcher);
    DesktopActions(m_windows, m_browserOpener).registerWith(m_dispatcher);
    // Scripts read and write the stores the windows edit, never a second instance of one.
    registerScriptServices(m_dispatcher,
                           ScriptDataStores{[this]() -> VariableStore& { return m_variables; },
                                            [this]() -> TableStore& { return m_tables; },
                                            [this]() -> TableCaptureStore& { return m_tableCaptures; },
                                            [this]() -> FlowModeStore& { return m_flowModes; },
                                            [this]() -> ScenarioStore& {
                                                return m_scenarios;
                                            }});
    const OCRActionServices ocrServices{m_inputSynth,
                                        &m_capture,
                                        nullptr,
                                        &m_variables,
                                        nullptr,
                                        {},
                                        {},
                                        runMatchScriptForAction,
                                        m_dataFolder / OCRMissDump::kFolderName};
    registerOCRActions(m_dispatcher, ocrServices);
    // The screen-reading script functions search with the same recognition and capture.
    addVisionScriptFunctions(ScriptHostRegistry::shared(), ocrServices);
    registerImageActions(
        m_dispatcher,
        ImageActionServices{
            m_inputSynth, &m_capture, &m_templates, &m_variableImages, &m_variables, runMatchScriptForAction, {}});
    AssistedActionServices assisted;
    assisted.tables = &m_tables;
    assisted.captures = &m_tableCaptures;
    assisted.capture = &m_capture;
    assisted.variables = &m_variables;
    assisted.synth = m_inputSynth;
    assisted.tokens = &m_auth;
    // An answer's script sees the captured area as its own screen: its origin is the area's
    // corner and captures are taken at one pixel per point.
    assisted.runAIScript = [](const ActionContext& context, const std::string& script, const Rect& area) {
        runAIScript(context.runner, context.stopToken, script, area.x, area.y, 1.0, 1.0);
    };
    registerAssistedActions(m_dispatcher, assisted);
}

}  // namespace zemblaro
