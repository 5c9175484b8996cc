#pragma once

#include "core/Geometry.h"

#include <QImage>
#include <QSize>

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace zemblaro {

// A pick or recording in progress on the screen. Destroying it stops it without calling any of
// its closures.
class PickSession
{
public:
    virtual ~PickSession() = default;
};

// The on-screen picks the forms start, provided by the owner of the pane (the pickers live
// below the forms). Every closure is called on the main thread; an empty one means the pick is
// not available here, and the form says so instead of starting it.
struct DetailPicks
{
    // Records real wheel scrolling: the scrolls pass through and are summed, clicks before the
    // first scroll pass through, the first left or right press after a scroll is swallowed and
    // ends the recording with the vertical and horizontal sums. Escape cancels it. Nothing, after
    // logging why, when the recording cannot start.
    std::function<std::unique_ptr<PickSession>(std::function<void(double dy, double dx)> onEnd,
                                               std::function<void()> onCancel)>
        recordScroll;
    // One nesting counter for every pick: the first `true` hides the program's windows, the
    // `false` that brings the counter back to zero shows them again.
    std::function<void(bool hidden, QWidget* view)> setPickerWindowsHidden;
    // Lets the user click a screen position while a panel of `previewSize` follows the pointer
    // and the editor swallows every click; `onPicked` gets the point (root-window pixels) and the
    // last capture of that size around the pointer (null when none finished). Escape cancels.
    std::function<std::unique_ptr<PickSession>(QSize previewSize,
                                               std::function<void(Point at, QImage capture)> onPicked,
                                               std::function<void()> onCancel)>
        pickLocation;
    // Stores a capture as the snapshot of the action with this identifier.
    std::function<void(const std::string& actionId, const QImage& image)> saveSnapshot;
    // The small preview panel that follows the pointer during a pick.
    std::function<void(QSize size)> showScanPreview;
    std::function<void()> hideScanPreview;
};

}  // namespace zemblaro
