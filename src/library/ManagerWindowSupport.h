#pragma once

#include "ui/WindowFrameText.h"

#include "core/NotificationCenter.h"
#include "core/Preferences.h"

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace zemblaro {

// What the Flow Mode Manager and the Scenario Manager share: the text lookup, the naming rule,
// the store observer, the saved window frame and the deletion question. Main thread only.

// The user-visible text for an English key; the key itself while no translation is installed.
QString localized(const char* english);

// `proposed` when no name in `existing` equals it exactly, otherwise `proposed` followed by a
// space and the smallest number from 2 upward that gives a name not in use.
std::string uniqueName(const std::string& proposed, const std::vector<std::string>& existing);

// Calls `handle` for every notification called `name` while `guard` exists: at once when it is
// posted on the main thread (so a window's own save reloads it before the operation goes on),
// otherwise later on the main queue.
template <typename Guard>
Disposable
observeStoreChanges(NotificationCenter& center, const std::string& name, Guard* guard, std::function<void()> handle)
{
    QPointer<Guard> weak(guard);
    return center.addObserver(name, [weak, handle](const Notification&) {
        auto* app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread()) {
            if (weak)
                handle();
            return;
        }
        QPointer<Guard> again = weak;
        QMetaObject::invokeMethod(
            app,
            [again, handle] {
                if (again)
                    handle();
            },
            Qt::QueuedConnection);
    });
}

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
