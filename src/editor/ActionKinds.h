#pragma once

#include "core/ActionType.h"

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
};

NewActionDefaults newActionDefaults(const ActionType& type);

// The title of a kind in lists and menus.
std::string displayName(const ActionType& type);

}  // namespace zemblaro
