#include "detail/ScrollWheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace zemblaro {

namespace {

// The control a wheel turn over `object` would change, when it is one that takes turns as edits.
QWidget* valueControl(QObject* object)
{
    for (auto* widget = qobject_cast<QWidget*>(object); widget; widget = widget->parentWidget()) {
        if (qobject_cast<QScrollBar*>(widget))
            return nullptr;
        if (qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget)
            || qobject_cast<QAbstractSlider*>(widget))
            return widget;
        if (widget->isWindow())
            return nullptr;
    }
    return nullptr;
}

}  // namespace

ScrollWheelGuard::ScrollWheelGuard(QScrollArea* area)
    : QObject(area)
    , m_area(area)
{
    // Controls are added to the form after it is built (rows rebuilt in place); watching the
    // application's wheel events covers them all.
    qApp->installEventFilter(this);
}

ScrollWheelGuard::~ScrollWheelGuard()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool ScrollWheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel || !m_area)
        return false;
    QWidget* control = valueControl(watched);
    if (!control || control->hasFocus() || !m_area->isAncestorOf(control))
        return false;
    QCoreApplication::sendEvent(m_area->verticalScrollBar(), event);
    return true;
}

}  // namespace zemblaro
