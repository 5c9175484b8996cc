/*
 * Passes palette changes on to a callback after QWidget has handled them.
 */
#include "ui/AppearanceAwareContainer.h"

#include <QEvent>

namespace zemblaro {

void AppearanceAwareContainer::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Calling an empty std::function would throw.
    if (event->type() == QEvent::PaletteChange && onAppearanceChange)
        onAppearanceChange();
}

}  // namespace zemblaro
