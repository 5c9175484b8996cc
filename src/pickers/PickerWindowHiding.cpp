/*
 * Hides one main window for the length of nested picks and brings it back. A process-wide state
 * holds the shell's host, the nesting depth and the hidden window; only the changes between depth
 * 0 and 1 act on the screen. Every begin needs its matching end, or the window stays hidden.
 */
#include "pickers/PickerWindowHiding.h"

#include <QApplication>

#include <cerrno>
#include <csignal>

namespace zemblaro {

namespace {

struct HidingState
{
    PickerWindowHost host;
    int pickerHideDepth = 0;
    // QPointers, because a window may be destroyed while it is hidden.
    std::vector<QPointer<QWidget>> pickerHiddenWindows;
};

HidingState& state()
{
    static HidingState s;
    return s;
}

bool onScreen(QWidget* window)
{
    return window && window->isVisible() && !window->isMinimized();
}

bool processAlive(pid_t pid)
{
    // Signal 0 sends nothing and only checks that the process exists; EPERM means it exists but
    // may not be signalled.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

void PickerWindowHiding::installHost(PickerWindowHost host)
{
    state().host = std::move(host);
}

int PickerWindowHiding::depth()
{
    return state().pickerHideDepth;
}

std::vector<QWidget*> PickerWindowHiding::hiddenWindows()
{
    std::vector<QWidget*> out;
    for (auto& w : state().pickerHiddenWindows)
        if (w)
            out.push_back(w);
    return out;
}

QWidget* PickerWindowHiding::findMainWindow(QWidget* sender)
{
    auto& host = state().host;
    // The host's current window counts only when on screen. Next comes the sender's own top-level
    // window, and last a search of all top-level widgets.
    if (host.currentMainWindow) {
        QWidget* current = host.currentMainWindow();
        if (onScreen(current))
            return current;
    }
    if (sender && sender->window())
        return sender->window();
    if (host.isMainWindow) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (host.isMainWindow(top))
                return top;
        }
    }
    return nullptr;
}

void PickerWindowHiding::setPickerWindowsHidden(bool hidden, QWidget* sender)
{
    HidingState& s = state();
    if (hidden) {
        // The count rises even if no window gets hidden below, so that ends stay paired. Two
        // overlapping picks go 1, 2, 1, 0: the window hides at the first step and shows at the
        // last.
        if (++s.pickerHideDepth != 1)
            return;  // an outer pick has done the work
        QWidget* window = findMainWindow(sender);
        if (!onScreen(window))
            return;
        s.pickerHiddenWindows = {window};
        window->hide();
        // The focus goes back to the application the user worked in before.
        std::optional<FrontApplication> previous = s.host.previousApp ? s.host.previousApp() : std::nullopt;
        // An unknown pid skips the process check, while a focused window of 0 rules the activation
        // out.
        if (previous && previous->focusedWindow != 0 && (!previous->pid || processAlive(*previous->pid))
            && s.host.windows) {
            s.host.windows->activateApplication(previous->focusedWindow);
        }
        // Otherwise the program is deactivated already: its only window left the screen.
        return;
    }
    if (s.pickerHideDepth < 1)
        return;
    if (--s.pickerHideDepth != 0)
        return;
    // The list is emptied before anything is shown, so a later pick starts with none.
    auto windows = std::exchange(s.pickerHiddenWindows, {});
    for (auto& window : windows) {
        if (!window)
            continue;
        window->show();
        window->raise();
        window->activateWindow();
    }
}

}  // namespace zemblaro
