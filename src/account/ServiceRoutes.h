#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// One request of the maker's web service: the method, and the path as the program appends it to
// the base address (a prefix, then the rest). Requests marked bearer carry the signed-in user's
// access token and are sent once more after one token refresh when answered 401.
struct ServiceRoute
{
    std::string_view method;
    std::string_view prefix;
    std::string_view path;
    bool bearer = false;

    std::string fullPath() const { return std::string(prefix) + std::string(path); }
};

// Every request the program sends to the service, in one place. Routes whose path holds an
// identifier are made by the functions below, which percent-encode it.
namespace ServiceRoutes {

inline constexpr std::string_view kAuth = "/auth";
inline constexpr std::string_view kApps = "/v1/apps";
inline constexpr std::string_view kTriggers = "/v1/apps/triggers";
inline constexpr std::string_view kScripts = "/v1/apps/scripts";
inline constexpr std::string_view kScenarioEdits = "/v1/apps/scenario-edits";
inline constexpr std::string_view kRunners = "/v1/apps/runners";
inline constexpr std::string_view kScreenshots = "/v1/apps/screenshots";

// Sign-in (envelope answers).
inline constexpr ServiceRoute otpRequest{"POST", kAuth, "/otp/request", false};
inline constexpr ServiceRoute otpVerify{"POST", kAuth, "/otp/verify", false};
inline constexpr ServiceRoute googleVerify{"POST", kAuth, "/google/verify", false};
inline constexpr ServiceRoute refresh{"POST", kAuth, "/refresh", false};
// Carries the token, yet never refreshes: a 401 reaches the caller.
inline constexpr ServiceRoute logout{"GET", kAuth, "/logout", true};

// Device registration and the list uploads.
inline constexpr ServiceRoute registerDevice{"POST", kApps, "/register", true};
inline constexpr ServiceRoute devices{"GET", kApps, "", true};
inline constexpr ServiceRoute scenarios{"PUT", kApps, "/scenarios", true};
inline constexpr ServiceRoute flowModes{"PUT", kApps, "/flow-modes", true};
inline constexpr ServiceRoute variables{"PUT", kApps, "/variables", true};

// Remote work.
inline constexpr ServiceRoute runnersReport{"POST", kRunners, "/report", true};

// The release check (no token).
inline constexpr ServiceRoute latestRelease{"GET", kApps, "/releases/latest", false};

// GET kTriggers + "/poll?serial=" + the serial.
ServiceRoute triggerPoll();
std::string triggerPollPath(std::string_view serial);
// PATCH <prefix> + "/" + id + "/status" for triggers, scripts, scenario edits and screenshots.
inline constexpr std::string_view kStatusMethod = "PATCH";
std::string statusPath(std::string_view prefix, std::string_view id);
// POST kScreenshots + "/" + id + "/upload".
inline constexpr std::string_view kUploadMethod = "POST";
std::string screenshotUploadPath(std::string_view id);

// Every row of the service's request table, with "(id)" and "(serial)" standing in for the
// values; for documentation and for the tests' fake service.
std::vector<ServiceRoute> all();

// Percent-encodes everything but letters, digits, "-", "_" and "~", so an identifier from an
// answer can never change the path it is put into ("." too, against dot segments).
std::string encodePathPiece(std::string_view piece);

}  // namespace ServiceRoutes

}  // namespace zemblaro
