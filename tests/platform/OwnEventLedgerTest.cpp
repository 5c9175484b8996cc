/*
 * Checks a ledger that keeps a number for each noted event until a matching pop takes it. Notes
 * are held only while their display has an observer, are matched by display, kind and code, and
 * come out oldest first.
 */
#include "platform/x11/OwnEventLedger.h"

#include <gtest/gtest.h>

using zemblaro::x11::OwnEventLedger;
using Kind = OwnEventLedger::Kind;

TEST(OwnEventLedger, KeepsNotesOnlyWhileTheDisplayIsObserved)
{
    OwnEventLedger ledger;
    ledger.push(":7", Kind::buttonPress, 1, 42);
    ledger.addObserver(":7");
    EXPECT_EQ(ledger.pop(":7", Kind::buttonPress, 1), std::nullopt);  // posted while nobody listened

    ledger.push(":7", Kind::buttonPress, 1, 42);
    ledger.push(":7", Kind::keyPress, 38, 0);
    ledger.push(":7", Kind::buttonPress, 1, 7);
    EXPECT_EQ(ledger.pop(":8", Kind::buttonPress, 1), std::nullopt);                      // another display
    EXPECT_EQ(ledger.pop(":7", Kind::buttonRelease, 1), std::nullopt);                    // another kind
    EXPECT_EQ(ledger.pop(":7", Kind::buttonPress, 1), std::optional<std::uint64_t>(42));  // oldest first
    // A noted 0 comes back as a filled optional, distinct from the nullopt that means no match.
    EXPECT_EQ(ledger.pop(":7", Kind::keyPress, 38), std::optional<std::uint64_t>(0));
    EXPECT_EQ(ledger.pop(":7", Kind::buttonPress, 1), std::optional<std::uint64_t>(7));
    EXPECT_EQ(ledger.pop(":7", Kind::buttonPress, 1), std::nullopt);

    // Two observers: the notes stay until the last one goes.
    ledger.addObserver(":7");
    ledger.removeObserver(":7");
    ledger.push(":7", Kind::keyRelease, 9, 1);
    ledger.removeObserver(":7");
    // The new observer starts with no notes: the key release was kept for the one remaining
    // observer and dropped with it.
    ledger.addObserver(":7");
    EXPECT_EQ(ledger.pop(":7", Kind::keyRelease, 9), std::nullopt);
}
