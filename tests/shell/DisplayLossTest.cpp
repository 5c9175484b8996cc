#include "shell/DisplayLoss.h"

#include "shell/DesktopFixture.h"
#include "support/Xvfb.h"
#include "ui/QtMainQueue.h"

#include "core/AppLogger.h"
#include "platform/fake/FakeSessionChecks.h"
#include "platform/x11/X11Platform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <xcb/xcb.h>

namespace zemblaro::testing {
namespace {

// The program's ending as a child of the test sees it: the last attempt runs once, the log says
// why, and the process exits with the ending's status however the loss was heard.
struct LossRoute
{
    const char* name;
    void (*lose)(FakeSessionChecks& checks);
};

const LossRoute kRoutes[] = {
    {"the platform's notice",
     [](FakeSessionChecks& checks) {
         checks.loseDisplay();
     }},
    {"the toolkit's warning",
     [](FakeSessionChecks&) {
         qWarning("The X11 connection broke (error 1). Did the X11 server die?");
     }},
};

// In the child: an application of its own without a display, so that nothing of the child's (a
// server of its own) outlives its ending.
[[noreturn]] void loseAndPump(const LossRoute& route)
{
    int argc = 1;
    char name[] = "display_loss";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    installQtMainQueue();
    FakeSessionChecks checks;
    AppLogger logger;
    int attempts = 0;
    DisplayLoss loss(checks, logger, [&] { std::fprintf(stderr, "last attempt %d\n", ++attempts); });
    route.lose(checks);
    QTimer::singleShot(std::chrono::seconds(5), &app, &QCoreApplication::quit);
    app.exec();
    std::fprintf(stderr, "still running\n");
    std::_Exit(0);
}

TEST(DisplayLoss, EndsOnceAfterTheLastAttemptWhicheverWayTheLossIsHeard)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& route : kRoutes)
        EXPECT_EXIT(loseAndPump(route), ::testing::ExitedWithCode(DisplayLoss::kExitStatus), "last attempt 1\n")
            << route.name;
}

// In the child: the toolkit on a server of the child's own, which goes while a window is shown.
// Once the toolkit's connection has found it gone, and before the toolkit's own ending runs, the
// toolkit still sends requests through its Xlib connection (a window's title goes that way): they
// must not bring the process down.
[[noreturn]] void toolkitRequestsAfterTheLoss()
{
    XvfbServer server(640, 480, false);
    if (!server.valid()) {
        std::fprintf(stderr, "no X server\n");
        std::_Exit(2);
    }
    ::setenv("DISPLAY", server.display().c_str(), 1);
    int argc = 3;
    char name[] = "display_loss";
    char platform[] = "-platform";
    char xcb[] = "xcb";
    char* argv[] = {name, platform, xcb, nullptr};
    QApplication app(argc, argv);
    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    keepProcessOnToolkitLoss(x11->display());
    QWidget shown;
    shown.setWindowTitle("Before");
    shown.resize(200, 100);
    shown.show();
    waitUntil([&] {
        QCoreApplication::processEvents();
        return shown.windowHandle() && shown.windowHandle()->isExposed();
    });
    server.kill();
    // The toolkit's reading thread finds the loss; its main thread has not heard of it yet.
    if (!waitUntil([&] { return xcb_connection_has_error(x11->connection()) != 0; }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "the loss was not found\n");
        std::_Exit(3);
    }
    for (int i = 0; i < 2000; ++i)
        shown.setWindowTitle(QString::number(i));
    QWidget later;
    later.setWindowTitle("After");
    later.show();
    std::fprintf(stderr, "requests taken\n");
    std::_Exit(0);
}

TEST(DisplayLoss, TheToolkitsRequestsAfterTheLossAreTakenWithoutACrash)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(toolkitRequestsAfterTheLoss(), ::testing::ExitedWithCode(0), "requests taken\n");
}

TEST(DisplayLoss, OtherWarningsAndWarningsOfOtherThreadsEndNothing)
{
    desktopApplication();
    FakeSessionChecks checks;
    AppLogger logger;
    bool attempted = false;
    DisplayLoss loss(checks, logger, [&] { attempted = true; });
    qWarning("Something else broke");
    std::thread([] { qWarning("The X11 connection broke (error 1). Did the X11 server die?"); }).join();
    pumpEvents();
    EXPECT_FALSE(attempted);
}

}  // namespace
}  // namespace zemblaro::testing
