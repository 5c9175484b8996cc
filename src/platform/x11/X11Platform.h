#pragma once

#include "platform/PlatformBundle.h"

#include <filesystem>
#include <string>

struct _XDisplay;

namespace zemblaro {

// The real platform: XTest, XInput2, XShm, EWMH and the screen saver extension on `display`
// (empty: $DISPLAY), the desktop's Secret Service and POSIX process start-up. Each backend opens
// its own connection; one that cannot reach the display answers unavailable and fails its calls
// by their results, so the bundle is always complete. The input poster keeps its record of held
// input in `heldInputFolder` (none when empty).
PlatformBundle makeX11Platform(const std::string& display = {}, const std::filesystem::path& heldInputFolder = {});

// Gives the toolkit's own Xlib connection the treatment of the program's: a lost server is heard
// through SessionChecks::whenDisplayLost instead of ending the process from the thread that found
// it. Nothing for a null display.
void keepProcessOnToolkitLoss(_XDisplay* display);

}  // namespace zemblaro
