/*
 * Forwards each operation to the core one with the store's default mode id in place of the store.
 * That id is read anew on each call, so it follows a change of the first mode, and it is absent
 * when the list has no modes.
 */
#include "stores/NextScenarioMoves.h"

namespace zemblaro {

std::vector<NextScenarioMove> decodeNextScenarioMoves(std::string_view text, const FlowModeStore& flowModes)
{
    return NextScenarioMove::decodeList(text, flowModes.defaultModeId());
}

std::string nextScenarioTarget(const AutoAction& action,
                               const std::optional<std::string>& flowModeId,
                               const FlowModeStore& flowModes)
{
    // The optional string as last argument selects the core overload, so this is not a recursion.
    return nextScenarioTarget(action, flowModeId, flowModes.defaultModeId());
}

void appendNextScenarioMove(AutoAction& action,
                            const std::string& flowModeId,
                            const std::string& targetScenarioId,
                            const FlowModeStore& flowModes)
{
    appendNextScenarioMove(action, flowModeId, targetScenarioId, flowModes.defaultModeId());
}

void removeNextScenarioMove(AutoAction& action, std::int64_t index, const FlowModeStore& flowModes)
{
    removeNextScenarioMove(action, index, flowModes.defaultModeId());
}

}  // namespace zemblaro
