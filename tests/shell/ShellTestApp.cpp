/*
 * Starts the X server on first use and builds the single QApplication on it, with DISPLAY and the
 * platform set beforehand because Qt reads them during construction.
 */
#include "shell/ShellTestApp.h"

#include "support/Xvfb.h"

#include <QApplication>

#include <cstdlib>
#include <memory>

namespace zemblaro::testing {

namespace {

XvfbServer& server()
{
    static XvfbServer s(1024, 768, true);
    return s;
}

}  // namespace

QApplication& shellApplication()
{
    static std::unique_ptr<QApplication> app = [] {
        setenv("DISPLAY", server().display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps referring to argc and argv, so they must live as long as it does.
        static int argc = 1;
        static char name[] = "shell_tests";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *app;
}

std::string shellDisplay()
{
    return server().display();
}

}  // namespace zemblaro::testing
