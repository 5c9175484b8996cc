#include "account/ServiceRoutes.h"

#include <cstdio>

namespace zemblaro::ServiceRoutes {

namespace {

constexpr std::string_view kPollPath = "/poll?serial=";
constexpr std::string_view kStatusSuffix = "/status";
constexpr std::string_view kUploadSuffix = "/upload";

}  // namespace

ServiceRoute triggerPoll()
{
    return {"GET", kTriggers, kPollPath, true};
}

std::string triggerPollPath(std::string_view serial)
{
    return std::string(kPollPath) + encodePathPiece(serial);
}

std::string statusPath(std::string_view prefix, std::string_view id)
{
    return std::string(prefix) + "/" + encodePathPiece(id) + std::string(kStatusSuffix);
}

std::string screenshotUploadPath(std::string_view id)
{
    return std::string(kScreenshots) + "/" + encodePathPiece(id) + std::string(kUploadSuffix);
}

std::vector<ServiceRoute> all()
{
    return {
        otpRequest,
        otpVerify,
        googleVerify,
        refresh,
        logout,
        registerDevice,
        devices,
        scenarios,
        flowModes,
        variables,
        {"GET", kTriggers, "/poll?serial=(serial)", true},
        {kStatusMethod, kTriggers, "/(id)/status", true},
        {kStatusMethod, kScripts, "/(id)/status", true},
        {kStatusMethod, kScenarioEdits, "/(id)/status", true},
        runnersReport,
        {kUploadMethod, kScreenshots, "/(id)/upload", true},
        {kStatusMethod, kScreenshots, "/(id)/status", true},
        latestRelease,
    };
}

std::string encodePathPiece(std::string_view piece)
{
    std::string out;
    out.reserve(piece.size());
    for (unsigned char c : piece) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

}  // namespace zemblaro::ServiceRoutes
