#pragma once

#include "engine/ActionDispatcher.h"
#include "platform/BrowserOpener.h"
#include "platform/WindowAX.h"

#include <memory>

namespace zemblaro {

// The open-browser and window-frame actions: they arrange the desktop rather than post input.
// Both run on the run's thread and hand the work on other applications to the main queue without
// waiting for it; its lines are logged there under the runner's key.
class DesktopActions
{
public:
    static constexpr const char* noURLMessage = "⚠️ Open browser — no URL";
    static constexpr const char* openPrefix = "🌐 Open browser (";
    static constexpr const char* browserFrameAppliedPrefix = "🪟 Browser window frame applied: ";
    static constexpr const char* browserFrameFailedMessage = "⚠️ Failed to apply browser window frame";
    static constexpr const char* frameNotSetMessage = "⚠️ Window frame not set — skipping";
    static constexpr const char* frameSetPrefix = "🪟 Active window frame set: ";
    static constexpr const char* frameFailedMessage
        = "⚠️ Failed to apply window frame (no active app or insufficient permissions)";

    // The browser window is placed this long after it was asked to open.
    static constexpr std::chrono::milliseconds browserFrameDelay{600};

    DesktopActions(std::shared_ptr<WindowAX> windows, std::shared_ptr<BrowserOpener> browsers);

    // `context.argument` is the address carried by the action's kind. Throws only
    // CancellationError, from the wait before placing the window.
    void runOpenBrowser(const ActionContext& context) const;
    // Never throws; returns once the frame change is queued.
    void runWindowFrame(const ActionContext& context) const;

    // Installs both handlers; the dispatcher's copies share the services.
    void registerWith(ActionDispatcher& dispatcher) const;

private:
    std::shared_ptr<WindowAX> m_windows;
    std::shared_ptr<BrowserOpener> m_browsers;
};

}  // namespace zemblaro
