#pragma once

#include "core/Preferences.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro {

// The open Runner tabs in tab order, each with its number, runner identifier (its log key) and
// custom name; the list of open tabs is kept in the preferences so that they come back at the
// next start. Main thread only.
class RunnerRegistry
{
public:
    static constexpr const char* kOpenRunnersKey = "openRunners.v1";
    static constexpr const char* kRunnerNumberKey = "runnerNumber";
    static constexpr const char* kRunnerIdKey = "runnerId";
    static constexpr const char* kScenarioIdKey = "scenarioId";
    static constexpr const char* kCustomNameKey = "customName";
    static constexpr const char* kDefaultNamePrefix = "Runner";

    // A tab's editor, as the registry sees it.
    class Runner
    {
    public:
        virtual ~Runner() = default;
        virtual std::optional<std::string> currentScenarioId() const = 0;
    };

    // One entry of the saved list.
    struct SavedRunner
    {
        std::int64_t runnerNumber = 0;
        std::string runnerId;
        std::string scenarioId;
        std::string customName;

        bool operator==(const SavedRunner&) const = default;
    };

    struct Entry
    {
        Runner* runner = nullptr;
        std::int64_t runnerNumber = 0;
        std::string runnerId;
        std::string customName;
    };

    // Reads the saved list once, before any tab can overwrite it.
    explicit RunnerRegistry(Preferences& preferences);

    // Adds a tab at the end (or at `index`, clamped). A saved entry gives back its number,
    // identifier and name unless an open tab already uses that number or identifier; otherwise
    // the tab gets the lowest free number and a new identifier.
    const Entry& add(Runner* runner,
                     const std::optional<SavedRunner>& saved = std::nullopt,
                     std::optional<std::size_t> index = std::nullopt);
    void remove(Runner* runner);
    // Moves the tab at `from` so that it ends at `to` (clamped); false when nothing moved.
    bool move(std::size_t from, std::size_t to);

    std::vector<Runner*> runners() const;

    std::size_t count() const { return m_entries.size(); }

    std::optional<std::size_t> indexOf(const Runner* runner) const;
    const Entry* entry(const Runner* runner) const;
    // The custom name when it is not empty, else "Runner" followed by the number.
    std::string displayName(const Runner* runner) const;
    void setCustomName(const Runner* runner, std::string name);

    // Writes the open tabs to the preferences; nothing once terminating.
    void save();

    // The list saved when the registry was made; entries that cannot be read are left out.
    const std::vector<SavedRunner>& savedRunners() const { return m_saved; }

    static std::vector<SavedRunner> readSavedRunners(const Preferences& preferences);

    // Quitting: after this, closing tabs changes nothing stored.
    void markTerminating() { m_terminating = true; }

    bool isTerminating() const { return m_terminating; }

private:
    std::int64_t lowestFreeNumber() const;

    Preferences& m_preferences;
    std::vector<Entry> m_entries;
    std::vector<SavedRunner> m_saved;
    bool m_terminating = false;
};

}  // namespace zemblaro
