#pragma once

#include "platform/WindowSystem.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace zemblaro {

// What the hiding needs of the application shell, which sits above the pickers: the main
// window's controller, how to recognise the main window, the application that was frontmost
// before this one, and the window system that activates it.
struct PickerWindowHost
{
    std::function<QWidget*()> currentMainWindow;
    std::function<bool(QWidget*)> isMainWindow;
    std::function<std::optional<FrontApplication>()> previousApp;
    WindowSystem* windows = nullptr;
};

// Takes the main window off the screen while a pick is under way and gives the focus back to the
// application the user worked in before; counted, so that overlapping picks hide once (at the
// first begin) and show once (at the last end). An end without a begin does nothing. A hidden or
// minimised main window is left alone, and its end then shows nothing. Main thread only.
class PickerWindowHiding
{
public:
    // The shell installs its host once its main window exists; nullptr-free host fields only.
    static void installHost(PickerWindowHost host);

    // hidden = true begins a pick, false ends one. `sender` (the pick's button or view) helps to
    // find the main window when the controller has none on screen.
    static void setPickerWindowsHidden(bool hidden, QWidget* sender);

    static int depth();
    static std::vector<QWidget*> hiddenWindows();

private:
    static QWidget* findMainWindow(QWidget* sender);
};

}  // namespace zemblaro
