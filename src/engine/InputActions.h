#pragma once

#include "engine/ActionDispatcher.h"
#include "engine/InputSynth.h"
#include "platform/InputPoster.h"
#include "platform/WindowAX.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

class FlowModeStore;

// What the input-only actions are built on. The synthesis, the poster it posts through and the
// flow modes (the next-scenario action's) are required; the rest has working defaults.
struct InputActionServices
{
    std::shared_ptr<InputSynth> synth;
    std::shared_ptr<InputPoster> poster;  // the synthesis's poster, for the bare tagged move
    std::shared_ptr<WindowAX> windows;    // nullptr: windows are not raised before a click
    const FlowModeStore& flowModes;
    std::function<std::chrono::system_clock::time_point()> now = {};  // empty: the system clock
};

// The click, drag, scroll and key actions, the waits for a click and until a clock time, and the
// next-scenario action. Each runs on the run's thread, reads the action's current values and
// throws only CancellationError, from its pauses, when the run is stopped.
class InputActions
{
public:
    static constexpr const char* waitUntilPrefix = "⏱ Wait until: ";
    static constexpr const char* alreadyPastSuffix = " already past, skipping";
    static constexpr const char* noScenarioMoveMessage = "⏭ No scenario move";
    static constexpr const char* scenarioSwitchPrefix = "➡️ Scenario switch request: ";

    static constexpr std::chrono::milliseconds clickPollInterval{10};
    static constexpr std::chrono::milliseconds keyInterval{100};
    static constexpr std::chrono::milliseconds scrollInterval{100};
    static constexpr std::chrono::milliseconds fastDragInterval{10};
    static constexpr std::chrono::milliseconds dragInterval{100};

    explicit InputActions(InputActionServices services);

    void runClick(const ActionContext& context) const;
    void runDrag(const ActionContext& context) const;
    void runScroll(const ActionContext& context) const;
    void runKey(const ActionContext& context) const;
    // Needs the runner's mouse listener to be a MouseListener; fails otherwise.
    void runWaitForClick(const ActionContext& context) const;
    // `context.argument` is the time text.
    void runWaitUntil(const ActionContext& context) const;
    void requestNextScenario(const ActionContext& context) const;

    // Installs every handler above; the dispatcher's copies share the services.
    void registerWith(ActionDispatcher& dispatcher) const;

    // The clock time a wait-until text names, in local time: a full date and time, or a time of
    // day taken as today's (from `now`). Digits only, read the same in every locale. Nothing for
    // a text of no known form.
    static std::optional<std::chrono::system_clock::time_point> clockTarget(std::string_view text,
                                                                            std::chrono::system_clock::time_point now);

private:
    InputActionServices m_services;
};

}  // namespace zemblaro
