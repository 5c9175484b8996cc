#include "core/NotificationCenter.h"
#include "core/Observable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace zemblaro;

namespace {

// One kind of subscription source, so that every case runs on both the value and the centre.
struct Source
{
    std::string name;
    std::function<Disposable(std::function<void()> callback)> subscribe;
    std::function<void()> fire;
};

std::vector<Source> sources()
{
    auto value = std::make_shared<Observable<int>>(0);
    auto center = std::make_shared<NotificationCenter>();
    return {
        {"Observable",
         [value](std::function<void()> callback) {
             return value->subscribeChanges([callback](const int&) { callback(); });
         },
         [value] {
             value->push(1);
         }},
        {"NotificationCenter",
         [center](std::function<void()> callback) {
             return center->addObserver("tick", [callback](const Notification&) { callback(); });
         },
         [center] {
             center->post("tick");
         }},
    };
}

// Polls for at most `limit` until `condition` holds.
void waitAtMost(std::chrono::milliseconds limit, const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

}  // namespace

TEST(Dispose, WaitsForACallbackRunningOnAnotherThread)
{
    for (const Source& source : sources()) {
        SCOPED_TRACE(source.name);
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<bool> disposeReturned{false};
        std::atomic<bool> disposeReturnedDuringCallback{false};
        Disposable subscription = source.subscribe([&] {
            entered = true;
            while (!release)
                std::this_thread::yield();
            disposeReturnedDuringCallback = disposeReturned.load();
        });

        std::thread poster([&] { source.fire(); });
        waitAtMost(std::chrono::seconds(10), [&] { return entered.load(); });
        ASSERT_TRUE(entered);
        std::thread disposer([&] {
            subscription.dispose();
            disposeReturned = true;
        });
        // Without the wait dispose() would return at once; give it the chance to.
        waitAtMost(std::chrono::milliseconds(200), [&] { return disposeReturned.load(); });
        EXPECT_FALSE(disposeReturned) << "dispose() returned while the callback still ran";
        release = true;
        disposer.join();
        poster.join();
        EXPECT_FALSE(disposeReturnedDuringCallback);
        EXPECT_TRUE(disposeReturned);
    }
}

TEST(Dispose, FromInsideTheCallbackReturnsAtOnceAndEndsLaterCalls)
{
    for (const Source& source : sources()) {
        SCOPED_TRACE(source.name);
        int calls = 0;
        Disposable subscription;
        subscription = source.subscribe([&] {
            ++calls;
            subscription.dispose();  // must not wait for itself
        });
        source.fire();
        source.fire();
        EXPECT_EQ(calls, 1);

        // The same from a callback that runs on another thread.
        int otherCalls = 0;
        Disposable other;
        other = source.subscribe([&] {
            ++otherCalls;
            other.dispose();
        });
        std::thread([&] { source.fire(); }).join();
        source.fire();
        EXPECT_EQ(otherCalls, 1);
    }
}

// A subscriber that owns what its callback touches and frees it right after disposing, as a
// widget does in its destructor, while another thread keeps firing. Under ThreadSanitizer a
// callback that outlived dispose() shows as a race on the freed state.
TEST(Dispose, NoCallbackTouchesWhatTheSubscriberFreedAfterDisposing)
{
    for (const Source& source : sources()) {
        SCOPED_TRACE(source.name);
        std::atomic<bool> done{false};
        std::thread firing([&] {
            while (!done)
                source.fire();
        });
        int lateCalls = 0;
        for (int round = 0; round < 300; ++round) {
            auto owned = std::make_unique<std::atomic<int>>(0);
            auto alive = std::make_shared<std::atomic<bool>>(true);
            std::atomic<int> afterDispose{0};
            std::atomic<int>* target = owned.get();
            Disposable subscription = source.subscribe([target, alive, &afterDispose] {
                if (!alive->load())
                    ++afterDispose;
                ++*target;
            });
            waitAtMost(std::chrono::milliseconds(50), [&] { return alive->load() && *target > 0; });
            subscription.dispose();
            alive->store(false);
            owned.reset();
            lateCalls += afterDispose.load();
        }
        done = true;
        firing.join();
        EXPECT_EQ(lateCalls, 0);
    }
}
