/*
 * Gives the library tests one application on a virtual X display, ways to wait for events, and a
 * fixture with a log that can be read back. The fixture's constructor creates the application
 * before anything else, since widgets cannot exist without it. Waiting is done by running the
 * event loop on the calling thread until a condition holds or time runs out. Log lines are
 * collected through a sink under a mutex, because they may be written on one thread and read on
 * another.
 */
#include "library/LibraryFixture.h"

#include "ui/QtMainQueue.h"

#include <QCoreApplication>
#include <QWindow>

#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace zemblaro::testing {

// The statics are built once, on the first call, and the display server comes first because the
// application connects to it.
QApplication& libraryApplication()
{
    static XvfbServer server(1920, 1080, true);
    // QApplication keeps referring to argc and argv for as long as it lives, so they are static
    // like the application itself.
    static int argc = 1;
    static char name[] = "library_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Both variables must be set before the constructor runs, as Qt chooses its platform and
        // connects to the display there.
        setenv("DISPLAY", server.display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        auto* created = new QApplication(argc, argv);
        installQtMainQueue();
        return created;
    }();
    return *app;
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of zero. The time is looked at only between rounds, so a slow event handler can overrun it.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::yield();
    }
    return true;
}

// Fails only when the window does not become visible. Exposure and activation are waited for, but
// running out of time there is accepted.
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

// Several rounds, so that work posted by one round is taken up in the next. It does not wait for
// events that have yet to arrive; pumpUntil is for those.
void pumpEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::filesystem::path saveScreenshot(QWidget& widget, const std::string& name)
{
    std::filesystem::path folder = std::filesystem::path(ZEMBLARO_SCREENSHOT_DIR);
    std::filesystem::create_directories(folder);
    std::filesystem::path file = folder / (name + ".png");
    // Draws the whole top-level window even when given a child, and draws it from the widgets, so
    // other windows lying over it do not show.
    widget.window()->grab().save(QString::fromStdString(file.string()));
    return file;
}

LibraryFixture::LibraryFixture()
{
    libraryApplication();
    logger.setSink([this](const std::string& line) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    });
}

LibraryFixture::~LibraryFixture()
{
    // The sink refers to this fixture and has to be removed before the members it writes to are
    // gone.
    logger.setSink(nullptr);
}

// The callbacks in the result point back to this fixture, so the result must not be used after it.
TablesServices LibraryFixture::services()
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

std::vector<std::string> LibraryFixture::logLines() const
{
    // The copy is made under the lock, so a caller can go through it while further lines are being
    // added.
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool LibraryFixture::logged(const std::string& message) const
{
    for (const auto& line : logLines()) {
        // Only the end of a line is compared, which skips whatever stands before the message. The
        // length is tested first, because the subtraction would wrap around for a line shorter
        // than the message.
        if (line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0)
            return true;
    }
    return false;
}

// A count of 2 appends the rows row0, 0 and row1, 1 in a single call.
void LibraryFixture::appendRows(const std::string& tableId, int count, const std::string& time)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({"row" + std::to_string(i), std::to_string(i)});
    captures.append(tableId, time, {}, {"name", "amount"}, rows);
}

}  // namespace zemblaro::testing
