#include "app/Application.h"
#include "engine/DesktopActions.h"
#include "engine/InputActions.h"
#include "script/ScriptServices.h"
#include "vision/ImageActions.h"
#include "vision/OCRActions.h"

namespace zemblaro {

// The one place where the folders above the engine hand their handlers to the dispatcher. A
// folder with handlers adds one line here; the engine never includes it.
void Application::registerHandlers()
{
    InputActions(InputActionServices{m_inputSynth, m_platform.inputPoster, m_windows, &m_flowModes, {}})
        .registerWith(m_dispatcher);
    DesktopActions(m_windows, m_browserOpener).registerWith(m_dispatcher);
    registerScriptServices(m_dispatcher);
    registerOCRActions(m_dispatcher,
                       OCRActionServices{m_inputSynth, &m_capture, nullptr, &m_variables, nullptr, {}, {}, {}, {}});
    registerImageActions(
        m_dispatcher,
        ImageActionServices{m_inputSynth, &m_capture, &m_templates, &m_variableImages, &m_variables, {}, {}});
}

}  // namespace zemblaro
