/*
 * Checks the structural edits of a variable store: moving, renaming, folding, deleting, adding and
 * replacing variables and groups. Tests seed the tree with replaceTree, apply edits through the
 * fixture's store and compare the tree rendered as text. The same rendering from a second store
 * opened on the same directory shows that an edit reached the database and not just memory.
 * Pictures sit in an image store of their own, so a test can also check which files an edit
 * removes.
 */
#include "support/TempDir.h"

#include "stores/ImageStores.h"
#include "stores/NotificationRecorder.h"
#include "stores/VariableStore.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zemblaro {
namespace {

using testing::NotificationRecorder;
using testing::TempDir;

// id(3, 'B') gives BBBBBBBB-0000-4000-8000-000000000003: 36 characters and a terminator, which fit
// the buffer of 40. The prefix keeps variable 1 and group 1 from sharing an identifier.
std::string id(int n, char prefix = 'A')
{
    char buf[40];
    std::snprintf(buf,
                  sizeof buf,
                  "%c%c%c%c%c%c%c%c-0000-4000-8000-%012d",
                  prefix,
                  prefix,
                  prefix,
                  prefix,
                  prefix,
                  prefix,
                  prefix,
                  prefix,
                  n);
    return buf;
}

Variable var(int n, VariableType type = VariableType::text)
{
    return Variable{id(n), "v" + std::to_string(n), std::to_string(n), type, false};
}

// Groups start expanded, so the fold test sees no change when it sets true and a change when it
// sets false.
VariableGroup group(int n, std::vector<Variable> variables = {})
{
    return VariableGroup{id(n, 'B'), "g" + std::to_string(n), true, std::move(variables)};
}

// The tree as text: variables by key, groups as name[keys].
std::string shape(const VariableStore& store)
{
    // A tree with a variable, a group of two and an empty group reads "v1 g1[v2 v3] g2[]". Only
    // keys and names appear, so values, types and fold states need checks of their own.
    std::string out;
    for (const auto& node : store.tree()) {
        if (!out.empty())
            out += ' ';
        if (auto* g = std::get_if<VariableGroup>(&node)) {
            out += g->name + "[";
            for (std::size_t i = 0; i < g->variables.size(); ++i)
                out += (i ? " " : "") + g->variables[i].key;
            out += "]";
        } else {
            out += std::get<Variable>(node).key;
        }
    }
    return out;
}

class VariableTreeEditingTest : public ::testing::Test
{
protected:
    void SetUp() override { m_store = std::make_unique<VariableStore>(m_dir.path(), m_images); }

    // The shape the database holds, read by a fresh store.
    std::string storedShape() { return shape(VariableStore(m_dir.path(), m_images)); }

    // The picture is filed under the variable's identifier whatever the variable's type; its
    // content doesn't matter, as the tests only ask whether it exists.
    void savePicture(int n) { m_images.save(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), id(n)); }

    TempDir m_dir;
    TempDir m_imageDir;
    VariableImageStore m_images{m_imageDir.path()};
    // Declared last so that it is destroyed first, while the image store and the directories it
    // was given still exist.
    std::unique_ptr<VariableStore> m_store;
};

TEST_F(VariableTreeEditingTest, MovingAVariableCountsPositionsAfterItsRemoval)
{
    m_store->replaceTree({var(1), var(2), var(3), var(4), var(5)});
    // Without v3 the list is v1 v2 v4 v5, and index 3 there lies just before v5. Counted before
    // the removal, index 3 would have left v3 ahead of v4.
    EXPECT_TRUE(m_store->moveVariable(id(3), std::nullopt, 3));
    EXPECT_EQ(shape(*m_store), "v1 v2 v4 v3 v5");
    // An index past the end means the end, and a negative one, as in the next move, means the
    // front.
    EXPECT_TRUE(m_store->moveVariable(id(1), std::nullopt, 99));
    EXPECT_EQ(shape(*m_store), "v2 v4 v3 v5 v1");
    EXPECT_TRUE(m_store->moveVariable(id(1), std::nullopt, -4));
    EXPECT_EQ(shape(*m_store), "v1 v2 v4 v3 v5");
    EXPECT_EQ(storedShape(), "v1 v2 v4 v3 v5");
    // An identifier that is not in the tree is the case that answers false.
    EXPECT_FALSE(m_store->moveVariable(id(9), std::nullopt, 0));
}

TEST_F(VariableTreeEditingTest, MovingIntoAGroupClampsTheIndex)
{
    m_store->replaceTree({var(1), var(2), group(1, {var(3), var(4)})});
    EXPECT_TRUE(m_store->moveVariable(id(1), id(1, 'B'), 99));
    EXPECT_EQ(shape(*m_store), "v2 g1[v3 v4 v1]");
    EXPECT_TRUE(m_store->moveVariable(id(2), id(1, 'B'), -1));
    EXPECT_EQ(shape(*m_store), "g1[v2 v3 v4 v1]");
    // Out of the group to the top level.
    EXPECT_TRUE(m_store->moveVariable(id(4), std::nullopt, 0));
    EXPECT_EQ(shape(*m_store), "v4 g1[v2 v3 v1]");
    EXPECT_EQ(storedShape(), "v4 g1[v2 v3 v1]");
}

TEST_F(VariableTreeEditingTest, MovingIntoAMissingGroupLeavesTheVariableInPlace)
{
    m_store->replaceTree({var(1), group(1, {var(2), var(3)})});
    // The answer is true although nothing moves: an unknown target group is not reported the way
    // an unknown variable is. The variable must not get lost between its removal and the failed
    // insertion.
    EXPECT_TRUE(m_store->moveVariable(id(3), id(7, 'B'), 0));
    EXPECT_EQ(shape(*m_store), "v1 g1[v2 v3]");
    // The same holds for a variable at the top level, where index 5 must not be applied to the
    // top-level list instead.
    EXPECT_TRUE(m_store->moveVariable(id(1), id(7, 'B'), 5));
    EXPECT_EQ(shape(*m_store), "v1 g1[v2 v3]");
}

TEST_F(VariableTreeEditingTest, MovingAGroupClampsItsIndex)
{
    m_store->replaceTree({group(1), var(1), group(2), var(2)});
    // With g1 taken out the list is v1 g2 v2, so index 2 puts it between g2 and v2.
    EXPECT_TRUE(m_store->moveGroup(id(1, 'B'), 2));
    EXPECT_EQ(shape(*m_store), "v1 g2[] g1[] v2");
    EXPECT_TRUE(m_store->moveGroup(id(2, 'B'), -3));
    EXPECT_EQ(shape(*m_store), "g2[] v1 g1[] v2");
    EXPECT_TRUE(m_store->moveGroup(id(2, 'B'), 50));
    EXPECT_EQ(shape(*m_store), "v1 g1[] v2 g2[]");
    EXPECT_FALSE(m_store->moveGroup(id(1), 0));  // a variable's identifier is no group
    EXPECT_EQ(storedShape(), "v1 g1[] v2 g2[]");
}

TEST_F(VariableTreeEditingTest, RenameAndFoldAnswerWhetherAnythingChanged)
{
    m_store->replaceTree({group(1)});
    NotificationRecorder changes({VariableStore::kDidChangeNotification});
    EXPECT_FALSE(m_store->renameGroup(id(1, 'B'), "g1"));
    // An empty name is a valid name and counts as a change.
    EXPECT_TRUE(m_store->renameGroup(id(1, 'B'), ""));
    EXPECT_EQ(m_store->group(id(1, 'B'))->name, "");
    EXPECT_TRUE(m_store->renameGroup(id(1, 'B'), "  spaced  "));
    EXPECT_FALSE(m_store->renameGroup(id(5, 'B'), "x"));
    EXPECT_FALSE(m_store->setGroupExpanded(id(1, 'B'), true));
    EXPECT_TRUE(m_store->setGroupExpanded(id(1, 'B'), false));
    EXPECT_FALSE(m_store->setGroupExpanded(id(5, 'B'), false));
    EXPECT_EQ(changes.count(), 0u);  // the window posts after its edits

    // Comparing the whole group shows that the spaces around the name were stored untrimmed and
    // that the fold state was stored with it.
    VariableStore reopened(m_dir.path(), m_images);
    EXPECT_EQ(*reopened.group(id(1, 'B')), (VariableGroup{id(1, 'B'), "  spaced  ", false, {}}));
}

TEST_F(VariableTreeEditingTest, DeletingAGroupKeepsOrRemovesItsVariablesAndPictures)
{
    m_store->replaceTree({var(1), group(1, {var(2), var(3, VariableType::image)}), var(4)});
    savePicture(3);
    // With true the variables take the group's place in their old order, between v1 and v4, and
    // the picture stays.
    EXPECT_TRUE(m_store->deleteGroup(id(1, 'B'), true));
    EXPECT_EQ(shape(*m_store), "v1 v2 v3 v4");
    EXPECT_TRUE(m_images.exists(id(3)));

    m_store->replaceTree({var(1), group(1, {var(2), var(3, VariableType::image)}), var(4)});
    // Needed again because replaceTree has just deleted the picture of variable 3, which the
    // previous tree held as an image.
    savePicture(3);
    EXPECT_TRUE(m_store->deleteGroup(id(1, 'B'), false));
    EXPECT_EQ(shape(*m_store), "v1 v4");
    EXPECT_FALSE(m_images.exists(id(3)));
    EXPECT_EQ(storedShape(), "v1 v4");
    EXPECT_FALSE(m_store->deleteGroup(id(1, 'B'), false));
}

TEST_F(VariableTreeEditingTest, DeletingVariablesKeepsEmptyGroupsAndRemovesPictures)
{
    m_store->replaceTree({var(1, VariableType::image), group(1, {var(2, VariableType::image)}), var(3)});
    savePicture(1);
    savePicture(2);
    // The list mixes a grouped variable, a top-level one and an unknown identifier; the unknown
    // one must not stop the others from going.
    m_store->deleteVariables({id(2), id(1), id(9)});
    EXPECT_EQ(shape(*m_store), "g1[] v3");
    EXPECT_FALSE(m_images.exists(id(1)));
    EXPECT_FALSE(m_images.exists(id(2)));
    EXPECT_EQ(storedShape(), "g1[] v3");
}

TEST_F(VariableTreeEditingTest, DeletingNothingStillRewrites)
{
    m_store->replaceTree({var(1)});
    {
        // Empties the table behind the store's back, through a connection that closes before the
        // store writes again. The store still has v1 in memory, so v1 can only return to the
        // database if an empty deletion writes the whole tree.
        SQLite::Database db((m_dir.path() / VariableStore::kDatabaseFile).string(), SQLite::OPEN_READWRITE);
        db.exec(R"(DELETE FROM "variables")");
    }
    m_store->deleteVariables({});
    EXPECT_EQ(storedShape(), "v1");
}

TEST_F(VariableTreeEditingTest, KeyTakenLooksEverywhereButAtTheExcludedVariable)
{
    m_store->replaceTree({var(1), group(1, {var(2)})});
    EXPECT_FALSE(m_store->keyTaken("v1", id(1)));
    EXPECT_TRUE(m_store->keyTaken("v1"));
    // The excluded variable holds v1, not v2, so the match inside the group still counts.
    EXPECT_TRUE(m_store->keyTaken("v2", id(1)));
    // Keys are compared with case.
    EXPECT_FALSE(m_store->keyTaken("V2"));
    EXPECT_FALSE(m_store->keyTaken("v3"));
}

TEST_F(VariableTreeEditingTest, AddGroupAppendsAndAnnounces)
{
    m_store->replaceTree({var(1)});
    NotificationRecorder changes({VariableStore::kDidChangeNotification});
    // Only its address matters, as the identity of the sender that the notification must carry.
    int window = 0;
    m_store->addGroup(group(1, {var(2)}), &window);
    EXPECT_EQ(shape(*m_store), "v1 g1[v2]");
    // Must stop the test on failure, since the next line reads the first entry.
    ASSERT_EQ(changes.count(), 1u);
    EXPECT_EQ(changes.entries()[0].originator, static_cast<const void*>(&window));
    EXPECT_EQ(storedShape(), "v1 g1[v2]");
}

TEST_F(VariableTreeEditingTest, ReplaceTreeDeletesEveryPictureHeldBefore)
{
    m_store->replaceTree({var(1, VariableType::image), group(1, {var(2, VariableType::image), var(3)})});
    savePicture(1);
    savePicture(2);
    savePicture(3);  // a text variable's file is none of the tree's business
    NotificationRecorder changes({VariableStore::kDidChangeNotification});
    // The new tree carries variable 1 again; its old picture goes all the same.
    m_store->replaceTree({var(1, VariableType::image), var(4)});
    EXPECT_FALSE(m_images.exists(id(1)));
    EXPECT_FALSE(m_images.exists(id(2)));
    EXPECT_TRUE(m_images.exists(id(3)));
    EXPECT_EQ(shape(*m_store), "v1 v4");
    EXPECT_EQ(changes.count(), 0u);  // the full import posts after writing the new pictures
    EXPECT_EQ(storedShape(), "v1 v4");
}

TEST_F(VariableTreeEditingTest, ReplaceTreeKeepsTheFirstOfRepeatedIdentifiers)
{
    // Shares its identifier with variable 1 but has another key, so the rendered tree shows which
    // of the two survived.
    Variable again = var(1);
    again.key = "again";
    // Two repeats: the variable inside the first group, and the second group, which is dropped
    // together with its variable 3.
    m_store->replaceTree({var(1), group(1, {again, var(2)}), group(1, {var(3)}), var(4)});
    EXPECT_EQ(shape(*m_store), "v1 g1[v2] v4");
    // Without the rule every later rewrite would fail on the primary key.
    EXPECT_EQ(storedShape(), "v1 g1[v2] v4");
    m_store->setValue("later", "1", VariableType::text);
    EXPECT_EQ(storedShape(), "v1 g1[v2] v4 later");
}

TEST_F(VariableTreeEditingTest, AHeldLockSpansSeveralCalls)
{
    m_store->replaceTree({var(1)});
    {
        // The calls below run on the thread that already holds the lock, so they must go through
        // without waiting for it. That lets a caller make several edits and one announcement as a
        // unit.
        std::lock_guard guard(m_store->lock());
        m_store->replaceTree({var(2)});
        EXPECT_TRUE(m_store->moveVariable(id(2), std::nullopt, 0));
        m_store->postDidChange(nullptr);
    }
    EXPECT_EQ(shape(*m_store), "v2");
}

}  // namespace
}  // namespace zemblaro
