/*
 * Turns a scroll action's settings into a compact text and back. encode() leaves out default
 * values, which decode() restores by starting from a fresh ScrollSpec and overwriting only what it
 * finds. setScrollDelayMs() changes the delay inside an action, with the same limits as decode().
 */
#include "core/ScrollText.h"

#include "core/AutoAction.h"
#include "core/ImageScrollSettings.h"
#include "core/NumberText.h"
#include "core/SettingsReader.h"
#include "core/Unicode.h"

#include <algorithm>

namespace zemblaro {

namespace {

constexpr std::string_view kSlow = "slow";
constexpr std::string_view kDelayPrefix = "delay=";
// Must equal the initial value of ScrollSpec::delayMs: a delay of 300 is not written, and decode()
// then falls back on that initial value.
constexpr std::int64_t kDefaultDelayMs = 300;
constexpr std::int64_t kDelayMin = 50;
constexpr std::int64_t kDelayMax = 5000;

}  // namespace

std::string ScrollSpec::encode(ScrollDirection direction, bool slow, std::int64_t delayMs)
{
    std::string text(rawValue(direction));
    if (!slow)
        return text;
    text += "|";
    text += kSlow;
    if (delayMs != kDefaultDelayMs) {
        text += ",";
        text += kDelayPrefix;
        text += integerText(delayMs);
    }
    return text;
}

ScrollSpec ScrollSpec::decode(std::string_view text)
{
    ScrollSpec spec;
    std::size_t bar = text.find('|');
    spec.direction = scrollDirectionFromHeaderValue(text.substr(0, bar));
    if (bar == std::string_view::npos)
        return spec;
    std::string_view flags = text.substr(bar + 1);
    std::size_t start = 0;
    while (start <= flags.size()) {
        std::size_t comma = flags.find(',', start);
        std::string_view raw
            = flags.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // After the last piece this moves past the end, which stops the loop; an empty piece, as
        // in "slow,,delay=80", is skipped.
        start = comma == std::string_view::npos ? flags.size() + 1 : comma + 1;
        if (raw.empty())
            continue;
        std::string piece = unicode::lowercased(raw);
        if (piece == kSlow)
            spec.slow = true;
        else if (piece.size() > kDelayPrefix.size() && piece.starts_with(kDelayPrefix)) {
            // "delay=20" gives 50 and "delay=9000" gives 5000; a number that does not parse leaves
            // the delay as it was.
            if (auto v = parseInteger(std::string_view(piece).substr(kDelayPrefix.size())))
                spec.delayMs = std::clamp(*v, kDelayMin, kDelayMax);
        }
    }
    return spec;
}

void setScrollDelayMs(AutoAction& action, std::int64_t delayMs)
{
    editPayload<ScrollSpec>(action, [&](ScrollSpec& s) { s.delayMs = std::clamp(delayMs, kDelayMin, kDelayMax); });
}

}  // namespace zemblaro
