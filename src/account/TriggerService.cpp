#include "account/TriggerService.h"

#include "account/ServiceAddress.h"
#include "account/ServiceRoutes.h"
#include "core/AppLogger.h"
#include "core/MainQueue.h"
#include "core/NumberText.h"
#include "core/UUIDText.h"
#include "stores/PNGCodec.h"

#include <future>
#include <openssl/evp.h>
#include <random>

namespace zemblaro {

namespace {

using Json = nlohmann::json;

std::optional<std::string> nonEmptyString(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get<std::string>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

void log(const std::string& line)
{
    AppLogger::shared().log(line);
}

}  // namespace

std::optional<ClaimedWork> parseClaimedWork(const Json& reply)
{
    if (!reply.is_object())
        return std::nullopt;
    std::optional<std::string> command;
    if (auto it = reply.find("command"); it != reply.end() && it->is_string())
        command = it->get<std::string>();
    auto id = nonEmptyString(reply, "id");
    if (command == "screenshot" && id)
        return ClaimedScreenshot{*id, nonEmptyString(reply, "action_id")};
    if (command == "script" && id) {
        if (auto source = nonEmptyString(reply, "source"))
            return ClaimedScript{*id, *source};
    }
    if (command == "edit" && id) {
        auto ops = reply.find("ops");
        if (ops != reply.end() && ops->is_array()
            && std::all_of(ops->begin(), ops->end(), [](const Json& op) { return op.is_object(); }))
            return ClaimedEdit{*id, std::vector<Json>(ops->begin(), ops->end())};
    }
    if (!id)
        return std::nullopt;
    auto scenario = reply.find("scenario_id");
    if (scenario == reply.end() || !scenario->is_string())
        return std::nullopt;
    auto scenarioId = canonicalUUID(scenario->get<std::string>());
    if (!scenarioId)
        return std::nullopt;
    ClaimedTrigger trigger{*id, *scenarioId, std::nullopt, nonEmptyString(reply, "runner_id"), false};
    if (auto mode = reply.find("flow_mode_id"); mode != reply.end() && mode->is_string())
        trigger.flowModeId = canonicalUUID(mode->get<std::string>());
    if (auto close = reply.find("close_runner"); close != reply.end() && close->is_boolean())
        trigger.closeRunner = close->get<bool>();
    return trigger;
}

bool isUsableWorkId(const std::string& id)
{
    if (id.empty() || id.size() > 128)
        return false;
    // "." and ".." are the path segments a URL resolves away: "/triggers/../status" would
    // report to another path than this work's.
    if (id == "." || id == "..")
        return false;
    for (unsigned char c : id) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'
            || c == '_' || c == '~' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

std::string sha256Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

Json runnerReportBody(const std::string& serial, const std::vector<RunnerState>& runners)
{
    Json list = Json::array();
    for (const auto& r : runners) {
        Json entry{
            {"id", r.runnerId}, {"name", r.name}, {"kind", TriggerTexts::kLocalKind}, {"is_running", r.isRunning}};
        if (r.isRunning && r.scenarioId)
            entry["scenario_id"] = *r.scenarioId;
        if (r.isRunning && r.scenarioName && !r.scenarioName->empty())
            entry["scenario_name"] = *r.scenarioName;
        if (r.selectedScenarioId) {
            entry["selected_scenario_id"] = *r.selectedScenarioId;
            if (r.selectedScenarioName && !r.selectedScenarioName->empty())
                entry["selected_scenario_name"] = *r.selectedScenarioName;
        }
        list.push_back(std::move(entry));
    }
    return Json{{"serial", serial}, {"runners", std::move(list)}};
}

TriggerService::TriggerService(AccessTokenSource& tokens,
                               std::function<bool()> isLoggedIn,
                               std::function<std::string()> serial,
                               Options options)
    : m_tokens(tokens)
    , m_isLoggedIn(std::move(isLoggedIn))
    , m_serial(std::move(serial))
    , m_options(options)
    , m_client(HttpTimeouts{std::chrono::seconds(30), std::chrono::seconds(45)})
{
    m_sender = std::jthread([this](std::stop_token stop) { senderLoop(stop); });
}

TriggerService::TriggerService(AccessTokenSource& tokens,
                               std::function<bool()> isLoggedIn,
                               std::function<std::string()> serial)
    : TriggerService(tokens, std::move(isLoggedIn), std::move(serial), Options{})
{}

TriggerService::~TriggerService()
{
    m_stop.request_stop();
    m_client.abortAll();
    if (m_poller.joinable()) {
        m_poller.request_stop();
        m_poller.join();
    }
    m_sender.request_stop();
    m_changed.notify_all();
    if (m_sender.joinable())
        m_sender.join();
}

void TriggerService::setRunHandler(std::weak_ptr<TriggerRunHandler> handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void TriggerService::start()
{
    if (m_poller.joinable())
        return;
    m_poller = std::jthread([this](std::stop_token stop) { pollLoop(stop); });
}

void TriggerService::pollLoop(std::stop_token stop)
{
    std::mt19937 random{std::random_device{}()};
    std::mutex sleepMutex;
    std::condition_variable_any sleeper;
    while (!stop.stop_requested()) {
        // Every 5 s, plus or minus the timer's tolerance; a cycle that runs long skips the ticks
        // that fall inside it.
        auto jitter = m_options.jitter.count();
        auto wait = m_options.interval
            + std::chrono::milliseconds(jitter > 0 ? std::uniform_int_distribution<long>(-jitter, jitter)(random) : 0);
        {
            std::unique_lock lock(sleepMutex);
            sleeper.wait_for(lock, stop, wait, [] { return false; });
        }
        if (stop.stop_requested())
            return;
        if (!m_isLoggedIn || !m_isLoggedIn())
            continue;
        if (!m_serial || m_serial().empty())
            continue;
        runCycle();
    }
}

template <typename R> std::optional<R> TriggerService::onMain(std::function<R()> work)
{
    // The block holds the work weakly: once this wait has given up (the service is stopping), a
    // block that runs later touches neither the handler nor the service.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    auto held = std::make_shared<std::function<R()>>(std::move(work));
    std::weak_ptr<std::function<R()>> weak = held;
    MainQueue::post([promise, weak] {
        if (auto w = weak.lock())
            promise->set_value((*w)());
    });
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (m_stop.stop_requested())
            return std::nullopt;
    return future.get();
}

void TriggerService::runCycle()
{
    std::shared_ptr<TriggerRunHandler> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler.lock();
    }
    reportRunners(handler);
    if (!handler)
        return;
    if (auto work = poll())
        carryOut(*work, handler);
}

void TriggerService::reportRunners(const std::shared_ptr<TriggerRunHandler>& handler)
{
    std::vector<RunnerState> runners;
    if (handler) {
        auto states = onMain<std::vector<RunnerState>>([handler] { return handler->runnerStates(); });
        if (!states)
            return;
        runners = std::move(*states);
    }
    auto answer = m_client.send(ServiceErrorDomain::trigger,
                                serviceURL(ServiceRoutes::runnersReport.prefix, ServiceRoutes::runnersReport.path),
                                ServiceRoutes::runnersReport.method,
                                runnerReportBody(m_serial ? m_serial() : std::string(), runners),
                                true,
                                m_tokens);
    if (!answer) {
        log(TriggerTexts::kRunnerReportFailed + answer.error().message);
        return;
    }
    const Json& reply = answer.value();
    if (!reply.is_object())
        return;
    auto stops = reply.find("stops");
    if (stops == reply.end() || !stops->is_array()
        || !std::all_of(stops->begin(), stops->end(), [](const Json& s) { return s.is_object(); }))
        return;
    std::vector<std::string> ids;
    for (const auto& s : *stops)
        if (auto it = s.find("runner_id"); it != s.end() && it->is_string())
            ids.push_back(it->get<std::string>());
    if (ids.empty() || !handler)
        return;
    onMain<bool>([handler, ids] {
        for (const auto& id : ids) {
            auto name = handler->displayNameOf(id);
            if (!name)
                continue;
            log(TriggerTexts::kStopping + *name + TriggerTexts::kViaRemote);
            handler->stopRunner(id);
        }
        return true;
    });
}

std::optional<ClaimedWork> TriggerService::poll()
{
    auto route = ServiceRoutes::triggerPoll();
    auto answer
        = m_client.send(ServiceErrorDomain::trigger,
                        serviceURL(route.prefix, ServiceRoutes::triggerPollPath(m_serial ? m_serial() : std::string())),
                        route.method,
                        std::nullopt,
                        true,
                        m_tokens);
    if (!answer) {
        log(TriggerTexts::kPollFailed + answer.error().message);
        return std::nullopt;
    }
    auto work = parseClaimedWork(answer.value());
    if (!work)
        return std::nullopt;
    // The identifier goes into the paths of the reports; one that could change a path is refused.
    const std::string& id = std::visit([](const auto& w) -> const std::string& { return w.id; }, *work);
    if (!isUsableWorkId(id)) {
        log(TriggerTexts::kRejectedId);
        return std::nullopt;
    }
    return work;
}

void TriggerService::carryOut(const ClaimedWork& work, const std::shared_ptr<TriggerRunHandler>& handler)
{
    if (const auto* trigger = std::get_if<ClaimedTrigger>(&work)) {
        log(TriggerTexts::kClaimedTrigger + trigger->id + TriggerTexts::kToScenario + trigger->scenarioId);
        auto started = onMain<bool>([handler, t = *trigger] { return handler->runRemoteTrigger(t); });
        if (started && !*started) {
            reportTriggerStatus(trigger->id, TriggerTexts::kFailed, std::string(TriggerTexts::kCouldNotStartScenario));
            waitForReports();
        }
        return;
    }
    if (const auto* script = std::get_if<ClaimedScript>(&work)) {
        // The source is never logged; its digest tells runs apart.
        log(TriggerTexts::kClaimedScript + script->id + " (sha256 " + sha256Hex(script->source) + ")");
        auto started = onMain<bool>([handler, s = *script] { return handler->runRemoteScript(s.id, s.source); });
        if (started && !*started) {
            reportScriptStatus(
                script->id, TriggerTexts::kFailed, std::string(TriggerTexts::kCouldNotStartScript), std::nullopt);
            waitForReports();
        }
        return;
    }
    if (const auto* shot = std::get_if<ClaimedScreenshot>(&work)) {
        log(TriggerTexts::kClaimedScreenshot + shot->id
            + (shot->actionId ? TriggerTexts::kTablePreview + *shot->actionId + ")" : std::string()));
        handleScreenshotRequest(*shot, handler);
        return;
    }
    const auto& edit = std::get<ClaimedEdit>(work);
    log(TriggerTexts::kClaimedEdit + edit.id + " (" + integerText(static_cast<std::int64_t>(edit.ops.size()))
        + TriggerTexts::kOps);
    auto outcome
        = onMain<std::variant<Json, std::string>>([handler, ops = edit.ops] { return handler->applyRemoteOps(ops); });
    if (!outcome)
        return;
    if (const auto* message = std::get_if<std::string>(&*outcome)) {
        reportEditStatus(edit.id, TriggerTexts::kFailed, *message, std::nullopt);
    } else {
        handler->syncScenarios();
        reportEditStatus(edit.id, TriggerTexts::kApplied, std::nullopt, std::get<Json>(*outcome));
    }
    waitForReports();
}

void TriggerService::handleScreenshotRequest(const ClaimedScreenshot& request,
                                             const std::shared_ptr<TriggerRunHandler>& handler)
{
    auto picture = handler->screenshotImage(request.actionId);
    if (const auto* error = std::get_if<std::string>(&picture)) {
        reportScreenshotFailed(request.id, *error);
        return;
    }
    const cv::Mat& image = std::get<cv::Mat>(picture);
    auto png = image.empty() ? std::nullopt : PNGCodec::encode(image);
    if (!png) {
        reportScreenshotFailed(request.id, TriggerTexts::kEncodeFailed);
        return;
    }
    const std::string width = integerText(image.cols);
    const std::string height = integerText(image.rows);
    // A boundary that the PNG bytes cannot hold: it is drawn afresh until it does not occur.
    const std::string bytes(png->begin(), png->end());
    std::mt19937_64 random{std::random_device{}()};
    std::string boundary;
    do
        boundary = "ZemblaroBoundary" + integerText(static_cast<std::int64_t>(random() >> 1));
    while (bytes.find(boundary) != std::string::npos);
    std::string body;
    body += "--" + boundary + "\r\n";
    body += std::string("Content-Disposition: form-data; name=\"file\"; filename=\"") + TriggerTexts::kScreenshotFile
        + "\"\r\n";
    body += "Content-Type: image/png\r\n\r\n";
    body += bytes + "\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"width\"\r\n\r\n" + width + "\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"height\"\r\n\r\n" + height + "\r\n";
    body += "--" + boundary + "--\r\n";
    auto answer = m_client.sendBytes(ServiceErrorDomain::trigger,
                                     serviceURL(ServiceRoutes::screenshotUploadPath(request.id)),
                                     ServiceRoutes::kUploadMethod,
                                     "multipart/form-data; boundary=" + boundary,
                                     body,
                                     true,
                                     m_tokens);
    if (!answer || answer.value().status < 200 || answer.value().status > 299) {
        std::string description = answer ? ServiceClient::clientDescription(answer.value()) : answer.error().message;
        log(TriggerTexts::kUploadLogFailed + description);
        reportScreenshotFailed(request.id, TriggerTexts::kUploadFailedPrefix + description);
        return;
    }
    log(TriggerTexts::kUploaded
        + std::string(request.actionId ? TriggerTexts::kTablePreviewWord : TriggerTexts::kScreenshotWord)
        + TriggerTexts::kForRequest + request.id + " (" + width + "×" + height + ", "
        + integerText(static_cast<std::int64_t>(png->size())) + " bytes)");
}

void TriggerService::reportScreenshotFailed(const std::string& id, const std::string& error)
{
    log(TriggerTexts::kScreenshotRequest + id + TriggerTexts::kFailedColon + error);
    // After a sign-out nothing is sent.
    if (!m_tokens.accessToken())
        return;
    // The outcome is not looked at, and a 401 is not followed by a refresh.
    m_client.send(ServiceErrorDomain::trigger,
                  serviceURL(ServiceRoutes::statusPath(ServiceRoutes::kScreenshots, id)),
                  ServiceRoutes::kStatusMethod,
                  Json{{"status", TriggerTexts::kFailed}, {"error", error}},
                  false,
                  m_tokens);
}

void TriggerService::enqueue(std::function<void()> send)
{
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(std::move(send));
    }
    m_changed.notify_all();
}

void TriggerService::senderLoop(std::stop_token stop)
{
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, stop, [this] { return !m_reports.empty(); });
            if (m_reports.empty())
                return;
            next = std::move(m_reports.front());
            m_reports.pop_front();
            ++m_sending;
        }
        next();
        {
            std::lock_guard lock(m_mutex);
            --m_sending;
        }
        m_changed.notify_all();
    }
}

void TriggerService::waitForReports()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, m_stop.get_token(), [this] { return m_reports.empty() && m_sending == 0; });
}

void TriggerService::sendStatus(std::string_view prefix,
                                const std::string& id,
                                const Json& body,
                                const std::string& okLine,
                                const char* failurePrefix)
{
    if (!isUsableWorkId(id)) {
        log(TriggerTexts::kRejectedId);
        return;
    }
    auto answer = m_client.send(ServiceErrorDomain::trigger,
                                serviceURL(ServiceRoutes::statusPath(prefix, id)),
                                ServiceRoutes::kStatusMethod,
                                body,
                                true,
                                m_tokens);
    if (answer)
        log(okLine);
    else
        log(failurePrefix + answer.error().message);
}

void TriggerService::reportTriggerStatus(const std::string& id,
                                         const std::string& status,
                                         const std::optional<std::string>& error)
{
    Json body{{"status", status}};
    if (error)
        body["error"] = *error;
    enqueue([this, id, status, body] {
        sendStatus(ServiceRoutes::kTriggers,
                   id,
                   body,
                   TriggerTexts::kTriggerReported + id + " → " + status,
                   TriggerTexts::kTriggerReportFailed);
    });
}

void TriggerService::reportScriptStatus(const std::string& id,
                                        const std::string& status,
                                        const std::optional<std::string>& error,
                                        const std::optional<std::string>& result)
{
    Json body{{"status", status}};
    if (error)
        body["error"] = *error;
    if (result && !result->empty())
        body["result"] = *result;
    enqueue([this, id, status, body] {
        sendStatus(ServiceRoutes::kScripts,
                   id,
                   body,
                   TriggerTexts::kScriptReported + id + " → " + status,
                   TriggerTexts::kScriptReportFailed);
    });
}

void TriggerService::reportEditStatus(const std::string& id,
                                      const std::string& status,
                                      const std::optional<std::string>& error,
                                      const std::optional<Json>& result)
{
    Json body{{"status", status}};
    if (error)
        body["error"] = *error;
    if (result && !result->empty())
        body["result"] = *result;
    enqueue([this, id, status, body] {
        sendStatus(ServiceRoutes::kScenarioEdits,
                   id,
                   body,
                   TriggerTexts::kEditReported + id + " → " + status,
                   TriggerTexts::kEditReportFailed);
    });
}

}  // namespace zemblaro
