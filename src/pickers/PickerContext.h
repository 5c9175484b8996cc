#pragma once

#include "pickers/ActivePick.h"
#include "pickers/PickerServices.h"
#include "pickers/ScanPreviewPanel.h"

#include <memory>

namespace zemblaro {

// The picks' shared parts, one per application: the services, the one scan preview panel and the
// one active pick. The shell builds it and hands it to the forms whose buttons start picks.
// Main thread only.
class PickerContext
{
public:
    explicit PickerContext(PickerServices services);
    ~PickerContext();
    PickerContext(const PickerContext&) = delete;
    PickerContext& operator=(const PickerContext&) = delete;

    const PickerServices& services() const { return m_services; }

    ScanPreviewPanel& scanPreviewPanel();

    // The services' logger, or one of the context's own when none was given.
    AppLogger& logger() { return m_services.logger ? *m_services.logger : m_ownLogger; }

    ActivePick& activePick() { return m_activePick; }

    // The main screen's height (the root window's, in pixels) for the flips between stored and
    // window-system coordinates; from Qt's screens without a capture.
    double mainScreenHeight() const;

private:
    PickerServices m_services;
    AppLogger m_ownLogger;
    ActivePick m_activePick;
    std::unique_ptr<ScanPreviewPanel> m_scanPreviewPanel;
};

}  // namespace zemblaro
