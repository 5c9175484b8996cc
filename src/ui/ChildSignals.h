#pragma once

class QObject;

namespace zemblaro {

// Cuts every connection from `owner`'s descendants to `owner` itself. A widget class whose
// children report to it calls this first in its destructor: QWidget's own destructor runs after
// the class's members are gone, and it still hides the window and deletes the children, which
// then signal (a focused field's editingFinished, a view's selection change). Main thread only.
void disconnectChildSignals(QObject* owner);

}  // namespace zemblaro
