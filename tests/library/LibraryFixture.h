#pragma once

#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "core/AppLogger.h"
#include "core/Preferences.h"
#include "library/TablesSections.h"
#include "stores/ImageStores.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"

#include <QApplication>
#include <QPoint>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zemblaro::testing {

// The QApplication of the test process, on an X server of its own with a window manager.
QApplication& libraryApplication();

// Runs the Qt loop until `condition` holds or the deadline passes; answers whether it held.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits until the window is on screen, active and placed by the window manager (its position has
// stopped changing); answers whether it got there.
bool waitForWindow(QWidget& window);
void pumpEvents();

// Saves a picture of the widget's window under the build's screenshot folder; answers its path.
std::filesystem::path saveScreenshot(QWidget& widget, const std::string& name);

// The table stores in a temporary folder, a logger whose lines the test reads, and the services
// of the Tables window on them; deletions are confirmed by `answer`.
struct LibraryFixture
{
    LibraryFixture();
    ~LibraryFixture();

    TempDir dir;
    Preferences preferences{dir.path() / "preferences.json"};
    TableCaptureStore captures{dir.path() / "tables"};
    OCRSnapshotStore snapshots{dir.path() / "snapshots"};
    TableStore tables{dir.path(), TableStoreLinks{&captures, &snapshots, nullptr, nullptr}};
    AppLogger logger;

    bool answer = true;
    std::vector<std::pair<QString, QString>> asked;
    int beeps = 0;

    TablesServices services();
    std::vector<std::string> logLines() const;
    bool logged(const std::string& message) const;
    // Appends `count` captured rows with the columns "name" and "amount".
    void appendRows(const std::string& tableId, int count, const std::string& time = "2024-03-05 10:00:00");

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace zemblaro::testing
