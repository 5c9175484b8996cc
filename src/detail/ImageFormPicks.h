#pragma once

#include "core/AutoAction.h"
#include "core/Geometry.h"
#include "core/Observable.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace zemblaro {

// An on-screen rectangle selection, as the image picks use it. `start` shows the selection and
// calls `onFinish` once, with the chosen rectangle in top-left root-window pixels or with nothing
// (Escape, cancelled overlay); `cancel` closes the selection and finishes it with nothing. Main
// thread only.
class AreaPick
{
public:
    virtual ~AreaPick() = default;
    virtual void start(std::function<void(std::optional<Rect>)> onFinish) = 0;
    virtual void cancel() = 0;
};

// The pointer and keyboard while a colour is picked: every pointer move (top-left root-window
// pixels), the first button press (which must not reach the window under the pointer) and
// Escape. `cancel` releases everything and reports nothing more. Main thread only.
class ColorPickInput
{
public:
    struct Handlers
    {
        std::function<void(Point)> onMove;
        std::function<void()> onClick;
        std::function<void()> onEscape;
    };

    virtual ~ColorPickInput() = default;
    virtual void start(Handlers handlers) = 0;
    virtual void cancel() = 0;
};

// The on-screen picks of the image, AI, save-screen and puzzle cards. An empty seam means the pick
// is not available: a pick without its selection does nothing.
struct ImageFormPicks
{
    // The on-screen rectangle selection of the target and trigger picks.
    std::function<std::unique_ptr<AreaPick>()> makeAreaPick;
    // The pointer capture of the colour pick; a grab of the pointer and keyboard when unset.
    std::function<std::unique_ptr<ColorPickInput>()> makeColorPickInput;
    // Hides the program's windows while an area is picked, and shows them again.
    std::function<void(bool hidden)> setPickerWindowsHidden;
    // The scan-area row of the scan-based kinds; a summary of the area when unset.
    std::function<QWidget*(const AutoActionPtr&, DisposeBag&)> makeScanAreaRow;
};

}  // namespace zemblaro
