#pragma once

#include "core/BrowserChoice.h"
#include "platform/ProcessLauncher.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// Opens web addresses in the browser an action chose. A named browser is started from its own
// executable on PATH or from its desktop entry; the default browser through "xdg-open". A named
// browser that is not installed falls back to the default browser. Every message goes to the
// active Runner tab's log (no key). Stateless apart from where it looks; safe from any thread.
class BrowserOpener
{
public:
    static constexpr const char* defaultOpener = "xdg-open";

    static constexpr const char* emptyURLMessage = "⚠️ URL is empty";
    static constexpr const char* invalidURLPrefix = "⚠️ Invalid URL: ";
    static constexpr const char* notInstalledSuffix = " not installed — using default browser";
    static constexpr const char* openFailurePrefix = "⚠️ Failed to open ";

    // `applicationFolders` are searched for desktop entries, in order.
    explicit BrowserOpener(ProcessLauncher& launcher,
                           std::vector<std::filesystem::path> applicationFolders = defaultApplicationFolders());

    // $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS entry's applications folder.
    static std::vector<std::filesystem::path> defaultApplicationFolders();

    // The name in messages: "Google Chrome", "Safari", "Microsoft Edge"; "Default Browser" for the
    // default one.
    static std::string browserName(BrowserChoice browser);

    // The trimmed address with "https://" put in front when it names no scheme and characters
    // beyond ASCII percent-encoded; nothing (and a logged line) when it is empty, does not read as
    // a URL (white space, control characters, a bad escape) or is not http or https.
    static std::optional<std::string> normalizedURL(std::string_view address);

    void open(std::string_view address, BrowserChoice browser) const;

    // Logs the failure of opening a URL in a named browser; nothing without an error.
    static void logOpenFailure(const std::optional<std::string>& error, BrowserChoice browser);

    // The command that opens `url` in a named browser, when that browser is installed.
    std::optional<std::vector<std::string>> browserCommand(BrowserChoice browser, const std::string& url) const;

    // The command of a desktop entry's Exec line with `url` in place of its file or URL field
    // (appended when it has none); nothing for an entry that cannot be started.
    std::optional<std::vector<std::string>> desktopEntryCommand(const std::filesystem::path& entry,
                                                                const std::string& url) const;

private:
    void openWithDefault(const std::string& url) const;

    ProcessLauncher& m_launcher;
    std::vector<std::filesystem::path> m_applicationFolders;
};

}  // namespace zemblaro
