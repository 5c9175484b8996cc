/*
 * Turns a typed address into an http or https URL and starts a browser on it. An address is
 * trimmed, completed with a scheme if it has none, escaped and checked; a bad one is logged and
 * nothing starts. For a named browser the code looks for a launcher first and then for a desktop
 * entry, whose Exec line it parses into an argument list without a shell. When neither is found,
 * it logs that and uses the default opener instead.
 */
#include "platform/BrowserOpener.h"

#include "core/AppLogger.h"
#include "core/Unicode.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zemblaro {

namespace {

constexpr const char* defaultBrowserName = "Default Browser";

// Names in order of preference: browserCommand takes the first that works, and tries the
// executables before the desktop entries.
struct BrowserCandidates
{
    std::vector<const char*> executables;
    std::vector<const char*> desktopEntries;
};

// Where each named browser is found on Linux: its usual launchers, then the desktop entries of
// distribution packages and of Flatpak exports. Only the browser itself counts: Chromium is not
// Google Chrome, so without Chrome the default browser opens, with its line.
BrowserCandidates candidates(BrowserChoice browser)
{
    switch (browser) {
    case BrowserChoice::chrome:
        return {{"google-chrome", "google-chrome-stable"}, {"google-chrome.desktop", "com.google.Chrome.desktop"}};
    case BrowserChoice::edge:
        return {{"microsoft-edge", "microsoft-edge-stable"}, {"microsoft-edge.desktop", "com.microsoft.Edge.desktop"}};
    case BrowserChoice::safari:  // there is no Safari for Linux
    case BrowserChoice::defaultBrowser:
        break;
    }
    // Empty lists make browserCommand find nothing, so a request for Safari ends in the
    // not-installed line and the default browser.
    return {};
}

// Compared by hand because std::isalpha depends on the locale and is undefined for negative char
// values, which UTF-8 bytes can be.
bool isASCIILetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isASCIIDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isASCIIDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isSchemeCharacter(char c)
{
    return isASCIILetter(c) || isASCIIDigit(c) || c == '+' || c == '.' || c == '-';
}

// The length of a leading "scheme:" (without the colon), or 0.
std::size_t schemeLength(std::string_view text)
{
    if (text.empty() || !isASCIILetter(text[0]))
        return 0;
    std::size_t i = 1;
    while (i < text.size() && isSchemeCharacter(text[i]))
        ++i;
    return i < text.size() && text[i] == ':' ? i : 0;
}

bool startsWithSchemeAndSlashes(std::string_view text)
{
    const std::size_t length = schemeLength(text);
    return length > 0 && text.substr(length).starts_with("://");
}

// A URL in the generic syntax: only the characters a URL may hold, every "%" starting an escape.
bool readsAsURL(std::string_view text)
{
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both hex digits must lie inside the text: "%41" passes, while "%4" at the end and
            // "%zz" fail.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
            continue;
        }
        if (!isASCIILetter(c) && !isASCIIDigit(c) && allowed.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

// Characters beyond ASCII (a Korean search term, an international host name) travel as their
// UTF-8 bytes in percent escapes, which is how browsers read them.
std::string percentEncodedBeyondASCII(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 is negative and would give a wrong table index
        // below. As unsigned it splits into C and 3, so "é" (C3 A9) becomes "%C3%A9". An existing
        // "%" is ASCII and is copied, so escapes already present are not encoded twice.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
            continue;
        }
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 0x0F];
    }
    return out;
}

std::string lowerASCII(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The escapes of a desktop entry's string values.
std::string unescapeValue(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is copied as it is.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            switch (next) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                out += next;  // "\\" and anything else keep the character
                break;
            }
            continue;
        }
        out += value[i];
    }
    return out;
}

struct ExecToken
{
    std::string text;
    // Set once any part of the token was in quotes, so that an argument written as "" can be told
    // from one that merely came out empty.
    bool quoted = false;
};

// Splits an Exec value into arguments by its quoting rules; nothing for an unterminated quote.
std::optional<std::vector<ExecToken>> splitExec(std::string_view exec)
{
    std::vector<ExecToken> tokens;
    ExecToken current;
    bool inToken = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '"') {
            // Quotes need not surround the whole token: a"b c"d is read as the single argument ab
            // cd.
            inToken = true;
            current.quoted = true;
            bool closed = false;
            for (++i; i < exec.size(); ++i) {
                // Inside quotes a backslash escapes just the double quote, backtick, dollar sign
                // and backslash; before any other character it is kept as text.
                if (exec[i] == '\\' && i + 1 < exec.size()
                    && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                    current.text += exec[++i];
                } else if (exec[i] == '"') {
                    closed = true;
                    break;
                } else {
                    current.text += exec[i];
                }
            }
            if (!closed)
                return std::nullopt;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inToken)
                tokens.push_back(std::move(current));
            // Resets both text and quoted for the next token; a run of blanks passes here
            // repeatedly without adding empty tokens.
            current = {};
            inToken = false;
        } else {
            inToken = true;
            current.text += c;
        }
    }
    if (inToken)
        tokens.push_back(std::move(current));
    return tokens;
}

}  // namespace

BrowserOpener::BrowserOpener(ProcessLauncher& launcher, std::vector<std::filesystem::path> applicationFolders)
    : m_launcher(launcher)
    , m_applicationFolders(std::move(applicationFolders))
{}

// The order matters, since browserCommand stops at the first usable entry: the user's own folder
// comes before the system ones. A variable that is set but empty counts as unset. With both XDG
// variables unset, the result is .local/share/applications under HOME, then
// /usr/local/share/applications and /usr/share/applications.
std::vector<std::filesystem::path> BrowserOpener::defaultApplicationFolders()
{
    std::vector<std::filesystem::path> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome)
        folders.emplace_back(std::filesystem::path(dataHome) / "applications");
    else if (const char* home = std::getenv("HOME"); home && *home)
        folders.emplace_back(std::filesystem::path(home) / ".local/share/applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    std::stringstream stream(dirs);
    std::string dir;
    while (std::getline(stream, dir, ':')) {
        // Empty parts, as in "/a::/b", are skipped; they would otherwise yield the relative path
        // "applications".
        if (!dir.empty())
            folders.emplace_back(std::filesystem::path(dir) / "applications");
    }
    return folders;
}

std::string BrowserOpener::browserName(BrowserChoice browser)
{
    switch (browser) {
    case BrowserChoice::chrome:
        return "Google Chrome";
    case BrowserChoice::safari:
        return "Safari";
    case BrowserChoice::edge:
        return "Microsoft Edge";
    case BrowserChoice::defaultBrowser:
        break;
    }
    return defaultBrowserName;
}

std::optional<std::string> BrowserOpener::normalizedURL(std::string_view address)
{
    const std::string trimmed = unicode::trimmed(address);
    if (trimmed.empty()) {
        AppLogger::shared().log(emptyURLMessage);
        return std::nullopt;
    }
    std::string url = percentEncodedBeyondASCII(startsWithSchemeAndSlashes(trimmed) ? trimmed : "https://" + trimmed);
    const std::size_t length = schemeLength(url);
    const std::string scheme = lowerASCII(std::string_view(url).substr(0, length));
    if (!readsAsURL(url) || (scheme != "http" && scheme != "https")) {
        AppLogger::shared().log(std::string(invalidURLPrefix) + std::string(address));
        return std::nullopt;
    }
    return url;
}

void BrowserOpener::logOpenFailure(const std::optional<std::string>& error, BrowserChoice browser)
{
    // The launcher's answer is an error text, so an empty optional means there is nothing to
    // report.
    if (error)
        AppLogger::shared().log(std::string(openFailurePrefix) + browserName(browser) + ": " + *error);
}

void BrowserOpener::openWithDefault(const std::string& url) const
{
    // Whether the default browser started is not reported.
    m_launcher.launch({defaultOpener, url});
}

void BrowserOpener::open(std::string_view address, BrowserChoice browser) const
{
    const auto url = normalizedURL(address);
    if (!url)
        return;
    if (browser == BrowserChoice::defaultBrowser) {
        openWithDefault(*url);
        return;
    }
    // A browser that is found but fails to start is logged and the call ends there; the default
    // browser steps in only when no command could be built.
    if (auto command = browserCommand(browser, *url)) {
        logOpenFailure(m_launcher.launch(*command), browser);
        return;
    }
    AppLogger::shared().log("⚠️ " + browserName(browser) + notInstalledSuffix);
    openWithDefault(*url);
}

std::optional<std::vector<std::string>> BrowserOpener::browserCommand(BrowserChoice browser,
                                                                      const std::string& url) const
{
    const BrowserCandidates found = candidates(browser);
    for (const char* name : found.executables) {
        if (auto path = m_launcher.findExecutable(name))
            return std::vector<std::string>{*path, url};
    }
    for (const auto& folder : m_applicationFolders) {
        for (const char* entry : found.desktopEntries) {
            // With an error code, is_regular_file answers false for a folder that is missing or
            // unreadable instead of throwing, and the search goes on.
            std::error_code error;
            const auto path = folder / entry;
            if (!std::filesystem::is_regular_file(path, error))
                continue;
            // An entry that is hidden, malformed or names a program that can't be found gives no
            // command, and the next candidate is tried.
            if (auto command = desktopEntryCommand(path, url))
                return command;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> BrowserOpener::desktopEntryCommand(const std::filesystem::path& entry,
                                                                           const std::string& url) const
{
    std::ifstream file(entry);
    if (!file)
        return std::nullopt;
    std::string line;
    bool inMainGroup = false;
    std::optional<std::string> exec;
    bool hidden = false;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with("[")) {
            // Desktop entries can hold further groups, such as actions with an Exec of their own;
            // reading just the main group keeps those from replacing the browser's command.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = unicode::trimmed(std::string_view(line).substr(0, equals));
        const std::string value = unicode::trimmed(std::string_view(line).substr(equals + 1));
        // Two layers of escaping are undone in order: the string escapes here, the quoting later
        // in splitExec. If the key occurs twice, the last one counts.
        if (key == "Exec")
            exec = unescapeValue(value);
        else if (key == "Hidden")
            hidden = value == "true";
    }
    if (!exec || hidden)
        return std::nullopt;
    const auto tokens = splitExec(*exec);
    if (!tokens || tokens->empty())
        return std::nullopt;

    std::vector<std::string> argv;
    bool placedURL = false;
    // Field codes are expanded after splitting, so whatever is put in stays within one argument.
    // "google-chrome %U" becomes the program's path followed by the URL.
    for (const auto& token : *tokens) {
        std::string argument;
        bool onlyCodes = true;
        for (std::size_t i = 0; i < token.text.size(); ++i) {
            // A "%" that ends the token has no code after it and is kept as an ordinary character.
            if (token.text[i] != '%' || i + 1 >= token.text.size()) {
                argument += token.text[i];
                onlyCodes = false;
                continue;
            }
            const char code = token.text[++i];
            if (code == 'u' || code == 'U' || code == 'f' || code == 'F') {
                argument += url;
                placedURL = true;
                onlyCodes = false;
            } else if (code == '%') {
                argument += '%';
                onlyCodes = false;
            }
            // %i, %c, %k and the deprecated codes expand to nothing here.
        }
        // Drops a token such as "%i" that consisted of ignored codes alone, so the browser gets no
        // stray empty argument; "--name=%c" stays as "--name=", and a quoted "" stays empty.
        if (argument.empty() && onlyCodes && !token.quoted)
            continue;
        argv.push_back(std::move(argument));
    }
    if (argv.empty())
        return std::nullopt;
    // The name in Exec is resolved to an executable now, so an entry left behind by a removed
    // program is passed over rather than failing at launch.
    const auto program = m_launcher.findExecutable(argv.front());
    if (!program)
        return std::nullopt;
    argv.front() = *program;
    // An Exec line without a code for the URL would open the browser without the page, so the URL
    // goes last.
    if (!placedURL)
        argv.push_back(url);
    return argv;
}

}  // namespace zemblaro
