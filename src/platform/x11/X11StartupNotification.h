#pragma once

#include <cstddef>
#include <string>

namespace zemblaro {

// The freedesktop startup notification of a launch: a desktop that starts a program hands it an
// id (DESKTOP_STARTUP_ID) and shows a busy pointer and a taskbar entry until the program says
// that the launch is complete. The toolkit says so for the program's first window; a launch that
// opens no window (a later launch whose running copy shows its own) must say so itself.

// The longest id sent; a longer one is no desktop's.
inline constexpr std::size_t kMaxNotifiedStartupIdBytes = 1024;

// Sends the "remove" message for `startupId` to the root window of `display` ($DISPLAY when
// empty), on a connection of its own that it closes again. false when the id is empty or too
// long, or the display cannot be reached. Blocking for one round trip.
bool completeStartupNotification(const std::string& startupId, const std::string& display = {});

// The message's text: "remove: ID=" and the id, quoted when it holds a space, a quote or a
// backslash (each quote and backslash then escaped with a backslash).
std::string startupRemoveMessage(const std::string& startupId);

}  // namespace zemblaro
