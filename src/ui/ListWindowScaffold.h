#pragma once

#include "core/MainQueue.h"
#include "core/NotificationCenter.h"
#include "core/Observable.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QThread>
#include <QWidget>

#include <functional>
#include <string>

class QAbstractItemView;
class QPushButton;

namespace zemblaro {

// What the library windows are built on: a list with an add button above it on the left, the
// selected item's pane on the right, and a reload whenever their store changes. Main thread only.

// The window's name, title and sizes; an invalid size leaves that size as it is.
struct ListWindowSetup
{
    const char* objectName = "";
    QString title;
    QSize minimumSize;
    QSize openingSize;
};

void setUpListWindow(QWidget& window, const ListWindowSetup& setup);

// The narrow button above the list, named "addButton", that calls `onClick` while `window` exists.
QPushButton*
makeAddButton(QWidget& window, const QString& title, const QString& tooltip, std::function<void()> onClick);

// How high the rows of a list are.
enum class ListRows
{
    padded,  // 22 pixels, with 4 pixels of room at either side of the text
    plain,   // 22 pixels
    native,  // as the style draws them
};

// Names the view and gives it what every library list has: several rows selectable, alternate
// rows tinted, no editing in place, long texts cut short at their end, rows of one height.
void setUpListView(QAbstractItemView& view, const char* objectName, ListRows rows = ListRows::padded);

// How the list side and the detail side share the window's width.
enum class ListWindowWidths
{
    even,        // both sides stretch alike
    fittedList,  // the list keeps its own width; the detail side takes the rest
    equal,       // always equal: each side in a box of its own that ignores its contents' widths
};

// Lays out the window: the add button above the list on the left, `detail` on the right and 4
// pixels lower. In the equal arrangement each side is at least `minimumSideWidth` wide.
void arrangeListWindow(QWidget& window,
                       QWidget* addButton,
                       QWidget* list,
                       QWidget* detail,
                       ListWindowWidths widths,
                       int minimumSideWidth = 0);

// When a window hears of a change of its store.
enum class StoreChangeDelivery
{
    // At once when the change is posted on the main thread, so that a window's own save reloads
    // it before its operation goes on; from any other thread later, on the main loop.
    atOnce,
    // Always later, through the main queue.
    queued,
};

// Calls `handle` for each notification called `name` that arrives while `window` exists and is
// shown (a hidden window reads its store again when it is shown). With an `originatorKey`, a
// notification whose user info names the window itself under that key is skipped: the window
// has already shown its own change.
template <typename Window>
Disposable observeStoreChanges(NotificationCenter& center,
                               const std::string& name,
                               Window* window,
                               StoreChangeDelivery delivery,
                               std::function<void(const Notification&)> handle,
                               const char* originatorKey = nullptr)
{
    QPointer<Window> weak(window);
    std::string key = originatorKey ? originatorKey : "";
    auto deliver = [weak, handle, key](const Notification& notification) {
        if (!weak || !weak->isVisible())
            return;
        if (!key.empty())
            if (const auto* originator = notification.info<const void*>(key);
                originator && *originator == static_cast<const void*>(weak.data()))
                return;
        handle(notification);
    };
    if (delivery == StoreChangeDelivery::queued)
        return center.addObserver(name, [deliver](const Notification& notification) {
            MainQueue::post([deliver, notification] { deliver(notification); });
        });
    return center.addObserver(name, [deliver](const Notification& notification) {
        auto* app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread()) {
            deliver(notification);
            return;
        }
        QMetaObject::invokeMethod(
            app, [deliver, notification] { deliver(notification); }, Qt::QueuedConnection);
    });
}

}  // namespace zemblaro
