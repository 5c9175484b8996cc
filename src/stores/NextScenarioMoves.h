#pragma once

#include "core/NextScenarioMove.h"
#include "stores/FlowModeStore.h"

namespace zemblaro {

// The next-scenario move operations with the older text form read against a flow-mode store's
// default mode (the shared store unless one is given).
std::vector<NextScenarioMove> decodeNextScenarioMoves(std::string_view text, const FlowModeStore& flowModes);
std::string nextScenarioTarget(const AutoAction& action,
                               const std::optional<std::string>& flowModeId,
                               const FlowModeStore& flowModes = FlowModeStore::shared());
void appendNextScenarioMove(AutoAction& action,
                            const std::string& flowModeId,
                            const std::string& targetScenarioId,
                            const FlowModeStore& flowModes = FlowModeStore::shared());
void removeNextScenarioMove(AutoAction& action,
                            std::int64_t index,
                            const FlowModeStore& flowModes = FlowModeStore::shared());

}  // namespace zemblaro
