/*
 * Detaches an object from its descendants' signals.
 */
#include "ui/ChildSignals.h"

#include <QObject>

namespace zemblaro {

void disconnectChildSignals(QObject* owner)
{
    // findChildren recurses by default; the nulls match any signal and slot.
    for (QObject* child : owner->findChildren<QObject*>())
        QObject::disconnect(child, nullptr, owner, nullptr);
}

}  // namespace zemblaro
