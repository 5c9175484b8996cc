#include "account/UpdateService.h"

#include "account/HttpsFetch.h"
#include "account/ServiceAddress.h"
#include "account/UpdateStaging.h"
#include "core/MainQueue.h"

#include <thread>

namespace zemblaro {

// What the worker threads keep alive after the service has gone.
struct UpdateService::Shared
{
    UpdateUi ui;
    HttpClient http{updateTimeouts};
    std::unique_ptr<ReleaseTransport> transport;
    UpdateSettings settings;
    std::optional<PublicKey> publicKey;
    bool inFlight = false;  // main thread only
};

namespace {

void post(std::function<void()> block)
{
    MainQueue::post(std::move(block));
}

}  // namespace

UpdateService::UpdateService(UpdateUi ui,
                             std::unique_ptr<ReleaseTransport> transport,
                             UpdateSettings settings,
                             std::optional<PublicKey> publicKey)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->ui = std::move(ui);
    m_shared->transport = transport ? std::move(transport) : std::make_unique<ServiceReleaseTransport>(m_shared->http);
    m_shared->settings = std::move(settings);
    m_shared->publicKey = publicKey;
}

UpdateService::~UpdateService() = default;

bool UpdateService::inFlight() const
{
    return m_shared->inFlight;
}

void UpdateService::checkOnLaunch()
{
    if (m_shared->inFlight)
        return;
    m_shared->inFlight = true;
    std::thread([shared = m_shared] {
        // What earlier launches left (a failed swap, a copy that ended while it staged or wrote
        // its script) goes first; a staging that an update still uses is locked and stays, and
        // so does its script.
        const auto temporaryFolder = updateTemporaryFolder(shared->settings.temporaryFolder);
        sweepStaleStagings(temporaryFolder);
        sweepStaleInstallScripts(temporaryFolder);
        const std::string running = runningVersion();
        std::optional<ReleaseInfo> offered;
        checkForRelease(*shared->transport, ServiceAddress::baseAddress(), running, [&](const ReleaseInfo& release) {
            offered = release;
        });
        post([shared, offered, running] {
            if (offered && shared->ui.prompt && shared->ui.prompt(*offered, running))
                install(shared, *offered);
            shared->inFlight = false;
        });
    }).detach();
}

void UpdateService::startInstall(const ReleaseInfo& release)
{
    install(m_shared, release);
}

void UpdateService::install(const std::shared_ptr<Shared>& shared, const ReleaseInfo& release)
{
    if (shared->ui.openProgress)
        shared->ui.openProgress();
    std::thread([shared, release] {
        auto installer = std::make_shared<UpdateInstaller>(shared->settings, shared->publicKey);
        std::string error;
        const auto app = installer->downloadAndStage(
            release,
            [shared](double fraction) {
                post([shared, fraction] {
                    if (shared->ui.setProgress)
                        shared->ui.setProgress(fraction);
                });
            },
            error);
        if (!app) {
            post([shared, error] {
                if (shared->ui.showError)
                    shared->ui.showError(error);
            });
            return;
        }
        // The rest runs on the main thread: the question before quitting is a window, and once
        // the script runs nothing may happen between it and the quit.
        post([shared, installer, app = *app] {
            if (shared->ui.showInstalling)
                shared->ui.showInstalling();
            if (shared->ui.mayQuit && !shared->ui.mayQuit()) {
                installer->discardStaging();
                if (shared->ui.closeProgress)
                    shared->ui.closeProgress();
                return;
            }
            if (const auto failure = installer->installAndRelaunch(app)) {
                if (shared->ui.showError)
                    shared->ui.showError(*failure);
            } else if (shared->ui.quit) {
                shared->ui.quit();
            }
        });
    }).detach();
}

}  // namespace zemblaro
