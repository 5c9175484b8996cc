#pragma once

#include "core/Observable.h"
#include "core/SaveReporter.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro {

// The user's preferences: a typed JSON object in preferences.json, loaded once and written back
// atomically (mode 0600) after every change. Values keep their JSON type, so a stored 80.5 stays
// a floating value and a stored 120 a whole number. Safe from any thread.
//
// A file that cannot be read as a JSON object (or nests deeper than kMaxJsonDepth), or is larger
// than kMaxFileBytes, gives empty preferences; it is set aside before the first write replaces it,
// renamed with a ".corrupt" suffix, or ".corrupt-2", "-3", ... when an earlier copy holds that
// name, so nothing is silently lost. A file too large is not read at all, and loading logs one
// line about it. Temporary files that a killed write left beside the file are removed on loading.
//
// A write that fails is reported to the reporter, when there is one; the values stay in memory and
// are written again at the next change and by the reporter's retries, until a write works.
class Preferences
{
public:
    using Value = nlohmann::json;

    static constexpr const char* kFileName = "preferences.json";
    // Settings take a few KiB; a larger file is not read.
    static constexpr std::size_t kMaxFileBytes = 16u * 1024 * 1024;

    // The preferences the application installed (see Installed); aborts when there are none. The
    // application reads them from $XDG_CONFIG_HOME/Kestrix/preferences.json.
    static Preferences& shared();

    explicit Preferences(std::filesystem::path file, SaveReporter* reporter = nullptr);

    std::optional<Value> value(const std::string& key) const;
    // Texts in `value` that are not valid UTF-8 are stored with replacement characters, since
    // they cannot be written as JSON; a key that is not valid UTF-8 stores nothing.
    void set(const std::string& key, Value value);
    void remove(const std::string& key);
    bool contains(const std::string& key) const;
    std::vector<std::string> keys() const;

    // Typed reads: nothing when the key is missing or holds another type.
    std::optional<bool> boolValue(const std::string& key) const;
    // A whole number: a JSON integer, or nothing (a stored 80.5 is not one).
    std::optional<std::int64_t> integerValue(const std::string& key) const;
    // Any JSON number.
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;

    // Raw bytes, kept apart from texts: stored as {"$data": Base64} so that no text, number or
    // list preference is ever taken for data. Nothing for any other value.
    std::optional<std::string> dataValue(const std::string& key) const;
    void setData(const std::string& key, std::string_view bytes);

    const std::filesystem::path& file() const { return m_file; }

    // Reads the file again, dropping what is in memory (a restart, for tests).
    void reload();

    // Whether the values hold changes that the file does not have yet.
    bool hasUnsavedChanges() const;

private:
    void load();
    void save();  // caller holds m_mutex

    std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    nlohmann::json m_values = nlohmann::json::object();
    bool m_setAsidePending = false;
    bool m_unsaved = false;
    const SaveReport m_report;
    DisposeBag m_retries;  // last: gone before anything a retry uses
};

}  // namespace zemblaro
