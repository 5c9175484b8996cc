/*
 * Drives one run slot through requests, releases and cancels, and checks who holds it, who waits
 * and which events fire. A request on a free slot takes it at once, but its proceed callback goes
 * through the main queue, so a test drains that queue before it looks at `granted`. The fixture
 * records published ids and counts events, and tests reset these after their setup so that only
 * the step under study is measured. The client tests reuse the fixture and run a blocking
 * reacquire on a second thread while the test thread drains.
 */
#include "engine/RunCoordinator.h"

#include "core/MainQueue.h"
#include "engine/RunSlotClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace zemblaro;

namespace {

struct Editor
{
    int id = 0;
};

// Records what the coordinator announces.
class RunCoordinatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Work left over from an earlier test would otherwise run in the middle of this one.
        MainQueue::drain();
        bag.insert(coordinator.activeScenarioId.subscribeChanges([this](const std::optional<std::string>& id) {
            std::lock_guard lock(publishedMutex);
            published.push_back(id);
        }));
        bag.insert(coordinator.queueDidChange.subscribe([this] { ++queueEvents; }));
        bag.insert(coordinator.runningMarkDidChange.subscribe([this] { ++markEvents; }));
    }

    // Grants still queued capture this fixture; run them before it goes.
    void TearDown() override { MainQueue::drain(); }

    RunCoordinator::TokenRef request(const std::string& scenario, const RunCoordinator::Owner& owner)
    {
        return coordinator.request(scenario, owner, [this, scenario] { granted.push_back(scenario); });
    }

    // Declared before the bag, so it is destroyed after it and the subscriptions never outlive
    // their source.
    RunCoordinator coordinator;
    DisposeBag bag;
    // Published from the threads that take the slot back too.
    std::mutex publishedMutex;
    std::vector<std::optional<std::string>> published;
    // Filled only by callbacks that run inside a drain on the test thread, so it needs no lock,
    // unlike `published`.
    std::vector<std::string> granted;
    // Also counted from the threads that wait for the slot.
    std::atomic<int> queueEvents{0};
    std::atomic<int> markEvents{0};
};

TEST_F(RunCoordinatorTest, RequestOnFreeSlotHoldsItAndProceedsLaterOnTheMainQueue)
{
    auto owner = std::make_shared<Editor>();
    coordinator.registerSlotFreeScanner(owner);
    // Registering fired a mark event of its own; from here on only those caused by the request
    // would count.
    markEvents = 0;

    auto token = request("S1", owner);

    EXPECT_EQ(coordinator.activeToken(), token);
    EXPECT_EQ(published, (std::vector<std::optional<std::string>>{"S1"}));
    EXPECT_EQ(coordinator.activeScenarioId.value(), std::optional<std::optional<std::string>>("S1"));
    EXPECT_TRUE(granted.empty()) << "proceed must run after request has returned";
    // A request granted straight away fires no queue event, whereas a release fires one even when
    // nobody waits.
    EXPECT_EQ(queueEvents, 0);
    EXPECT_FALSE(coordinator.queuePosition(token));
    // The holder's scanner mark goes silently.
    EXPECT_EQ(markEvents, 0);
    coordinator.unregisterSlotFreeScanner(owner);
    EXPECT_EQ(markEvents, 0) << "the mark was already removed";

    MainQueue::drain();
    EXPECT_EQ(granted, std::vector<std::string>{"S1"});
}

TEST_F(RunCoordinatorTest, QueueIsFirstComeFirstServedAndSkipsVanishedOwners)
{
    auto a = std::make_shared<Editor>();
    auto b = std::make_shared<Editor>();
    auto c = std::make_shared<Editor>();
    auto ta = request("A", a);
    auto tb = request("B", b);
    auto tc = request("C", c);
    // A took the free slot without an event; B and C had to wait and fired one each, which makes
    // 2.
    EXPECT_EQ(queueEvents, 2);
    EXPECT_FALSE(coordinator.queuePosition(ta));
    // Positions count from 1 for the next in line. The holder has none, so its answer is an empty
    // optional, not 0.
    EXPECT_EQ(coordinator.queuePosition(tb), 1);
    EXPECT_EQ(coordinator.queuePosition(tc), 2);
    MainQueue::drain();

    // The coordinator does not keep owners alive: dropping this last reference makes the owner
    // vanish although the test still holds its token.
    b.reset();
    EXPECT_FALSE(tb->ownerIsAlive());
    published.clear();
    queueEvents = 0;
    // The release passes over B and hands the slot to C in one step, so a single id is published,
    // with no nullopt in between, and a single queue event fires.
    coordinator.release(ta);

    EXPECT_EQ(coordinator.activeToken(), tc);
    EXPECT_EQ(published, (std::vector<std::optional<std::string>>{"C"}));
    EXPECT_EQ(queueEvents, 1);
    EXPECT_FALSE(coordinator.queuePosition(tb)) << "the dead owner's token is dropped";
    MainQueue::drain();
    EXPECT_EQ(granted, (std::vector<std::string>{"A", "C"}));

    // Releasing the last holder frees the slot.
    published.clear();
    coordinator.release(tc);
    EXPECT_EQ(coordinator.activeToken(), nullptr);
    EXPECT_EQ(published, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(queueEvents, 2);
    EXPECT_FALSE(coordinator.isAnyRunning());
}

TEST_F(RunCoordinatorTest, ReleaseWithEmptyQueuePublishesNoneAndFiresQueueEvent)
{
    auto a = std::make_shared<Editor>();
    auto ta = request("A", a);
    published.clear();
    coordinator.release(ta);
    EXPECT_EQ(published, (std::vector<std::optional<std::string>>{std::nullopt}));
    // The request fired none, so this one event belongs to the release.
    EXPECT_EQ(queueEvents, 1);
    // A second release of the same token changes nothing.
    coordinator.release(ta);
    EXPECT_EQ(queueEvents, 1);
    EXPECT_EQ(published.size(), 1u);
}

TEST_F(RunCoordinatorTest, CancelAndReleaseOfQueuedTokens)
{
    auto a = std::make_shared<Editor>();
    auto b = std::make_shared<Editor>();
    auto c = std::make_shared<Editor>();
    auto ta = request("A", a);
    auto tb = request("B", b);
    auto tc = request("C", c);
    // B and C fired one event each when they queued; start again from zero.
    queueEvents = 0;
    published.clear();

    // Releasing a queued token changes nothing.
    coordinator.release(tb);
    EXPECT_EQ(coordinator.activeToken(), ta);
    EXPECT_EQ(coordinator.queuePosition(tb), 1);
    EXPECT_EQ(queueEvents, 0);
    EXPECT_TRUE(published.empty());

    // Unlike release, cancel takes a waiting token out of the line, so C moves up from 2 to 1.
    coordinator.cancel(tb);
    EXPECT_EQ(queueEvents, 1);
    EXPECT_FALSE(coordinator.queuePosition(tb));
    EXPECT_EQ(coordinator.queuePosition(tc), 1);
    coordinator.cancel(tb);
    EXPECT_EQ(queueEvents, 1) << "a second cancel fires nothing";

    // Cancelling the holder releases it to the next.
    coordinator.cancel(ta);
    EXPECT_EQ(coordinator.activeToken(), tc);
    EXPECT_EQ(published, (std::vector<std::optional<std::string>>{"C"}));
    // One event for withdrawing B and one for handing the slot to C.
    EXPECT_EQ(queueEvents, 2);
    MainQueue::drain();
    EXPECT_EQ(granted, (std::vector<std::string>{"A", "C"}));
}

TEST_F(RunCoordinatorTest, ScannerMarksAndRunningState)
{
    auto a = std::make_shared<Editor>();
    auto b = std::make_shared<Editor>();
    coordinator.registerSlotFreeScanner(a);
    // A repeated registration fires its event again but adds no second entry, so a single
    // unregister clears the mark: 2 events become 3.
    coordinator.registerSlotFreeScanner(a);
    EXPECT_EQ(markEvents, 2);
    EXPECT_TRUE(coordinator.isRunningMark(a));
    EXPECT_FALSE(coordinator.isRunningMark(b));
    // A live scanner counts as running although nobody holds the slot.
    EXPECT_TRUE(coordinator.isAnyRunning());
    coordinator.unregisterSlotFreeScanner(b);
    EXPECT_EQ(markEvents, 2) << "unregistering an owner that is not registered fires nothing";
    coordinator.unregisterSlotFreeScanner(a);
    EXPECT_EQ(markEvents, 3) << "one entry only";
    coordinator.unregisterSlotFreeScanner(a);
    EXPECT_EQ(markEvents, 3);
    EXPECT_FALSE(coordinator.isAnyRunning());

    // A scanner whose owner has gone no longer counts.
    auto gone = std::make_shared<Editor>();
    coordinator.registerSlotFreeScanner(gone);
    EXPECT_TRUE(coordinator.isAnyRunning());
    gone.reset();
    EXPECT_FALSE(coordinator.isAnyRunning());

    // A holder whose owner has gone still counts, but is nobody's mark.
    auto holder = std::make_shared<Editor>();
    auto token = request("H", holder);
    EXPECT_TRUE(coordinator.isRunningMark(holder));
    // The slot is tied to the token, not to the owner's life, so a vanished holder keeps it taken
    // until the token is released.
    holder.reset();
    EXPECT_TRUE(coordinator.isAnyRunning());
    EXPECT_FALSE(coordinator.isRunningMark(b));
    coordinator.release(token);
    EXPECT_FALSE(coordinator.isAnyRunning());
    MainQueue::drain();
}

TEST_F(RunCoordinatorTest, CallbacksMayCallBackIntoTheCoordinator)
{
    auto a = std::make_shared<Editor>();
    int positionSeen = -1;
    RunCoordinator::TokenRef tb;
    // Asks for a position from inside the event. A coordinator that announced while holding a
    // non-recursive lock would hang here.
    auto disposable = coordinator.queueDidChange.subscribe([&] {
        // Empty while B's own request fires its event, because `tb` is assigned only after request
        // returns. So the first position seen comes from the release, where B holds the slot, has
        // no position and yields 0; -1 would mean the event never came.
        if (tb)
            positionSeen = coordinator.queuePosition(tb).value_or(0);
    });
    auto ta = request("A", a);
    // The same owner may hold the slot with one token and wait for it with another.
    tb = request("B", a);
    coordinator.release(ta);
    EXPECT_EQ(positionSeen, 0) << "B holds the slot when the event arrives";
    disposable.dispose();
    coordinator.release(tb);
    MainQueue::drain();
}

// Runs `wait` on a thread of its own while the test drains the main queue, as the main thread would.
template <typename F>
bool whileDraining(std::future<F>& result, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Short slices let the main queue run in between. A plain wait on the future would leave
    // queued callbacks lying, and a thread that depends on one of them would never finish.
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        MainQueue::drain();
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    }
    return true;
}

class RunSlotClientTest : public RunCoordinatorTest
{
protected:
    // The fixture keeps the tab alive; a test resets this pointer to let the tab vanish under the
    // client.
    std::shared_ptr<Editor> tab = std::make_shared<Editor>();
    std::optional<std::string> current = std::string("TAB");
    // Must come after `tab`, which its initialiser reads. The scenario is asked for through the
    // lambda, so a test can change `current` after the client is built.
    RunSlotClient client{coordinator, tab, [this] {
                             return current;
                         }};
};

TEST_F(RunSlotClientTest, StartRequestsTheSlotOrStartsWithoutIt)
{
    auto other = std::make_shared<Editor>();
    auto held = request("OTHER", other);
    int begun = 0;
    // OTHER holds the slot, so start answers the queue position, 1, and the action waits for the
    // grant.
    EXPECT_EQ(client.start("TAB", false, [&] { ++begun; }), 1);
    EXPECT_EQ(RunSlotClient::waitingInQueueText(1), "⏸ Waiting (#1 in queue)");
    MainQueue::drain();
    EXPECT_EQ(begun, 0);
    // The release passes the slot to the client's token, but the action itself runs only in the
    // drain that follows.
    coordinator.release(held);
    MainQueue::drain();
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(coordinator.activeToken(), client.token());
    client.finish();
    EXPECT_FALSE(coordinator.isAnyRunning());

    // A first action that lets other runs in starts without the slot, as a slot-free scanner.
    EXPECT_FALSE(client.start("TAB", true, [&] { ++begun; }));
    EXPECT_EQ(client.token(), nullptr);
    EXPECT_TRUE(coordinator.isRunningMark(tab));
    EXPECT_EQ(coordinator.activeToken(), nullptr);
    MainQueue::drain();
    EXPECT_EQ(begun, 2);
    // There is no token to give back here; stop has only the scanner mark to remove.
    client.stop();
    EXPECT_FALSE(coordinator.isAnyRunning());
}

TEST_F(RunSlotClientTest, ReleaseThenReacquireTakesTheSlotBackAfterOthers)
{
    client.start("TAB", false, [] {});
    MainQueue::drain();
    auto other = std::make_shared<Editor>();
    auto waiting = request("OTHER", other);

    client.releaseSlot();
    EXPECT_EQ(client.token(), nullptr);
    EXPECT_TRUE(coordinator.isRunningMark(tab)) << "still running, without the slot";
    EXPECT_EQ(coordinator.activeToken(), waiting) << "the queued run got the slot";
    client.releaseSlot();  // a second release is harmless
    EXPECT_EQ(coordinator.activeToken(), waiting);

    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] { return client.reacquireSlot(stop.get_token()); });
    // The reacquire queues behind the holder.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (coordinator.queuePosition(waiting) || !coordinator.isRunningMark(tab)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    MainQueue::drain();
    // OTHER still holds the slot, so draining the queue grants the client nothing and its wait
    // goes on.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    coordinator.release(waiting);
    ASSERT_TRUE(whileDraining(result));
    EXPECT_TRUE(result.get());
    ASSERT_NE(client.token(), nullptr);
    EXPECT_EQ(coordinator.activeToken(), client.token());
    // The mark now comes from holding the slot, no longer from being registered as a scanner.
    EXPECT_TRUE(coordinator.isRunningMark(tab));
    EXPECT_FALSE(coordinator.isRunningMark(other));

    // Holding a token already answers true at once.
    EXPECT_TRUE(client.reacquireSlot(std::stop_token{}));
    client.finish();
    EXPECT_FALSE(coordinator.isAnyRunning());
}

TEST_F(RunSlotClientTest, StopWhileQueuedAnswersFalseAndLeavesNoToken)
{
    auto other = std::make_shared<Editor>();
    auto held = request("OTHER", other);
    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] { return client.reacquireSlot(stop.get_token()); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int events = 0;
    // The waiting thread fires this event when its token joins the queue. Seeing it first ensures
    // that the stop hits a queued request and not one still to be made.
    while (events == 0) {
        events = queueEvents;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    stop.request_stop();
    ASSERT_TRUE(whileDraining(result));
    EXPECT_FALSE(result.get());
    EXPECT_EQ(client.token(), nullptr);
    EXPECT_EQ(queueEvents, 2) << "queued, then withdrawn";
    coordinator.release(held);
    EXPECT_EQ(coordinator.activeToken(), nullptr) << "no token of the stopped wait is left";
    MainQueue::drain();
}

TEST_F(RunSlotClientTest, ReacquireAnswersFalseWithoutScenarioOrTab)
{
    current.reset();
    // Both reacquires run on the test thread, where nothing drains meanwhile, so they have to
    // answer without waiting.
    EXPECT_FALSE(client.reacquireSlot(std::stop_token{}));
    current = "TAB";
    tab.reset();
    EXPECT_FALSE(client.reacquireSlot(std::stop_token{}));
    EXPECT_EQ(coordinator.activeToken(), nullptr);
}

TEST_F(RunSlotClientTest, MoveToAnotherScenarioGivesTheSlotUpWhileWaiting)
{
    client.start("TAB", false, [] {});
    MainQueue::drain();
    // A positive delay frees the slot but leaves the tab marked as running; a delay of 0 further
    // down removes that mark too.
    client.releaseForMove(2.0);
    EXPECT_EQ(client.token(), nullptr);
    EXPECT_EQ(coordinator.activeToken(), nullptr);
    EXPECT_TRUE(coordinator.isRunningMark(tab)) << "marked as running during the delay";
    client.releaseForMove(0);
    EXPECT_FALSE(coordinator.isRunningMark(tab));
}

}  // namespace
