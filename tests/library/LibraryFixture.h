#pragma once

#include "shell/DesktopFixture.h"
#include "support/Subprocess.h"

#include "core/AppLogger.h"

#include <QPoint>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zemblaro::testing {

// The stores of a desktop test with a log of its own, whose lines the test reads back.
struct LibraryFixture : ::testing::Test, DesktopFixture
{
    // The log outlives every test (its publications reach the main queue later), so each test
    // reads a buffer of its own in the shared one.
    LibraryFixture()
        : logKey("library-test-" + std::to_string(++testNumber()))
    {
        logger.activate(logKey);
        logger.setCapturing(logKey, true);
    }

    ~LibraryFixture() override { logger.remove(logKey); }

    static int& testNumber()
    {
        static int n = 0;
        return n;
    }

    // The logged messages, without their time prefix.
    std::vector<std::string> logged() const
    {
        std::vector<std::string> messages;
        for (const auto& line : logger.lines(logKey))
            messages.push_back(line.size() > 11 ? line.substr(11) : line);
        return messages;
    }

    // The messages logged after the first `count` ones.
    std::vector<std::string> loggedSince(std::size_t count) const
    {
        auto all = logged();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())),
                                        all.end());
    }

    AppLogger& logger = AppLogger::shared();
    const std::string logKey;
};

// Runs xdotool with these arguments; the test fails when it does.
inline void xdotool(std::vector<std::string> args)
{
    args.insert(args.begin(), "xdotool");
    auto r = runProcess(args, {}, "", std::chrono::seconds(10));
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// The xdotool steps of a slow drag with the left button from one screen point to another.
inline std::vector<std::string> dragSteps(QPoint from, QPoint to)
{
    std::vector<std::string> args
        = {"xdotool", "mousemove", std::to_string(from.x()), std::to_string(from.y()), "mousedown", "1"};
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
    return args;
}

}  // namespace zemblaro::testing
