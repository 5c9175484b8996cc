#pragma once

#include "account/TriggerService.h"
#include "editor/ViewController.h"
#include "stores/RemoteScenarioEdits.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class QWidget;

namespace zemblaro {

class MainContainerViewController;
class ScreenCapture;

// The application's answer to remote work: claimed triggers and scripts start in the main
// window's Runner tabs, the runner report reads the tabs, remote stops stop them, scenario edits
// go through the stores, and the tabs' outcome reports go back to the service. Main thread only,
// but for screenshotImage, which the service calls off it (it reads only stores that lock); the
// container outlives it.
class RemoteWork final : public TriggerRunHandler, public RemoteRunReporter
{
public:
    static constexpr const char* kScenarioNotFound = "⚠️ Remote trigger: scenario ";
    static constexpr const char* kNotFound = " not found";
    static constexpr const char* kRunnerNotFound = "⚠️ Remote trigger: Runner ";
    static constexpr const char* kIgnored = " not found — ignored";
    static constexpr const char* kTriggerPrefix = "⚠️ Remote trigger: ";
    static constexpr const char* kAlreadyRunning = " is already running — ignored";
    static constexpr const char* kTriggerNoRunner = "⚠️ Remote trigger: could not create a new Runner";
    static constexpr const char* kTriggerRunning = "▶ Remote trigger: running “";
    static constexpr const char* kIn = "” in ";
    static constexpr const char* kClosing = "🧹 Remote run done — closing ";
    static constexpr const char* kScriptNoRunner = "⚠️ Remote script: could not create a new Runner";
    static constexpr const char* kScriptRunning = "▶ Remote script: running in ";

    // The screen that shows the main window, with the pointer; nothing when the capture failed.
    using ScreenCapturer = std::function<std::optional<cv::Mat>()>;

    // The capturer of the screen that shows `window` (the primary screen without it), for
    // requests served off the main thread: Qt's screens are asked on the main thread, which must
    // answer within `mainThreadWait` (it does not while it shuts down), and the capture runs on
    // the calling thread.
    static ScreenCapturer screenOfWindow(ScreenCapture& capture,
                                         QWidget* window,
                                         std::chrono::milliseconds mainThreadWait = std::chrono::seconds(2));

    // `sync` uploads the scenarios at once and returns when done (off the main thread).
    RemoteWork(MainContainerViewController& container,
               TriggerService& service,
               RemoteEditStores stores,
               std::function<void()> sync = {},
               ScreenCapturer captureScreen = {});
    ~RemoteWork() override;

    bool runRemoteTrigger(const ClaimedTrigger& trigger) override;
    bool runRemoteScript(const std::string& id, const std::string& source) override;
    std::vector<RunnerState> runnerStates() override;
    std::optional<std::string> displayNameOf(const std::string& runnerId) override;
    void stopRunner(const std::string& runnerId) override;
    std::variant<nlohmann::json, std::string> applyRemoteOps(const std::vector<nlohmann::json>& ops) override;
    void syncScenarios() override;
    std::variant<cv::Mat, std::string> screenshotImage(const std::optional<std::string>& actionId) override;
    // The table a screenshot request's action id names: a table by identifier or name, or the
    // table a table-capture action fills. Only a canonical identifier of an existing table.
    std::optional<std::string> previewTableId(const std::string& actionId) const;

    void reportTriggerStatus(const std::string& id,
                             const std::string& status,
                             const std::optional<std::string>& error) override;
    void reportScriptStatus(const std::string& id,
                            const std::string& status,
                            const std::optional<std::string>& error,
                            const std::optional<std::string>& result) override;

private:
    ViewController* tabWithRunnerId(const std::string& runnerId) const;
    // Closes the tab once its run has ended.
    void closeAfterRun(ViewController* tab);

    MainContainerViewController& m_container;
    TriggerService& m_service;
    RemoteEditStores m_stores;
    std::function<void()> m_sync;
    ScreenCapturer m_captureScreen;
    std::map<ViewController*, Disposable> m_closing;
};

}  // namespace zemblaro
