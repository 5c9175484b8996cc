#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zemblaro::testing {

// The tests on a real gnome-keyring run in a child process inside a session bus of its own, so
// that no test ever talks to the user's keyring, and the child is killed at its deadline, so
// that nothing can hang. The parent test calls runKeyringChild(); the child, a disabled test of
// the same binary, calls unlockKeyring() first.

// Whether `program` is an executable file in one of the folders of PATH.
bool onPath(const std::string& program);

// Runs the disabled test `childTest` ("Suite.DISABLED_Name") of this binary inside
// `dbus-run-session`, with `childVariable` set to `childValue`, no display and a runtime folder
// of its own, and checks that it ran and passed. Skips when dbus-run-session is missing or no session
// bus could be started; fails when gnome-keyring is missing or the child fails or hangs.
void runKeyringChild(const std::string& childTest, const std::string& childVariable, const std::string& childValue);

// In the child, under ASSERT_NO_FATAL_FAILURE: starts the keyring daemon on the session bus with an unlocked keyring. A
// locked keyring with a display would open an unlock prompt and wait forever, so the display goes first.
void unlockKeyring();

// The files below `dir` whose bytes contain `needle`: what a keyring test checks for secrets
// written in clear.
std::vector<std::string> filesContaining(const std::filesystem::path& dir, const std::string& needle);

}  // namespace zemblaro::testing
