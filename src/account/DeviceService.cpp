/*
 * Registers this computer with the web service and uploads three lists from the stores whenever
 * they or the signed-in user change. Store notifications pass through a debouncer and session
 * changes come directly; both end in startSync(), which runs sync() on a task. sync() lets one
 * caller per list into uploadOnce(), which builds the JSON, compares its signature with the last
 * one accepted and sends it. Each ListSync holds that signature and the in-flight flags under its
 * own mutex. Tasks and observers capture `this`, so shutdown() has to finish before the members go
 * away.
 */
#include "account/DeviceService.h"

#include "account/DeviceSerial.h"
#include "account/ServiceAddress.h"
#include "core/AppLogger.h"
#include "core/AutoAction.h"
#include "core/NotificationCenter.h"
#include "core/UUIDText.h"
#include "stores/ActionSync.h"
#include "stores/FlowModeStore.h"
#include "stores/ScenarioStore.h"
#include "stores/VariableStore.h"

#include <climits>
#include <unistd.h>

namespace zemblaro {

namespace {

using Json = nlohmann::json;

std::string trimmedName(std::string_view text)
{
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

ServiceError deviceError(std::string_view message)
{
    return ServiceError{ServiceErrorDomain::device, std::string(message), 0};
}

// An id for which canonicalUUID() gives no value goes out unchanged instead of being dropped.
std::string upperIdentifier(const std::string& id)
{
    return canonicalUUID(id).value_or(id);
}

// The action summaries keep their key order; the upload and its signature do not need it.
Json plainJson(const Dictionary& value)
{
    if (value.is_object()) {
        Json object = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            object[it.key()] = plainJson(it.value());
        return object;
    }
    if (value.is_array()) {
        Json array = Json::array();
        for (const auto& item : value)
            array.push_back(plainJson(item));
        return array;
    }
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>();
    // The unsigned test comes first because is_number_integer() is also true for unsigned numbers;
    // reading one above the int64_t maximum as signed would turn it negative.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float())
        return value.get<double>();
    return nullptr;
}

std::string textOf(const Json& object, const char* key)
{
    if (!object.is_object() || !object.contains(key))
        return {};
    const Json& value = object[key];
    if (value.is_string())
        return value.get<std::string>();
    // A value that is not a string is written as compact JSON, so the number 7 gives "7". The
    // replace handler keeps invalid UTF-8 inside it from throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// The serial and the client are initialised from m_options, not from the moved-from parameter.
// This relies on m_options being declared before them in the class, since members are initialised
// in declaration order.
DeviceService::DeviceService(AuthService& auth,
                             Preferences& preferences,
                             DeviceSyncStores stores,
                             DelayTimer& timer,
                             Options options)
    : m_auth(auth)
    , m_preferences(preferences)
    , m_stores(stores)
    , m_timer(timer)
    , m_options(std::move(options))
    , m_serial(m_options.machineIdFile.empty() ? DeviceSerial::system()
                                               : DeviceSerial::fromMachineIdFile(m_options.machineIdFile))
    , m_client(m_options.timeouts)
    , m_scenarioSync{ListKind::scenarios,
                     ServiceRoutes::scenarios,
                     DeviceKeys::kScenarios,
                     DeviceTexts::kScenariosSuffix,
                     DeviceTexts::kScenarioSyncFailed}
    , m_flowModeSync{ListKind::flowModes,
                     ServiceRoutes::flowModes,
                     DeviceKeys::kFlowModes,
                     DeviceTexts::kFlowModesSuffix,
                     DeviceTexts::kFlowModeSyncFailed}
    , m_variableSync{ListKind::variables,
                     ServiceRoutes::variables,
                     DeviceKeys::kVariables,
                     DeviceTexts::kVariablesSuffix,
                     DeviceTexts::kVariableSyncFailed}
{
    // Both defaults are filled in before computerName() is called below: it calls the function
    // without a check, and an empty std::function throws.
    if (!m_options.computerName)
        m_options.computerName = &DeviceService::hostComputerName;
    if (!m_options.actionSummary)
        m_options.actionSummary = [](const AutoAction& action) {
            return syncDictionary(action);
        };
    name.push(computerName());
}

DeviceService::~DeviceService()
{
    shutdown();
}

// The order matters. The flag stops startTask() from starting more work, then the subscriptions
// and the debounced waits that would call it are dropped. Aborting the requests comes before the
// wait, so that the wait does not last as long as a slow request. The destructor calls this again
// after an explicit shutdown.
void DeviceService::shutdown()
{
    m_shutDown = true;
    m_disposeBag.disposeAll();
    for (auto* debouncer : {&m_scenarioDebouncer, &m_flowModeDebouncer, &m_variableDebouncer}) {
        if (*debouncer)
            (*debouncer)->cancel();
    }
    m_client.abortAll();
    m_tasks.waitForAll();
}

std::string DeviceService::hostComputerName()
{
    // The array is zeroed and its last byte is held back from gethostname(), which need not
    // terminate a name it cuts short.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) == 0) {
        std::string host = trimmedName(buffer);
        if (!host.empty())
            return host;
    }
    return std::string(DeviceTexts::kFallbackComputerName);
}

std::string DeviceService::computerName() const
{
    std::string computer = m_options.computerName();
    return computer.empty() ? std::string(DeviceTexts::kFallbackComputerName) : computer;
}

// The device domain given here is the one uploadOnce() looks for, together with status 404, to
// recognise a computer the service does not know.
ServiceResult<DeviceService::Json> DeviceService::send(const ServiceRoute& route, const std::optional<Json>& body)
{
    return m_client.send(
        ServiceErrorDomain::device, serviceURL(route.prefix, route.path), route.method, body, route.bearer, m_auth);
}

// Both checks come before the request, so an empty name or serial costs no network call. The
// observable name and the preference change only after the service has accepted the name; a
// failure leaves both as they were.
ServiceResult<Done> DeviceService::registerDevice(const std::string& requestedName, bool customized)
{
    const std::string trimmed = trimmedName(requestedName);
    if (trimmed.empty())
        return deviceError(DeviceTexts::kNameEmpty);
    if (m_serial.empty())
        return deviceError(DeviceTexts::kNoHardwareId);
    auto answer
        = send(ServiceRoutes::registerDevice, Json{{DeviceKeys::kSerial, m_serial}, {DeviceKeys::kName, trimmed}});
    if (!answer)
        return answer.error();
    name.push(trimmed);
    // Passing false leaves the preference alone and does not clear it, so an automatic
    // registration keeps an earlier choice of the user marked as such.
    if (customized)
        m_preferences.set(DeviceKeys::kNameCustomized, true);
    AppLogger::shared().log(std::string(DeviceTexts::kRegisteredPrefix) + trimmed
                            + std::string(DeviceTexts::kQuoteEnd));
    return Done{};
}

DeviceService::DeviceLookup DeviceService::fetchDevice()
{
    if (!m_auth.isLoggedIn() || m_serial.empty())
        return {};
    auto answer = send(ServiceRoutes::devices, std::nullopt);
    if (!answer) {
        AppLogger::shared().log(std::string(DeviceTexts::kFetchFailedPrefix) + answer.error().message);
        return {DeviceLookup::Outcome::failed, {}};
    }
    const Json& body = answer.value();
    if (!body.is_array())
        return {};
    // The first record with this serial decides. If its name is absent, not text or blank, the
    // search ends as missing, which makes refreshRegistration() register again.
    for (const Json& record : body) {
        if (!record.is_object())
            continue;
        auto serial = record.find(DeviceKeys::kSerial);
        if (serial == record.end() || !serial->is_string() || serial->get<std::string>() != m_serial)
            continue;
        auto recordName = record.find(DeviceKeys::kName);
        if (recordName == record.end() || !recordName->is_string())
            return {};
        std::string trimmed = trimmedName(recordName->get<std::string>());
        if (trimmed.empty())
            return {};
        name.push(trimmed);
        return {DeviceLookup::Outcome::found, trimmed};
    }
    return {};
}

// The last known name is preferred to the computer name, so registering again after a 404 sends
// the name that an earlier registration or lookup pushed.
void DeviceService::autoRegister()
{
    const std::string current = name.value().value_or(computerName());
    auto result = registerDevice(current, false);
    if (!result)
        AppLogger::shared().log(std::string(DeviceTexts::kAutoRegisterFailedPrefix) + result.error().message);
}

void DeviceService::refreshRegistration()
{
    if (!m_auth.isLoggedIn())
        return;
    const DeviceLookup lookup = fetchDevice();
    // A failed lookup says nothing about the record: registering now could replace the name the
    // user chose with a default one, so the registration stays as it is until the next refresh.
    if (lookup.outcome == DeviceLookup::Outcome::failed)
        return;
    if (lookup.outcome == DeviceLookup::Outcome::missing) {
        autoRegister();
        return;
    }
    // A name the user chose stays even when it differs from the computer name. Without this check,
    // each refresh would replace it with the host name.
    if (m_preferences.boolValue(DeviceKeys::kNameCustomized).value_or(false))
        return;
    const std::string computer = computerName();
    // Only a changed computer name is worth a request: with "desk" on record and "desk" read now,
    // nothing is sent.
    if (computer == lookup.name)
        return;
    auto result = registerDevice(computer, false);
    if (result)
        AppLogger::shared().log(std::string(DeviceTexts::kRefreshedPrefix) + computer
                                + std::string(DeviceTexts::kQuoteEnd));
    else
        AppLogger::shared().log(std::string(DeviceTexts::kRefreshFailedPrefix) + result.error().message);
}

DeviceService::Json DeviceService::scenariosArray() const
{
    Json array = Json::array();
    // `group` is null for a scenario at the top level, and the object then has no group key at
    // all, which differs from a group with an empty name. Null actions are skipped, so the
    // uploaded list can be shorter than the stored one.
    auto scenarioObject = [this](const Scenario& scenario, const std::string* group) {
        Json actions = Json::array();
        for (const auto& action : scenario.actions) {
            if (action)
                actions.push_back(plainJson(m_options.actionSummary(*action)));
        }
        Json object{{DeviceKeys::kId, upperIdentifier(scenario.id)},
                    {DeviceKeys::kName, scenario.name},
                    {DeviceKeys::kActions, std::move(actions)}};
        if (group)
            object[DeviceKeys::kGroup] = *group;
        return object;
    };
    for (const ScenarioNode& node : m_stores.scenarios.tree()) {
        if (const ScenarioGroup* group = node.group()) {
            for (const Scenario& scenario : group->scenarios)
                array.push_back(scenarioObject(scenario, &group->name));
        } else if (const Scenario* scenario = node.scenario()) {
            array.push_back(scenarioObject(*scenario, nullptr));
        }
    }
    return array;
}

DeviceService::Json DeviceService::flowModesArray() const
{
    Json array = Json::array();
    for (const FlowModePtr& mode : m_stores.flowModes.flowModes()) {
        if (mode)
            array.push_back(Json{{DeviceKeys::kId, upperIdentifier(mode->id())}, {DeviceKeys::kName, mode->name()}});
    }
    return array;
}

DeviceService::Json DeviceService::variablesArray() const
{
    Json array = Json::array();
    // Only external variables leave the computer, and those of the image type are held back even
    // when marked external.
    for (const Variable& variable : m_stores.variables.allVariables()) {
        if (!variable.external || variable.type == VariableType::image)
            continue;
        array.push_back(Json{{DeviceKeys::kId, upperIdentifier(variable.id)},
                             {DeviceKeys::kKey, variable.key},
                             {DeviceKeys::kValue, variable.value},
                             {DeviceKeys::kType, variableTypeText(variable.type)}});
    }
    return array;
}

// Objects with id "A1", name "Desk" and id "B2", name "Away" give "A1|Desk", a line feed, then
// "B2|Away". A missing name leaves "A1|". Order counts, so moving an entry changes the signature.
std::string DeviceService::lineSignature(const Json& array)
{
    std::string lines;
    bool first = true;
    for (const Json& object : array) {
        if (!first)
            lines += '\n';
        first = false;
        lines += textOf(object, DeviceKeys::kId) + "|" + textOf(object, DeviceKeys::kName);
    }
    return lines;
}

std::string DeviceService::changeSignature(const Json& array)
{
    // nlohmann::json keeps object keys sorted, so the text is the sorted-key form.
    try {
        // dump() throws on text that is not valid UTF-8. The line form copies strings byte for
        // byte, so it still gives something to compare, though it covers ids and names only.
        return array.dump();
    } catch (const Json::exception&) {
        return lineSignature(array);
    }
}

DeviceService::Json DeviceService::arrayOf(ListKind kind) const
{
    switch (kind) {
    case ListKind::scenarios:
        return scenariosArray();
    case ListKind::flowModes:
        return flowModesArray();
    case ListKind::variables:
        return variablesArray();
    }
    return Json::array();
}

void DeviceService::syncScenarios(bool force)
{
    sync(m_scenarioSync, force);
}

void DeviceService::syncFlowModes(bool force)
{
    sync(m_flowModeSync, force);
}

void DeviceService::syncVariables(bool force)
{
    sync(m_variableSync, force);
}

// The first caller claims the list through inFlight and stays in the loop; later callers leave a
// note and return at once without waiting for the upload. Three triggers during one upload, the
// second of them forced, lead to a single further run with force true.
void DeviceService::sync(ListSync& list, bool force)
{
    if (!m_auth.isLoggedIn() || m_serial.empty())
        return;
    {
        std::lock_guard lock(list.mutex);
        if (list.inFlight) {
            // The sync under way runs once more when it ends, with the list as it is then.
            list.followUp = true;
            list.followUpForced = list.followUpForced || force;
            return;
        }
        list.inFlight = true;
    }
    for (;;) {
        // The mutex is not held during the upload, since uploadOnce() locks it itself and other
        // callers must be able to leave their note meanwhile.
        uploadOnce(list, force);
        // Checking for a note and giving up inFlight happen under one lock. A trigger therefore
        // either leaves its note before the check or finds the list free and runs itself; none
        // falls in between. Once shutdown has begun, a waiting follow-up is dropped.
        std::lock_guard lock(list.mutex);
        if (!list.followUp || m_shutDown) {
            list.inFlight = false;
            list.followUp = false;
            list.followUpForced = false;
            return;
        }
        force = list.followUpForced;
        list.followUp = false;
        list.followUpForced = false;
    }
}

void DeviceService::uploadOnce(ListSync& list, bool force)
{
    // Checked again because a follow-up run may begin after the user has signed out.
    if (!m_auth.isLoggedIn() || m_serial.empty())
        return;
    Json array = arrayOf(list.kind);
    // Flow mode entries hold just an id and a name, so their lines cover everything uploaded. The
    // signature is taken from the same array that is sent, so a change made in the store during
    // the upload still differs at the next comparison.
    const std::string signature = list.kind == ListKind::flowModes ? lineSignature(array) : changeSignature(array);
    if (!force) {
        std::lock_guard lock(list.mutex);
        // An optional without a value equals no string, so the first unforced sync uploads even an
        // empty list.
        if (list.lastSignature == signature)
            return;
    }
    // Counted here because the array is moved into the body on the next line.
    const std::size_t count = array.size();
    const Json body{{DeviceKeys::kSerial, m_serial}, {std::string(list.bodyKey), std::move(array)}};
    auto answer = send(list.route, body);
    // A 404 is taken to mean that the computer is not registered: it is registered and the same
    // body sent once more. That second answer is final, whatever it is, so a service that keeps
    // answering 404 cannot cause a loop.
    if (!answer && answer.error().domain == ServiceErrorDomain::device && answer.error().statusCode == 404) {
        autoRegister();
        answer = send(list.route, body);
    }
    if (!answer) {
        AppLogger::shared().log(std::string(list.failurePrefix) + answer.error().message);
        return;
    }
    {
        std::lock_guard lock(list.mutex);
        // Stored only after success. A failed upload leaves the old signature in place, so the
        // next trigger tries again even if the list has not changed since.
        list.lastSignature = signature;
    }
    AppLogger::shared().log(std::string(DeviceTexts::kSyncedPrefix) + std::to_string(count)
                            + std::string(list.successSuffix));
}

void DeviceService::startTask(std::function<void()> work)
{
    if (m_shutDown)
        return;
    m_tasks.run<Done>(
        [work = std::move(work)] {
            work();
            return Done{};
        },
        nullptr);
}

void DeviceService::startSync(ListSync& list, bool force)
{
    startTask([this, &list, force] { sync(list, force); });
}

Disposable DeviceService::registerAsync(const std::string& requestedName,
                                        bool customized,
                                        std::function<void(ServiceResult<Done>)> done)
{
    // The name is captured by value because the task can outlive the caller's string.
    return m_tasks.run<ServiceResult<Done>>(
        [this, requestedName, customized] { return registerDevice(requestedName, customized); }, std::move(done));
}

void DeviceService::startLaunchSync()
{
    // One task runs all four steps in turn, so the registration is settled before the lists that
    // depend on it are sent.
    startTask([this] {
        refreshRegistration();
        syncScenarios(false);
        syncFlowModes(false);
        syncVariables(false);
    });
}

void DeviceService::startRefreshRegistration()
{
    startTask([this] { refreshRegistration(); });
}

// To be called once per list: a second call would destroy the debouncer to which the first
// observer still holds a raw pointer. The pointer stays valid otherwise because shutdown() ends
// the subscriptions while the debouncers still exist.
void DeviceService::observeList(ListSync& list, const char* notification, std::unique_ptr<Debouncer>& debouncer)
{
    debouncer = std::make_unique<Debouncer>(m_timer, m_options.debounce, [this, &list] { startSync(list, false); });
    Debouncer* raw = debouncer.get();
    m_disposeBag.insert(
        NotificationCenter::defaultCenter().addObserver(notification, [raw](const Notification&) { raw->trigger(); }));

    // Each change of who is signed in (not the current one, not a token refresh) forces an upload.
    auto current = m_auth.session.value().value_or(std::nullopt);
    // Shared pointers let every copy of the callback work on the same last user and mutex.
    // Starting from the present user keeps a later token refresh from looking like a sign-in.
    auto lastUser
        = std::make_shared<std::optional<std::string>>(current ? std::optional(current->userId) : std::nullopt);
    auto userMutex = std::make_shared<std::mutex>();
    m_disposeBag.insert(
        m_auth.session.subscribeChanges([this, &list, lastUser, userMutex](const std::optional<AuthSession>& session) {
            std::optional<std::string> user = session ? std::optional(session->userId) : std::nullopt;
            {
                std::lock_guard lock(*userMutex);
                // Going from user "a" to nobody and back to "a" counts as two changes. The first
                // one ends in sync() without a request, as nobody is signed in; the second
                // uploads.
                if (user == *lastUser)
                    return;
                *lastUser = user;
            }
            startSync(list, true);
        }));
}

void DeviceService::observeScenarioChanges()
{
    observeList(m_scenarioSync, ScenarioStore::kDidChangeNotification, m_scenarioDebouncer);
}

void DeviceService::observeFlowModeChanges()
{
    observeList(m_flowModeSync, FlowModeStore::kDidChangeNotification, m_flowModeDebouncer);
}

void DeviceService::observeVariableChanges()
{
    observeList(m_variableSync, VariableStore::kDidChangeNotification, m_variableDebouncer);
}

void DeviceService::observeSessionForAutoRegister()
{
    // Only whether somebody is signed in is remembered here, not who, so a refreshed token passes
    // without effect.
    auto signedIn = std::make_shared<bool>(m_auth.session.value().value_or(std::nullopt).has_value());
    auto stateMutex = std::make_shared<std::mutex>();
    m_disposeBag.insert(
        m_auth.session.subscribeChanges([this, signedIn, stateMutex](const std::optional<AuthSession>& session) {
            {
                std::lock_guard lock(*stateMutex);
                if (session.has_value() == *signedIn)
                    return;
                *signedIn = session.has_value();
            }
            // A sign-out has already been recorded above, which is what lets the next sign-in
            // count as a change; it starts no work itself.
            if (!session)
                return;
            // The registration goes first, and the lists are forced because signatures kept from
            // an earlier session say nothing about what this account holds. The observers from
            // observeList() may force the same lists at that moment; inFlight turns such an
            // overlap into a follow-up run.
            startTask([this] {
                refreshRegistration();
                syncScenarios(true);
                syncFlowModes(true);
                syncVariables(true);
            });
        }));
}

}  // namespace zemblaro
