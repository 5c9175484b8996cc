/*
 * Builds a ready-to-edit action by combining the user's delay setting with the defaults of the
 * action's kind.
 */
#include "editor/ActionKinds.h"

#include "core/Constants.h"

#include <algorithm>

namespace zemblaro {

AutoActionPtr makeDefaultAction(const ActionType& type, const Preferences& prefs)
{
    double setting = prefs.doubleValue(std::string(Constants::kDefaultActionDelayKey)).value_or(0);
    if (!(setting > 0))
        setting = 0;  // negative and not-a-number settings count as none
    auto defaults = newActionDefaults(type, prefs);
    ActionFields fields;
    // With a setting of 0, a kind that needs a minimum delay gets 0.1; others keep 0.
    fields.delay = defaults.minimumDelay ? std::max(setting, kMinimumActionDelay) : setting;
    fields.count = defaults.count;
    fields.text = defaults.text;
    return AutoAction::create(type, defaults.name, fields);
}

}  // namespace zemblaro
