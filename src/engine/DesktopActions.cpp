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

}  // namespace

DesktopActions::DesktopActions(std::shared_ptr<WindowAX> windows, std::shared_ptr<BrowserOpener> browsers)
    : m_windows(std::move(windows))
    , m_browsers(std::move(browsers))
{}

void DesktopActions::runOpenBrowser(const ActionContext& context) const
{
    const OpenBrowserText settings = decodeOpenBrowserText(context.action->currentText());
    const std::string address = settings.url.empty() ? context.argument : settings.url;
    if (address.empty()) {
        context.runner.log(noURLMessage);
        return;
    }
    MainQueue::post([browsers = m_browsers, address, browser = settings.browser] { browsers->open(address, browser); });
    context.runner.log(openPrefix + BrowserOpener::browserName(settings.browser) + "): " + address);

    if (settings.frame.empty())
        return;
    const auto frame = rectFromScanAreaText(settings.frame);
    if (!frame)
        return;
    context.pause(browserFrameDelay);
    // The block may outlive the runner and its run; it logs under the runner's key into the
    // runner's log, not through the runner, and into its buffer even after the run's end.
    MainQueue::post([windows = m_windows,
                     frame = windowFrame(*frame),
                     text = settings.frame,
                     key = context.runner.key(),
                     logger = &context.runner.logger()] {
        if (windows->setFrontWindowFrame(frame))
            logger->logLate(browserFrameAppliedPrefix + text, key);
        else
            logger->logLate(browserFrameFailedMessage, key);
    });
}

void DesktopActions::runWindowFrame(const ActionContext& context) const
{
    const std::string text = context.action->currentText();
    const auto frame = rectFromScanAreaText(text);
    if (!frame) {
        context.runner.log(frameNotSetMessage);
        return;
    }
    MainQueue::post([windows = m_windows,
                     frame = windowFrame(*frame),
                     text,
                     key = context.runner.key(),
                     logger = &context.runner.logger()] {
        if (windows->setFrontWindowFrame(frame))
            logger->logLate(frameSetPrefix + text, key);
        else
            logger->logLate(frameFailedMessage, key);
    });
}

void DesktopActions::registerWith(ActionDispatcher& dispatcher) const
{
    auto self = std::make_shared<DesktopActions>(*this);
    dispatcher.registerHandler(ActionType::openBrowser(std::string()),
                               [self](const ActionContext& context) { self->runOpenBrowser(context); });
    dispatcher.registerHandler(ActionType::plain(ActionType::Kind::windowFrame),
                               [self](const ActionContext& context) { self->runWindowFrame(context); });
}

}  // namespace zemblaro
