/*
 * Keeps an ordered list of modes in memory and writes it as a JSON array to one file, the first
 * mode serving as the default. Construction reads the file, and start() writes the list back once.
 * Editing the list directly changes memory alone until save() runs, while rename() and move() save
 * by themselves. One lock guards the list and another, taken first, lets one write run at a time;
 * a failed write leaves a flag that the reporter's retry acts on.
 */
#include "stores/FlowModeStore.h"

#include "core/ActionType.h"
#include "core/DataPaths.h"
#include "core/Identifier.h"
#include "core/Installed.h"
#include "core/NotificationCenter.h"
#include "core/UUIDText.h"

#include <algorithm>

namespace zemblaro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIdKey = "id";
constexpr const char* kNameKey = "name";

}  // namespace

// Text that canonicalUUID() refuses is kept as given here, whereas load() accepts an entry only
// when its identifier passes.
FlowMode::FlowMode(std::string id, std::string name)
    : m_id(canonicalUUID(id).value_or(id))
    , m_name(std::move(name))
{}

std::string FlowMode::id() const
{
    std::lock_guard lock(m_mutex);
    return m_id;
}

void FlowMode::setId(std::string id)
{
    std::lock_guard lock(m_mutex);
    m_id = canonicalUUID(id).value_or(id);
}

std::string FlowMode::name() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

void FlowMode::setName(std::string name)
{
    std::lock_guard lock(m_mutex);
    m_name = std::move(name);
}

FlowModeStore& FlowModeStore::shared()
{
    return Installed<FlowModeStore>::require("FlowModeStore::shared()");
}

FlowModeStore::FlowModeStore(fs::path storeURL, SaveReporter* reporter)
    : m_storeURL(std::move(storeURL))
    , m_report{reporter, m_storeURL}
{
    DataPaths::ensureFolder(m_storeURL.parent_path());
    load();
    if (reporter)
        m_retries.insert(reporter->enlist([this] { writeFile(true); }));
}

void FlowModeStore::load()
{
    std::vector<FlowModePtr> modes;
    auto read = StoreFile::readEntries(m_storeURL, kMaxFileBytes, [&](const Dictionary& entry, std::size_t&) {
        auto id = entry.find(kIdKey);
        auto name = entry.find(kNameKey);
        std::optional<std::string> canonical;
        if (id != entry.end() && id->is_string())
            canonical = canonicalUUID(id->get_ref<const std::string&>());
        if (!canonical || name == entry.end() || !name->is_string())
            return false;
        modes.push_back(std::make_shared<FlowMode>(*canonical, name->get<std::string>()));
        return true;
    });
    m_readState = read.state;
    m_readBytes = std::move(read.droppedBytes);
    if (modes.empty())
        modes.push_back(std::make_shared<FlowMode>(newIdentifier(), kDefaultModeName));
    std::lock_guard lock(m_mutex);
    m_modes = std::move(modes);
}

void FlowModeStore::start()
{
    if (m_started.exchange(true))
        return;
    DataPaths::removeStaleTemporaries(m_storeURL);
    {
        // The flag must be set before save(), so that this write keeps unread content elsewhere
        // before replacing the file.
        std::lock_guard saveLock(m_saveMutex);
        m_keepPending = true;
    }
    save();
}

std::vector<FlowModePtr> FlowModeStore::flowModes() const
{
    std::lock_guard lock(m_mutex);
    return m_modes;
}

void FlowModeStore::setFlowModes(std::vector<FlowModePtr> modes)
{
    std::lock_guard lock(m_mutex);
    m_modes = std::move(modes);
}

void FlowModeStore::withFlowModes(const std::function<void(std::vector<FlowModePtr>&)>& edit)
{
    std::lock_guard lock(m_mutex);
    edit(m_modes);
}

std::optional<std::string> FlowModeStore::defaultModeId() const
{
    std::lock_guard lock(m_mutex);
    // A null first entry gives no default, even when a valid mode follows it.
    if (m_modes.empty() || !m_modes.front())
        return std::nullopt;
    return m_modes.front()->id();
}

// False means only that no JSON text could be made; a failed disk write still answers true, so
// save() posts its notification for the change in memory.
bool FlowModeStore::writeFile(bool onlyWhenUnsaved)
{
    // Held from snapshot to write, so an older list cannot overwrite a newer one.
    std::lock_guard saveLock(m_saveMutex);
    if (onlyWhenUnsaved && !m_unsaved)
        return true;
    Dictionary root = Dictionary::array();
    for (const auto& mode : flowModes()) {
        if (!mode)
            continue;
        Dictionary entry = Dictionary::object();
        entry[kIdKey] = mode->id();
        entry[kNameKey] = mode->name();
        root.push_back(std::move(entry));
    }
    auto bytes = StoreFile::jsonText(root);
    if (!bytes)
        return false;
    // Until what start-up could not read is kept elsewhere, the file must not be replaced.
    std::optional<std::string> failure;
    if (m_keepPending) {
        // A failed keeping leaves the flag set and skips the write below, so the next attempt
        // starts with the keeping again.
        failure = StoreFile::keepUnread(m_storeURL, m_readState, m_readBytes, kMaxFileBytes);
        m_keepPending = failure.has_value();
    }
    if (!failure)
        failure = DataPaths::writeFileAtomicallyReporting(m_storeURL, *bytes);
    m_unsaved = failure.has_value();
    m_report.outcome(failure);
    return true;
}

void FlowModeStore::save()
{
    if (writeFile(false))
        NotificationCenter::defaultCenter().post(kDidChangeNotification, this);
}

void FlowModeStore::rename(std::int64_t index, std::string name)
{
    FlowModePtr mode;
    {
        std::lock_guard lock(m_mutex);
        if (index < 0 || static_cast<std::uint64_t>(index) >= m_modes.size())
            return;
        mode = m_modes[static_cast<std::size_t>(index)];
    }
    if (mode)
        mode->setName(std::move(name));
    save();
}

void FlowModeStore::move(std::int64_t from, std::int64_t to)
{
    {
        std::lock_guard lock(m_mutex);
        auto count = static_cast<std::int64_t>(m_modes.size());
        if (from < 0 || from >= count)
            return;
        // The target is the index after the move: with A, B, C, moving 0 to 5 clamps to 2, erasing
        // leaves B, C, and inserting at 2 gives B, C, A.
        auto destination = std::clamp<std::int64_t>(to, 0, count - 1);
        if (destination == from)
            return;
        FlowModePtr mode = std::move(m_modes[static_cast<std::size_t>(from)]);
        m_modes.erase(m_modes.begin() + from);
        m_modes.insert(m_modes.begin() + destination, std::move(mode));
    }
    // Saving waits until the list lock is released, because writeFile() takes the save lock before
    // the list lock and the opposite order could deadlock.
    save();
}

}  // namespace zemblaro
