#include "support/DesktopEntry.h"

#include <fstream>
#include <map>
#include <unistd.h>

namespace zemblaro::testing {

namespace {

// A string value's escapes: \s \n \t \r \\.
std::optional<std::string> unescapeValue(const std::string& value)
{
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            text += value[i];
            continue;
        }
        if (++i == value.size())
            return std::nullopt;
        switch (value[i]) {
        case 's':
            text += ' ';
            break;
        case 'n':
            text += '\n';
            break;
        case 't':
            text += '\t';
            break;
        case 'r':
            text += '\r';
            break;
        case '\\':
            text += '\\';
            break;
        default:
            return std::nullopt;
        }
    }
    return text;
}

// Quoted as the startup notification protocol wants a value with a space, a quote or a backslash.
std::string quotedValue(const std::string& value)
{
    if (value.find_first_of(" \"\\") == std::string::npos)
        return value;
    std::string text = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            text += '\\';
        text += c;
    }
    return text + "\"";
}

}  // namespace

std::optional<std::vector<std::string>> desktopExecArguments(const std::string& value,
                                                             const std::string& name,
                                                             const std::string& icon,
                                                             const std::string& file)
{
    const auto line = unescapeValue(value);
    if (!line)
        return std::nullopt;
    // Split first, quotes and their escapes undone; each piece remembers whether a field code
    // in it was quoted (a quoted "%f" is no field code).
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    auto finish = [&] {
        if (inArgument)
            arguments.push_back(current);
        current.clear();
        inArgument = false;
    };
    for (std::size_t i = 0; i < line->size(); ++i) {
        const char c = (*line)[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                if (++i == line->size())
                    return std::nullopt;
                const char next = (*line)[i];
                if (next != '"' && next != '`' && next != '$' && next != '\\')
                    return std::nullopt;
                current += next;
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ') {
            finish();
            continue;
        }
        inArgument = true;
        if (c == '"') {
            quoted = true;
            continue;
        }
        if (c != '%') {
            current += c;
            continue;
        }
        if (++i == line->size())
            return std::nullopt;
        switch ((*line)[i]) {
        case '%':
            current += '%';
            break;
        case 'c':
            current += name;
            break;
        case 'k':
            current += file;
            break;
        case 'i':
            // "--icon <Icon>", as two arguments, when the entry has an icon.
            if (!icon.empty()) {
                finish();
                arguments.push_back("--icon");
                arguments.push_back(icon);
            }
            inArgument = false;
            break;
        case 'f':
        case 'F':
        case 'u':
        case 'U':
            // Nothing to open: the argument goes when the code was all it held.
            if (current.empty())
                inArgument = false;
            break;
        default:
            // Deprecated codes (%d, %D, %n, %N, %v, %m) are dropped.
            break;
        }
    }
    if (quoted)
        return std::nullopt;
    finish();
    if (arguments.empty())
        return std::nullopt;
    return arguments;
}

std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::map<std::string, std::string> keys;
    bool inGroup = false;
    bool sawGroup = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        std::string value = line.substr(equals + 1);
        value.erase(0, value.find_first_not_of(' '));
        keys.emplace(key, value);
    }
    if (!sawGroup || !keys.count("Exec"))
        return std::nullopt;
    DesktopEntry entry;
    entry.file = file;
    entry.name = unescapeValue(keys["Name"]).value_or("");
    entry.icon = unescapeValue(keys["Icon"]).value_or("");
    entry.wmClass = unescapeValue(keys["StartupWMClass"]).value_or("");
    entry.startupNotify = keys["StartupNotify"] == "true";
    const auto exec = desktopExecArguments(keys["Exec"], entry.name, entry.icon, file.string());
    if (!exec)
        return std::nullopt;
    entry.exec = *exec;
    return entry;
}

std::string launchStartupId(const DesktopEntry& entry, unsigned long time, int sequence)
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string program = entry.exec.empty() ? "" : std::filesystem::path(entry.exec.front()).filename().string();
    return "zemblaro_tests-" + std::to_string(getpid()) + "-" + host + "-" + program + "-" + std::to_string(sequence)
        + "_TIME" + std::to_string(time);
}

std::string startupNewMessage(const std::string& id, const DesktopEntry& entry)
{
    std::string message = "new: ID=" + quotedValue(id) + " NAME=" + quotedValue(entry.name) + " SCREEN=0";
    if (!entry.exec.empty())
        message += " BIN=" + quotedValue(std::filesystem::path(entry.exec.front()).filename().string());
    if (!entry.icon.empty())
        message += " ICON=" + quotedValue(entry.icon);
    message += " DESKTOP=0";
    if (!entry.wmClass.empty())
        message += " WMCLASS=" + quotedValue(entry.wmClass);
    return message + " APPLICATION_ID=" + quotedValue(entry.file.string());
}

}  // namespace zemblaro::testing
