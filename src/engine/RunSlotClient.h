#pragma once

#include "engine/RunCoordinator.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace zemblaro {

// The Runner tab's side of the run-slot protocol: it holds the tab's token and does the work of
// the two callbacks the tab hands its runner (give the slot up, take it back), plus the tab's
// start, end and stop steps around the coordinator.
//
// The tab is the owner and is held weakly. The token is guarded by the client's own lock, so the
// callbacks may run on the run's thread while the tab starts and stops runs on the main thread;
// the coordinator itself is safe from any thread.
class RunSlotClient
{
public:
    // Shown by the tab while its start waits in the queue.
    static constexpr const char* waitingInQueueFormat = "⏸ Waiting (#%d in queue)";
    static std::string waitingInQueueText(int position);

    // How often a wait to take the slot back looks whether it was granted.
    static constexpr int reacquirePollMs = 80;

    // `currentScenarioId` answers the tab's current scenario, nothing when it has none.
    RunSlotClient(RunCoordinator& coordinator,
                  std::weak_ptr<void> owner,
                  std::function<std::optional<std::string>()> currentScenarioId);

    // Start of a run. With `startWithoutSlot` (the first enabled action lets other runs in and no
    // shared-script run is pending) the tab forgets any token, marks itself as running without
    // the slot and `begin` is posted on the main queue. Otherwise the slot is requested with
    // `begin` as the grant; answers the queue position when the request had to wait.
    std::optional<int> start(const std::string& scenarioId, bool startWithoutSlot, std::function<void()> begin);

    // The runner's `releaseSlot`: with a token, marks the tab as running without the slot,
    // releases the token and forgets it; without one, does nothing. Returns once the slot is given up.
    void releaseSlot();

    // The runner's `reacquireSlot`: true at once when the tab holds a token; false when the tab
    // has gone or has no current scenario; otherwise requests the slot and waits for the grant,
    // looking every 80 ms. A stop while waiting (or the tab going away) withdraws the request and
    // answers false.
    bool reacquireSlot(std::stop_token stop);

    // End of a run that moves to another scenario: the scanner mark and the token are given up;
    // with a delay the tab is marked as running without the slot while it waits.
    void releaseForMove(double delaySeconds);

    // End of a run without a move: the token is released and forgotten, the mark removed.
    void finish();

    // A stop or a closed tab: the token (held or queued) is cancelled and the mark removed.
    void stop();

    RunCoordinator::TokenRef token() const;

private:
    RunCoordinator::Owner lockedOwner() const { return m_owner.lock(); }

    RunCoordinator::TokenRef takeToken();

    RunCoordinator& m_coordinator;
    const std::weak_ptr<void> m_owner;
    const std::function<std::optional<std::string>()> m_currentScenarioId;

    mutable std::mutex m_mutex;
    RunCoordinator::TokenRef m_token;
};

}  // namespace zemblaro
