/*
 * Packs the address, window frame and browser of a step into the action's single text, with "|"
 * between them, and reads them back. The setters decode the current text, change one part and
 * encode the whole again, which carries the other parts over. Writing and reading the browser word
 * both go through rawValue, so they agree on the spelling.
 */
#include "core/BrowserChoice.h"

#include "core/AutoAction.h"

namespace zemblaro {

namespace {

constexpr std::string_view kDefault = "default";
constexpr std::string_view kChrome = "chrome";
constexpr std::string_view kSafari = "safari";
constexpr std::string_view kEdge = "edge";

template <typename Change> void edit(AutoAction& action, Change change)
{
    action.editSettings([](const std::string& t) { return decodeOpenBrowserText(t); },
                        change,
                        [](const OpenBrowserText& o) { return encodeOpenBrowserText(o.url, o.frame, o.browser); });
}

}  // namespace

std::string_view rawValue(BrowserChoice choice)
{
    switch (choice) {
    case BrowserChoice::defaultBrowser:
        return kDefault;
    case BrowserChoice::chrome:
        return kChrome;
    case BrowserChoice::safari:
        return kSafari;
    case BrowserChoice::edge:
        return kEdge;
    }
    // Reached only by a value outside the enumerators. With no default label above, a compiler can
    // warn about a new enumerator that has no case.
    return kDefault;
}

std::optional<BrowserChoice> browserChoiceFromRaw(std::string_view raw)
{
    for (BrowserChoice choice : allBrowserChoices()) {
        if (rawValue(choice) == raw)
            return choice;
    }
    return std::nullopt;
}

std::string encodeOpenBrowserText(std::string_view url, std::string_view frame, BrowserChoice browser)
{
    // A "|" of the address would be read as the start of the frame; browsers read %7C as "|".
    std::string text;
    for (char c : url) {
        if (c == '|')
            text += "%7C";
        else
            text += c;
    }
    // The default browser is left unwritten, and an empty frame then needs no "|" either, so the
    // text may be the bare address.
    if (browser == BrowserChoice::defaultBrowser) {
        if (!frame.empty()) {
            text += "|";
            text += frame;
        }
        return text;
    }
    // Written even for an empty frame, so that the browser stays the third part, as in
    // "address||chrome".
    text += "|";
    text += frame;
    text += "|";
    text += rawValue(browser);
    return text;
}

OpenBrowserText decodeOpenBrowserText(std::string_view text)
{
    OpenBrowserText result;
    std::size_t first = text.find('|');
    // With no "|" found, `first` is npos and substr takes the whole text. "%7C" is not turned
    // back, so encoding again leaves it unchanged.
    result.url = std::string(text.substr(0, first));
    if (first == std::string_view::npos)
        return result;
    std::string_view rest = text.substr(first + 1);
    std::size_t second = rest.find('|');
    result.frame = std::string(rest.substr(0, second));
    // All that follows the second "|" is the browser word, so a further "|" in it matches no
    // browser and gives the default.
    if (second != std::string_view::npos)
        result.browser = browserChoiceFromRaw(rest.substr(second + 1)).value_or(BrowserChoice::defaultBrowser);
    return result;
}

void setOpenBrowserFrame(AutoAction& action, std::string frame)
{
    if (action.type().kind != ActionType::Kind::openBrowser) {
        action.text.push(std::move(frame));
        return;
    }
    edit(action, [&](OpenBrowserText& o) { o.frame = std::move(frame); });
}

void setOpenBrowserChoice(AutoAction& action, BrowserChoice browser)
{
    // On another kind the present text is decoded as if it were an address: "x" becomes "x||edge"
    // when Edge is chosen.
    edit(action, [&](OpenBrowserText& o) { o.browser = browser; });
}

}  // namespace zemblaro
