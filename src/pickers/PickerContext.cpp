/*
 * Holds what the picks share and ties its lifetime together. The preview panel is created at its
 * first use and then reused.
 */
#include "pickers/PickerContext.h"

#include "ui/ScreenPixels.h"

namespace zemblaro {

PickerContext::PickerContext(PickerServices services)
    : m_services(std::move(services))
    , m_activePick(m_services.inputObserver)
{}

PickerContext::~PickerContext()
{
    // Cancels while the services and the panel still exist, since members are destroyed only after
    // this body.
    m_activePick.cancelActive();
}

ScanPreviewPanel& PickerContext::scanPreviewPanel()
{
    if (!m_scanPreviewPanel)
        m_scanPreviewPanel = std::make_unique<ScanPreviewPanel>(m_services.inputObserver);
    return *m_scanPreviewPanel;
}

double PickerContext::mainScreenHeight() const
{
    if (m_services.capture) {
        double h = m_services.capture->mainScreenHeight();
        // A height of zero or less counts as unknown and falls through to Qt's screens.
        if (h > 0)
            return h;
    }
    return ScreenPixels::current().pixelBounds().maxY();
}

}  // namespace zemblaro
