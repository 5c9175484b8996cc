/*
 * Keeps the open tabs in a vector whose order is the tab order, and mirrors it to the preferences
 * on request. The list saved earlier is read at construction; its entries can be passed to add,
 * which settles clashes with tabs already open. Adding, removing, moving and renaming change
 * memory alone, so callers must call save afterwards to keep the change. Once markTerminating has
 * been called, save does nothing.
 */
#include "stores/RunnerRegistry.h"

#include "core/Identifier.h"

#include <algorithm>
#include <set>

namespace zemblaro {

// m_saved is a snapshot: later calls to save replace the stored list but not this copy.
RunnerRegistry::RunnerRegistry(Preferences& preferences)
    : m_preferences(preferences)
    , m_saved(readSavedRunners(preferences))
{}

// Number and identifier are judged separately, so one can be restored while the other is replaced.
// With 1 and 3 open, a saved entry with number 3 and an unused identifier gets number 2 and keeps
// its identifier. The returned reference points into the vector, so the next add, remove or move
// can invalidate it.
const RunnerRegistry::Entry&
RunnerRegistry::add(Runner* runner, const std::optional<SavedRunner>& saved, std::optional<std::size_t> index)
{
    Entry entry;
    entry.runner = runner;
    if (saved) {
        bool numberTaken
            = saved->runnerNumber < 1 || std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
                  return e.runnerNumber == saved->runnerNumber;
              });
        bool idTaken = saved->runnerId.empty() || std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
                           return e.runnerId == saved->runnerId;
                       });
        if (!numberTaken)
            entry.runnerNumber = saved->runnerNumber;
        if (!idTaken)
            entry.runnerId = saved->runnerId;
        // The name is restored even when the number or identifier was taken, since names may
        // repeat.
        entry.customName = saved->customName;
    }
    if (entry.runnerNumber < 1)
        entry.runnerNumber = lowestFreeNumber();
    if (entry.runnerId.empty())
        entry.runnerId = newIdentifier();
    std::size_t at = std::min(index.value_or(m_entries.size()), m_entries.size());
    auto it = m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    return *it;
}

// Drops the entry and leaves the runner object alone, as the registry does not own it. An unknown
// runner changes nothing.
void RunnerRegistry::remove(Runner* runner)
{
    std::erase_if(m_entries, [&](const Entry& e) { return e.runner == runner; });
}

bool RunnerRegistry::move(std::size_t from, std::size_t to)
{
    // Also rejects every call on an empty list, which keeps size() - 1 below from wrapping around.
    if (from >= m_entries.size())
        return false;
    to = std::min(to, m_entries.size() - 1);
    if (from == to)
        return false;
    Entry moved = std::move(m_entries[from]);
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(from));
    // The target counts positions after the removal: moving 0 to 2 in A, B, C first leaves B, C
    // and then gives B, C, A.
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    return true;
}

std::vector<RunnerRegistry::Runner*> RunnerRegistry::runners() const
{
    std::vector<Runner*> list;
    for (const auto& e : m_entries)
        list.push_back(e.runner);
    return list;
}

std::optional<std::size_t> RunnerRegistry::indexOf(const Runner* runner) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].runner == runner)
            return i;
    return std::nullopt;
}

const RunnerRegistry::Entry* RunnerRegistry::entry(const Runner* runner) const
{
    auto i = indexOf(runner);
    return i ? &m_entries[*i] : nullptr;
}

std::string RunnerRegistry::displayName(const Runner* runner) const
{
    const Entry* e = entry(runner);
    if (!e)
        return {};
    if (!e->customName.empty())
        return e->customName;
    // The prefix and number are joined without a space, so number 2 shows as "Runner2".
    return kDefaultNamePrefix + std::to_string(e->runnerNumber);
}

void RunnerRegistry::setCustomName(const Runner* runner, std::string name)
{
    if (auto i = indexOf(runner))
        m_entries[*i].customName = std::move(name);
}

// Writes the whole list anew, in tab order. Tabs closed while quitting would otherwise disappear
// from the stored list and not come back.
void RunnerRegistry::save()
{
    if (m_terminating)
        return;
    Preferences::Value list = Preferences::Value::array();
    for (const auto& e : m_entries) {
        Preferences::Value item = Preferences::Value::object();
        item[kRunnerNumberKey] = e.runnerNumber;
        item[kRunnerIdKey] = e.runnerId;
        // The scenario is asked from the runner at save time rather than kept in the entry; no
        // runner or no scenario is stored as empty text.
        item[kScenarioIdKey] = e.runner ? e.runner->currentScenarioId().value_or(std::string()) : std::string();
        item[kCustomNameKey] = e.customName;
        list.push_back(std::move(item));
    }
    m_preferences.set(kOpenRunnersKey, std::move(list));
}

std::vector<RunnerRegistry::SavedRunner> RunnerRegistry::readSavedRunners(const Preferences& preferences)
{
    std::vector<SavedRunner> saved;
    auto value = preferences.value(kOpenRunnersKey);
    if (!value || !value->is_array())
        return saved;
    for (const auto& item : *value) {
        if (!item.is_object())
            continue;
        auto number = item.find(kRunnerNumberKey);
        // A valid number is what an entry needs to survive; missing or non-text fields merely
        // become empty, and add replaces an empty identifier. Repeated numbers are kept here and
        // settled in add.
        if (number == item.end() || !number->is_number_integer() || number->get<std::int64_t>() < 1)
            continue;
        SavedRunner entry;
        entry.runnerNumber = number->get<std::int64_t>();
        auto text = [&](const char* key) {
            auto it = item.find(key);
            return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        entry.runnerId = text(kRunnerIdKey);
        entry.scenarioId = text(kScenarioIdKey);
        entry.customName = text(kCustomNameKey);
        saved.push_back(std::move(entry));
    }
    return saved;
}

std::int64_t RunnerRegistry::lowestFreeNumber() const
{
    std::set<std::int64_t> used;
    for (const auto& e : m_entries)
        used.insert(e.runnerNumber);
    // Fills gaps first: with 1, 2 and 4 in use the result is 3, so the number of a closed tab is
    // given out again.
    std::int64_t n = 1;
    while (used.count(n))
        ++n;
    return n;
}

}  // namespace zemblaro
