#include "assisted/AIAction.h"

#include "account/ServiceAddress.h"
#include "account/ServiceClient.h"
#include "core/AIPayload.h"
#include "core/Base64.h"
#include "engine/AutomationRunner.h"
#include "stores/PNGCodec.h"
#include "stores/Placeholders.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"
#include "stores/VariableStore.h"
#include "vision/ScreenCapture.h"

#include <array>
#include <fstream>
#include <iterator>
#include <openssl/evp.h>
#include <sstream>
#include <stdexcept>

namespace zemblaro {

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    return std::string(text.substr(first, last - first + 1));
}

std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool isLoopbackHTTP(const std::string& url)
{
    for (std::string_view prefix : {"http://127.", "http://localhost:", "http://localhost/", "http://[::1]"})
        if (url.starts_with(prefix))
            return true;
    return false;
}

}  // namespace

std::optional<AIAnswer> parseAIAnswer(const nlohmann::json& body)
{
    if (!body.is_object())
        return std::nullopt;
    const auto data = body.find("resultData");
    if (data == body.end() || !data->is_object())
        return std::nullopt;
    AIAnswer answer;
    for (auto [key, field] : {std::pair{"text", &answer.text}, std::pair{"script", &answer.script}}) {
        const auto member = data->find(key);
        if (member == data->end() || member->is_null())
            continue;
        if (!member->is_string() || member->get_ref<const std::string&>().size() > AIRoute::kMaxAnswerTextBytes)
            return std::nullopt;
        *field = member->get<std::string>();
    }
    return answer;
}

std::string sha256Hex(std::string_view text)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

void runAI(const ActionContext& context, const AssistedActionServices& services)
{
    AutomationRunner& runner = context.runner;
    const AutoAction& action = *context.action;
    const AIPayload payload = AIPayload::decode(action.currentText());
    VariableStore& variables = services.variables;
    const std::string instruction = trimmed(substitutePlaceholders(payload.instruction, variables));
    if (instruction.empty()) {
        runner.log(kAIEmptyInstruction);
        return;
    }

    nlohmann::json body{{"instruction", instruction}};
    ScreenCapture& screen = services.capture;
    const double screenHeight = screen.mainScreenHeight();
    Rect area{0, 0, 0, screenHeight};
    if (!screen.screenFrames().empty())
        area = screen.screenFrames().front();
    if (payload.useCapture) {
        const auto [w, h] = action.scanAreaSize();
        if (w <= 0 || h <= 0) {
            runner.log(kAINoScanArea);
            return;
        }
        const Point centre = action.currentPoint();
        const Rect rect = ScreenCapture::captureRect(centre, w, h, screenHeight);
        const auto shot = screen.captureScreen(rect, screen.backingScaleFactor(rect), false);
        std::optional<std::vector<unsigned char>> png;
        if (shot && !shot->image.empty())
            png = PNGCodec::encode(shot->image);
        if (!png) {
            runner.log(kAICaptureFailed);
            return;
        }
        body["image"] = base64Encode(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
        area = Rect{centre.x - w / 2, centre.y - h / 2, w, h};
    }

    nlohmann::json images = nlohmann::json::array();
    for (const AIPayload::ImageRef& ref : payload.images) {
        const auto variable = variables.variable(ref.variableId);
        if (!variable || variable->type != VariableType::image)
            continue;
        if (const auto bytes = readFile(variable->value))
            images.push_back({{"name", variable->key}, {"desc", ref.description}, {"image", base64Encode(*bytes)}});
    }
    body["images"] = images;

    TableStore& tables = services.tables;
    TableCaptureStore& captures = services.captures;
    const auto now = services.now ? services.now() : std::chrono::system_clock::now();
    nlohmann::json tableRows = nlohmann::json::array();
    for (const AIPayload::TableRef& ref : payload.tables) {
        const auto table = tables.tableWithIdString(ref.actionId);
        if (!table)
            continue;
        const auto recent = captures.recentRows(table->id, ref.hours, now);
        if (!recent)
            continue;
        tableRows.push_back({{"name", table->name},
                             {"desc", ref.description},
                             {"hours", ref.hours},
                             {"rows", recent->count},
                             {"csv", recent->csv}});
    }
    body["tables"] = tableRows;

    if (!services.tokens) {
        runner.log(std::string(kAIRequestFailedPrefix) + std::string(ServiceTexts::kNotLoggedIn));
        return;
    }
    ServiceClient ownClient;
    ServiceClient& client = services.service ? *services.service : ownClient;
    const std::string url = (services.serviceAddress ? services.serviceAddress() : ServiceAddress::baseAddress())
        + std::string(AIRoute::kPath);
    const auto result = client.send(ServiceErrorDomain::trigger, url, AIRoute::kMethod, body, true, *services.tokens);
    if (!result) {
        runner.log(std::string(kAIRequestFailedPrefix) + result.error().message);
        return;
    }
    const auto answer = parseAIAnswer(result.value());
    if (!answer) {
        runner.log(kAIMalformedAnswer);
        return;
    }

    if (!payload.outputVariable.empty()) {
        variables.setValue(payload.outputVariable, answer->text, VariableType::text);
        runner.log(std::string(kAIStoredPrefix) + payload.outputVariable);
        return;
    }
    if (trimmed(answer->script).empty()) {
        runner.log(kAINoScript);
        return;
    }
    const bool verified = url.starts_with("https://") || (services.trustLoopbackService && isLoopbackHTTP(url));
    if (!verified) {
        runner.log(kAIUntrustedScript);
        return;
    }
    runner.log(std::string(kAIScriptPrefix) + sha256Hex(answer->script));
    if (!services.runAIScript)
        throw std::runtime_error(kAINoScriptRunner);
    services.runAIScript(context, answer->script, area);
}

}  // namespace zemblaro
