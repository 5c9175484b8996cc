/*
 * Drives Keychain against a fake store that records each call, so the tests check both the answers
 * and the store operations behind them. A save tries an update first and adds only when that finds
 * no item; a save of nothing becomes a remove. The fixture gives each test a new store with a
 * keychain over it, and tests that need a failure force a status or switch the store off before
 * the call whose answer they check.
 */
#include "platform/Keychain.h"

#include "platform/fake/FakeSecretStore.h"

#include <gtest/gtest.h>

using namespace zemblaro;

namespace {

using Op = FakeSecretStore::Operation;
using Call = FakeSecretStore::Call;

constexpr const char* kAccount = "auth.refreshToken";

class KeychainOnFake : public ::testing::Test
{
protected:
    // Must stay above keychain, which is built from it: members are initialised in the order of
    // their declaration.
    FakeSecretStore store;
    Keychain keychain{store};
    const std::string service = Constants::keychainService();

    // Builds the record expected for one operation, so comparing it with store.calls() checks
    // operation, service and account together.
    Call call(Op op, const char* account = kAccount) const { return Call{op, service, account}; }
};

}  // namespace

TEST(KeychainService, IsTheFallbackServiceTextWithoutABundle)
{
    EXPECT_EQ(Constants::keychainService(), "com.tolvanesoft.kestrix");
    // Equal addresses show that both calls return a reference to one and the same object.
    EXPECT_EQ(&Constants::keychainService(), &Constants::keychainService());
}

TEST_F(KeychainOnFake, SaveAddsANewItemThenUpdatesItInPlace)
{
    EXPECT_TRUE(keychain.save(std::string("first"), kAccount));
    // The update finds nothing, and that is what leads to the add. The second save below stops
    // after its update because the item is there by then.
    EXPECT_EQ(store.calls(), (std::vector<Call>{call(Op::update), call(Op::add)}));
    EXPECT_EQ(store.item(service, kAccount), "first");

    store.clearCalls();
    EXPECT_TRUE(keychain.save(std::string("second"), kAccount));
    EXPECT_EQ(store.calls(), (std::vector<Call>{call(Op::update)}));
    EXPECT_EQ(store.item(service, kAccount), "second");
    EXPECT_EQ(keychain.read(kAccount), "second");
    EXPECT_EQ(store.itemCount(), 1u);
}

TEST_F(KeychainOnFake, SavingNothingDeletesAndSucceedsEvenWithoutAnItem)
{
    ASSERT_TRUE(keychain.save(std::string("token"), kAccount));
    store.clearCalls();
    EXPECT_TRUE(keychain.save(std::nullopt, kAccount));
    EXPECT_EQ(store.calls(), (std::vector<Call>{call(Op::remove)}));
    EXPECT_EQ(store.itemCount(), 0u);

    // The item is already gone, so a missing item has to count as deleted in both calls.
    EXPECT_TRUE(keychain.save(std::nullopt, kAccount));
    EXPECT_TRUE(keychain.deleteItem(kAccount));
    EXPECT_EQ(keychain.read(kAccount), std::nullopt);
}

TEST_F(KeychainOnFake, AccountsAndServicesAreSeparateItems)
{
    Keychain other(store, "org.example.other");
    ASSERT_TRUE(keychain.save(std::string("a"), "one"));
    ASSERT_TRUE(keychain.save(std::string("b"), "two"));
    ASSERT_TRUE(other.save(std::string("c"), "one"));
    EXPECT_EQ(keychain.read("one"), "a");
    EXPECT_EQ(keychain.read("two"), "b");
    EXPECT_EQ(other.read("one"), "c");
    EXPECT_TRUE(keychain.deleteItem("one"));
    EXPECT_EQ(other.read("one"), "c");
}

TEST_F(KeychainOnFake, ReadGivesNothingForMissingItemsFailuresAndDataThatIsNotUtf8)
{
    EXPECT_EQ(keychain.read(kAccount), std::nullopt);

    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so here an item exists but cannot be
    // given back as text.
    store.putItem(service, kAccount, "\xFF\xFE token");
    EXPECT_EQ(keychain.read(kAccount), std::nullopt);

    store.putItem(service, kAccount, "비밀 ✓");
    EXPECT_EQ(keychain.read(kAccount), "비밀 ✓");
    // The item is still stored, yet the read gives nothing: a caller of read cannot tell a failure
    // from a missing item.
    store.forceStatus(Op::find, SecretStatus::failed);
    EXPECT_EQ(keychain.read(kAccount), std::nullopt);
}

TEST_F(KeychainOnFake, FailuresAnswerFalseAndAddNothing)
{
    struct Case
    {
        const char* what;
        Op op;
        SecretStatus status;
        bool existing;
        // The operations expected, in order. Only the last row reaches the add, because its update
        // is not forced and reports a missing item; any other bad status ends the save at once.
        std::vector<Op> calls;
    } cases[] = {
        {"update fails", Op::update, SecretStatus::failed, true, {Op::update}},
        {"update fails without an item", Op::update, SecretStatus::failed, false, {Op::update}},
        {"update unreachable", Op::update, SecretStatus::unavailable, false, {Op::update}},
        {"add fails", Op::add, SecretStatus::failed, false, {Op::update, Op::add}},
    };

    for (const auto& c : cases) {
        // Each row gets its own store, so forced statuses and recorded calls do not carry over.
        FakeSecretStore fake;
        Keychain kc(fake);
        if (c.existing)
            fake.putItem(service, kAccount, "old");
        fake.forceStatus(c.op, c.status);
        EXPECT_FALSE(kc.save(std::string("new"), kAccount)) << c.what;
        std::vector<Op> ops;
        for (const auto& made : fake.calls())
            ops.push_back(made.operation);
        EXPECT_EQ(ops, c.calls) << c.what;
        // A failed save keeps the old value where there was one and leaves no item where there was
        // none.
        EXPECT_EQ(fake.item(service, kAccount), c.existing ? std::optional<std::string>("old") : std::nullopt)
            << c.what;
    }
}

TEST_F(KeychainOnFake, DeleteAnswersFalseOnlyForRealFailures)
{
    store.forceStatus(Op::remove, SecretStatus::failed);
    EXPECT_FALSE(keychain.deleteItem(kAccount));
    EXPECT_FALSE(keychain.save(std::nullopt, kAccount));
    store.forceStatus(Op::remove, SecretStatus::itemNotFound);
    EXPECT_TRUE(keychain.deleteItem(kAccount));
}

TEST_F(KeychainOnFake, WithoutAServiceNothingIsStored)
{
    // Unlike a missing item, an unavailable store makes even the delete answer false.
    store.setAvailable(false);
    EXPECT_FALSE(keychain.save(std::string("secret"), kAccount));
    EXPECT_FALSE(keychain.deleteItem(kAccount));
    EXPECT_EQ(keychain.read(kAccount), std::nullopt);
    EXPECT_EQ(store.itemCount(), 0u);
}
