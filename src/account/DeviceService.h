#pragma once

#include "account/AuthService.h"
#include "account/DelayTimer.h"
#include "account/ServiceClient.h"
#include "account/ServiceRoutes.h"
#include "account/ServiceTasks.h"
#include "core/ActionType.h"
#include "core/Observable.h"
#include "core/Preferences.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

class AutoAction;
class FlowModeStore;
class ScenarioStore;
class VariableStore;

// The stores whose lists the service uploads.
struct DeviceSyncStores
{
    ScenarioStore& scenarios;
    FlowModeStore& flowModes;
    VariableStore& variables;
};

struct DeviceServiceOptions
{
    HttpTimeouts timeouts;
    // The machine id file the serial is derived from; empty for the system's, read once per
    // process.
    std::filesystem::path machineIdFile;
    // The computer name (by default the host name), read afresh each time it is asked for.
    std::function<std::string()> computerName;
    // The sync summary of an action (by default over the shared table stores).
    std::function<Dictionary(const AutoAction&)> actionSummary;
    std::chrono::milliseconds debounce = std::chrono::milliseconds(800);
};

// Identifies this computer to the maker's web service: its serial and name, its registration,
// the lookup of the service's record of it, and the uploads of the scenario, flow-mode and
// external-variable lists that remote work refers to.
//
// The blocking operations run off the main thread; the observers and startLaunchSync() run them
// on threads of their own. Nothing is sent while nobody is signed in or the serial is empty.
// Outcomes go to the application log. At most one upload of each list is under way: a trigger
// that arrives meanwhile leads to one more sync once it ends, which reads the list afresh.
class DeviceService
{
public:
    using Json = nlohmann::json;

    using Options = DeviceServiceOptions;

    // What a lookup of the service's record of this computer found.
    struct DeviceLookup
    {
        enum class Outcome
        {
            found,    // a record with a usable name
            missing,  // nothing to look up with, no record, or a record without a usable name
            failed,   // the request failed: the record is unknown
        };

        Outcome outcome = Outcome::missing;
        std::string name;  // the trimmed name when found
    };

    DeviceService(AuthService& auth,
                  Preferences& preferences,
                  DeviceSyncStores stores,
                  DelayTimer& timer,
                  Options options = {});
    ~DeviceService();
    DeviceService(const DeviceService&) = delete;
    DeviceService& operator=(const DeviceService&) = delete;

    // The device name as last known; starts as the computer name read at construction. Pushed
    // from the thread whose registration or lookup changed it.
    Observable<std::string> name;

    const std::string& serial() const { return m_serial; }

    // The host name, or "computer" when there is none.
    static std::string hostComputerName();
    std::string computerName() const;

    // --- Blocking operations (off the main thread).
    ServiceResult<Done> registerDevice(const std::string& name, bool customized);
    DeviceLookup fetchDevice();
    void autoRegister();
    void refreshRegistration();
    void syncScenarios(bool force);
    void syncFlowModes(bool force);
    void syncVariables(bool force);

    // The authorised request of this service (the body is sent as it stands).
    ServiceResult<Json> send(const ServiceRoute& route, const std::optional<Json>& body);

    // --- The lists as they are uploaded, read from the stores now.
    Json scenariosArray() const;
    Json flowModesArray() const;
    Json variablesArray() const;
    // The sorted-key JSON text of the array, or its "id|name" lines when it cannot be written.
    static std::string changeSignature(const Json& array);
    // The "id|name" lines of the array's objects, joined by line feeds.
    static std::string lineSignature(const Json& array);

    // --- Asynchronous forms.
    // The account settings view's save: registers with customized true; `done` on the main queue.
    Disposable registerAsync(const std::string& name, bool customized, std::function<void(ServiceResult<Done>)> done);
    // The launch task: refreshes the registration, then syncs the three lists without force.
    void startLaunchSync();
    void startRefreshRegistration();

    // --- Subscriptions, made once at launch in this order.
    void observeScenarioChanges();
    void observeFlowModeChanges();
    void observeVariableChanges();
    void observeSessionForAutoRegister();

    // Ends the subscriptions and the requests under way, then waits for the tasks; for shutdown.
    void shutdown();

    // Waits until every task started so far has ended (for tests).
    void waitForTasks() { m_tasks.waitForAll(); }

private:
    enum class ListKind
    {
        scenarios,
        flowModes,
        variables,
    };

    struct ListSync
    {
        ListKind kind;
        const ServiceRoute& route;
        std::string_view bodyKey;
        std::string_view successSuffix;
        std::string_view failurePrefix;

        ListSync(ListKind k,
                 const ServiceRoute& r,
                 std::string_view key,
                 std::string_view suffix,
                 std::string_view prefix)
            : kind(k)
            , route(r)
            , bodyKey(key)
            , successSuffix(suffix)
            , failurePrefix(prefix)
        {}

        std::mutex mutex;
        std::optional<std::string> lastSignature;
        bool inFlight = false;
        bool followUp = false;
        bool followUpForced = false;
    };

    void sync(ListSync& list, bool force);
    void uploadOnce(ListSync& list, bool force);
    Json arrayOf(ListKind kind) const;
    void startSync(ListSync& list, bool force);
    void observeList(ListSync& list, const char* notification, std::unique_ptr<Debouncer>& debouncer);
    void startTask(std::function<void()> work);

    AuthService& m_auth;
    Preferences& m_preferences;
    DeviceSyncStores m_stores;
    DelayTimer& m_timer;
    Options m_options;
    std::string m_serial;
    ServiceClient m_client;

    ListSync m_scenarioSync;
    ListSync m_flowModeSync;
    ListSync m_variableSync;

    std::unique_ptr<Debouncer> m_scenarioDebouncer;
    std::unique_ptr<Debouncer> m_flowModeDebouncer;
    std::unique_ptr<Debouncer> m_variableDebouncer;
    DisposeBag m_disposeBag;
    std::atomic<bool> m_shutDown = false;
    ServiceTasks m_tasks;
};

// Texts and keys of device registration and sync.
namespace DeviceTexts {
inline constexpr std::string_view kNameEmpty = "Device name can't be empty.";
inline constexpr std::string_view kNoHardwareId = "Couldn't read this computer's hardware id.";
inline constexpr std::string_view kFallbackComputerName = "computer";
inline constexpr std::string_view kRegisteredPrefix = "🖥️ Registered this computer as “";
inline constexpr std::string_view kRefreshedPrefix = "🖥️ Refreshed device name to “";
inline constexpr std::string_view kQuoteEnd = "”";
inline constexpr std::string_view kFetchFailedPrefix = "⚠️ Device fetch failed: ";
inline constexpr std::string_view kAutoRegisterFailedPrefix = "⚠️ Device auto-register failed: ";
inline constexpr std::string_view kRefreshFailedPrefix = "⚠️ Device name refresh failed: ";
inline constexpr std::string_view kSyncedPrefix = "☁️ Synced ";
inline constexpr std::string_view kScenariosSuffix = " scenario(s) to server";
inline constexpr std::string_view kFlowModesSuffix = " flow mode(s) to server";
inline constexpr std::string_view kVariablesSuffix = " external variable(s) to server";
inline constexpr std::string_view kScenarioSyncFailed = "⚠️ Scenario sync failed: ";
inline constexpr std::string_view kFlowModeSyncFailed = "⚠️ Flow mode sync failed: ";
inline constexpr std::string_view kVariableSyncFailed = "⚠️ Variable sync failed: ";
}  // namespace DeviceTexts

namespace DeviceKeys {
inline constexpr const char* kNameCustomized = "device.nameCustomized";
inline constexpr const char* kSerial = "serial";
inline constexpr const char* kName = "name";
inline constexpr const char* kScenarios = "scenarios";
inline constexpr const char* kFlowModes = "flow_modes";
inline constexpr const char* kVariables = "variables";
inline constexpr const char* kId = "id";
inline constexpr const char* kActions = "actions";
inline constexpr const char* kGroup = "group";
inline constexpr const char* kKey = "key";
inline constexpr const char* kValue = "value";
inline constexpr const char* kType = "type";
}  // namespace DeviceKeys

}  // namespace zemblaro
