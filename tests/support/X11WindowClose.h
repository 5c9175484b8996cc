#pragma once

#include <string>

namespace zemblaro::testing {

// Asks the window to close the way a window manager does when the user clicks its close button
// (a WM_DELETE_WINDOW message), on the X server `display`. False when the server cannot be reached.
bool closeLikeTheWindowManager(const std::string& display, unsigned long window);

}  // namespace zemblaro::testing
