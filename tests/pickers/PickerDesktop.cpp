#include "PickerDesktop.h"

#include "support/DesktopReaders.h"
#include "support/Subprocess.h"
#include "support/TextFit.h"
#include "support/Xvfb.h"
#include "ui/QtMainQueue.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// POSIX leaves this declaration to the program; the spawn below passes it on.
extern char** environ;

namespace zemblaro::testing {

namespace {

constexpr const char* kTwoScreensVariable = "ZEMBLARO_PICKER_TWO_SCREENS";
constexpr const char* kLargeScreenVariable = "ZEMBLARO_PICKER_LARGE_SCREEN";
constexpr const char* kXftDpiVariable = "ZEMBLARO_PICKER_XFT_DPI";

// The layout is decided at the first call and stays for the life of the process, so the variables
// must be set before it starts. Two screens win if both variables are set.
XvfbServer& server()
{
    // The large screen's server keeps its root window's resources when a client leaves.
    static XvfbServer s = onTwoScreens() ? XvfbServer({{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}, true)
        : onLargeScreen()                ? XvfbServer(kLargeScreenWidth, kLargeScreenHeight, true, {"-noreset"})
                                         : XvfbServer(1920, 1080, true);
    return s;
}

// Sets Xft.dpi in the server's resources, where Qt reads it at start, as a desktop's settings do.
void setXftDpi(const char* dpi)
{
    // Written as one line of the resource file, such as "Xft.dpi:", a tab and "192".
    const std::string resources = std::string("Xft.dpi:\t") + dpi + "\n";
    auto result = runProcess({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", resources},
                             {{"DISPLAY", server().display()}},
                             "",
                             std::chrono::seconds(10));
    EXPECT_TRUE(result.finished && result.exitCode == 0) << result.output;
}

}  // namespace

bool onLargeScreen()
{
    const char* value = std::getenv(kLargeScreenVariable);
    return value && std::string(value) == "1";
}

ProcessResult runScaled(const std::string& tests, const DisplayScale& scale)
{
    // An empty factor or a dpi of 0 leaves its variable out: a scale of {"1.5", 0} sets the large
    // screen and QT_SCALE_FACTOR, and nothing for Xft.dpi.
    std::map<std::string, std::optional<std::string>> env{{kLargeScreenVariable, "1"}};
    if (!scale.scaleFactor.empty())
        env["QT_SCALE_FACTOR"] = scale.scaleFactor;
    if (scale.xftDpi > 0)
        env[kXftDpiVariable] = std::to_string(scale.xftDpi);
    // Tests named DISABLED_ are skipped in an ordinary run, where the screen would not suit them;
    // this flag makes the child run the ones the filter picks.
    return runProcess({selfExecutable(), "--gtest_filter=" + tests, "--gtest_also_run_disabled_tests"},
                      env,
                      "",
                      std::chrono::seconds(120));
}

bool onTwoScreens()
{
    const char* value = std::getenv(kTwoScreensVariable);
    return value && std::string(value) == "1";
}

ProcessResult runOnTwoScreens(const std::string& test)
{
    return runProcess({selfExecutable(), "--gtest_filter=" + test, "--gtest_also_run_disabled_tests"},
                      {{kTwoScreensVariable, "1"}},
                      "",
                      std::chrono::seconds(120));
}

std::string displayScaleName()
{
    // The dpi is asked first, so it names the files if both are set.
    if (const char* dpi = std::getenv(kXftDpiVariable))
        return std::string("xft-dpi-") + dpi;
    if (const char* factor = std::getenv("QT_SCALE_FACTOR"))
        return std::string("qt-scale-") + factor;
    return "unscaled";
}

const std::string& pickerDisplay()
{
    return server().display();
}

QApplication& pickerApplication()
{
    // QApplication keeps references to argc and argv, which must stay valid as long as it lives,
    // hence the statics.
    static int argc = 1;
    static char name[] = "pickers_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Qt reads the display, the platform and the Xft.dpi resource while the application is
        // constructed, so all three have to be in place before that.
        setenv("DISPLAY", server().display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (const char* dpi = std::getenv(kXftDpiVariable); dpi && onLargeScreen())
            setXftDpi(dpi);
        auto* created = new QApplication(argc, argv);
        installQtMainQueue();
        DesktopReadersEnd::install(server().display());
        return created;
    }();
    return *app;
}

// The condition is tested before the clock, so one that already holds returns at once, and one
// that comes true in the last turn still counts. A condition that is always false turns this into
// a plain wait that keeps the loop running.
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

bool shownOnScreen(QWidget& window, std::chrono::milliseconds timeout)
{
    return pumpUntil(
        [&] {
            // The native window belongs to the top level, so a child widget can be passed too. The
            // handle is null until that window has been created.
            QWindow* handle = window.window()->windowHandle();
            return window.isVisible() && handle && handle->isExposed();
        },
        timeout);
}

bool areaSelectionFocused()
{
    QWindow* focus = QGuiApplication::focusWindow();
    if (!focus)
        return false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "AreaSelectionView" && w->isVisible() && w->windowHandle() == focus)
            return true;
    return false;
}

std::filesystem::path saveScreenshot(const std::string& name)
{
    std::filesystem::path folder = std::filesystem::path(ZEMBLARO_SCREENSHOT_DIR);
    std::filesystem::create_directories(folder);
    std::filesystem::path file = folder / (name + ".png");
    // Every window on the screen shows its texts whole, in whatever font the machine has.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QPointer<QWidget> window : QApplication::topLevelWidgets()) {
        auto cut = [&] {
            return window && window->isVisible() ? cutTexts(*window) : std::vector<std::string>{};
        };
        EXPECT_TRUE(pumpUntil([&] { return cut().empty(); })) << name << ": " << ::testing::PrintToString(cut());
    }
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(file.string()));
    return file;
}

std::string xdotool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The 10 seconds include any sleep among the arguments, so a paced drag has to fit in them.
    auto result = runProcess(argv, {{"DISPLAY", pickerDisplay()}}, "", std::chrono::seconds(10));
    EXPECT_TRUE(result.finished && result.exitCode == 0) << result.output;
    return result.output;
}

unsigned long waitForWindowOfClass(const std::string& name, std::chrono::milliseconds timeout)
{
    unsigned long window = 0;
    pumpUntil(
        [&] {
            auto result = runProcess({"xdotool", "search", "--onlyvisible", "--class", name},
                                     {{"DISPLAY", pickerDisplay()}},
                                     "",
                                     std::chrono::seconds(5));
            // The output has one id per line and strtoul stops at the first line's end, so
            // "4194307" followed by others gives 4194307. With no match the id stays 0 and the
            // search is repeated.
            if (result.finished && result.exitCode == 0)
                window = std::strtoul(result.output.c_str(), nullptr, 10);
            return window != 0;
        },
        timeout);
    return window;
}

OtherProgram::OtherProgram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the arguments by this null. The other pointers borrow from
    // argv, which outlives the call.
    args.push_back(nullptr);
    setenv("DISPLAY", pickerDisplay().c_str(), 1);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Closes everything above standard error in the child, so the program does not inherit this
    // process's X connection or pipes.
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    // Failure comes back as the return value. The pid is then set to -1 so that the destructor
    // leaves it alone.
    if (posix_spawnp(&m_pid, args[0], &files, nullptr, args.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&files);
}

OtherProgram::~OtherProgram()
{
    // The test matters: kill with a pid of -1 would signal every process this user may signal.
    // After SIGTERM, waitpid blocks until the program has ended, and so leaves no zombie.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

}  // namespace zemblaro::testing
