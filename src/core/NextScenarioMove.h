#pragma once

#include "core/AutoAction.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// One move of a next-scenario action: in flow mode `flowModeId` (empty: every mode) the run goes
// on with scenario `targetScenarioId`.
//
// The older text form names flow modes by identifier only; its entry for the default flow mode
// (the first mode of the flow-mode store) becomes the move for every mode. The store lives above
// this layer, so callers pass that mode's identifier in (the stores offer wrappers that ask the
// flow-mode store).
struct NextScenarioMove
{
    std::string flowModeId;
    std::string targetScenarioId;

    bool operator==(const NextScenarioMove&) const = default;

    // The empty text for an empty list, else "@moves" and one "mode|target" line per move.
    static std::string encodeList(const std::vector<NextScenarioMove>& moves);
    // Reads either text form; never fails.
    static std::vector<NextScenarioMove> decodeList(std::string_view text,
                                                    const std::optional<std::string>& defaultFlowModeId = std::nullopt);
    // The target for a flow mode: its first own move, else the first move for every mode, else "".
    static std::string target(const std::vector<NextScenarioMove>& moves, const std::optional<std::string>& flowModeId);
};

// The scenario a next-scenario action goes to in the given flow mode; empty when there is none.
std::string nextScenarioTarget(const AutoAction& action,
                               const std::optional<std::string>& flowModeId,
                               const std::optional<std::string>& defaultFlowModeId);
// Appends one move (no checks) and publishes the text in the current form.
void appendNextScenarioMove(AutoAction& action,
                            const std::string& flowModeId,
                            const std::string& targetScenarioId,
                            const std::optional<std::string>& defaultFlowModeId);
// Removes the move at `index` and publishes; an index outside the list changes nothing.
void removeNextScenarioMove(AutoAction& action,
                            std::int64_t index,
                            const std::optional<std::string>& defaultFlowModeId);

}  // namespace zemblaro
