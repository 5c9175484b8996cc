/*
 * Empties a layout from the front, dealing with each item's widget before the item itself is
 * deleted.
 */
#include "ui/LayoutClearing.h"

#include <QLayout>
#include <QWidget>

namespace zemblaro {

void clearLayout(QLayout& layout, RemovedWidgets widgets)
{
    // Index 0 each time, as taking an item moves the rest down; null ends the loop.
    while (QLayoutItem* item = layout.takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (widgets == RemovedWidgets::deleteNow) {
                delete widget;
            } else {
                widget->hide();
                widget->setParent(nullptr);
                widget->deleteLater();
            }
        }
        delete item;
    }
}

}  // namespace zemblaro
