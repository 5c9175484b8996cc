#pragma once

#include "core/AutoAction.h"
#include "core/Observable.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

namespace zemblaro {

class PickerContext;

inline constexpr const char* kScanAreaRowTitle = "Scan Area";
inline constexpr const char* kScanAreaPickButtonTitle = "🔲 Drag to Select Area";
inline constexpr const char* kScanAreaNotSet = "(Not set)";
inline constexpr const char* kScanAreaSummaryFormat = "  Center (%1, %2) · %3×%4";

// "  (Not set)" for the point (0, 0), else the centre truncated and the size of the scan area.
std::string scanAreaSummary(const AutoAction& action);

// The scan-area row: the area as text and the button that picks it on the screen. The summary
// follows the action's point and count while `bag` lives. `lastPickButton`, when given, is set to
// the row's button (the editor starts the pick of a new action through it). Without a picker
// context the button is disabled. Main thread only.
QWidget* makeScanAreaRow(const std::shared_ptr<AutoAction>& action,
                         DisposeBag& bag,
                         PickerContext* pickers,
                         QPointer<QAbstractButton>* lastPickButton = nullptr);

}  // namespace zemblaro
