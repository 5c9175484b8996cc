#pragma once

#include "core/AutoAction.h"
#include "core/Observable.h"

#include <QAbstractButton>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace zemblaro {

class PickerContext;

inline constexpr const char* kPointRowXLabel = "X";
inline constexpr const char* kPointRowYLabel = "Y";
inline constexpr const char* kPickPositionButtonTitle = "📍 Pick Position";

// A typed coordinate: the text without surrounding white space read as a finite C-locale
// decimal (exponents allowed); nothing for letters, an empty text, inf or nan.
std::optional<double> coordinateFromText(const std::string& text);

// The point row of a click action: the X and Y fields and the button that picks the position on
// the screen. The fields show the point truncated to whole numbers and follow it while `bag` lives
// and the field is not being edited; what is typed is stored as typed, fractions included, and
// text that is no number changes nothing. `lastPickButton`, when given, is set to the row's button
// (the editor starts the pick of a new action through it). Without a picker context the button is
// disabled. Main thread only.
QWidget* makePointRow(const std::shared_ptr<AutoAction>& action,
                      DisposeBag& bag,
                      PickerContext* pickers,
                      QPointer<QAbstractButton>* lastPickButton = nullptr,
                      const QPalette& palette = QPalette());

}  // namespace zemblaro
