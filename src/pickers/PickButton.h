#pragma once

#include <QAbstractButton>

namespace zemblaro {

// Shows on a pick's button that its pick runs (system red, white content) and clears it again.
void setPickRunning(QAbstractButton* button, bool running);
bool isPickRunning(const QAbstractButton* button);

}  // namespace zemblaro
