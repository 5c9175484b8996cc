#include "shell/TerminationSignal.h"

#include "shell/DesktopFixture.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace zemblaro::testing {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Each signal that asks the program to end comes to the handler once, on the main thread, from
// the event loop, however many threads the process has.
TEST(TerminationSignal, EachEndingSignalReachesTheHandlerOnTheMainThreadFromTheLoop)
{
    desktopApplication();
    for (int signal : kEndingSignals) {
        SCOPED_TRACE(strsignal(signal));
        int calls = 0;
        bool onMain = false;
        TerminationSignal termination([&] {
            ++calls;
            onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        EXPECT_FALSE(termination.received());
        std::raise(signal);
        EXPECT_EQ(calls, 0) << "not from inside the signal handler";
        ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
        pumpEvents();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(onMain);
        EXPECT_TRUE(termination.received());
    }
}

// In a child: an application of its own, the signals raised one after the other, then the loop.
[[noreturn]] void endWith(int first, int second)
{
    int argc = 1;
    char name[] = "termination";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    bool called = false;
    TerminationSignal termination([&] { called = true; });
    std::raise(first);
    std::raise(second);
    // The ending's lines to an output nobody reads any more.
    std::raise(SIGPIPE);
    while (!called)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    std::fprintf(stderr, "ended in order\n");
    std::_Exit(0);
}

// A second SIGTERM, SIGINT or SIGQUIT during the ending ends the process at once; a second
// hang-up, which a closing terminal sends anyway, does not, and neither does a broken pipe.
TEST(TerminationSignal, ASecondSignalEndsAtOnceButASecondHangUpDoesNot)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int second : {SIGTERM, SIGINT, SIGQUIT})
        EXPECT_EXIT(endWith(SIGINT, second), ::testing::ExitedWithCode(128 + second), "") << strsignal(second);
    EXPECT_EXIT(endWith(SIGHUP, SIGTERM), ::testing::ExitedWithCode(128 + SIGTERM), "");
    EXPECT_EXIT(endWith(SIGHUP, SIGHUP), ::testing::ExitedWithCode(0), "ended in order\n");
}

[[noreturn]] void raiseAfterTheEnd(int signal)
{
    int argc = 1;
    char name[] = "termination";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    {
        TerminationSignal termination([] {});
    }
    std::raise(signal);
    std::_Exit(0);
}

TEST(TerminationSignal, ItsEndPutsTheDefaultActionsBack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        EXPECT_EXIT(raiseAfterTheEnd(signal), ::testing::KilledBySignal(signal), "") << strsignal(signal);
}

}  // namespace
}  // namespace zemblaro::testing
