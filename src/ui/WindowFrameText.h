#pragma once

#include "core/Preferences.h"

#include <QRect>

#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace zemblaro {

// A window's frame as the preferences keep it: "{{x, y}, {width, height}}".
std::string windowFrameText(const QRect& frame);

// The frame of such a text: at most six digits per number, a size above zero; nothing for any
// other text.
std::optional<QRect> windowFrameFromText(std::string_view text);

// The window's frame kept in the preferences under the window's autosave name; nothing is written
// while the kept frame is already that one.
void saveWindowFrame(Preferences& preferences, const std::string& name, const QWidget& window);
// The same for a frame the window showed earlier.
void saveWindowFrame(Preferences& preferences, const std::string& name, const QRect& frame);
// The frame saved under the name, when there is one that lies on a screen: a frame from another
// monitor layout must not leave the window out of reach.
std::optional<QRect> savedWindowFrame(const Preferences& preferences, const std::string& name);
// Moves the window to the middle of its screen (the primary one when it has none yet).
void centreOnScreen(QWidget& window);
// Puts the window at its saved frame, or centres it on its screen when none is saved (or the
// saved one lies off every screen).
void restoreWindowFrame(Preferences& preferences, const std::string& name, QWidget& window);

}  // namespace zemblaro
