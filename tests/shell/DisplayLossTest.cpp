#include "shell/DisplayLoss.h"

#include "shell/DesktopFixture.h"
#include "ui/QtMainQueue.h"

#include "core/AppLogger.h"
#include "platform/fake/FakeSessionChecks.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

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
