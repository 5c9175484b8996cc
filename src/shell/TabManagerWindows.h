#pragma once

#include "shell/ShellServices.h"

namespace zemblaro {

class ViewController;

// Gives a Runner tab its own Scenario Manager and Flow Mode Manager, each made on first use and
// kept for the tab's lifetime (they close with it), opened from the tab's scenario and flow-mode
// buttons.
void attachManagerWindows(ViewController* editor, const ShellServices& services);

}  // namespace zemblaro
