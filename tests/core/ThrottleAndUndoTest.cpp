/*
 * Drives a throttle and an undo coordinator on a manual clock, so time windows pass when a test
 * advances them and not by waiting. The throttle tests log each delivery with its time and value.
 * In the undo tests a fake target holds the current state: a test puts a new state there first and
 * then calls the coordinator, which reads it through makeUndoSnapshot and compares it with its
 * last snapshot, the baseline. Undo and redo hand whole snapshots back to the target and open a
 * window in which edits change the baseline without adding a step.
 */
#include "support/ManualScheduler.h"

#include "core/Scheduler.h"
#include "core/UndoCoordinator.h"

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using zemblaro::LatestThrottle;
using zemblaro::UndoCoordinator;
using zemblaro::UndoSnapshot;
using zemblaro::UndoSnapshotTarget;
using zemblaro::testing::ManualScheduler;

namespace {

struct ThrottleFixture : ::testing::Test
{
    // Declared before the throttle, whose constructor takes it; members are built in the order of
    // declaration.
    ManualScheduler scheduler;
    int value = 0;
    std::vector<std::pair<std::chrono::milliseconds, int>> deliveries;
    // The callback reads the value when it runs, not when the signal came, so a held delivery
    // carries the latest change.
    LatestThrottle throttle{scheduler, 500ms, [this] {
                                deliveries.emplace_back(scheduler.now(), value);
                            }};

    void change(int v)
    {
        value = v;
        throttle.signal();
    }
};

TEST_F(ThrottleFixture, DeliversTheFirstAtOnceAndOnlyTheLatestAtTheEndOfTheWindow)
{
    change(1);
    scheduler.advance(100ms);
    change(2);
    scheduler.advance(100ms);
    change(3);  // replaces the held second change
    scheduler.advance(1000ms);
    using D = std::pair<std::chrono::milliseconds, int>;
    // Change 1 goes out at 0 ms; 2 at 100 ms and 3 at 200 ms fall inside the window, so one
    // delivery with 3 follows at 500 ms.
    EXPECT_EQ(deliveries, (std::vector<D>{{0ms, 1}, {500ms, 3}}));

    // Quiet for a whole window: the next change goes out at once again.
    change(4);
    EXPECT_EQ(deliveries.back(), (D{1200ms, 4}));
}

TEST_F(ThrottleFixture, FlushDeliversTheHeldChangeOnceAndNothingWhenNoneIsHeld)
{
    change(1);
    // Change 1 has already gone out at once, so this flush finds nothing held and the count stays
    // at 1.
    throttle.flush();
    EXPECT_EQ(deliveries.size(), 1u);
    change(2);
    throttle.flush();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[1].second, 2);
    // 600 ms outlasts the 500 ms window, so a timer still holding change 2 would have fired by
    // now.
    scheduler.advance(600ms);
    EXPECT_EQ(deliveries.size(), 2u) << "a flushed change is not delivered again";
}

TEST(LatestThrottle, EndedThrottleDropsItsWindow)
{
    ManualScheduler scheduler;
    int delivered = 0;
    auto throttle = std::make_unique<LatestThrottle>(scheduler, 500ms, [&] { ++delivered; });
    throttle->signal();
    throttle->signal();
    // The first signal was delivered at once and the second is held. Destroying the throttle
    // inside the window must cancel the held one, or its timer would call into a dead object.
    throttle.reset();
    scheduler.advance(1s);
    EXPECT_EQ(delivered, 1);
}

// A state whose tree is the text `tree` alone.
UndoSnapshot snap(const std::string& tree, std::int64_t index = 0, std::int64_t row = -1)
{
    // Each call allocates its own text, so equal snapshots here are equal by content and not by
    // pointer.
    return UndoSnapshot{std::make_shared<const std::string>(tree), {}, index, row};
}

std::string treeOf(const UndoSnapshot& s)
{
    // A snapshot without a tree has a null shape, which must not be dereferenced.
    return s.shape ? *s.shape : "(none)";
}

// A target whose state is three plain values; applying records what it was given.
struct FakeTarget : UndoSnapshotTarget
{
    UndoSnapshot state = snap("[]");
    std::vector<UndoSnapshot> applied;

    UndoSnapshot makeUndoSnapshot() override { return state; }

    // Taking the snapshot as the current state closes the loop: the next makeUndoSnapshot returns
    // what was just applied.
    void applyUndoSnapshot(const UndoSnapshot& snapshot, const UndoSnapshot&) override
    {
        applied.push_back(snapshot);
        state = snapshot;
    }
};

struct UndoFixture : ::testing::Test
{
    ManualScheduler scheduler;
    FakeTarget target;
    UndoCoordinator coordinator{scheduler};

    // The row comes before the index here, the reverse of snap(). The state is set first because
    // recordChange reads it from the target.
    void edit(std::string data, std::int64_t row = -1, std::int64_t index = 0)
    {
        target.state = snap(data, index, row);
        coordinator.recordChange();
    }
};

TEST_F(UndoFixture, RecordsOnlyChangesAgainstTheBaseline)
{
    coordinator.recordChange();  // no target yet: nothing
    EXPECT_FALSE(coordinator.lastSnapshot());

    struct Case
    {
        const char* what;
        UndoSnapshot state;
        bool step;
    };

    coordinator.attach(&target);
    // Each case is compared with the state the case before it left, so the order matters. Three of
    // the five differ and become steps.
    const Case cases[] = {
        {"the same state", snap("[]", 0, -1), false},
        {"only the selected row differs", snap("[]", 0, 2), true},
        {"only the scenario index differs", snap("[]", 1, 2), true},
        {"the tree differs", snap("[1]", 1, 2), true},
        {"equal to the new baseline", snap("[1]", 1, 2), false},
    };
    std::size_t steps = 0;
    for (const auto& c : cases) {
        target.state = c.state;
        coordinator.recordChange();
        if (c.step)
            ++steps;
        EXPECT_EQ(coordinator.canUndo(), steps > 0) << c.what;
        EXPECT_EQ(*coordinator.lastSnapshot(), c.state) << c.what;
    }
    // Undo walks back one step per call.
    for (std::size_t i = 0; i < steps; ++i)
        coordinator.undo();
    // The three undos run without advancing the clock, so undoing again works inside the applying
    // window too.
    EXPECT_FALSE(coordinator.canUndo());
    EXPECT_EQ(target.state, snap("[]", 0, -1));
}

TEST_F(UndoFixture, UndoAndRedoRestoreWholeStatesAndANewEditForgetsRedo)
{
    coordinator.attach(&target);
    edit("[1]", 0);
    edit("[1,2]", 1);
    coordinator.undo();
    EXPECT_EQ(target.state, snap("[1]", 0, 0));
    EXPECT_TRUE(coordinator.canRedo());
    coordinator.redo();
    EXPECT_EQ(target.state, snap("[1,2]", 0, 1));
    scheduler.advance(800ms);

    coordinator.undo();
    // Lets the applying window end; inside it the next edit would join the baseline instead of
    // becoming a step.
    scheduler.advance(800ms);
    edit("[1,3]", 1);
    EXPECT_FALSE(coordinator.canRedo());
    coordinator.undo();
    // The new step starts from "[1]", the state the undo restored, and "[1,2]" is forgotten.
    EXPECT_EQ(treeOf(target.state), "[1]");
}

TEST_F(UndoFixture, EditsInsideTheApplyingWindowJoinTheBaseline)
{
    coordinator.attach(&target);
    edit("[1]");
    edit("[1,2]");
    coordinator.undo();
    EXPECT_TRUE(coordinator.isApplying());
    scheduler.advance(100ms);
    edit("[1,9]");  // inside the window: no step of its own
    scheduler.advance(700ms);
    EXPECT_FALSE(coordinator.isApplying());
    EXPECT_EQ(treeOf(*coordinator.lastSnapshot()), "[1,9]");
    // The next undo goes back past the edit made in the window.
    coordinator.undo();
    // The first undo used up the step from "[1]" to "[1,2]". What is left is the step from "[]" to
    // "[1]", so this undo lands on "[]".
    EXPECT_EQ(treeOf(target.state), "[]");
}

TEST_F(UndoFixture, KeepsAHundredLevels)
{
    coordinator.attach(&target);
    for (int i = 1; i <= 105; ++i)
        edit("[" + std::to_string(i) + "]");
    int undone = 0;
    while (coordinator.canUndo()) {
        coordinator.undo();
        scheduler.advance(800ms);
        ++undone;
    }
    EXPECT_EQ(undone, 100);
    // 105 edits with 100 levels kept drop the five oldest steps, so the walk back ends at the
    // state after edit 5.
    EXPECT_EQ(treeOf(target.state), "[5]");
}

// A state of one scenario "A" whose text is `a`.
UndoSnapshot one(const char* a, std::int64_t row = -1)
{
    // One shape shared by every call, so these states differ in the text of "A" and in the row
    // alone.
    static const auto shape = std::make_shared<const std::string>("[\"A\"]");
    return UndoSnapshot{shape, {{"A", std::make_shared<const std::string>(a)}}, 0, row};
}

TEST_F(UndoFixture, AnAmendedStepTakesInTheLaterChangesAndUndoesThemTogether)
{
    target.state = one("0");
    coordinator.attach(&target);
    target.state = one("1");
    coordinator.amendLastStep({"A"});
    EXPECT_TRUE(coordinator.canUndo()) << "without a step to join, the change is one";
    target.state = one("2");
    coordinator.amendLastStep({"A"});
    target.state = one("3", 2);
    coordinator.amendLastStep({"A"});
    coordinator.amendLastStep({"A"});  // nothing new
    EXPECT_EQ(*coordinator.lastSnapshot(), target.state);

    coordinator.undo();
    EXPECT_EQ(target.state, one("0"));
    EXPECT_FALSE(coordinator.canUndo()) << "one step for all three changes";
    // The amended step ends at the last state taken in, "3" with row 2, not at the "1" that began
    // it.
    coordinator.redo();
    EXPECT_EQ(target.state, one("3", 2));
    scheduler.advance(800ms);

    // While an undo is applied nothing joins the step it left.
    coordinator.undo();
    target.state = one("9");
    coordinator.amendLastStep({"A"});
    scheduler.advance(800ms);
    EXPECT_FALSE(coordinator.canUndo());
    EXPECT_EQ(*coordinator.lastSnapshot(), one("9"));
}

TEST(UndoAmend, OnlyTheNamedScenariosJoinTheStep)
{
    ManualScheduler scheduler;
    UndoCoordinator coordinator{scheduler};
    auto text = [](const char* t) {
        return std::make_shared<const std::string>(t);
    };
    auto shape = text("[\"A\",\"B\"]");
    auto state = [&](const char* a, const char* b, std::int64_t row) {
        return UndoSnapshot{shape, {{"A", text(a)}, {"B", text(b)}}, 0, row};
    };
    FakeTarget target;
    target.state = state("a0", "b0", -1);
    coordinator.attach(&target);
    target.state = state("a1", "b0", 0);
    ASSERT_TRUE(coordinator.recordChange());
    // Within the same operation A changes again, and meanwhile another editor changed B.
    target.state = state("a2", "b1", 1);
    coordinator.amendLastStep({"A"});
    // "A" and the row follow the target while "B" keeps "b0" in the baseline, so the other
    // editor's change does not become part of this step.
    EXPECT_EQ(*coordinator.lastSnapshot(), state("a2", "b0", 1));
    coordinator.undo();
    EXPECT_EQ(target.state, state("a0", "b0", -1));
    EXPECT_FALSE(coordinator.canUndo());
}

TEST_F(UndoFixture, ResetAndEditedBaselinesRegisterNoStep)
{
    coordinator.attach(&target);
    target.state = snap("[7]");
    // Takes the target's present state as the baseline, so the recordChange after it finds no
    // difference.
    coordinator.resetBaseline();
    coordinator.recordChange();
    EXPECT_FALSE(coordinator.canUndo());

    target.state = snap("[8]");
    // Here the baseline is edited by hand to match the target; without that, "[7]" against "[8]"
    // would count as a step.
    coordinator.editBaseline(
        [](UndoSnapshot& baseline) { baseline.shape = std::make_shared<const std::string>("[8]"); });
    coordinator.recordChange();
    EXPECT_FALSE(coordinator.canUndo());
}

}  // namespace

namespace {

TEST(UndoSnapshot, StatesAreEqualWhenTheirPiecesReadTheSame)
{
    auto text = [](const char* t) {
        return std::make_shared<const std::string>(t);
    };
    auto shared = text("{\"a\":1}");
    UndoSnapshot a{text("[\"A\"]"), {{"A", shared}}, 0, -1};
    // Same texts as the first snapshot in separate allocations, so a comparison of pointers would
    // call them different.
    UndoSnapshot sameTexts{text("[\"A\"]"), {{"A", text("{\"a\":1}")}}, 0, -1};
    UndoSnapshot otherText{a.shape, {{"A", text("{\"a\":2}")}}, 0, -1};
    UndoSnapshot otherId{a.shape, {{"B", shared}}, 0, -1};
    UndoSnapshot noTree;
    EXPECT_EQ(a, sameTexts) << "texts compare byte for byte, not by where they are kept";
    EXPECT_NE(a, otherText);
    EXPECT_NE(a, otherId);
    EXPECT_NE(a, noTree) << "a tree that could not be written equals no written tree";
    EXPECT_EQ(noTree, UndoSnapshot{});
    EXPECT_FALSE(noTree.hasTree());
}

}  // namespace
