#pragma once

#include "shell/DesktopFixture.h"
#include "support/TempDir.h"

#include "core/AppLogger.h"
#include "core/NotificationCenter.h"
#include "core/Preferences.h"
#include "stores/ImageStores.h"
#include "stores/SharedScriptStore.h"
#include "stores/VariableStore.h"

#include <QApplication>
#include <QPoint>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zemblaro::testing::librarywindows {

// The QApplication of the test process, on an X server of its own with a window manager.
QApplication& application();

// The desktop fixture's event pumping and screenshots.
using testing::pumpEvents;
using testing::pumpUntil;
using testing::saveScreenshot;

// Runs xdotool with these arguments; answers whether it succeeded.
bool xdotool(const std::vector<std::string>& args);
// Presses at `from`, moves to `to` in small steps and releases, from a thread of its own so that
// the drag's own event loop runs meanwhile; the test pumps until the effect shows.
void dragInBackground(QPoint from, QPoint to);
void joinBackground();

// Stores in a temporary folder.
struct LibraryFixture
{
    LibraryFixture();
    ~LibraryFixture();

    TempDir dir;
    Preferences preferences{dir.path() / "preferences.json"};
    VariableImageStore images{dir.path() / "variable-images"};
    VariableStore variables{dir.path(), images};
    SharedScriptStore scripts{dir.path()};
    NotificationCenter& notifications = NotificationCenter::defaultCenter();
    AppLogger logger;
    // The messages logged, without their time stamps.
    std::vector<std::string> logged;
};

}  // namespace zemblaro::testing::librarywindows
