#pragma once

#include "shell/DesktopFixture.h"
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

// Waits until the window is on screen, active and placed by the window manager (its position has
// stopped changing); answers whether it got there.
bool waitForWindow(QWidget& window);

// The table stores in a temporary folder, a logger whose lines the test reads, and the services
// of the Tables window on them; deletions are confirmed by `answer`.
struct TablesFixture
{
    TablesFixture();
    ~TablesFixture();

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
