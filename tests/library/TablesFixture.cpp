#include "library/TablesFixture.h"

#include "ui/QtMainQueue.h"

#include <QCoreApplication>
#include <QWindow>

#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace zemblaro::testing {

QApplication& libraryApplication()
{
    // One application per test process, shared with the other windows' fixtures.
    return desktopApplication();
}

bool waitForWindow(QWidget& window)
{
    if (!pumpUntil([&] { return window.isVisible(); }))
        return false;
    // A loaded machine starts the window manager slowly; the test goes on when it does not place
    // the window in time, as Qt's own events reach the window anyway.
    pumpUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10s);
    window.activateWindow();
    pumpUntil([&] { return window.isActiveWindow(); }, 3s);
    pumpEvents();
    return true;
}

TablesFixture::TablesFixture()
{
    libraryApplication();
    logger.setSink([this](const std::string& line) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    });
}

TablesFixture::~TablesFixture()
{
    logger.setSink(nullptr);
}

TablesServices TablesFixture::services()
{
    TablesServices s{
        tables, captures, snapshots, NotificationCenter::defaultCenter(), logger, &preferences, {}, {}, {}};
    s.confirmDelete = [this](const QString& message, const QString& informative) {
        asked.emplace_back(message, informative);
        return answer;
    };
    s.beep = [this] {
        ++beeps;
    };
    return s;
}

std::vector<std::string> TablesFixture::logLines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool TablesFixture::logged(const std::string& message) const
{
    for (const auto& line : logLines()) {
        if (line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0)
            return true;
    }
    return false;
}

void TablesFixture::appendRows(const std::string& tableId, int count, const std::string& time)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({"row" + std::to_string(i), std::to_string(i)});
    captures.append(tableId, time, {}, {"name", "amount"}, rows);
}

}  // namespace zemblaro::testing
