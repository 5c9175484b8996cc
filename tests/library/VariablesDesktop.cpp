/*
 * Support for the library window tests: pointer input through xdotool, and a fixture that ties a
 * logger to one test. Drags run on threads kept in a global list, which the fixture's destructor
 * joins, so none runs on into the next test.
 */
#include "library/VariablesDesktop.h"

#include "shell/DesktopFixture.h"
#include "support/Subprocess.h"
#include "support/Xvfb.h"
#include "ui/QtMainQueue.h"

#include <QCoreApplication>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace zemblaro::testing::librarywindows {

namespace {

std::mutex g_threadsMutex;
std::vector<std::thread> g_threads;

}  // namespace

QApplication& application()
{
    // One application per process, shared with the desktop fixture of the other library windows.
    return desktopApplication();
}

bool xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), "xdotool");
    return runProcess(argv, {}, "", std::chrono::seconds(5)).exitCode == 0;
}

void dragInBackground(QPoint from, QPoint to)
{
    std::vector<std::string> args
        = {"xdotool", "mousemove", std::to_string(from.x()), std::to_string(from.y()), "mousedown", "1"};
    // Multiplying before dividing puts step 12 exactly on `to`. Over 24 pixels each step is 2.
    for (int step = 1; step <= 12; ++step) {
        QPoint p = from + (to - from) * step / 12;
        for (const std::string& a : {std::string("sleep"),
                                     std::string("0.05"),
                                     std::string("mousemove"),
                                     std::to_string(p.x()),
                                     std::to_string(p.y())})
            args.push_back(a);
    }
    for (const char* a : {"sleep", "0.3", "mouseup", "1"})
        args.push_back(a);
    // The lock covers only the list; the process itself runs on the new thread.
    std::lock_guard guard(g_threadsMutex);
    g_threads.emplace_back([args] { runProcess(args, {}, "", std::chrono::seconds(15)); });
}

void joinBackground()
{
    // The list is emptied under the lock, but the waiting happens outside it.
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(g_threadsMutex);
        threads.swap(g_threads);
    }
    for (auto& t : threads)
        if (t.joinable())
            t.join();
}

LibraryFixture::LibraryFixture()
{
    application();
    logger.setSink([this](const std::string& line) {
        // "[HH:mm:ss] " comes first.
        logged.push_back(line.size() > 11 ? line.substr(11) : line);
    });
}

LibraryFixture::~LibraryFixture()
{
    joinBackground();
    // The sink holds this, so it must go before the members do.
    logger.setSink(nullptr);
}

}  // namespace zemblaro::testing::librarywindows
