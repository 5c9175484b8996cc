/*
 * Carries out two desktop actions that reach into other applications: opening an address in a
 * browser and placing the front window. Each handler reads and checks its settings on the run's
 * thread, then posts a block to the main queue. Handlers get no result back from a block, so a
 * frame change logs its own outcome when it runs.
 */
#include "engine/DesktopActions.h"

#include "core/MainQueue.h"
#include "engine/AutomationRunner.h"
#include "engine/RectText.h"

namespace zemblaro {

namespace {

WindowFrame windowFrame(const Rect& rect)
{
    return {rect.x, rect.y, rect.width, rect.height};
}

// Sets the front window's frame on the main queue and logs `applied` or `failed`. The block may
// outlive the runner and its run; it logs under the runner's key into the runner's log, not
// through the runner, and into its buffer even after the run's end.
void postFrameChange(const std::shared_ptr<WindowAX>& windows,
                     const Rect& frame,
                     std::string applied,
                     std::string failed,
                     const AutomationRunner& runner)
{
    // The captured pointer keeps the window service alive until the block has run. The logger is
    // held by address alone, so it must still exist then.
    MainQueue::post(
        [windows,
         frame = windowFrame(frame),
         applied = std::move(applied),
         failed = std::move(failed),
         key = runner.key(),
         logger = &runner.logger()] { logger->logLate(windows->setFrontWindowFrame(frame) ? applied : failed, key); });
}

}  // namespace

DesktopActions::DesktopActions(std::shared_ptr<WindowAX> windows, std::shared_ptr<BrowserOpener> browsers)
    : m_windows(std::move(windows))
    , m_browsers(std::move(browsers))
{}

void DesktopActions::runOpenBrowser(const ActionContext& context) const
{
    const OpenBrowserText settings = decodeOpenBrowserText(context.action->currentText());
    // An address in the action's text wins over the one carried by its kind, which is the
    // fallback.
    const std::string address = settings.url.empty() ? context.argument : settings.url;
    if (address.empty()) {
        context.runner.log(noURLMessage);
        return;
    }
    MainQueue::post([browsers = m_browsers, address, browser = settings.browser] { browsers->open(address, browser); });
    context.runner.log(openPrefix + BrowserOpener::browserName(settings.browser) + "): " + address);

    if (settings.frame.empty())
        return;
    // Text that gives no rectangle ends the action without a line, and the browser still opens.
    const auto frame = rectFromScanAreaText(settings.frame);
    if (!frame)
        return;
    // The frame goes to whichever window is in front when the block runs, so the browser needs
    // time to come forward. A stop during this pause throws before the frame change is posted.
    context.pause(browserFrameDelay);
    postFrameChange(
        m_windows, *frame, browserFrameAppliedPrefix + settings.frame, browserFrameFailedMessage, context.runner);
}

void DesktopActions::runWindowFrame(const ActionContext& context) const
{
    const std::string text = context.action->currentText();
    const auto frame = rectFromScanAreaText(text);
    if (!frame) {
        context.runner.log(frameNotSetMessage);
        return;
    }
    postFrameChange(m_windows, *frame, frameSetPrefix + text, frameFailedMessage, context.runner);
}

void DesktopActions::registerWith(ActionDispatcher& dispatcher) const
{
    // Both handlers share this copy, so the registered object itself may be destroyed afterwards.
    auto self = std::make_shared<DesktopActions>(*this);
    dispatcher.registerHandler(ActionType::openBrowser(std::string()),
                               [self](const ActionContext& context) { self->runOpenBrowser(context); });
    dispatcher.registerHandler(ActionType::plain(ActionType::Kind::windowFrame),
                               [self](const ActionContext& context) { self->runWindowFrame(context); });
}

}  // namespace zemblaro
