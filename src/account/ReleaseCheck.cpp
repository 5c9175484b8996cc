/*
 * Fetches the service's description of its latest release, decides whether it is later than the
 * running version and words the texts of the prompt. checkForRelease drives the path: the
 * transport's body goes through parseRelease, the version found goes to isNewer, and a later
 * release is handed to the caller's callback. The two prompt functions stand apart from that path
 * and only build text from a release. No state is kept here between calls.
 */
#include "account/ReleaseCheck.h"

#include "account/ServiceAddress.h"
#include "account/ServiceClient.h"
#include "account/ServiceRoutes.h"
#include "core/AppLogger.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <vector>

#ifndef ZEMBLARO_VERSION
// A build without a version counts as 0, so release "1.0" is later than it: the first parts
// compare as 1 and 0.
#define ZEMBLARO_VERSION "0"
#endif

namespace zemblaro {

namespace {

// A part that is not exactly an optional sign and digits within 64 bits counts as 0.
std::int64_t versionPart(std::string_view part)
{
    std::string_view digits = part;
    // from_chars takes a minus but no plus, so the plus is removed by hand. The digit check after
    // it keeps "+-5" from being read as -5.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() < '0' || digits.front() > '9')
            return 0;
    }
    std::int64_t value = 0;
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    // A number followed by anything else is refused whole: "3-beta" gives 0, not 3, and so does a
    // value too large for 64 bits.
    if (ec != std::errc() || ptr != end)
        return 0;
    return value;
}

std::vector<std::int64_t> versionParts(std::string_view text)
{
    std::vector<std::int64_t> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos)
            dot = text.size();
        // A final dot or an empty text leaves an empty last part, which is skipped here like the
        // one in "1..2", read as 1 and 2.
        if (dot > start)
            parts.push_back(versionPart(text.substr(start, dot - start)));
        start = dot + 1;
    }
    return parts;
}

std::string replacePlaceholder(std::string_view format, std::string_view value)
{
    std::string text(format);
    // Only the first placeholder is replaced, and the inserted value is not searched again.
    if (auto at = text.find("%@"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

}  // namespace

std::string runningVersion()
{
    std::string_view built = ZEMBLARO_VERSION;
    return built.empty() ? std::string("0") : std::string(built);
}

bool isNewer(std::string_view candidate, std::string_view running)
{
    const auto a = versionParts(candidate);
    const auto b = versionParts(running);
    // The shorter version is filled up with zeros, so "1.2" equals "1.2.0" and neither is newer.
    // Parts compare as numbers: "1.10" is later than "1.9", as 10 exceeds 9.
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t x = i < a.size() ? a[i] : 0;
        const std::int64_t y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

std::optional<ReleaseInfo> parseRelease(std::string_view body)
{
    // The shared reader refuses values nested deep enough to exhaust the stack.
    const auto parsed = ServiceClient::parseBody(body);
    if (!parsed)
        return std::nullopt;
    const nlohmann::json& root = *parsed;
    if (!root.is_object())
        return std::nullopt;
    // Once "resultData" is an object, the top level is no longer consulted, even for a field
    // missing from it. The pointers taken below look into the parsed value and hold only as long
    // as it does.
    const nlohmann::json* fields = &root;
    if (auto it = root.find("resultData"); it != root.end() && it->is_object())
        fields = &*it;

    auto text = [&](const char* key) -> const std::string* {
        auto it = fields->find(key);
        if (it == fields->end() || !it->is_string())
            return nullptr;
        return it->get_ptr<const std::string*>();
    };
    const std::string* version = text("version");
    const std::string* url = text("url");
    const std::string* sha256 = text("sha256");
    // These three are required, and one that is not a string counts as missing. The other fields
    // keep their defaults when absent.
    if (!version || !url || !sha256)
        return std::nullopt;

    ReleaseInfo release;
    release.version = *version;
    release.url = *url;
    release.sha256 = *sha256;
    if (auto it = fields->find("size"); it != fields->end() && it->is_number()) {
        if (it->is_number_integer())
            release.size = it->get<std::int64_t>();
        else {
            // A size written as 5e6 or 1048576.0 arrives here, and a fraction is cut off. The
            // limit stays below 2^63, about 9.22e18, from where on the cast would be undefined.
            const double value = it->get<double>();
            // Out-of-range sizes are treated as unknown rather than wrapped.
            if (value >= 0 && value < 9.2e18)
                release.size = static_cast<std::int64_t>(value);
        }
    }
    // Empty notes count as none, so that the prompt does not end in blank lines.
    if (const std::string* notes = text("notes"); notes && !notes->empty())
        release.notes = *notes;
    if (const std::string* signature = text("signature"))
        release.signature = *signature;
    return release;
}

std::string promptMessage(const ReleaseInfo& release)
{
    return replacePlaceholder(promptMessageFormat, release.version);
}

std::string promptInformativeText(const ReleaseInfo& release, std::string_view running)
{
    std::string text = replacePlaceholder(promptInformativeFormat, running);
    // The notes are added after the replacement, so a "%@" in them stays as written.
    if (release.notes)
        text += "\n\n" + *release.notes;
    return text;
}

CheckOutcome checkForRelease(ReleaseTransport& transport,
                             std::string_view baseAddress,
                             std::string_view running,
                             const std::function<void(const ReleaseInfo&)>& prompt)
{
    const HttpAnswer answer
        = transport.get(trimmingTrailingSlashes(baseAddress) + ServiceRoutes::latestRelease.fullPath());
    if (!answer.ok || answer.status < 200 || answer.status > 299)
        return CheckOutcome::Silent;
    const auto release = parseRelease(answer.body);
    if (!release)
        return CheckOutcome::Silent;
    if (isNewer(release->version, running)) {
        // The callback runs on the calling thread before the check returns, and the release lives
        // only that long: a prompt shown later needs its own copy. Without a callback the outcome
        // is still Offered.
        if (prompt)
            prompt(*release);
        return CheckOutcome::Offered;
    }
    // This is also reached when the running version is later than the service's.
    AppLogger::shared().log(std::string(upToDatePrefix) + std::string(running) + std::string(upToDateSuffix));
    return CheckOutcome::UpToDate;
}

}  // namespace zemblaro
