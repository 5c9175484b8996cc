/*
 * Keeps a JSON object in memory behind one mutex and mirrors it to a file. Changes call save while
 * still holding the lock, so the file is written in the order the changes were made. Loading
 * decides whether the file on disk must be set aside and notes it in m_setAsidePending; saving
 * acts on that note before it writes. A failed write leaves m_unsaved set, which the retry
 * enlisted by the constructor looks at. The typed readers all work on the copy that value()
 * returns.
 */
#include "core/Preferences.h"

#include "core/AppLogger.h"
#include "core/Base64.h"
#include "core/DataPaths.h"
#include "core/Installed.h"
#include "core/JsonDepth.h"
#include "core/NumberText.h"
#include "core/Unicode.h"

#include <fstream>

namespace zemblaro {

namespace {

constexpr const char* kSetAsideSuffix = ".corrupt";
constexpr const char* kNoFreeName = "no free name is left for a copy beside it";

}  // namespace

Preferences& Preferences::shared()
{
    return Installed<Preferences>::require("Preferences::shared()");
}

Preferences::Preferences(std::filesystem::path file, SaveReporter* reporter)
    : m_file(std::move(file))
    , m_report{reporter, m_file}
{
    load();
    if (reporter) {
        m_retries.insert(reporter->enlist([this] {
            // save expects the lock to be held. The flag is checked under it because a change made
            // since the failure may already have written everything.
            std::lock_guard lock(m_mutex);
            if (m_unsaved)
                save();
        }));
    }
}

bool Preferences::hasUnsavedChanges() const
{
    std::lock_guard lock(m_mutex);
    return m_unsaved;
}

void Preferences::reload()
{
    load();
}

void Preferences::load()
{
    std::lock_guard lock(m_mutex);
    // Emptied first, so each early return below leaves empty preferences rather than the earlier
    // ones.
    m_values = nlohmann::json::object();
    m_setAsidePending = false;
    DataPaths::removeStaleTemporaries(m_file);
    std::error_code ec;
    if (!std::filesystem::exists(m_file, ec))
        return;
    std::ifstream in(m_file, std::ios::binary);
    // The size comes from seeking to the end. A file that did not open leaves the stream failed,
    // which the check below catches before the size is used.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (!in || size < 0) {
        m_setAsidePending = true;
        return;
    }
    if (static_cast<std::uint64_t>(size) > kMaxFileBytes) {
        m_setAsidePending = true;
        AppLogger::shared().log("⚠️ Not read: " + m_file.filename().string() + " is too large ("
                                + byteSizeText(static_cast<std::uint64_t>(size)) + "; at most "
                                + byteSizeText(kMaxFileBytes) + " are read) — the default settings apply, and the file "
                                + "is set aside before the first change is saved");
        return;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), size);
    auto parsed = parseBoundedJson<nlohmann::json>(bytes);
    // The stream is checked again because a file that shrank after it was measured gives a short
    // read. Valid JSON that is not an object, such as [1], is refused too, since the lookups need
    // keys.
    if (!in || parsed.is_discarded() || !parsed.is_object()) {
        m_setAsidePending = true;
        return;
    }
    m_values = std::move(parsed);
}

void Preferences::save()
{
    if (m_setAsidePending) {
        std::error_code ec;
        auto aside = DataPaths::freeName(m_file, kSetAsideSuffix);
        if (aside)
            std::filesystem::rename(m_file, *aside, ec);
        // The unread file is never replaced: until it is set aside, nothing is written.
        std::error_code existsError;
        // A failed rename blocks the write only while the file is still there. If it has vanished
        // meanwhile, nothing is left to protect and saving goes on.
        if ((!aside || ec) && std::filesystem::exists(m_file, existsError)) {
            m_unsaved = true;
            // When no free name was found, no rename was tried and ec is empty, so the fixed text
            // is reported instead.
            m_report.outcome(ec ? ec.message() : std::string(kNoFreeName));
            return;
        }
        // Cleared once the old file is out of the way; otherwise the next save would set aside the
        // file written below.
        m_setAsidePending = false;
    }
    std::string text;
    try {
        text = m_values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return;
    }
    DataPaths::ensureFolder(m_file.parent_path());
    auto failure = DataPaths::writeFileAtomicallyReporting(m_file, text);
    // An empty failure means the write worked, so it clears the flag, and the reporter is told of
    // success as well as of failure.
    m_unsaved = failure.has_value();
    m_report.outcome(failure);
}

std::optional<Preferences::Value> Preferences::value(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return *it;
}

void Preferences::set(const std::string& key, Value value)
{
    if (!unicode::isValidUtf8(key))
        return;
    try {
        // A trial run whose text is thrown away: dump throws on invalid UTF-8. It runs before the
        // lock is taken, so other threads are not held up by it.
        value.dump();
    } catch (const nlohmann::json::type_error&) {
        // Invalid UTF-8 in a text: kept with replacement characters, as every write would have
        // to, rather than left to make each later write fail.
        value = Value::parse(value.dump(-1, ' ', false, Value::error_handler_t::replace), nullptr, false);
    }
    std::lock_guard lock(m_mutex);
    m_values[key] = std::move(value);
    save();
}

void Preferences::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    // erase returns how many entries went, so removing a missing key does not write the file.
    if (m_values.erase(key) > 0)
        save();
}

bool Preferences::contains(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

std::vector<std::string> Preferences::keys() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    // The JSON object is ordered by key, so the names come out sorted, not in the order they were
    // set.
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        out.push_back(it.key());
    return out;
}

std::optional<bool> Preferences::boolValue(const std::string& key) const
{
    auto v = value(key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> Preferences::integerValue(const std::string& key) const
{
    auto v = value(key);
    if (!v || !v->is_number_integer())
        return std::nullopt;
    // The JSON library keeps a parsed non-negative number as unsigned, so a stored 120 takes this
    // branch. 9223372036854775808, one above INT64_MAX, gives nothing instead of wrapping to a
    // negative number.
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return v->get<std::int64_t>();
}

std::optional<double> Preferences::doubleValue(const std::string& key) const
{
    auto v = value(key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

std::optional<std::string> Preferences::stringValue(const std::string& key) const
{
    auto v = value(key);
    if (!v || !v->is_string())
        return std::nullopt;
    return v->get<std::string>();
}

namespace {

constexpr const char* kDataTag = "$data";

}  // namespace

std::optional<std::string> Preferences::dataValue(const std::string& key) const
{
    auto v = value(key);
    // The tag must be the only member, so an object that holds "$data" beside other keys is not
    // taken for bytes.
    if (!v || !v->is_object() || v->size() != 1)
        return std::nullopt;
    auto it = v->find(kDataTag);
    if (it == v->end() || !it->is_string())
        return std::nullopt;
    return base64Decode(it->get_ref<const std::string&>());
}

void Preferences::setData(const std::string& key, std::string_view bytes)
{
    set(key, nlohmann::json{{kDataTag, base64Encode(bytes)}});
}

}  // namespace zemblaro
