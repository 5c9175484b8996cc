/*
 * Checks the decisions behind an action list without any widget: what a context menu offers, which
 * rows it acts on, how a drop becomes a new order and what the clipboard accepts. Rows are
 * zero-based, with -1 for a click on no row, while the texts for the user count from one. A
 * refused drop or clipboard text comes back as an empty optional.
 */
#include "editor/ActionListModel.h"

#include "core/AutoAction.h"

#include <gtest/gtest.h>

using namespace zemblaro;

using Rows = std::vector<std::int64_t>;

TEST(ActionListModel, ContextMenuShowsWhatTheClickAllows)
{
    struct Case
    {
        std::int64_t clicked;
        Rows selection;
        bool rowItems, append, toggle;
        Rows targets;
    };

    // A click inside a multiple selection acts on the whole selection, but a click outside it,
    // such as row 4 against {2, 0, 1}, acts on that row alone. Toggling needs more than one
    // target, and a click on no row ignores the selection.
    for (const Case& c : {Case{-1, {0, 1, 2}, false, true, false, {}},
                          Case{1, {}, true, false, false, {1}},
                          Case{1, {1}, true, false, false, {1}},
                          Case{1, {0, 1, 2}, true, false, true, {0, 1, 2}},
                          Case{4, {2, 0, 1}, true, false, false, {4}}}) {
        auto v = contextMenuVisibility(c.clicked, c.selection);
        EXPECT_EQ(v.rowItems, c.rowItems) << c.clicked;
        EXPECT_EQ(v.appendItem, c.append) << c.clicked;
        EXPECT_EQ(v.toggleDisable, c.toggle) << c.clicked;
        EXPECT_EQ(targetRows(c.clicked, c.selection), c.targets) << c.clicked;
    }
}

TEST(ActionListModel, DropsPlanTheMoveOrAreRefused)
{
    struct Case
    {
        // Entries that are not plain whole numbers are passed over, so {"x", "3"} moves just row
        // 3.
        std::vector<std::string> items;
        // A gap between rows, from 0 above the first to 5 below the last. The destination counts
        // after the moved rows are taken out: rows 0 and 1 dropped at gap 4 land at 4 - 2 = 2,
        // shown as position 3.
        std::int64_t drop;
        std::optional<std::int64_t> destination;
        Rows order;
        const char* text;
    };

    for (const Case& c : {
             Case{{"1"}, 0, 0, {1, 0, 2, 3, 4}, "2. Name → position 1"},
             Case{{"0", "1"}, 4, 2, {2, 3, 0, 1, 4}, "Move 2 actions to position 3"},
             Case{{"4"}, 5, std::nullopt, {}, ""},  // directly below itself
             Case{{"2"}, 2, std::nullopt, {}, ""},  // directly above itself
             Case{{"2"}, 3, std::nullopt, {}, ""},
             Case{{"5"}, 0, std::nullopt, {}, ""},  // outside the list
             Case{{"-1"}, 0, std::nullopt, {}, ""},
             Case{{"x", " 1", "1.0"}, 0, std::nullopt, {}, ""},
             Case{{}, 0, std::nullopt, {}, ""},
             Case{{"x", "3"}, 0, 0, {3, 0, 1, 2, 4}, "4. Name → position 1"},
         }) {
        auto plan = planReorder(c.items, c.drop, 5);
        // Has to end the test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(plan.has_value(), c.destination.has_value()) << c.drop;
        if (!plan)
            continue;
        EXPECT_EQ(plan->destination, *c.destination);
        EXPECT_EQ(plan->newOrder, c.order);
        EXPECT_EQ(reorderInformativeText(*plan, "Name"), c.text);
    }
}

TEST(ActionListModel, ClipboardKeepsFullDictionariesAndRefusesAnythingElse)
{
    auto a = AutoAction::create(ActionType::ocr(OCRMode::script), "Read — ü");
    a->text.push("body");
    auto text = encodeActionClipboard({a->fullDictionary(), a->fullDictionary()});
    auto back = decodeActionClipboard(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0], a->fullDictionary());

    // A thousand open brackets must be refused like other malformed text. The last entry is
    // kMaxClipboardBytes + 2 bytes long, just over the limit.
    std::string deep(1000, '[');
    for (const std::string& bad : {std::string("not json"),
                                   std::string("{}"),
                                   std::string("[]"),
                                   std::string("[1]"),
                                   std::string("[{\"name\":\"x\"}]"),
                                   std::string("[{\"actionType\":{\"kind\":\"nope\"}}]"),
                                   deep,
                                   "[" + std::string(kMaxClipboardBytes, ' ') + "]"})
        EXPECT_FALSE(decodeActionClipboard(bad)) << bad.substr(0, 40);
}
