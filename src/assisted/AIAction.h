#pragma once

#include "assisted/AssistedActions.h"
#include "core/Geometry.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zemblaro {

// The service's AI route and its forms, all in one place. The request goes through the
// authorised form of the service client (bearer token, one refresh after a 401):
//
//   POST <service>/v1/ai/generate
//     {"instruction": "...",
//      "image": <PNG of the scan area, base64>,            only with capture on
//      "images": [{"name": <variable key>, "desc": "...", "image": <PNG, base64>}],
//      "tables": [{"name": <table name>, "desc": "...", "hours": H, "rows": N, "csv": "..."}]}
//   -> {"resultData": {"text": "...", "script": "..."}}
//
// "text" is stored in the output variable; without one, "script" is run with its coordinates
// taken as pixels of the captured area.
namespace AIRoute {
inline constexpr std::string_view kMethod = "POST";
inline constexpr std::string_view kPath = "/v1/ai/generate";
inline constexpr std::size_t kMaxAnswerTextBytes = 1024 * 1024;
}  // namespace AIRoute

struct AIAnswer
{
    std::string text;
    std::string script;
};

// Reads the route's answer; nothing when "resultData" is not an object of strings.
std::optional<AIAnswer> parseAIAnswer(const nlohmann::json& body);

// Log lines of the AI action. The script itself never reaches the log: it is code from the
// network, and its digest is enough to tell two answers apart.
inline constexpr const char* kAIEmptyInstruction = "⚠️ AI — the instruction is empty";
inline constexpr const char* kAINoScanArea = "⚠️ AI — scan area not set";
inline constexpr const char* kAICaptureFailed = "⚠️ AI — screen capture failed";
inline constexpr const char* kAIRequestFailedPrefix = "❌ AI request failed: ";
inline constexpr const char* kAIMalformedAnswer = "❌ AI request failed: the answer could not be read";
inline constexpr const char* kAIStoredPrefix = "🤖 AI — answer stored in ";
inline constexpr const char* kAINoScript = "⚠️ AI — the answer holds no script";
inline constexpr const char* kAIUntrustedScript
    = "⚠️ AI — the script did not come over verified TLS and is not run";
inline constexpr const char* kAIScriptPrefix = "🤖 AI — running script sha256=";
inline constexpr const char* kAINoScriptRunner = "the script engine is not available";

// Lower-case hex SHA-256 of the text.
std::string sha256Hex(std::string_view text);

void runAI(const ActionContext& context, const AssistedActionServices& services);

}  // namespace zemblaro
