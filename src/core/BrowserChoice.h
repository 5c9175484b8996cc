#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

class AutoAction;

// The browser an open-browser action uses. `defaultBrowser` is written "default".
enum class BrowserChoice
{
    defaultBrowser,
    chrome,
    safari,
    edge
};

constexpr std::array<BrowserChoice, 4> allBrowserChoices()
{
    return {BrowserChoice::defaultBrowser, BrowserChoice::chrome, BrowserChoice::safari, BrowserChoice::edge};
}

std::string_view rawValue(BrowserChoice choice);
// Exact, case-sensitive raw values only.
std::optional<BrowserChoice> browserChoiceFromRaw(std::string_view raw);

// The open-browser text: address, then "|" and the window frame (a rectangle text kept as it
// is), then "|" and the browser when it is not the default one.
struct OpenBrowserText
{
    std::string url;
    std::string frame;
    BrowserChoice browser = BrowserChoice::defaultBrowser;

    bool operator==(const OpenBrowserText&) const = default;
};

std::string encodeOpenBrowserText(std::string_view url, std::string_view frame, BrowserChoice browser);
// Never fails; nothing is trimmed, an unknown browser is the default one.
OpenBrowserText decodeOpenBrowserText(std::string_view text);

// On an open-browser action replaces the frame part; on any other kind (the window-frame action)
// the frame text becomes the whole text.
void setOpenBrowserFrame(AutoAction& action, std::string frame);
// Replaces the browser part, whatever the kind.
void setOpenBrowserChoice(AutoAction& action, BrowserChoice browser);

}  // namespace zemblaro
