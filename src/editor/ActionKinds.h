#pragma once

#include "core/ActionType.h"
#include "core/AutoAction.h"
#include "core/Preferences.h"

#include <string>
#include <vector>

namespace zemblaro {

// One entry of the insert menu: the kind a new action gets and the menu's title for it.
struct InsertEntry
{
    ActionType type;
    std::string title;
};

// The kinds offered for new actions, in menu order; the puzzle only while its solver answers.
std::vector<InsertEntry> insertEntries(bool puzzleAvailable);

// The name, count and text a new action of `type` starts with.
struct NewActionDefaults
{
    std::string name;
    std::int64_t count = 1;
    std::string text;
    // The delay is raised to at least 0.1 s for the kinds that act at once.
    bool minimumDelay = false;
};

// `prefs` supplies the OCR filter of the new scan-based settings texts.
NewActionDefaults newActionDefaults(const ActionType& type, const Preferences& prefs);

// A new, unsaved action of `type` with the defaults of its kind and the delay of the settings.
AutoActionPtr makeDefaultAction(const ActionType& type, const Preferences& prefs);

inline constexpr double kMinimumActionDelay = 0.1;
inline constexpr const char* kWaitTimeDefaultText = "09:00:00";
inline constexpr const char* kKeyDefaultText = ":enter";
inline constexpr const char* kStarterScript = "// Zemblaro script — see docs/js\n"
                                              "// log(\"hi\"); click(100, 100);\n";

// The title of a kind in lists and menus.
std::string displayName(const ActionType& type);

// The symbol names of a kind, best first; the first one the interface can draw is shown.
std::vector<std::string> symbolNames(const ActionType& type);

// The help text of a kind (and, for OCR, of its mode).
std::string descriptionText(const ActionType& type);

}  // namespace zemblaro
