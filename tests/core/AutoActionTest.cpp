/*
 * Drives an action object the way its users would: values are pushed into its public fields or set
 * through its setters, then read back through its readers. The first half fixes what a new action
 * holds, how one count stands for a scan area's two sides, and how a text edit is published. The
 * second half is about sharing: reads and writes from several threads at once, and the revision
 * numbers by which a caller learns that something changed, and in which action. The journal behind
 * those numbers is also tested alone, where its length can be used up on purpose.
 */
#include "core/AutoAction.h"

#include "core/Identifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

using namespace zemblaro;

namespace {

// Accepts the 8-4-4-4-12 layout in upper case only. The length is checked first, so the positions
// of the four hyphens can be compared without a bounds check.
bool isCanonicalUpperCaseUUID(const std::string& id)
{
    if (id.size() != 36)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(AutoActionCreation, TakesTheCreationDefaultsAndANewUpperCaseIdentifier)
{
    auto a = AutoAction::create(ActionType::plain(ActionType::Kind::click), "Click");
    EXPECT_TRUE(isCanonicalUpperCaseUUID(a->id())) << a->id();
    // Index 14 is the first character after the second hyphen, where a UUID carries its version; 4
    // means a random one.
    EXPECT_EQ(a->id()[14], '4');
    EXPECT_TRUE(isSafeIdentifier(a->id()));
    EXPECT_EQ(a->type(), ActionType::plain(ActionType::Kind::click));
    EXPECT_EQ(a->name(), "Click");
    EXPECT_EQ(a->group(), "");
    EXPECT_FALSE(a->runsDisablePopup());
    EXPECT_EQ(a->point.value(), (Point{0, 0}));
    EXPECT_EQ(a->delay.value(), 0.0);
    EXPECT_EQ(a->count.value(), 1);
    EXPECT_EQ(a->text.value(), "");
    EXPECT_EQ(a->clicks.value(), 1);
    EXPECT_EQ(a->clickIntervalMs.value(), 100);
    EXPECT_EQ(a->dragHoldMs.value(), 30);
    EXPECT_EQ(a->fastMode.value(), false);
    EXPECT_EQ(a->disabled.value(), false);
    EXPECT_EQ(a->disableExpr.value(), "");
    EXPECT_EQ(a->delayUnitIsMinutes.value(), false);

    // A set drops duplicates, so the size is 200 only if no two of the 200 identifiers were equal.
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i)
        ids.insert(newIdentifier());
    EXPECT_EQ(ids.size(), 200u);

    // An identifier passed to the constructor is kept as it stands. This one has D at index 14, so
    // it also shows that the constructor doesn't insist on the version that create gives.
    AutoAction given("6F9619FF-8B86-D011-B42D-00C04FC964FF", ActionType::wait(WaitType::time), "Wait");
    EXPECT_EQ(given.id(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
}

TEST(AutoActionCreation, ReadersFallBackToTheDefaultsOfTerminatedFields)
{
    auto a = AutoAction::create(ActionType::ocr(OCRMode::click), "OCR");
    // Values unlike the defaults go in first. Otherwise a reader that still returned the last
    // pushed value would pass unnoticed.
    a->count.push(20030);
    a->text.push("@x=1");
    a->clickIntervalMs.push(5);
    a->count.terminate();
    a->text.terminate();
    a->clickIntervalMs.terminate();
    EXPECT_EQ(a->currentCount(), 1);
    EXPECT_EQ(a->currentText(), "");
    EXPECT_EQ(a->currentClickIntervalMs(), 100);
    // The scan area doesn't go by the fallback count of 1, which would unpack to 1 x 1. A
    // terminated count is treated like no count at all, and that gives 200 x 200.
    EXPECT_EQ(a->scanAreaSize(), (std::pair<double, double>{200, 200}));
}

TEST(ActionKinds, ModesReadOnlyTheirExactWords)
{
    EXPECT_EQ(ocrModeFromRaw("click"), OCRMode::click);
    EXPECT_EQ(ocrModeFromRaw("scenarioMove"), OCRMode::scenarioMove);
    EXPECT_EQ(ocrModeFromRaw("saveVariable"), OCRMode::saveVariable);
    EXPECT_EQ(ocrModeFromRaw("script"), OCRMode::script);
    EXPECT_EQ(ocrModeFromRaw("Click"), std::nullopt);
    EXPECT_EQ(ocrModeFromRaw("scenariomove"), std::nullopt);
    EXPECT_EQ(imageMatchModeFromRaw("scenarioMove"), ImageMatchMode::scenarioMove);
    EXPECT_EQ(imageMatchModeFromRaw("saveVariable"), std::nullopt);
    EXPECT_EQ(imageMatchModeFromRaw("Script"), std::nullopt);
    // Written words must read back to the mode they came from, so a word changed on one side alone
    // fails here.
    for (auto m : {OCRMode::click, OCRMode::scenarioMove, OCRMode::saveVariable, OCRMode::script})
        EXPECT_EQ(ocrModeFromRaw(rawValue(m)), m);
    for (auto m : {ImageMatchMode::click, ImageMatchMode::scenarioMove, ImageMatchMode::script})
        EXPECT_EQ(imageMatchModeFromRaw(rawValue(m)), m);
}

TEST(ScanArea, CountUnpacksToWidthAndHeight)
{
    // From 10000 up, a count is width * 10000 + height: 4000300 / 10000 is 400, and the remainder
    // is 300. A smaller positive count is the side of a square, so 350 means 350 x 350. No count,
    // zero or a negative one gives 200 x 200. The height isn't raised to 1 on reading: 10000
    // unpacks to 1 x 0.
    struct Case
    {
        std::optional<std::int64_t> count;
        double width;
        double height;
    } cases[] = {
        {std::nullopt, 200, 200},
        {0, 200, 200},
        {-1, 200, 200},
        {-20030, 200, 200},
        {1, 1, 1},
        {350, 350, 350},
        {9999, 9999, 9999},
        {10000, 1, 0},
        {2 * 10000 + 30, 2, 30},
        {4000300, 400, 300},
        {99999999, 9999, 9999},
    };

    for (const auto& c : cases) {
        EXPECT_EQ(AutoAction::unpackScanArea(c.count), (std::pair<double, double>{c.width, c.height}))
            << c.count.value_or(-999);
        // The field takes a number and can't be given "no value", so the empty row goes through
        // the static function alone. The other rows must give the same size by both routes.
        if (c.count) {
            auto a = AutoAction::create(ActionType::plain(ActionType::Kind::saveScreen), "Save");
            a->count.push(*c.count);
            EXPECT_EQ(a->scanAreaSize(), (std::pair<double, double>{c.width, c.height})) << *c.count;
        }
    }
}

TEST(ScanArea, SettingTheSizeClampsEachSideAndPacks)
{
    // Each side is held to 1..9999 before packing, since a height of 10000 would spill into the
    // width. So 0 x 0 becomes 1 * 10000 + 1 = 10001, and 300 x 20000 becomes 300 * 10000 + 9999.
    // The last row needs the clamp to come before the multiplication, which would overflow on
    // INT64_MAX.
    struct Case
    {
        std::int64_t width;
        std::int64_t height;
        std::int64_t count;
    } cases[] = {
        {0, 0, 10001},
        {10000, 5, 9999 * 10000 + 5},
        {300, 20000, 300 * 10000 + 9999},
        {9999, 9999, 99999999},
        {-5, -7, 10001},
        {400, 300, 4000300},
        {INT64_MAX, INT64_MIN, 9999 * 10000 + 1},
    };

    for (const auto& c : cases) {
        auto a = AutoAction::create(ActionType::imageMatch(ImageMatchMode::click), "Match");
        a->setScanAreaSize(c.width, c.height);
        EXPECT_EQ(a->count.value(), c.count) << c.width << " x " << c.height;
        // The static packer has to clamp by itself; it isn't enough for the setter to do so.
        EXPECT_EQ(AutoAction::packScanArea(c.width, c.height), c.count);
    }
}

TEST(SettingsEditRule, DecodesChangesOneFieldAndPushesTheEncodedText)
{
    // The edit runs in three steps: "3" is decoded to 3, the change makes it min(3 + 10, 10) = 10,
    // and the encoder turns that into "10".
    auto a = AutoAction::create(ActionType::plain(ActionType::Kind::key), "Key");
    a->text.push("3");
    std::vector<std::string> pushed;
    a->text.subscribeChanges([&](const std::string& t) { pushed.push_back(t); });
    a->editSettings([](const std::string& t) { return std::stoi(t); },
                    [](int& v) { v = std::min(v + 10, 10); },
                    [](int v) { return std::to_string(v); });
    EXPECT_EQ(a->currentText(), "10");
    // One entry shows two things: subscribing doesn't replay the "3" already there, and the whole
    // edit is published as a single push.
    EXPECT_EQ(pushed, std::vector<std::string>{"10"});
}

// Readers on other threads see whole values only, and every push reaches the subscribers on the
// pushing thread. ThreadSanitizer checks this test in CI.
TEST(AutoActionThreads, FieldsAreReadAndPushedFromManyThreadsAtOnce)
{
    auto a = AutoAction::create(ActionType::plain(ActionType::Kind::click), "start");
    // The callback runs on whichever writer pushed, so the count has to be atomic.
    std::atomic<int> seen{0};
    a->disposeBag.insert(a->text.subscribeChanges([&](const std::string&) { seen.fetch_add(1); }));
    constexpr int kRounds = 400;
    constexpr int kWriters = 4;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                std::string tag = std::to_string(w) + ":" + std::to_string(i);
                a->text.push("text " + tag);
                // Both coordinates get the same number, so a point mixed from two writes shows up
                // as x != y.
                a->point.push(Point{double(i), double(i)});
                a->count.push(i);
                a->delay.push(i * 0.5);
                a->disabled.push(i % 2 == 0);
                a->disableExpr.push("x == " + tag);
                a->setName("name " + tag);
                a->setGroup("group " + tag);
                // The type switches between a kind with an address and one without. A reader that
                // caught the new kind with the old address would find a URL lacking the expected
                // start.
                a->setType(i % 2 ? ActionType::ocr(OCRMode::script) : ActionType::openBrowser("https://a/" + tag));
                a->setRunsDisablePopup(i % 3 == 0);
                a->setScanAreaSize(i, i);
            }
        });
    }
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // One read: two could straddle a write and see the initial and a new text.
                const std::string text = a->currentText();
                // The empty text is legal, as a reader may run before the first push.
                if (text.rfind("text ", 0) != 0 && !text.empty())
                    torn = true;
                Point p = a->currentPoint();
                if (p.x != p.y)
                    torn = true;
                std::string name = a->name();
                if (name != "start" && name.rfind("name ", 0) != 0)
                    torn = true;
                ActionType t = a->type();
                if (t.kind == ActionType::Kind::openBrowser && t.url.rfind("https://a/", 0) != 0)
                    torn = true;
                (void)a->group();
                (void)a->scanAreaSize();
                (void)a->toDictionary();
                (void)a->runsDisablePopup();
            }
        });
    }
    // The locals captured by reference are used until the last thread ends, so the joins must come
    // before the results are read.
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(torn);
    // Four writers with 400 rounds each must give exactly 1600 calls: no push is lost, and none
    // are merged into one.
    EXPECT_EQ(seen.load(), kWriters * kRounds);
    // Which writer came last is left to chance, so just the start of the text can be checked.
    EXPECT_EQ(a->currentText().rfind("text ", 0), 0u);
}

namespace {

// Every way an action changes raises its revision and the process-wide one, already when the
// field's subscribers are called; reading raises nothing.
TEST(AutoActionRevision, EveryChangeRaisesItBeforeTheSubscribersHearOfIt)
{
    auto a = AutoAction::create(ActionType::plain(ActionType::Kind::click), "a");
    // A second action that is never touched. Its revision must stand still while the process-wide
    // one rises.
    auto other = AutoAction::create(ActionType::plain(ActionType::Kind::click), "b");

    struct Case
    {
        const char* what;
        std::function<void()> change;
    };

    // The rows share one action and run in order. "The same value again" depends on the row above
    // it having pushed true already, and shows that a push counts as a change even when the value
    // is equal.
    const Case cases[] = {
        {"point",
         [&] {
             a->point.push({1, 2});
         }},
        {"delay",
         [&] {
             a->delay.push(2);
         }},
        {"count",
         [&] {
             a->count.push(3);
         }},
        {"text",
         [&] {
             a->text.push("t");
         }},
        {"clicks",
         [&] {
             a->clicks.push(2);
         }},
        {"click interval",
         [&] {
             a->clickIntervalMs.push(5);
         }},
        {"drag hold",
         [&] {
             a->dragHoldMs.push(6);
         }},
        {"fast mode",
         [&] {
             a->fastMode.push(true);
         }},
        {"disabled",
         [&] {
             a->disabled.push(true);
         }},
        {"skip expression",
         [&] {
             a->disableExpr.push("x");
         }},
        {"delay unit",
         [&] {
             a->delayUnitIsMinutes.push(true);
         }},
        {"the same value again",
         [&] {
             a->delayUnitIsMinutes.push(true);
         }},
        {"type",
         [&] {
             a->setType(ActionType::plain(ActionType::Kind::scroll));
         }},
        {"name",
         [&] {
             a->setName("n");
         }},
        {"group",
         [&] {
             a->setGroup("g");
         }},
        {"popup flag",
         [&] {
             a->setRunsDisablePopup(true);
         }},
        {"a dictionary applied",
         [&] {
             a->apply(Dictionary{{"delay", 9.0}});
         }},
    };
    for (const auto& c : cases) {
        const auto own = a->revision();
        const auto any = AutoAction::anyRevision();
        const auto others = other->revision();
        c.change();
        // Greater-than is used rather than plus one, because a single change may raise the
        // revision more than once.
        EXPECT_GT(a->revision(), own) << c.what;
        EXPECT_GT(AutoAction::anyRevision(), any) << c.what;
        EXPECT_EQ(other->revision(), others) << c.what;
    }

    const auto before = a->revision();
    (void)a->toDictionary();
    (void)a->fullDictionary();
    (void)a->name();
    EXPECT_EQ(a->revision(), before) << "reading changes nothing";

    // Were the revision raised after the callbacks, the subscriber would have stored a number
    // lower than the one read once the push is over.
    std::uint64_t seenBySubscriber = 0;
    a->disposeBag.insert(a->text.subscribeChanges([&](const std::string&) { seenBySubscriber = a->revision(); }));
    a->text.push("later");
    EXPECT_EQ(seenBySubscriber, a->revision());
}

}  // namespace

namespace {

TEST(RevisionJournal, NamesTheOwnersRaisedSinceAReadingWhileItKeepsThem)
{
    // A journal of its own keeps the raises of actions elsewhere in the process out of these exact
    // counts.
    RevisionJournal journal;
    // The two integers serve just as owners with distinct addresses; their values play no part.
    int a = 0, b = 0;
    RevisionCounter first(&journal, &a);
    RevisionCounter second(&journal, &b);
    const auto start = journal.count();
    first.raise();
    second.raise();
    first.raise();
    EXPECT_EQ(journal.count(), start + 3);
    // Owners come in the order of their raises and are repeated, not merged. From start + 2 just
    // the third raise is left, which is a again.
    EXPECT_EQ(journal.ownersRaisedSince(start), (std::vector<const void*>{&a, &b, &a}));
    EXPECT_EQ(journal.ownersRaisedSince(start + 2), (std::vector<const void*>{&a}));
    // An up-to-date reading gives an empty list, which is an answer. No list at all means the
    // journal can't tell, and a caller has to keep the two apart.
    EXPECT_EQ(journal.ownersRaisedSince(journal.count()), std::vector<const void*>{});
    EXPECT_FALSE(journal.ownersRaisedSince(journal.count() + 1)) << "a reading it never gave";
    EXPECT_EQ(first.count(), 2u);

    const auto before = journal.count();
    // The <= makes this kCapacity + 1 raises, one more than fit. The reading from before them has
    // lost its first entry, while the reading one later needs exactly kCapacity entries and still
    // gets them.
    for (std::size_t i = 0; i <= RevisionJournal::kCapacity; ++i)
        second.raise();
    EXPECT_FALSE(journal.ownersRaisedSince(before)) << "more raises came than it keeps";
    EXPECT_TRUE(journal.ownersRaisedSince(before + 1));
}

TEST(AutoActionRevision, TheChangedActionsAreNamedSinceAReading)
{
    auto a = AutoAction::create(ActionType::plain(ActionType::Kind::click), "a");
    auto b = AutoAction::create(ActionType::plain(ActionType::Kind::click), "b");
    // Read after both actions exist, so nothing their creation may have raised gets into the list.
    const auto since = AutoAction::anyRevision();
    a->delay.push(1);
    b->setName("b2");
    auto changed = AutoAction::changedSince(since);
    // Asserted, as the next line dereferences the result.
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, (std::vector<const AutoAction*>{a.get(), b.get()}));
}

}  // namespace
