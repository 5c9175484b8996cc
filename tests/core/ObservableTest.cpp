/*
 * Checks how values, notifications and queued blocks reach their receivers, and on which thread.
 * Observable keeps a current value and calls its subscribers when something is pushed;
 * NotificationCenter calls observers when something is posted under a name; MainQueue holds its
 * blocks back until it is drained. The tests record deliveries in local vectors and mostly compare
 * whole sequences, so a changed order fails just as a lost or doubled delivery does.
 */
#include "core/Observable.h"

#include "core/MainQueue.h"
#include "core/NotificationCenter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace zemblaro;

TEST(Observables, HoldACurrentValueAndDeliverEveryPush)
{
    Observable<int> value(3);
    std::vector<int> seen;
    DisposeBag bag;
    // subscribe hands over the current value at once, so seen starts with 3, while
    // subscribeChanges below waits for the next push. Equal values are not merged: pushing 4 twice
    // is delivered twice.
    bag.insert(value.subscribe([&](const int& v) { seen.push_back(v); }));
    std::vector<int> changes;
    Disposable d = value.subscribeChanges([&](const int& v) { changes.push_back(v); });
    value.push(4);
    value.push(4);
    EXPECT_EQ(value.value(), 4);
    EXPECT_EQ(seen, (std::vector<int>{3, 4, 4}));
    // Disposing twice must do no harm, and it ends this one subscription only: the push of 5 still
    // reaches seen but not changes.
    d.dispose();
    d.dispose();
    value.push(5);
    EXPECT_EQ(changes, (std::vector<int>{4, 4}));
    bag.disposeAll();
    value.push(6);
    EXPECT_EQ(seen.back(), 5);

    // After terminate the value is gone rather than frozen at 6, and a later push does not bring
    // one back.
    value.terminate();
    EXPECT_EQ(value.value(), std::nullopt);
    EXPECT_EQ(value.valueOr(-1), -1);
    value.push(7);
    EXPECT_EQ(value.value(), std::nullopt);
}

TEST(Observables, ASubscriberMayPushAndSubscribeFromItsCallback)
{
    Observable<int> value(0);
    std::vector<int> seen;
    DisposeBag bag;
    // The check v < 3 ends the chain: 1 pushes 2, 2 pushes 3, and 3 pushes nothing. Subscribing at
    // 1 changes the subscribers while a delivery is under way, so push must cope with that.
    bag.insert(value.subscribeChanges([&](const int& v) {
        seen.push_back(v);
        if (v < 3)
            value.push(v + 1);
        if (v == 1)
            bag.insert(value.subscribeChanges([](const int&) {}));
    }));
    value.push(1);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(value.value(), 3);
}

TEST(Observables, SubscribersRunOnThePushingThread)
{
    Observable<std::string> value;
    std::thread::id where;
    DisposeBag bag;
    bag.insert(value.subscribeChanges([&](const std::string&) { where = std::this_thread::get_id(); }));
    std::thread::id pusher;
    std::thread t([&] {
        pusher = std::this_thread::get_id();
        value.push("x");
    });
    // The join puts the writes of both ids before the comparison, so plain variables are enough.
    t.join();
    EXPECT_EQ(where, pusher);
}

TEST(Notifications, AreDeliveredByNameOnThePostersThreadOutsideTheLock)
{
    NotificationCenter center;
    int object = 0;
    std::vector<std::string> seen;
    Disposable inner;
    Disposable named = center.addObserver("ScenarioStoreDidChange", [&](const Notification& n) {
        seen.push_back(n.name);
        EXPECT_EQ(n.object, &object);
        // Observers may post and add observers themselves.
        inner = center.addObserver(
            "nested", [&](const Notification& m) { seen.push_back(m.name + " " + *m.info<std::string>("id")); });
        center.post("nested", nullptr, {{"id", std::string("A-1")}});
    });
    Disposable all = center.addObserver("", [&](const Notification& n) { seen.push_back("all " + n.name); });
    center.post("ScenarioStoreDidChange", &object);
    center.post("Other");
    named.dispose();
    center.post("ScenarioStoreDidChange", &object);
    // A nested post is delivered in full before the outer one goes on to its next observer, so
    // "all nested" comes before "all ScenarioStoreDidChange". Within the nested post the older
    // observer is called first.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"ScenarioStoreDidChange",
                                        "all nested",
                                        "nested A-1",
                                        "all ScenarioStoreDidChange",
                                        "all Other",
                                        "all ScenarioStoreDidChange"}));
    // info gives a pointer only for the stored type: 5 is an int, so asking for a string gives
    // null instead of a conversion.
    Notification n{"x", nullptr, {{"id", 5}}};
    EXPECT_EQ(n.info<std::string>("id"), nullptr);
    EXPECT_EQ(*n.info<int>("id"), 5);
    inner.dispose();
    all.dispose();
}

TEST(MainQueues, RunBlocksInOrderWhenDrainedIncludingBlocksTheyQueue)
{
    // The queue is shared by the process. Blocks left over from earlier tests would otherwise run
    // below and spoil the count of 3.
    MainQueue::drain();
    std::vector<int> ran;
    MainQueue::post([&] {
        ran.push_back(1);
        MainQueue::post([&] { ran.push_back(3); });
    });
    // Joined so that block 2 is queued before the drain starts. Block 3 is queued only when block
    // 1 runs, hence behind 2, and the same drain still has to run it.
    std::thread([&] { MainQueue::post([&] { ran.push_back(2); }); }).join();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(MainQueue::drain(), 3);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}
