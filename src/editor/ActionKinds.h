#pragma once

#include "core/ActionType.h"
#include "core/AutoAction.h"
#include "core/Preferences.h"
#include "detail/ActionKindTable.h"

namespace zemblaro {

inline constexpr double kMinimumActionDelay = 0.1;

// A new, unsaved action of `type` with the defaults of its kind and the delay of the settings.
AutoActionPtr makeDefaultAction(const ActionType& type, const Preferences& prefs);

}  // namespace zemblaro
