#include "shell/TerminationSignal.h"

#include "shell/DesktopFixture.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace zemblaro::testing {
namespace {

using namespace std::chrono_literals;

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

constexpr const char* kStopChild = "ZEMBLARO_TEST_STOP_CHILD";

// Run by the test below in a child: says what each stop's handlers see, from the loop, until an
// ending comes. SIGTTOU, raised first, must not stop it.
TEST(TerminationSignalChild, DISABLED_StopAndContinue)
{
    if (!std::getenv(kStopChild))
        GTEST_SKIP() << "only run as a child";
    int argc = 1;
    char name[] = "termination";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    bool ended = false;
    int stops = 0;
    TerminationSignal termination([&] { ended = true; },
                                  {[&] { std::cout << "before " << ++stops << std::endl; },
                                   [&](bool ending) {
                                       std::cout << "after " << stops << (ending ? " ending" : "") << std::endl;
                                   }});
    std::raise(SIGTTOU);
    std::cout << "ready" << std::endl;
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    std::cout << "ended" << std::endl;
    std::_Exit(0);
}

// The scheduling state of a process ('T' while stopped).
char processState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// Ctrl-Z (SIGTSTP) and SIGTTIN reach the main thread from the loop, which lets the program get
// ready and then stops it by that signal; once continued, the loop goes on. An ending sent while it
// is stopped (a shell's kill sends SIGCONT after it) is known when it continues. SIGTTOU never
// stops it.
TEST(TerminationSignal, AStopIsTakenOnTheMainThreadAndTheProcessGoesOnWhenContinued)
{
    TempDir dir;
    const std::string output = (dir.path() / "child.txt").string();
    ChildProcess child({selfExecutable(),
                        "--gtest_filter=TerminationSignalChild.DISABLED_StopAndContinue",
                        "--gtest_also_run_disabled_tests"},
                       {{kStopChild, "1"}},
                       output);
    ASSERT_TRUE(child.started());
    auto said = [&](const std::string& line) {
        return readFile(output).find(line + "\n") != std::string::npos;
    };
    ASSERT_TRUE(waitUntil([&] { return said("ready"); }, 30s)) << readFile(output);

    int stops = 0;
    for (int signal : {SIGTSTP, SIGTTIN, SIGTSTP}) {
        const std::string n = std::to_string(++stops);
        const bool last = stops == 3;
        SCOPED_TRACE(strsignal(signal));
        child.signal(signal);
        ASSERT_TRUE(waitUntil([&] { return processState(child.pid()) == 'T'; }, 10s)) << readFile(output);
        EXPECT_TRUE(said("before " + n)) << readFile(output);
        EXPECT_FALSE(said("after " + n)) << readFile(output);
        if (last)
            child.signal(SIGTERM);
        child.signal(SIGCONT);
        ASSERT_TRUE(waitUntil([&] { return said("after " + n + (last ? " ending" : "")); }, 10s)) << readFile(output);
    }
    EXPECT_EQ(child.waitForExit(10s), 0);
    EXPECT_TRUE(said("ended")) << readFile(output);
}

}  // namespace
}  // namespace zemblaro::testing
