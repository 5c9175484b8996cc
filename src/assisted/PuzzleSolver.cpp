#include "assisted/PuzzleSolver.h"

#include "account/HttpClient.h"
#include "core/Base64.h"
#include "core/NotificationCenter.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>

namespace zemblaro {

namespace {

std::atomic<bool> g_puzzleAvailable{false};

constexpr int kMaxJsonDepth = 8;

std::optional<nlohmann::json> parseBounded(const std::string& body, std::string& error)
{
    if (body.size() > kPuzzleMaxAnswerBytes) {
        error = "answer too large";
        return std::nullopt;
    }
    int depth = 0;
    bool tooDeep = false;
    auto json = nlohmann::json::parse(
        body,
        [&](int, nlohmann::json::parse_event_t event, nlohmann::json&) {
            if (event == nlohmann::json::parse_event_t::object_start
                || event == nlohmann::json::parse_event_t::array_start)
                tooDeep = tooDeep || ++depth > kMaxJsonDepth;
            else if (event == nlohmann::json::parse_event_t::object_end
                     || event == nlohmann::json::parse_event_t::array_end)
                --depth;
            return !tooDeep;
        },
        false);
    if (tooDeep || json.is_discarded() || !json.is_object()) {
        error = "malformed answer";
        return std::nullopt;
    }
    return json;
}

std::optional<Point> pointOf(const nlohmann::json& x, const nlohmann::json& y, int width, int height)
{
    if (!x.is_number() || !y.is_number())
        return std::nullopt;
    const double px = x.get<double>();
    const double py = y.get<double>();
    if (!std::isfinite(px) || !std::isfinite(py) || px < 0 || py < 0 || px >= width || py >= height)
        return std::nullopt;
    return Point{px, py};
}

std::optional<Point> pairOf(const nlohmann::json& pair, int width, int height)
{
    if (!pair.is_array() || pair.size() != 2)
        return std::nullopt;
    return pointOf(pair[0], pair[1], width, height);
}

}  // namespace

PuzzleAnswer<PuzzleClassification> parsePuzzleClassification(const std::string& body)
{
    PuzzleAnswer<PuzzleClassification> answer;
    const auto json = parseBounded(body, answer.error);
    if (!json)
        return answer;
    const auto kind = json->find("kind");
    const auto similarity = json->find("similarity");
    if (kind == json->end() || !kind->is_string() || kind->get_ref<const std::string&>().size() > 64) {
        answer.error = "answer without a kind";
        return answer;
    }
    PuzzleClassification result{kind->get<std::string>(), 0};
    if (similarity != json->end() && similarity->is_number()) {
        const double value = similarity->get<double>();
        result.similarity = std::isfinite(value) ? value : 0;
    }
    answer.value = result;
    return answer;
}

PuzzleAnswer<std::vector<PuzzleStep>> parsePuzzleSteps(const std::string& body, int width, int height)
{
    PuzzleAnswer<std::vector<PuzzleStep>> answer;
    const auto json = parseBounded(body, answer.error);
    if (!json)
        return answer;
    const auto steps = json->find("steps");
    if (steps == json->end() || !steps->is_array()) {
        answer.error = "answer without steps";
        return answer;
    }
    if (steps->size() > kPuzzleMaxSteps) {
        answer.error = "too many steps";
        return answer;
    }
    std::vector<PuzzleStep> result;
    for (const nlohmann::json& step : *steps) {
        const std::string type = step.is_object() && step.contains("type") && step["type"].is_string()
            ? step["type"].get<std::string>()
            : std::string();
        std::optional<PuzzleStep> parsed;
        if (type == "click" || type == "move") {
            const auto at = step.contains("x") && step.contains("y") ? pointOf(step["x"], step["y"], width, height)
                                                                     : std::nullopt;
            if (at)
                parsed = type == "click" ? PuzzleStep(PuzzleClickStep{*at}) : PuzzleStep(PuzzleMoveStep{*at});
        } else if (type == "drag") {
            const auto from = step.contains("from") ? pairOf(step["from"], width, height) : std::nullopt;
            const auto to = step.contains("to") ? pairOf(step["to"], width, height) : std::nullopt;
            if (from && to)
                parsed = PuzzleDragStep{*from, *to};
        }
        if (!parsed) {
            answer.error = "a step is unreadable or outside the captured area";
            return answer;
        }
        result.push_back(*parsed);
    }
    answer.value = std::move(result);
    return answer;
}

PuzzleSolverClient::PuzzleSolverClient(HttpClient& http, PuzzleSolverPorts ports)
    : m_http(http)
    , m_ports(std::move(ports))
{}

std::string PuzzleSolverClient::url(std::uint16_t port, const char* path) const
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

bool PuzzleSolverClient::healthy() const
{
    HttpRequest request;
    request.url = url(m_ports.health, "/health");
    request.maxResponseBytes = kPuzzleMaxAnswerBytes;
    const HttpResponse response = m_http.perform(request);
    if (response.status != 200)
        return false;
    std::string error;
    const auto json = parseBounded(response.body, error);
    return json && json->value("status", std::string()) == "ok";
}

namespace {

HttpResponse postJSON(const HttpClient& http, std::string url, const nlohmann::json& body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body.dump();
    request.hasBody = true;
    request.maxResponseBytes = kPuzzleMaxAnswerBytes;
    return http.perform(request);
}

template <typename T> std::optional<PuzzleAnswer<T>> failure(const HttpResponse& response)
{
    if (response.status == 200)
        return std::nullopt;
    PuzzleAnswer<T> answer;
    answer.error = response.received() ? "HTTP " + std::to_string(response.status)
                                       : "no answer (" + response.errorDescription + ")";
    return answer;
}

}  // namespace

PuzzleAnswer<PuzzleClassification> PuzzleSolverClient::classify(const std::string& png) const
{
    const HttpResponse response = postJSON(m_http, url(m_ports.classify, "/classify"), {{"image", base64Encode(png)}});
    if (auto failed = failure<PuzzleClassification>(response))
        return *failed;
    return parsePuzzleClassification(response.body);
}

PuzzleAnswer<std::vector<PuzzleStep>>
PuzzleSolverClient::solve(const std::string& kind, const std::string& png, int width, int height) const
{
    const auto port = m_ports.solve.find(kind);
    if (port == m_ports.solve.end()) {
        PuzzleAnswer<std::vector<PuzzleStep>> answer;
        answer.error = "unknown puzzle kind";
        return answer;
    }
    const HttpResponse response
        = postJSON(m_http, url(port->second, "/solve"), {{"kind", kind}, {"image", base64Encode(png)}});
    if (auto failed = failure<std::vector<PuzzleStep>>(response))
        return *failed;
    return parsePuzzleSteps(response.body, width, height);
}

bool puzzleAvailable()
{
    return g_puzzleAvailable.load();
}

void refreshPuzzleAvailability(const PuzzleSolverClient& client, NotificationCenter& center)
{
    const bool available = client.healthy();
    const bool was = g_puzzleAvailable.exchange(available);
    if (!(was && available))
        center.post(kPuzzleAvailabilityChanged);
}

}  // namespace zemblaro
