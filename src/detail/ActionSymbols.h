#pragma once

#include "core/ActionType.h"

#include <QColor>
#include <QPixmap>

#include <optional>
#include <string>

namespace zemblaro {

// The symbols of the action kinds, drawn in code so that no image file is needed.

// Whether a symbol of this name can be drawn.
bool hasSymbol(const std::string& name);

// The first symbol of the kind's list that can be drawn; nothing when none can.
std::optional<std::string> symbolNameFor(const ActionType& type);

// The symbol drawn in `color`, `size` logical pixels square, sharp at `devicePixelRatio`.
QPixmap drawSymbol(const std::string& name, int size, const QColor& color, qreal devicePixelRatio = 2.0);

// The kind's symbol, or a null pixmap when it has none.
QPixmap symbolImage(const ActionType& type, int size, const QColor& color, qreal devicePixelRatio = 2.0);

}  // namespace zemblaro
