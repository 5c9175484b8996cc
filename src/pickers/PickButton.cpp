/*
 * Keeps the running mark and the saved style sheet as dynamic properties on the button itself, so
 * both go away with it.
 */
#include "pickers/PickButton.h"

#include <QVariant>

namespace zemblaro {

namespace {

constexpr const char* kRunningProperty = "zemblaroPickRunning";
constexpr const char* kSavedStyleProperty = "zemblaroPickSavedStyle";

}  // namespace

void setPickRunning(QAbstractButton* button, bool running)
{
    // Without the check for an unchanged state, a second start would save the red style as the
    // button's own, and the end would restore red.
    if (!button || isPickRunning(button) == running)
        return;
    if (running) {
        button->setProperty(kSavedStyleProperty, button->styleSheet());
        button->setStyleSheet("background-color: #FF3B30; color: white; border-radius: 4px; padding: 2px 8px;");
    } else {
        button->setStyleSheet(button->property(kSavedStyleProperty).toString());
    }
    button->setProperty(kRunningProperty, running);
}

bool isPickRunning(const QAbstractButton* button)
{
    return button && button->property(kRunningProperty).toBool();
}

}  // namespace zemblaro
