#pragma once

#include "account/ReleaseCheck.h"
#include "account/UpdateInstaller.h"

#include <functional>
#include <memory>
#include <string>

namespace zemblaro {

// What the update shows; the shell fills these in. Every call comes on the main thread.
struct UpdateUi
{
    // Shows the modal prompt; answers true for "Update Now".
    std::function<bool(const ReleaseInfo& release, const std::string& running)> prompt;
    std::function<void()> openProgress;
    std::function<void(double fraction)> setProgress;
    std::function<void()> showInstalling;
    // Closes the progress window, then shows the "Update failed" alert with the message.
    std::function<void(const std::string& message)> showError;
    // Closes the progress window without a word (the user kept the running copy).
    std::function<void()> closeProgress;
    // Asked once the update is verified, before the install script starts: whether the program
    // may quit now (unsaved changes are asked about here). False keeps the running copy and drops
    // the update. Unset: it may.
    std::function<bool()> mayQuit;
    // The install script runs: the program must quit now, and nothing may cancel that.
    std::function<void()> quit;
};

// The release check once per launch and the self-update it may lead to. The network and the
// checks run on a thread of their own; their results reach the UI through the main queue.
class UpdateService
{
public:
    // The check asks the service base address; a transport given replaces the service's client.
    explicit UpdateService(UpdateUi ui,
                           std::unique_ptr<ReleaseTransport> transport = nullptr,
                           UpdateSettings settings = {},
                           std::optional<PublicKey> publicKey = builtInPublicKey());
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // Main thread. Returns at once; a check already under way makes this do nothing. Before the
    // check, the worker removes the staging folders and install scripts no update uses any more
    // (sweepStaleStagings, sweepStaleInstallScripts).
    void checkOnLaunch();
    // Main thread. Opens the progress window and installs the release; returns at once.
    void startInstall(const ReleaseInfo& release);

    // A release check is under way. Main thread.
    bool inFlight() const;

private:
    struct Shared;
    static void install(const std::shared_ptr<Shared>& shared, const ReleaseInfo& release);
    std::shared_ptr<Shared> m_shared;
};

}  // namespace zemblaro
