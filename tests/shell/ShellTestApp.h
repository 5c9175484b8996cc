#pragma once

#include <string>

class QApplication;

namespace zemblaro::testing {

// One X server with a window manager and one QApplication on it for the whole test binary.
QApplication& shellApplication();
// The display of that server, ":N".
std::string shellDisplay();

}  // namespace zemblaro::testing
