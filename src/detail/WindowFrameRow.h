#pragma once

#include "core/AutoAction.h"
#include "core/Observable.h"

#include <QWidget>

#include <memory>
#include <string>

namespace zemblaro {

class PickerContext;

inline constexpr const char* kWindowFrameRowTitle = "Saved Frame";
inline constexpr const char* kPickWindowButtonTitle = "📍 Pick Window";
inline constexpr const char* kPickWindowToolTip
    = "Press the button and click a reference window to save its position/size";
inline constexpr const char* kRestoreWindowButtonTitle = "🪟 Restore";
inline constexpr const char* kRestoreWindowToolTip
    = "Apply the saved frame to the window at the stored position immediately (test only)";
inline constexpr const char* kWindowFrameNotSet = "(Not set)";

// "  " and the saved frame text, or "  (Not set)".
std::string windowFrameSummary(const AutoAction& action);

// The window frame row: the saved frame, the window pick and the restore. Follows the action's
// text while `bag` lives. Without a picker context the buttons are disabled. Main thread only.
QWidget* makeWindowFrameRow(const std::shared_ptr<AutoAction>& action, DisposeBag& bag, PickerContext* pickers);

}  // namespace zemblaro
