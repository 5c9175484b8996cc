#pragma once

#include "support/Subprocess.h"

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zemblaro::testing {

// The test process's QApplication on an X server of its own (1920x1080) with openbox, and that
// server's display name for the X clients the tests make themselves.
QApplication& pickerApplication();
const std::string& pickerDisplay();

// In a child started by runOnTwoScreens, the server has two screens side by side on one root
// window, tops aligned: 1920x1080 (the primary) at 0,0 and 1280x1024 at 1920,0.
bool onTwoScreens();
// Runs the disabled test `test` ("Suite.DISABLED_Name") of this binary in a child process whose
// server has two screens; answers how it went.
ProcessResult runOnTwoScreens(const std::string& test);

// In a child started by runScaled, the server has one large screen (3840x2160) and Qt lays it
// out at a device pixel ratio above 1.
bool onLargeScreen();
inline constexpr int kLargeScreenWidth = 3840;
inline constexpr int kLargeScreenHeight = 2160;

// How a child's Qt comes to its ratio: QT_SCALE_FACTOR (such as "2" or "1.5"), or the X
// resources' Xft.dpi (such as 192), which the child sets on its server before Qt starts.
struct DisplayScale
{
    std::string scaleFactor;
    int xftDpi = 0;
};

// Runs the disabled tests `tests` (a gtest filter) of this binary in a child process on a large
// screen at `scale`; answers how it went.
ProcessResult runScaled(const std::string& tests, const DisplayScale& scale);
// In such a child, how its ratio was set, for the names of its screenshots ("qt-scale-2",
// "xft-dpi-192"): children that run at once never share a file.
std::string displayScaleName();

// Runs the Qt loop until `condition` holds or the deadline passes; answers whether it held.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the Qt loop until the window is on the screen: shown, and mapped by the server (exposed),
// so that a click of the user's at one of its controls lands there. isVisible() alone turns true
// at show(), before the window manager has mapped the window.
bool shownOnScreen(QWidget& window, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Whether the key focus is in a panel of an area selection: only then does a key the user presses
// reach it (the program's main window may hold the focus a moment longer).
bool areaSelectionFocused();

// Saves a picture of the whole screen under the build's screenshot folder; answers its path.
// Every shown window of the test's must show its texts whole (see cutTexts), given a moment
// to settle.
std::filesystem::path saveScreenshot(const std::string& name);

// Runs xdotool on the test's server as the user would (another process's XTest input); answers
// its output.
std::string xdotool(const std::vector<std::string>& arguments);
// The first visible window of the X class `name`, waited for up to `timeout`; 0 when none came.
unsigned long waitForWindowOfClass(const std::string& name,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A program of the test's own on the test's server (an application other than this one), ended
// by its process id when the object goes.
class OtherProgram
{
public:
    explicit OtherProgram(const std::vector<std::string>& argv);
    ~OtherProgram();
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

}  // namespace zemblaro::testing
