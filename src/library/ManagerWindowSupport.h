#pragma once

#include "ui/WindowFrameText.h"

#include "core/Preferences.h"

#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace zemblaro {

// What the Flow Mode Manager and the Scenario Manager share: the text lookup, the naming rule,
// the saved window frame and the deletion question. Main thread only.

// The user-visible text for an English key; the key itself while no translation is installed.
QString localized(const char* english);

// `proposed` when no name in `existing` equals it exactly, otherwise `proposed` followed by a
// space and the smallest number from 2 upward that gives a name not in use.
std::string uniqueName(const std::string& proposed, const std::vector<std::string>& existing);

// The width a manager window opens with: 448, or wider when the name field (half of the window
// beside the list) would cut `placeholder` short in the fonts of this desktop.
int openingWidth(const QWidget& nameField, const QString& placeholder);

// The modal question of a destructive command: a warning with "Delete" (the default button) and
// "Cancel" (Escape); true only for "Delete".
bool askToDelete(QWidget* parent, const QString& message, const QString& informative);

// The same question as the Shared Scripts and Variables windows ask it: titled with the message,
// the buttons titled `deleteTitle` and `cancelTitle` and named "deleteButton" and "cancelButton".
bool askToDeleteItems(QWidget* parent,
                      const std::string& message,
                      const std::string& informative,
                      const char* deleteTitle,
                      const char* cancelTitle);

// The object names of that question and its buttons.
inline constexpr const char* kDeleteAlertName = "deleteAlert";
inline constexpr const char* kDeleteAlertDeleteButtonName = "deleteAlertDeleteButton";
inline constexpr const char* kDeleteAlertCancelButtonName = "deleteAlertCancelButton";

}  // namespace zemblaro
