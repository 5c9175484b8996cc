#pragma once

#include "account/ServiceClient.h"
#include "core/AutoAction.h"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace zemblaro {

namespace TriggerTexts {
inline constexpr const char* kPollFailed = "⚠️ Trigger poll failed: ";
inline constexpr const char* kClaimedTrigger = "📡 Claimed remote trigger ";
inline constexpr const char* kToScenario = " → scenario ";
inline constexpr const char* kClaimedScript = "📡 Claimed remote script ";
inline constexpr const char* kClaimedScreenshot = "📡 Claimed screenshot request ";
inline constexpr const char* kTablePreview = " (table preview ";
inline constexpr const char* kClaimedEdit = "📡 Claimed scenario-edit ";
inline constexpr const char* kOps = " ops)";
inline constexpr const char* kCouldNotStartScenario = "device could not start the scenario";
inline constexpr const char* kCouldNotStartScript = "device could not start the script";
inline constexpr const char* kTriggerReported = "📡 Trigger ";
inline constexpr const char* kScriptReported = "📡 Script ";
inline constexpr const char* kEditReported = "📡 Scenario-edit ";
inline constexpr const char* kTriggerReportFailed = "⚠️ Trigger status report failed: ";
inline constexpr const char* kScriptReportFailed = "⚠️ Script status report failed: ";
inline constexpr const char* kEditReportFailed = "⚠️ Scenario-edit status report failed: ";
inline constexpr const char* kRunnerReportFailed = "⚠️ Runner report failed: ";
inline constexpr const char* kStopping = "⏹ Stopping ";
inline constexpr const char* kViaRemote = " via remote command";
inline constexpr const char* kRejectedId = "⚠️ Remote work with an unusable identifier was not taken";
inline constexpr const char* kRunning = "running";
inline constexpr const char* kSucceeded = "succeeded";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kApplied = "applied";
inline constexpr const char* kLocalKind = "local";
inline constexpr const char* kNoPreview = "no saved preview for this table yet — run the capture once";
inline constexpr const char* kNoScreen = "no screen found for the main window";
inline constexpr const char* kCaptureFailed = "screen capture failed (check Screen Recording permission)";
inline constexpr const char* kEncodeFailed = "could not encode the image";
inline constexpr const char* kUploadFailedPrefix = "upload failed: ";
inline constexpr const char* kUploaded = "📸 Uploaded ";
inline constexpr const char* kTablePreviewWord = "table preview";
inline constexpr const char* kScreenshotWord = "screenshot";
inline constexpr const char* kForRequest = " for request ";
inline constexpr const char* kUploadLogFailed = "⚠️ Screenshot upload failed: ";
inline constexpr const char* kScreenshotRequest = "⚠️ Screenshot request ";
inline constexpr const char* kFailedColon = " failed: ";
inline constexpr const char* kScreenshotFile = "screenshot.png";
inline constexpr int kScreenshotMaxSide = 1400;
}  // namespace TriggerTexts

struct ClaimedTrigger
{
    std::string id;
    std::string scenarioId;  // upper-case UUID text
    std::optional<std::string> flowModeId;
    std::optional<std::string> runnerId;
    bool closeRunner = false;
    bool operator==(const ClaimedTrigger&) const = default;
};

struct ClaimedScreenshot
{
    std::string id;
    std::optional<std::string> actionId;
    bool operator==(const ClaimedScreenshot&) const = default;
};

struct ClaimedScript
{
    std::string id;
    std::string source;
    bool operator==(const ClaimedScript&) const = default;
};

struct ClaimedEdit
{
    std::string id;
    std::vector<nlohmann::json> ops;
    bool operator==(const ClaimedEdit&) const = default;
};

using ClaimedWork = std::variant<ClaimedTrigger, ClaimedScreenshot, ClaimedScript, ClaimedEdit>;

// Reads a poll answer by the rules in order; nothing when none matches.
std::optional<ClaimedWork> parseClaimedWork(const nlohmann::json& reply);
// A work identifier may go into a request path only when it is 1 to 128 of [A-Za-z0-9._~-] and
// not one of the dot segments "." and "..".
bool isUsableWorkId(const std::string& id);
// The SHA-256 of a text as lower-case hex, under which a received script is logged.
std::string sha256Hex(const std::string& text);

// One open Runner tab as the runner report describes it.
struct RunnerState
{
    std::string runnerId;
    std::string name;
    bool isRunning = false;
    std::optional<std::string> scenarioId;    // the runner's, while running
    std::optional<std::string> scenarioName;  // the runner's, while running
    std::optional<std::string> selectedScenarioId;
    std::optional<std::string> selectedScenarioName;
};

nlohmann::json runnerReportBody(const std::string& serial, const std::vector<RunnerState>& runners);

// The application's side of remote work; every call comes on the main thread.
class TriggerRunHandler
{
public:
    virtual ~TriggerRunHandler() = default;
    virtual bool runRemoteTrigger(const ClaimedTrigger& trigger) = 0;
    virtual bool runRemoteScript(const std::string& id, const std::string& source) = 0;
    virtual std::vector<RunnerState> runnerStates() = 0;
    // Stops the tab with this runner id; answers its display name, nothing when there is none.
    virtual std::optional<std::string> displayNameOf(const std::string& runnerId) = 0;
    virtual void stopRunner(const std::string& runnerId) = 0;
    // Applies a batch of scenario edits: the result object, or the failing op's message.
    virtual std::variant<nlohmann::json, std::string> applyRemoteOps(const std::vector<nlohmann::json>& ops) = 0;

    // A forced scenario upload, waited for; off the main thread.
    virtual void syncScenarios() {}

    // The picture a screenshot request asks for (a table's preview with an action id, else the
    // main window's screen), at most 1400 pixels on its longer side; or the failure text. Called
    // off the main thread.
    virtual std::variant<cv::Mat, std::string> screenshotImage(const std::optional<std::string>& actionId)
    {
        (void)actionId;
        return std::string(TriggerTexts::kNoScreen);
    }
};

// The program's side of remote control: every few seconds, while someone is signed in and the
// device has a serial, it reports the open tabs, applies the stops the answer names, claims at
// most one piece of work and carries it out through the run handler. Status reports go out on a
// sender of their own, one after the other, so the reports of one work id arrive in order.
//
// Threads: the poll loop and the sender run on threads of their own; the handler is called on the
// main queue (and waited for). Construct and destroy on the main thread; the destructor stops and
// joins both threads without waiting for the main queue.
class TriggerService
{
public:
    struct Options
    {
        std::chrono::milliseconds interval{5000};
        std::chrono::milliseconds jitter{1000};
    };

    TriggerService(AccessTokenSource& tokens,
                   std::function<bool()> isLoggedIn,
                   std::function<std::string()> serial,
                   Options options);
    TriggerService(AccessTokenSource& tokens, std::function<bool()> isLoggedIn, std::function<std::string()> serial);
    ~TriggerService();
    TriggerService(const TriggerService&) = delete;
    TriggerService& operator=(const TriggerService&) = delete;

    // Held weakly; set on the main thread.
    void setRunHandler(std::weak_ptr<TriggerRunHandler> handler);
    // Starts the ticks; a second call does nothing.
    void start();

    // Queued for the sender; never blocks the caller.
    void reportTriggerStatus(const std::string& id, const std::string& status, const std::optional<std::string>& error);
    void reportScriptStatus(const std::string& id,
                            const std::string& status,
                            const std::optional<std::string>& error,
                            const std::optional<std::string>& result);
    void reportEditStatus(const std::string& id,
                          const std::string& status,
                          const std::optional<std::string>& error,
                          const std::optional<nlohmann::json>& result);

    // One poll cycle on the calling thread (not the main thread): the report, then the work.
    void runCycle();

    // Waits until every queued report has been sent; for tests and shutdown.
    void waitForReports();

private:
    using Json = nlohmann::json;

    void pollLoop(std::stop_token stop);
    void senderLoop(std::stop_token stop);
    void enqueue(std::function<void()> send);
    void reportRunners(const std::shared_ptr<TriggerRunHandler>& handler);
    std::optional<ClaimedWork> poll();
    void carryOut(const ClaimedWork& work, const std::shared_ptr<TriggerRunHandler>& handler);
    void sendStatus(std::string_view prefix,
                    const std::string& id,
                    const Json& body,
                    const std::string& okLine,
                    const char* failurePrefix);
    void handleScreenshotRequest(const ClaimedScreenshot& request, const std::shared_ptr<TriggerRunHandler>& handler);
    void reportScreenshotFailed(const std::string& id, const std::string& error);
    // Runs `work` on the main queue and waits for it; nothing when the service stops meanwhile.
    template <typename R> std::optional<R> onMain(std::function<R()> work);

    AccessTokenSource& m_tokens;
    const std::function<bool()> m_isLoggedIn;
    const std::function<std::string()> m_serial;
    const Options m_options;
    ServiceClient m_client;

    std::mutex m_mutex;
    std::weak_ptr<TriggerRunHandler> m_handler;
    std::condition_variable_any m_changed;
    std::deque<std::function<void()>> m_reports;
    std::size_t m_sending = 0;
    std::stop_source m_stop;
    std::jthread m_sender;
    std::jthread m_poller;
};

}  // namespace zemblaro
